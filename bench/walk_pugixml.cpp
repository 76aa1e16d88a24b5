// Floor for bench/compare: pugixml parses the whole workbook into its DOM,
// then every node is visited, reading each element's name, every attribute's
// name and value and every piece of character data. White-space text is kept
// so the counts match the streaming walkers'; compare checks they agree.
#include <pugixml.hpp>

#include <cstdio>
#include <cstring>

namespace {

struct Counts {
    unsigned long long elements = 0, attributes = 0, nameBytes = 0, valueBytes = 0, textBytes = 0;
};

void Walk(pugi::xml_node node, Counts& counts) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        switch (child.type()) {
        case pugi::node_element:
            ++counts.elements;
            counts.nameBytes += std::strlen(child.name());
            for (pugi::xml_attribute attribute : child.attributes()) {
                ++counts.attributes;
                counts.nameBytes += std::strlen(attribute.name());
                counts.valueBytes += std::strlen(attribute.value());
            }
            Walk(child, counts);
            break;
        case pugi::node_pcdata:
        case pugi::node_cdata:
            counts.textBytes += std::strlen(child.value());
            break;
        default:
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    pugi::xml_document document;
    const pugi::xml_parse_result result =
        document.load_file(argv[1], pugi::parse_default | pugi::parse_ws_pcdata);
    if (!result) {
        std::fprintf(stderr, "walk_pugixml: %s: %s at byte %lld\n", argv[1], result.description(),
                     static_cast<long long>(result.offset));
        return 1;
    }
    Counts counts;
    Walk(document, counts);
    std::printf("elements=%llu attributes=%llu name_bytes=%llu value_bytes=%llu text_bytes=%llu\n",
                counts.elements, counts.attributes, counts.nameBytes, counts.valueBytes,
                counts.textBytes);
    return 0;
}
