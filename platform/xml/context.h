// The reader's state: the part that lives in the block's 576-byte working
// area, and the tables it takes from the heap once, when a document starts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sheetstream/hostutil.h"

namespace sheetstream::xml {

// Limits. A document past one of them ends with SsReaderLimit: memory stays
// bounded whatever the input, and no limit is near what a workbook needs.
inline constexpr uint32_t MaxDepth = 10000;
inline constexpr size_t MaxTagBytes = size_t{16} << 20;          // one tag with its attributes
inline constexpr uint32_t MaxAttributes = 65536;                  // on one tag
inline constexpr size_t MaxArenaBytes = size_t{16} << 20;         // open names and declarations
inline constexpr uint32_t MaxBindings = 65536;                    // declarations in scope
inline constexpr uint32_t MaxRegistrations = 16;

// Buffers. Reads are large so the host's read routine is called rarely; the
// raw buffer only feeds the transcoder for documents not stored as UTF-8.
inline constexpr size_t InputBytes = size_t{256} << 10;
inline constexpr size_t RawBytes = size_t{64} << 10;
// Behind every input buffer: the NUL sentinel and room for a vector load
// that starts at the sentinel.
inline constexpr size_t Padding = 64;

// ByteTable and Library: a declared encoding the reader has no code of its
// own for, read through the C library's converter (see Converter).
enum class Encoding : uint8_t { Utf8, Cp1252, Utf16Le, Utf16Be, ByteTable, Library };
enum class DocState : uint8_t { Prolog, Root, Epilog };

enum Flag : uint32_t {
    PendingEnd = 1u << 0,    // an empty-element tag's end tag is still to be reported
    TextAhead = 1u << 1,     // 101 was answered for the text at the cursor
    InContent = 1u << 2,     // a content read stopped part way
    InCdata = 1u << 3,       // ... inside a CDATA section
    AttrsValid = 1u << 4,    // the current start tag's attributes can be asked for
    Strict = 1u << 5,        // option 1 set to 0: no leniency at all
    LenientStart = 1u << 6,  // white space or extra BOMs stood before the first markup
    SawDoctype = 1u << 7,
    InputEnded = 1u << 8,    // the host file has no more bytes
    InputFailed = 1u << 9,   // the host file failed; reported once its bytes are used up
    NoShortcuts = 1u << 10,  // option 2 set to 0: every tag and text the general way
    TagAhead = 1u << 11,     // a content read left the parse of the start tag at aheadAt
    GeneralOnly = 1u << 12,  // outside the root, or failed: depth is 0 or failure is not
};

struct Registration {
    const char* uri;
    const TagMapEntry* entries;
    uint32_t uriLength;
    uint32_t namespaceId;
    uint32_t attributeNamespaceId;
    uint32_t entryCount;
};

// One registered element name. The name stays in the caller's table.
struct IndexSlot {
    const char* name;  // null: free slot
    uint64_t head;     // its first eight bytes
    uint32_t hash;
    uint32_t identifier;
    uint32_t nameLength;
    uint32_t registration;
};

// A namespace declaration in scope; its bytes sit in the arena.
struct Binding {
    uint32_t prefixOffset;
    uint32_t prefixLength;
    uint32_t uriOffset;
    uint32_t uriLength;
    int32_t registration;  // -1: no registered namespace
    uint32_t reserved;
};

// One attribute of the current start tag, as offsets from the tag's '<'.
struct Attribute {
    uint32_t nameOffset;
    uint32_t nameLength;
    uint32_t prefixLength;  // 0: unprefixed
    uint32_t valueOffset;
    uint32_t valueLength;
    uint32_t flags;          // AttributeFlag
    uint32_t decodedOffset;  // into Tables::values; NotDecoded until asked for
    uint32_t decodedLength;
};
enum AttributeFlag : uint32_t {
    ValueNeedsWork = 1,  // holds a reference, a white-space character to normalise or a NUL
    Declaration = 2,     // xmlns or xmlns:prefix
};
inline constexpr uint32_t NotDecoded = UINT32_MAX;

struct OpenElement {
    uint64_t sequence;   // the event number of its start tag
    uint64_t hash;       // over the names and declarations of it and its ancestors; see hashedDepth
    uint64_t declarationHash;  // over its own namespace declarations; read only with NameDeclares
    uint32_t reserved;
    uint32_t nameLength;
    uint32_t localSkip;  // bytes before the local name: a prefix and its colon
    uint32_t arenaMark;  // arena size before this element's bytes, where its qualified name starts
    uint32_t bindingMark;
    uint32_t identifier;
    int16_t registration;
    int16_t defaultRegistration;  // of unprefixed names inside it
    uint32_t nameFlags;           // NameFlag
    // The namespace scope its children are read in: its parent's, or the
    // one its start tag's declarations open. A number stands for one set of
    // bindings, so two elements with the same number see the same
    // registrations for every prefix and for unprefixed names.
    uint64_t scope;
};
enum NameFlag : uint32_t {
    NameIsAscii = 1,  // the same bit as the tag event's
    NameDeclares = 2,  // its start tag holds namespace declarations
    NameInSlot = 4,    // names[its depth] holds its name
};

// Siblings share their names: the last element started at each depth is
// kept with its name resolved, so the next start tag at that depth that
// repeats the name is neither scanned nor looked up again. Only short ASCII
// names are kept; the registration holds while the parent's scope is the
// one it was resolved under.
inline constexpr uint32_t NameCacheDepth = 64;
inline constexpr uint32_t NameCacheBytes = 16;
// A short qualified name, kept to be recognised in the input by two masked
// word compares.
struct KnownName {
    uint64_t words[2];  // the name's bytes, zero from length on
    uint64_t masks[2];  // the bytes of words that are the name's
    uint32_t length;    // 0: nothing is kept
    uint32_t prefixLength;
};
struct NameSlot {
    KnownName name;
    uint64_t generation;  // the scope it was resolved in
    uint32_t identifier;
    int32_t registration;
    char16_t local[NameCacheBytes + 1];  // the local name, NUL-terminated
};
inline constexpr uint32_t NameBookSlots = 128;
// Attribute names repeat too, in any order: 64 of them are kept, each under
// the hash of its own bytes. Declarations are never kept.
inline constexpr uint32_t AttributeNameSlots = 64;

// Declaring start tags repeat too: a rich text cell's data declares the
// html namespace the default, cell after cell. The last declaring element
// at each depth is kept with the scope it opened, so that the next one that
// declares the same prefixes for the same registrations, inside the same
// scope, opens that scope again; its children's names stay resolved.
inline constexpr uint32_t ScopeMemoBindings = 4;
struct ScopeMemo {
    uint64_t parent;  // the scope it was opened in
    uint64_t scope;   // 0: nothing is kept
    uint32_t bindingCount;
    int32_t defaultRegistration;
    int32_t registrations[ScopeMemoBindings];
    uint32_t prefixLengths[ScopeMemoBindings];
    uint8_t prefixes[ScopeMemoBindings][NameCacheBytes];
};

// Whole start tags repeat as well: <Data ss:Type="String">, <Cell
// ss:StyleID="s62">. A short one with a few attributes, once read the short
// way, is kept with its attribute table under a hash of its bytes; a tag
// that repeats it byte for byte takes the table as it stands.
inline constexpr uint32_t TagTemplateSlots = 256;
inline constexpr uint32_t TagTemplateBytes = 48;
inline constexpr uint32_t TagTemplateAttributes = 2;
struct TagTemplate {
    uint8_t bytes[TagTemplateBytes];  // from '<' to the first '>', its end; anything behind; zeros: none kept
    uint32_t attributeCount;
    uint32_t localsMeet;
    uint32_t empty;
    uint32_t reserved;
    Attribute attributes[TagTemplateAttributes];
};

// The C library's converter for a declared encoding, opened when a document
// declares one and kept until the reader ends: a restore reads the same
// document again and finds it open. A code page of one byte per character is
// asked once for each byte's character and then read from the table; any
// other is converted in blocks.
inline constexpr char32_t UnmappedByte = 0xFFFFFFFF;
struct Converter {
    void* handle;          // the converter; null: none open
    char name[48];         // the name it was opened with
    bool byteTable;        // table holds every byte's character
    bool flushed;          // the end of the document was converted
    bool asciiSame;        // table reads every ASCII byte as itself
    char32_t table[256];   // UnmappedByte: no character
    // Sequences the converter refuses that the label's table reads; see
    // CodeOverride. Constant tables of encoding_names.cpp.
    const struct CodeOverride* overrides;
    size_t overrideCount;
};

// The structural index: windows of the input buffer's 64-byte blocks, each
// block as masks of the bytes that can end a run, bit i for its byte i.
// Blocks are numbered from the buffer's start; a window holds count of them
// from first on, and is built again wherever a scan asks beyond it. Text
// and attribute values have a window each, built only when a scan of that
// kind asks: a long text is never classified for quotes. Any refill moves
// the bytes and empties both. The masks say which bytes are worth a look,
// no more: a scan stops on a few that end nothing where it is (a control
// character in text) and reads on past them.
inline constexpr size_t IndexBlocks = 256;
struct TextWindow {
    size_t first;
    size_t count;                // 0: nothing is indexed
    uint64_t text[IndexBlocks];  // '<', '&', ']', 0xEF, CR and the controls other than tab and LF
    uint64_t high[IndexBlocks];  // 0x80 and above
};
struct ValueWindow {
    size_t first;
    size_t count;
    uint64_t value[IndexBlocks];  // '<', '&', 0xEF and every control: what a value must look at
    uint64_t quot[IndexBlocks];   // '"'
    uint64_t apos[IndexBlocks];   // '\''
};
struct StructuralIndex {
    TextWindow text;
    ValueWindow value;
};

// The last position handed out, with the reader's state when it was: a host
// that puts that very record back before the reader moved (the chunk-to-chunk
// path) is answered by a compare, without building a snapshot again.
struct StoredPosition {
    uint8_t snapshot[48];
    const uint8_t* cur;
    uint64_t baseOffset;
    uint64_t events;
    uint32_t flags;
    uint32_t depth;
    uint32_t contentPending;
    uint16_t failure;
    uint8_t docState;
    bool valid;
};

// Everything too big for the working area, taken from the heap by UTXMLInit.
// The fixed parts never move; the growable ones grow only for pathological
// documents and stay bounded by the limits above.
struct Tables {
    OpenElement elements[MaxDepth];
    Registration registrations[MaxRegistrations];
    uint32_t registrationCount;
    uint32_t indexMask;
    uint32_t indexUsed;
    uint32_t attributeCount;
    uint32_t attributeCapacity;
    uint32_t bindingCount;
    uint32_t bindingCapacity;
    uint32_t tagLength;  // of the current start tag, '<' to '>' included
    uint32_t hashCapacity;
    uint32_t prefixLength;  // of the current start tag's element name; 0: unprefixed
    uint32_t nameLength;    // of its qualified name
    uint32_t declarations;  // namespace declarations among its attributes
    uint32_t nameAscii;     // its name is all ASCII
    uint32_t nameHit;       // its name is the one names[depth] holds
    // A content read that stops at a child's start tag has parsed it; the
    // next tag read takes that parse while the cursor is still at aheadAt.
    uint64_t aheadAt;       // the tag's offset in the decoded document
    int32_t aheadRegistration;
    // A word, not a byte: a byte store may alias anything, and the tag path
    // would read the tables again after it.
    uint32_t aheadEmpty;
    // Two of its prefixed attributes (declarations aside) may share a local
    // name: their namespaces must be compared.
    uint32_t localsMeet;
    IndexSlot* index;
    Attribute* attributes;
    uint32_t* attributeHashes;  // open-addressed duplicate check for many attributes
    Binding* bindings;
    uint8_t* arena;
    size_t arenaUsed;
    size_t arenaCapacity;
    char16_t* name;  // the current tag's local name, NUL-terminated
    size_t nameCapacity;
    char16_t* values;  // decoded attribute values of the current start tag
    size_t valueUsed;
    size_t valueCapacity;
    uint8_t* raw;  // undecoded input awaiting the transcoder
    // The size of the document's first block, still in raw, while its hash
    // (Reader::fileId) is not worked out; 0 once it is.
    size_t fileIdBytes;
    uint8_t* rawBegin;
    uint8_t* rawEnd;
    Converter converter;
    StoredPosition stored;
    // The last scope numbered; see OpenElement::scope. It runs on from one
    // document to the next, so that no scope kept in scopes is numbered
    // again for other declarations.
    uint64_t scopeGeneration;
    NameSlot names[NameCacheDepth];
    NameSlot book[NameBookSlots];  // see BookSlot
    KnownName attributeNames[AttributeNameSlots];
    TagTemplate templates[TagTemplateSlots];
    ScopeMemo scopes[NameCacheDepth];
    StructuralIndex structure;
};

inline constexpr uint64_t ContextMagic = 0x3152445258535353ull;  // "SSSXRDR1"
inline constexpr uint64_t ReportMagic = 0x3150455258535353ull;   // "SSSXREP1"
inline constexpr uint64_t RequestMagic = 0x3151455258535353ull;  // "SSSXREQ1"

// Why the document ended and what was read past, for SsReaderGetReport. It
// outlives the reader: a start that fails and UTXMLDeInit leave it, so a
// host can ask after the filter has closed the stream; only the next start
// clears it.
inline constexpr size_t EncodingNameBytes = 40;
// The damaged spots whose place is kept: enough for a user to find the
// first few and judge the rest, few enough for the working area.
inline constexpr size_t KeptRecoveries = SsReaderKeptRecoveries;
struct RecoverySpot {
    uint64_t offset;      // decoded
    uint64_t fileOffset;  // worked out with the line and column
    uint32_t line;
    uint32_t column;
};
struct Report {
    uint64_t seal;  // ReportMagic mixed with the area's address: a report is here
    // The host's request, kept through starts and ends: RequestMagic mixed
    // with the area's address, plus 1, turns recoveries off. Any other value
    // (a zeroed block's, garbage) leaves them on.
    uint64_t request;
    uint64_t failureOffset;
    // Recoveries before this offset are counted already: a restore reads
    // the document again from its start.
    uint64_t recoveryMark;
    uint32_t failureLine;
    uint32_t failureColumn;
    uint32_t recoveryCount;
    uint16_t failureReason;
    uint8_t prefixesRecovered;  // one bit per conventional prefix already counted
    uint8_t failureLocated;     // failureLine and failureColumn are worked out
    uint8_t recoveriesLocated;  // the first this many of spots are
    uint8_t encodingLength;
    char encoding[EncodingNameBytes];  // the unsupported or overridden encoding's declared name
    // What the input layer learnt of the file, for offsets in it: see
    // FileOffsets in input.h. Set by every start of the input.
    uint8_t markBytes;      // the byte order mark's, 0 to 3
    uint8_t fileUnit;       // FileUnit
    uint8_t markOverride;   // MarkKind of a byte order mark read over the declaration
    uint8_t halfUnit;       // HalfUnit: a UTF-16 file's odd last byte
    uint32_t reserved;
    uint64_t plainBytes;    // decoded bytes from the start that are the file's own, behind the mark
    uint64_t overrideOffset;  // the declared name the mark was read over, decoded
    // Worked out with the lines: the failure's offset in the file.
    uint64_t failureFileOffset;
    // The first recoveries in the order read, each with its reason.
    uint8_t spotReasons[KeptRecoveries];
    RecoverySpot spots[KeptRecoveries];
};

// What the six pointers and the size at the head of the working area take
// less than their 56 bytes on a 64-bit target, so that contentPending keeps
// its offset where pointers are 4 bytes: the reserved bytes make it up. The
// head is rounded to the alignment a 64-bit member has there (4 on i386).
struct WideMember {
    uint64_t value;
};
inline constexpr size_t NarrowHeadBytes = 6 * sizeof(void*) + sizeof(size_t);
inline constexpr size_t NarrowPointerSlack =
    56 - (NarrowHeadBytes + alignof(WideMember) - 1) / alignof(WideMember) * alignof(WideMember);

// The working area. The filter reads and writes contentPending itself, so it
// sits at the offset the filter was built with; the rest is ours.
struct Reader {
    uint8_t* cur;   // next byte to scan
    uint8_t* end;   // end of the bytes read; *end is NUL
    uint8_t* base;  // the input buffer
    uint8_t* checked;  // strict mode: bytes before this are known to be XML characters
    Tables* tables;
    HostFile* file;
    size_t capacity;      // of the input buffer, padding excluded
    uint64_t baseOffset;  // position of base in the decoded document
    uint64_t events;      // tags read so far, whoever consumed them
    uint64_t fileId;      // over the document's first bytes; see FileId
    uint32_t depth;
    uint32_t flags;
    uint32_t contentBase;  // depth at which the running content read began
    uint16_t failure;      // once set, every call answers it
    DocState docState;
    Encoding encoding;
    // ContextMagic mixed with the area's own address: a copied working area
    // is not a started reader, and one word tells both.
    uint64_t seal;
    uint64_t reserved104;
    // A piece of one unit cannot hold a pair: its second half waits here.
    char16_t pendingLow;
    uint16_t reserved114;
    // The open elements below this depth have their hash; it is worked out
    // only when a position is stored, not for every tag.
    uint32_t hashedDepth;
    uint8_t reserved[216 - 120 + NarrowPointerSlack];
    uint32_t contentPending;
    uint32_t reserved220;
    Report report;
    uint8_t tail[576 - 224 - sizeof(Report)];
};

static_assert(sizeof(Reader) <= SsReaderContextBytes, "the reader must fit the block's working area");
static_assert(sizeof(Reader) == SsReaderContextBytes, "the working area is laid out to its last byte");
static_assert(offsetof(Reader, contentPending) == SsContentPendingOffset,
              "the filter reads contentPending at this offset");

}  // namespace sheetstream::xml
