/* Floor for bench/compare: expat's push parser with start, end and
 * character-data handlers that touch every element name, attribute and text
 * byte, fed in the large blocks a streaming reader would read. The count line
 * lets compare check that the walk saw the same document as the others. */
#include <expat.h>
#include <stdio.h>
#include <string.h>

enum { BlockBytes = 1 << 20 };

typedef struct Counts {
    unsigned long long elements, attributes, nameBytes, valueBytes, textBytes;
} Counts;

static void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** attrs) {
    Counts* counts = user;
    ++counts->elements;
    counts->nameBytes += strlen(name);
    for (; attrs[0]; attrs += 2) {
        ++counts->attributes;
        counts->nameBytes += strlen(attrs[0]);
        counts->valueBytes += strlen(attrs[1]);
    }
}

static void XMLCALL OnEnd(void* user, const XML_Char* name) {
    (void)user;
    (void)name;
}

static void XMLCALL OnText(void* user, const XML_Char* text, int byteCount) {
    Counts* counts = user;
    (void)text;
    counts->textBytes += (unsigned long long)byteCount;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    if (!file) {
        fprintf(stderr, "walk_expat: cannot open %s\n", argv[1]);
        return 1;
    }
    Counts counts = {0, 0, 0, 0, 0};
    XML_Parser parser = XML_ParserCreate(NULL);
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser, OnText);
    int ok = 1;
    for (;;) {
        void* block = XML_GetBuffer(parser, BlockBytes);
        if (!block) {
            ok = 0;
            break;
        }
        size_t byteCount = fread(block, 1, BlockBytes, file);
        int last = byteCount < BlockBytes;
        if (XML_ParseBuffer(parser, (int)byteCount, last) == XML_STATUS_ERROR) {
            fprintf(stderr, "walk_expat: %s: %s at line %lu\n", argv[1],
                    XML_ErrorString(XML_GetErrorCode(parser)),
                    (unsigned long)XML_GetCurrentLineNumber(parser));
            ok = 0;
            break;
        }
        if (last)
            break;
    }
    XML_ParserFree(parser);
    fclose(file);
    if (!ok)
        return 1;
    printf("elements=%llu attributes=%llu name_bytes=%llu value_bytes=%llu text_bytes=%llu\n",
           counts.elements, counts.attributes, counts.nameBytes, counts.valueBytes, counts.textBytes);
    return 0;
}
