// The libxml2 side of the differential tests. Everything here is the
// reference's view, written from the documents' XML and the filter's and
// reader's contracts, never from our implementation.
#include "corpus/libxml2_model.h"

#include <libxml/HTMLparser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <cctype>
#include <cstdio>
#include <functional>

#include "corpus/workbook_vocabulary.h"
#include "support/text.h"

namespace sheetstream::test {
namespace {

constexpr std::string_view XmlnsNamespace = "http://www.w3.org/2000/xmlns/";
constexpr char16_t PlaceholderBase = 0xF700;

std::string_view View(const xmlChar* text) {
    return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

std::u16string NormaliseLineEnds(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r') {
            out += text[i];
            continue;
        }
        out += u'\n';
        if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    }
    return out;
}

bool IsControl(unsigned c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// A pull walk over one document; no network, no entity substitution beyond
// the predefined entities, every error captured instead of printed.
class LibxmlReader {
public:
    LibxmlReader(std::string_view bytes, bool undoPlaceholders) : undoPlaceholders_(undoPlaceholders) {
        reader_ = xmlReaderForMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                     XML_PARSE_NONET | XML_PARSE_HUGE);
        if (reader_ != nullptr) xmlTextReaderSetStructuredErrorHandler(reader_, &OnError, this);
    }
    ~LibxmlReader() {
        if (reader_ != nullptr) xmlFreeTextReader(reader_);
    }
    LibxmlReader(const LibxmlReader&) = delete;
    LibxmlReader& operator=(const LibxmlReader&) = delete;

    // 1: on a node; 0: end of document; -1: libxml2 gave up.
    int Read() { return Judge(reader_ == nullptr ? -1 : xmlTextReaderRead(reader_)); }
    // Past the current node's subtree, onto the node after it.
    int Next() { return Judge(xmlTextReaderNext(reader_)); }

    int Type() const { return xmlTextReaderNodeType(reader_); }
    bool IsEmpty() const { return xmlTextReaderIsEmptyElement(reader_) == 1; }
    std::string_view LocalName() const { return View(xmlTextReaderConstLocalName(reader_)); }
    std::string_view NamespaceUri() const { return View(xmlTextReaderConstNamespaceUri(reader_)); }
    std::u16string Value() const {
        std::u16string text = Text(View(xmlTextReaderConstValue(reader_)));
        // libxml2's reader hands CDATA sections over with their line ends as
        // written (its push parser copies them raw), but the XML line-end
        // rule holds inside CDATA too, as the suite's canonical outputs show.
        if (Type() == XML_READER_TYPE_CDATA) text = NormaliseLineEnds(text);
        return text;
    }
    int Line() const {
        xmlNodePtr node = xmlTextReaderCurrentNode(reader_);
        return node == nullptr ? 0 : static_cast<int>(xmlGetLineNo(node));
    }
    bool IsCharacterData() const {
        const int type = Type();
        return type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
               type == XML_READER_TYPE_WHITESPACE || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE;
    }

    // Each attribute of the current element but the namespace declarations.
    void ForEachAttribute(const std::function<void(std::string_view uri, std::string_view localName,
                                                   std::u16string value)>& visit) {
        if (xmlTextReaderMoveToFirstAttribute(reader_) != 1) return;
        do {
            const std::string_view uri = NamespaceUri();
            if (uri == XmlnsNamespace) continue;
            visit(uri, LocalName(), Value());
        } while (xmlTextReaderMoveToNextAttribute(reader_) == 1);
        xmlTextReaderMoveToElement(reader_);
    }

    std::u16string Text(std::string_view utf8) const {
        std::u16string text = Utf16(utf8);
        if (!undoPlaceholders_) return text;
        for (char16_t& unit : text) {
            if (unit > PlaceholderBase && unit < PlaceholderBase + 0x20) unit = unit - PlaceholderBase;
        }
        return text;
    }

    const LibxmlOutcome& Outcome() const { return outcome_; }

private:
    int Judge(int result) {
        if (result < 0 && outcome_.wellFormed) {
            outcome_.wellFormed = false;
            if (outcome_.error.empty()) outcome_.error = "libxml2 stopped";
        }
        return result;
    }

#if LIBXML_VERSION >= 21200
    static void OnError(void* self, const xmlError* error) {
#else
    static void OnError(void* self, xmlErrorPtr error) {
#endif
        auto& outcome = static_cast<LibxmlReader*>(self)->outcome_;
        if (error == nullptr || error->level < XML_ERR_ERROR || !outcome.error.empty()) return;
        outcome.wellFormed = false;
        outcome.errorLine = error->line;
        outcome.errorDomain = error->domain;
        outcome.errorCode = error->code;
        outcome.error = error->message == nullptr ? "error" : error->message;
        while (!outcome.error.empty() && outcome.error.back() == '\n') outcome.error.pop_back();
    }

    xmlTextReaderPtr reader_ = nullptr;
    bool undoPlaceholders_;
    LibxmlOutcome outcome_;
};

// The value of the attribute `localName` that the reader finds under
// attribute namespace 200 on an element of `elementUri`; the first in
// document order if several qualify. False when none does.
bool WorkbookAttribute(LibxmlReader& reader, std::string_view elementUri, std::string_view localName,
                       std::u16string& value) {
    bool found = false;
    reader.ForEachAttribute([&](std::string_view uri, std::string_view name, std::u16string text) {
        if (found || name != localName) return;
        if (AttributeNamespaceOf(uri, elementUri) != WorkbookAttributeNamespace) return;
        value = std::move(text);
        found = true;
    });
    return found;
}

// Character data from just after a start tag, flowing through elements of
// unregistered namespaces. Stops on the element's own end tag or on a tag of
// a registered namespace; `onStopTag` tells whether the reader stands on a
// node still to be acted on. Returns libxml2's last answer.
int CollectContent(LibxmlReader& reader, std::u16string& text, bool& onStopTag) {
    onStopTag = false;
    int depth = 0;
    for (;;) {
        const int result = reader.Read();
        if (result != 1) return result;
        if (reader.IsCharacterData()) {
            text += reader.Value();
            continue;
        }
        const int type = reader.Type();
        if (type == XML_READER_TYPE_ELEMENT) {
            if (IsRegisteredNamespace(reader.NamespaceUri())) {
                onStopTag = true;
                return result;
            }
            if (!reader.IsEmpty()) ++depth;
            continue;
        }
        if (type == XML_READER_TYPE_END_ELEMENT) {
            if (depth == 0 || IsRegisteredNamespace(reader.NamespaceUri())) {
                onStopTag = true;
                return result;
            }
            --depth;
        }
    }
}

}  // namespace

const char* SheetItemName(SheetItem item) {
    switch (item) {
        case SheetItem::SheetName: return "sheet name";
        case SheetItem::CellText: return "cell text";
        case SheetItem::HeaderFooter: return "header/footer";
    }
    return "?";
}

std::u16string HeaderFooterUnits(std::u16string_view value) {
    constexpr std::u16string_view CodeLetters = u"ACDFLNPRTZ";
    std::u16string units;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == u'&' && i + 1 < value.size() && CodeLetters.find(value[i + 1]) != std::u16string_view::npos) {
            units += char16_t{14};
            ++i;
        } else {
            units += value[i];
        }
    }
    return units;
}

SheetTextModel ModelSheetText(std::string_view bytes, bool undoPlaceholders) {
    SheetTextModel model;
    LibxmlReader reader(bytes, undoPlaceholders);
    bool handedOver = false;
    bool onNode = false;  // the reader stands on a node not yet acted on
    for (;;) {
        if (!onNode && reader.Read() != 1) break;
        onNode = false;
        const int type = reader.Type();
        const std::string_view uri = reader.NamespaceUri();
        const std::string_view name = reader.LocalName();
        if (!handedOver) {
            // The property pass reads up to here; the sheet text reader
            // takes over at the first Worksheet, or after the custom
            // properties.
            const bool customEnd = uri == OfficeNamespace && name == "CustomDocumentProperties" &&
                                   (type == XML_READER_TYPE_END_ELEMENT ||
                                    (type == XML_READER_TYPE_ELEMENT && reader.IsEmpty()));
            const bool firstSheet = type == XML_READER_TYPE_ELEMENT && IsSheetNamespace(uri) && name == "Worksheet";
            if (customEnd) handedOver = true;
            if (!firstSheet) continue;
            handedOver = true;
        }
        if (type != XML_READER_TYPE_ELEMENT || !IsSheetNamespace(uri)) continue;

        const int line = reader.Line();
        if (name == "Styles") {
            if (reader.IsEmpty()) continue;
            if (reader.Next() != 1) break;
            onNode = true;
        } else if (name == "Worksheet") {
            std::u16string sheetName;
            (void)WorkbookAttribute(reader, uri, "Name", sheetName);
            model.events.push_back({SheetItem::SheetName, std::move(sheetName), line});
        } else if (name == "Header" || name == "Footer") {
            std::u16string value;
            if (WorkbookAttribute(reader, uri, "Data", value)) {
                model.events.push_back({SheetItem::HeaderFooter, HeaderFooterUnits(value), line});
            }
        } else if (name == "Data") {
            std::u16string text;
            if (!reader.IsEmpty()) {
                const int result = CollectContent(reader, text, onNode);
                // A cell cut off by the end of what libxml2 read is not
                // something it saw whole.
                if (result != 1) break;
                if (onNode && reader.Type() == XML_READER_TYPE_END_ELEMENT) onNode = false;
            }
            model.events.push_back({SheetItem::CellText, std::move(text), line});
        }
    }
    model.outcome = reader.Outcome();
    return model;
}

std::string Describe(const TagEvent& event) {
    std::string out;
    switch (event.kind) {
        case TagEvent::Start: out = "start <" + Utf8(event.name) + ">"; break;
        case TagEvent::End: out = "end </" + Utf8(event.name) + ">"; break;
        case TagEvent::Content: return "content " + Quote(event.text);
    }
    out += " id=" + std::to_string(event.identifier);
    for (const auto& a : event.attributes) {
        out += " " + std::to_string(a.attributeNamespace) + ":" + a.localName + "=" +
               (a.found ? Quote(a.value) : std::string("(absent)"));
    }
    return out;
}

TagWalkModel ModelTagWalk(std::string_view bytes, bool undoPlaceholders) {
    TagWalkModel model;
    LibxmlReader reader(bytes, undoPlaceholders);
    bool onNode = false;
    for (;;) {
        if (!onNode && reader.Read() != 1) break;
        // libxml2 may hand over what it read past its first error (text up
        // to and with a "]]>" it refused, say); only what came before counts.
        if (!reader.Outcome().wellFormed) break;
        onNode = false;
        const int type = reader.Type();
        if (type != XML_READER_TYPE_ELEMENT && type != XML_READER_TYPE_END_ELEMENT) continue;

        const std::string_view uri = reader.NamespaceUri();
        const std::u16string name = Utf16(reader.LocalName());
        const uint32_t identifier = ElementIdentifier(uri, reader.LocalName());
        const int line = reader.Line();
        if (type == XML_READER_TYPE_END_ELEMENT) {
            model.events.push_back({TagEvent::End, name, identifier, {}, {}, line});
            continue;
        }

        TagEvent start{TagEvent::Start, name, identifier, {}, {}, line};
        // Only attributes the reader can be asked for, and only where the
        // question has one answer: two attributes that land under the same
        // attribute namespace and local name are left out.
        std::vector<AttributeAnswer> attributes;
        std::vector<AttributeAnswer> ambiguous;
        reader.ForEachAttribute([&](std::string_view attributeUri, std::string_view localName, std::u16string value) {
            const uint32_t ns = AttributeNamespaceOf(attributeUri, uri);
            if (ns == NoAttributeNamespace) return;
            for (auto it = attributes.begin(); it != attributes.end(); ++it) {
                if (it->attributeNamespace == ns && it->localName == localName) {
                    ambiguous.push_back(*it);
                    attributes.erase(it);
                    return;
                }
            }
            for (const auto& a : ambiguous) {
                if (a.attributeNamespace == ns && a.localName == localName) return;
            }
            attributes.push_back({ns, std::string(localName), true, std::move(value)});
        });
        // And one that no element carries, which must not be found.
        attributes.push_back({WorkbookAttributeNamespace, "SheetstreamAbsent", false, {}});
        start.attributes = std::move(attributes);
        model.events.push_back(std::move(start));

        TagEvent content{TagEvent::Content, {}, 0, {}, {}, line};
        if (reader.IsEmpty()) {
            model.events.push_back(std::move(content));
            model.events.push_back({TagEvent::End, name, identifier, {}, {}, line});
            continue;
        }
        if (CollectContent(reader, content.text, onNode) != 1 || !reader.Outcome().wellFormed) break;
        model.events.push_back(std::move(content));
    }
    model.outcome = reader.Outcome();
    return model;
}

TagWalkModel ModelElements(std::string_view bytes, bool undoPlaceholders) {
    TagWalkModel model;
    LibxmlReader reader(bytes, undoPlaceholders);
    while (reader.Read() == 1 && reader.Outcome().wellFormed) {
        const int type = reader.Type();
        if (type != XML_READER_TYPE_ELEMENT && type != XML_READER_TYPE_END_ELEMENT) continue;
        const std::u16string name = Utf16(reader.LocalName());
        const int line = reader.Line();
        const bool start = type == XML_READER_TYPE_ELEMENT;
        model.events.push_back({start ? TagEvent::Start : TagEvent::End, name, SsUnknownElement, {}, {}, line});
        if (start && reader.IsEmpty()) model.events.push_back({TagEvent::End, name, SsUnknownElement, {}, {}, line});
    }
    model.outcome = reader.Outcome();
    return model;
}

std::vector<std::vector<AttributeQuery>> AttributeQueries(const TagWalkModel& model) {
    std::vector<std::vector<AttributeQuery>> queries;
    for (const auto& event : model.events) {
        if (event.kind != TagEvent::Start) continue;
        auto& tagQueries = queries.emplace_back();
        for (const auto& a : event.attributes) tagQueries.push_back({a.attributeNamespace, a.localName});
    }
    return queries;
}

namespace {

// The Unicode standard's well-formed byte sequences (its table 3-7): the
// second byte's range depends on the first, every later one is 80..BF.
struct SequenceForm {
    unsigned char first, last, secondLow, secondHigh;
    size_t length;
};
constexpr SequenceForm SequenceForms[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
    {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

// How many leading bytes of s (non-empty) agree with some well-formed
// sequence: the maximal subpart that one U+FFFD stands for, at least 1.
size_t MaximalSubpart(std::string_view s) {
    const auto at = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
    for (const auto& form : SequenceForms) {
        if (at(0) < form.first || at(0) > form.last) continue;
        size_t i = 1;
        for (; i < form.length && i < s.size(); ++i) {
            const unsigned char low = i == 1 ? form.secondLow : 0x80;
            const unsigned char high = i == 1 ? form.secondHigh : 0xBF;
            if (at(i) < low || at(i) > high) break;
        }
        return i;
    }
    return 1;
}

// The length of the well-formed sequence at the start of s, 0 when there is
// none there. U+FFFE and U+FFFF count as none: no XML document holds them,
// and the reader delivers them as U+FFFD too.
size_t WellFormedUtf8Length(std::string_view s) {
    const size_t subpart = MaximalSubpart(s);
    for (const auto& form : SequenceForms) {
        const auto b0 = static_cast<unsigned char>(s[0]);
        if (b0 < form.first || b0 > form.last) continue;
        if (subpart != form.length) return 0;
        if (s.substr(0, 3) == "\xEF\xBF\xBE" || s.substr(0, 3) == "\xEF\xBF\xBF") return 0;
        return subpart;
    }
    return 0;
}

// Name characters as a reference's name is scanned: ASCII letters, digits
// and ".-_:", and every byte of a non-ASCII character.
bool IsNameStartByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
bool IsNameByte(unsigned char c) { return IsNameStartByte(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The well-formed reference at the start of s ("&..."): its length, 0 when
// the '&' begins none. name: the entity's name, empty for a character
// reference.
size_t ReferenceLength(std::string_view s, std::string_view& name) {
    name = {};
    size_t i = 1;
    if (i < s.size() && s[i] == '#') {
        ++i;
        const bool hex = i < s.size() && s[i] == 'x';
        if (hex) ++i;
        const size_t first = i;
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) ||
                                (hex && std::isxdigit(static_cast<unsigned char>(s[i]))))) {
            ++i;
        }
        return i > first && i < s.size() && s[i] == ';' ? i + 1 : 0;
    }
    if (i >= s.size() || !IsNameStartByte(static_cast<unsigned char>(s[i]))) return 0;
    while (i < s.size() && IsNameByte(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= s.size() || s[i] != ';') return 0;
    name = s.substr(1, i - 1);
    return i + 1;
}

bool IsPredefinedEntity(std::string_view name) {
    return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

// The root start tag gets the conventional declarations it lacks, right
// behind its name.
std::string DeclarePrefixes(std::string_view bytes) {
    static constexpr std::pair<std::string_view, std::string_view> Conventional[] = {
        {"ss", "urn:schemas-microsoft-com:office:spreadsheet"},
        {"x", "urn:schemas-microsoft-com:office:excel"},
        {"o", "urn:schemas-microsoft-com:office:office"},
        {"dt", "uuid:C2F41010-65B3-11d1-A29F-00AA00C14882"},
        {"html", "http://www.w3.org/TR/REC-html40"},
    };
    size_t i = 0;
    for (;;) {
        i = bytes.find('<', i);
        if (i == std::string_view::npos || i + 1 >= bytes.size()) return std::string(bytes);
        if (bytes.substr(i, 4) == "<!--") {
            i = bytes.find("-->", i + 4);
        } else if (bytes[i + 1] == '?' || bytes[i + 1] == '!') {
            i = bytes.find('>', i + 2);
        } else {
            break;
        }
        if (i == std::string_view::npos) return std::string(bytes);
    }
    size_t nameEnd = i + 1;
    while (nameEnd < bytes.size() && IsNameByte(static_cast<unsigned char>(bytes[nameEnd]))) ++nameEnd;
    // The tag's own declarations, up to its '>' outside any quoted value.
    size_t tagEnd = nameEnd;
    char quote = 0;
    for (; tagEnd < bytes.size(); ++tagEnd) {
        const char c = bytes[tagEnd];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    const std::string_view tag = bytes.substr(i, tagEnd - i);
    std::string declarations;
    for (const auto& [prefix, uri] : Conventional) {
        const std::string attribute = "xmlns:" + std::string(prefix);
        bool declared = false;
        for (size_t at = tag.find(attribute); at != std::string_view::npos; at = tag.find(attribute, at + 1)) {
            const size_t after = at + attribute.size();
            const unsigned char before = static_cast<unsigned char>(tag[at - 1]);
            if ((before == ' ' || before == '\t' || before == '\r' || before == '\n') &&
                (after >= tag.size() || !IsNameByte(static_cast<unsigned char>(tag[after])))) {
                declared = true;
            }
        }
        if (!declared) declarations += " " + attribute + "=\"" + std::string(uri) + "\"";
    }
    std::string out(bytes.substr(0, nameEnd));
    out += declarations;
    out += bytes.substr(nameEnd);
    return out;
}

}  // namespace

std::string RepairLeniencies(std::string_view bytes, unsigned repairs) {
    std::string_view rest = bytes;
    if (repairs & StripBeforeDeclaration) {
        size_t i = 0;
        for (;;) {
            if (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\r' || rest[i] == '\n')) {
                ++i;
            } else if (rest.substr(i, 3) == "\xEF\xBB\xBF") {
                i += 3;
            } else {
                break;
            }
        }
        if (rest.substr(i, 5) == "<?xml") rest = rest.substr(i);
    }
    std::string declared;
    if (repairs & DeclareConventionalPrefixes) {
        declared = DeclarePrefixes(rest);
        rest = declared;
    }
    if (!(repairs & (PlaceholderControls | ReplaceMalformedUtf8 | EscapeBareAmpersands | ExpandHtmlEntities))) {
        return std::string(rest);
    }

    // A document that already holds the placeholders could not be undone.
    if ((repairs & PlaceholderControls) && rest.find("\xEF\x9C") != std::string_view::npos) return {};
    std::string out;
    out.reserve(rest.size());
    auto reference = [&out](unsigned c) {
        if (c == 0) {
            out += "\xEF\xBF\xBD";
            return;
        }
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "&#x%X;", PlaceholderBase + c);
        out += buffer;
    };
    std::string_view closing;  // what ends the section the bytes are in, if any
    for (size_t i = 0; i < rest.size(); ++i) {
        const auto byte = static_cast<unsigned char>(rest[i]);
        if (byte >= 0x80 && (repairs & ReplaceMalformedUtf8)) {
            const size_t length = WellFormedUtf8Length(rest.substr(i));
            if (length > 0) {
                out += rest.substr(i, length);
                i += length - 1;
            } else {
                out += "\xEF\xBF\xBD";
                i += MaximalSubpart(rest.substr(i)) - 1;
            }
            continue;
        }
        if ((repairs & PlaceholderControls) && IsControl(byte)) {
            // Raw stays raw, so CDATA and comments keep their meaning.
            if (byte == 0) {
                out += "\xEF\xBF\xBD";
            } else {
                out += "\xEF\x9C";
                out += static_cast<char>(0x80 + byte);
            }
            continue;
        }
        // Inside CDATA, comments and processing instructions a reference
        // is text as written.
        if (closing.empty()) {
            if (rest.substr(i, 9) == "<![CDATA[") {
                closing = "]]>";
            } else if (rest.substr(i, 4) == "<!--") {
                closing = "-->";
            } else if (rest.substr(i, 2) == "<?") {
                closing = "?>";
            }
        } else if (rest.substr(i, closing.size()) == closing) {
            out += closing;
            i += closing.size() - 1;
            closing = {};
            continue;
        }
        if (byte == '&' && closing.empty() && (repairs & (EscapeBareAmpersands | ExpandHtmlEntities))) {
            std::string_view name;
            const size_t length = ReferenceLength(rest.substr(i), name);
            if (length == 0 && (repairs & EscapeBareAmpersands)) {
                out += "&amp;";
                continue;
            }
            if (!name.empty() && !IsPredefinedEntity(name) && (repairs & ExpandHtmlEntities)) {
                const std::string key(name);
                if (const htmlEntityDesc* entity = htmlEntityLookup(reinterpret_cast<const xmlChar*>(key.c_str()))) {
                    char buffer[16];
                    std::snprintf(buffer, sizeof buffer, "&#x%X;", entity->value);
                    out += buffer;
                    i += length - 1;
                    continue;
                }
            }
        }
        if (byte == '&' && closing.empty() && (repairs & PlaceholderControls) && rest.substr(i, 2) == "&#") {
            const bool hex = rest.substr(i, 3) == "&#x";
            size_t j = i + (hex ? 3 : 2);
            unsigned value = 0;
            size_t digits = 0;
            for (; j < rest.size() && digits < 8; ++j, ++digits) {
                const char c = rest[j];
                if (c >= '0' && c <= '9') {
                    value = value * (hex ? 16 : 10) + unsigned(c - '0');
                } else if (hex && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')) {
                    value = value * 16 + unsigned((c | 0x20) - 'a' + 10);
                } else {
                    break;
                }
            }
            if (digits > 0 && j < rest.size() && rest[j] == ';' && IsControl(value)) {
                reference(value);
                i = j;
                continue;
            }
        }
        out += rest[i];
    }
    return out;
}

}  // namespace sheetstream::test
