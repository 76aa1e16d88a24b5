/* Floor for bench/compare: libxml2's streaming xmlTextReader visits every
 * node of the workbook, reading each element's name, every attribute's name
 * and value and every piece of character data, which is the least a pull
 * reader must do to hand sheet text to a host. The count line lets compare
 * check that the walk saw the same document as the other walkers. */
#include <libxml/xmlreader.h>
#include <stdio.h>
#include <string.h>

static size_t Length(const xmlChar* text) {
    return text ? strlen((const char*)text) : 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    /* XML_PARSE_HUGE: long cell texts must not trip the library's size guard. */
    xmlTextReaderPtr reader = xmlReaderForFile(argv[1], NULL, XML_PARSE_HUGE | XML_PARSE_NONET);
    if (!reader) {
        fprintf(stderr, "walk_libxml2: cannot open %s\n", argv[1]);
        return 1;
    }
    unsigned long long elements = 0, attributes = 0, nameBytes = 0, valueBytes = 0, textBytes = 0;
    int status;
    while ((status = xmlTextReaderRead(reader)) == 1) {
        switch (xmlTextReaderNodeType(reader)) {
        case XML_READER_TYPE_ELEMENT:
            ++elements;
            nameBytes += Length(xmlTextReaderConstName(reader));
            while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
                ++attributes;
                nameBytes += Length(xmlTextReaderConstName(reader));
                valueBytes += Length(xmlTextReaderConstValue(reader));
            }
            break;
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
            textBytes += Length(xmlTextReaderConstValue(reader));
            break;
        default:
            break;
        }
    }
    xmlFreeTextReader(reader);
    xmlCleanupParser();
    if (status != 0) {
        fprintf(stderr, "walk_libxml2: %s is not well-formed\n", argv[1]);
        return 1;
    }
    printf("elements=%llu attributes=%llu name_bytes=%llu value_bytes=%llu text_bytes=%llu\n",
           elements, attributes, nameBytes, valueBytes, textBytes);
    return 0;
}
