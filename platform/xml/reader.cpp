// The XML pull reader's entry points: starting and ending a document, the
// tag maps, the option, and stored positions. Reading itself is the
// scanner's; these routines check the working area and hand it on.
//
// What callers may rely on beyond the argument shapes:
// - UTXMLReadNextTag reports every tag, those of unregistered namespaces
//   with identifier SsUnknownElement. Character data other than white space
//   ahead of the next tag answers SsReaderContent (101) and sets
//   contentPending; the next UTXMLReadNextTag or UTXMLSkipContent passes
//   over it. TagInfo's reader words: the element's depth, whether it was an
//   empty-element tag, and its start tag's number, which UTXMLSkipTag checks.
// - UTXMLReadContent delivers the text after the current point up to the
//   element's end tag or a child of a registered namespace; children of
//   unregistered namespaces are read through. contentPending stays set
//   exactly while another unit follows. The units before a failure go out
//   first; the failure answers the next call. mode is not looked at.
// - UTXMLSkipContent passes over the rest of a content read begun by
//   UTXMLReadContent; otherwise over the character data up to the next tag
//   of any kind (comments and processing instructions included).
// - Attributes can be asked for until the next call that moves the reader.
// - Option 1: non-zero (and the state before any call) reads the defects
//   real workbooks have; 0 reads strict XML 1.0 and refuses them.
// - Option 2: non-zero (and the state before any call) lets the reader take
//   its shortcuts for names and tags it has seen before; 0 reads every tag
//   and text the general way. The answers are the same either way, which is
//   what tests set it for.
// - Positions: see Snapshot below. A position taken part way through an
//   element's text is taken back only by the reader that wrote it, unmoved.
#include <cstddef>
#include <cstring>
#include <new>

#include "sheetstream/host.h"
#include "sheetstream/hostutil.h"
#include "xml/chars.h"
#include "xml/context.h"
#include "xml/input.h"
#include "xml/report.h"
#include "xml/scanner.h"
#include "xml/tag_map.h"

namespace sheetstream::xml {
namespace {

// Initial sizes of the growable tables: enough for any workbook, so that
// reading one never allocates.
constexpr uint32_t IndexSlots = 256;
constexpr uint32_t AttributeSlots = 64;
constexpr uint32_t BindingSlots = 64;
constexpr size_t ArenaBytes = size_t{64} << 10;
constexpr size_t NameUnits = 1024;
constexpr size_t ValueUnits = 16384;

// The working area holds a started reader only if it says so and sits where
// it was started: a copy of another block's area is not one.
inline uint64_t SealOf(const Reader* r) noexcept { return ContextMagic ^ reinterpret_cast<uintptr_t>(r); }

Reader* Started(void* R) noexcept {
    if (R == nullptr) return nullptr;
    auto* r = static_cast<Reader*>(R);
    if (r->seal != SealOf(r)) return nullptr;
    return r;
}

void* Take(size_t bytes) noexcept { return HeapAlloc(GetProcessHeap(), 0, bytes); }

void Give(void* memory) noexcept {
    if (memory != nullptr) HeapFree(GetProcessHeap(), 0, memory);
}

void Release(Reader& r) noexcept {
    if (Tables* t = r.tables) {
        ReleaseInput(*t);
        Give(t->index);
        Give(t->attributes);
        Give(t->attributeHashes);
        Give(t->bindings);
        Give(t->arena);
        Give(t->name);
        Give(t->values);
        Give(t->raw);
        Give(t);
    }
    Give(r.base);
    // The report stays for the host to ask for; see Report.
    const Report report = r.report;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.report = report;
}

uint16_t Start(void* R, HostFile* file) noexcept {
    if (R == nullptr) return SsReaderMalformed;
    // A second start without an end: the first document's memory goes first.
    if (Reader* old = Started(R)) Release(*old);
    // The host's request outlives documents; see Report.
    uint64_t request = 0;
    std::memcpy(&request, static_cast<uint8_t*>(R) + offsetof(Reader, report) + offsetof(Report, request), sizeof request);
    std::memset(R, 0, SsReaderContextBytes);
    Reader& r = *new (R) Reader{};
    r.report.request = request;
    ClearReport(r);
    if (file == nullptr || file->read == nullptr) {
        NoteFailure(r, SsReasonReadError, 0);
        return SsReaderIoError;
    }
    r.file = file;
    // Positions count from the start of the file, where a restore goes back
    // to; a second start on the same file begins there too. A file that
    // cannot seek is read from where it stands.
    if (file->seek != nullptr) (void)file->seek(file->context, 0);
    auto* t = static_cast<Tables*>(Take(sizeof(Tables)));
    if (t == nullptr) {
        NoteFailure(r, SsReasonLimitReached, 0);
        return SsReaderLimit;
    }
    // The open elements are written as they open: of the tables' megabyte
    // only the part behind them is cleared, which a small document's start
    // notices.
    // Nor are the tag templates, the kept scopes and the structural index,
    // but for what tells an entry is empty: a template's bytes, a kept
    // scope's number, the index's count.
    static_assert(offsetof(Tables, elements) == 0, "the open elements come first");
    static_assert(offsetof(Tables, templates) + sizeof t->templates == offsetof(Tables, scopes) &&
                      offsetof(Tables, scopes) + sizeof t->scopes == offsetof(Tables, structure) &&
                      offsetof(Tables, structure) + sizeof t->structure == sizeof(Tables),
                  "the templates, the kept scopes and the index come last");
    std::memset(reinterpret_cast<uint8_t*>(t) + sizeof t->elements, 0,
                offsetof(Tables, templates) - sizeof t->elements);
    for (auto& m : t->templates) std::memset(m.bytes, 0, sizeof m.bytes);
    for (auto& m : t->scopes) m.scope = 0;
    t->structure.text.count = t->structure.value.count = 0;
    t->structure.text.first = t->structure.value.first = 0;
    r.tables = t;
    r.seal = SealOf(&r);
    r.base = static_cast<uint8_t*>(Take(InputBytes + Padding));
    t->raw = static_cast<uint8_t*>(Take(RawBytes + Padding));
    t->index = static_cast<IndexSlot*>(Take(sizeof(IndexSlot) * IndexSlots));
    t->attributes = static_cast<Attribute*>(Take(sizeof(Attribute) * AttributeSlots));
    t->bindings = static_cast<Binding*>(Take(sizeof(Binding) * BindingSlots));
    t->arena = static_cast<uint8_t*>(Take(ArenaBytes));
    t->name = static_cast<char16_t*>(Take(sizeof(char16_t) * NameUnits));
    t->values = static_cast<char16_t*>(Take(sizeof(char16_t) * ValueUnits));
    if (r.base == nullptr || t->raw == nullptr || t->index == nullptr || t->attributes == nullptr ||
        t->bindings == nullptr || t->arena == nullptr || t->name == nullptr || t->values == nullptr) {
        Release(r);
        NoteFailure(r, SsReasonLimitReached, 0);
        return SsReaderLimit;
    }
    // Bytes are read up to the padding behind the data, which every fill
    // clears; the raw buffer is read only where the host wrote.
    std::memset(r.base, 0, Padding);
    std::memset(t->raw + RawBytes, 0, Padding);
    std::memset(static_cast<void*>(t->index), 0, sizeof(IndexSlot) * IndexSlots);
    r.capacity = InputBytes;
    t->indexMask = IndexSlots - 1;
    t->attributeCapacity = AttributeSlots;
    t->bindingCapacity = BindingSlots;
    t->arenaCapacity = ArenaBytes;
    t->nameCapacity = NameUnits;
    t->valueCapacity = ValueUnits;
    t->name[0] = 0;
    ResetDocument(r, true);
    if (const uint16_t result = StartInput(r)) {
        if (r.report.failureReason == SsReasonNone) NoteFailure(r, ReasonOf(result), 0);
        Locate(r);
        Release(r);
        return result;
    }
    return SsReaderOk;
}

// ---- positions -------------------------------------------------------------

// The stored position, 48 bytes in the block. It names the point by the
// number of tags read before it and its offset in the decoded document, and
// carries what can be checked there: the state of the open elements and the
// document's first bytes. The check value makes a record that this reader
// did not write (zeros, garbage, a truncated copy) fail before anything is
// trusted; the walk then proves the rest against the document itself.
struct Snapshot {
    uint32_t magic;
    uint16_t flags;
    uint16_t depth;
    uint64_t offset;  // of the cursor; the failure code when SnapFailed
    uint64_t events;
    uint64_t stack;
    uint64_t file;
    uint64_t check;
};
static_assert(sizeof(Snapshot) == 48, "the snapshot fills readerSnapshot exactly");
static_assert(sizeof(Snapshot) <= sizeof(ProcBlock{}.readerSnapshot), "the snapshot must fit readerSnapshot");

constexpr uint32_t SnapshotMagic = 0x31505353;  // "SSP1"
constexpr uint64_t CheckSeed = 0x452821E638D01377ull;

enum SnapshotFlag : uint16_t {
    SnapPendingEnd = 1,
    SnapTextAhead = 2,
    SnapPartial = 4,  // taken with a content read part way
    SnapEnded = 8,
    SnapFailed = 16,
    SnapStateShift = 8,  // DocState in bits 8 and 9
};

uint64_t CheckOf(const Snapshot& s) noexcept {
    uint8_t bytes[40];
    std::memcpy(bytes, &s, sizeof bytes);
    return HashBytes(bytes, sizeof bytes, CheckSeed);
}

Snapshot SnapshotOf(Reader& r) noexcept {
    Snapshot s{};
    s.magic = SnapshotMagic;
    uint16_t flags = static_cast<uint16_t>(static_cast<uint16_t>(r.docState) << SnapStateShift);
    if (r.flags & PendingEnd) flags |= SnapPendingEnd;
    if (r.flags & TextAhead) flags |= SnapTextAhead;
    if (r.flags & (InContent | InCdata)) flags |= SnapPartial;
    if (r.failure == SsReaderEnd) flags |= SnapEnded;
    const bool failed = r.failure != 0 && r.failure != SsReaderEnd;
    if (failed) flags |= SnapFailed;
    s.flags = flags;
    s.depth = static_cast<uint16_t>(r.depth);
    s.offset = failed ? r.failure : r.baseOffset + static_cast<uint64_t>(r.cur - r.base);
    s.events = r.events;
    s.stack = StackHash(r);
    s.file = FileId(r);
    s.check = CheckOf(s);
    return s;
}

uint16_t Refuse(Reader& r, uint16_t code = SsReaderMalformed) noexcept {
    r.failure = 0;
    const bool io = code == SsReaderIoError;
    return FailAt(r, io ? SsReaderIoError : SsReaderMalformed, io ? SsReasonReadError : SsReasonRefusedPosition, r.cur);
}

bool Unmoved(const Reader& r, const StoredPosition& p) noexcept {
    return p.valid && p.cur == r.cur && p.baseOffset == r.baseOffset && p.events == r.events &&
           p.flags == r.flags && p.depth == r.depth && p.contentPending == r.contentPending &&
           p.failure == r.failure && p.docState == static_cast<uint8_t>(r.docState);
}

void Store(Reader& r, ProcBlock& proc) noexcept {
    const Snapshot s = SnapshotOf(r);
    std::memcpy(proc.readerSnapshot, &s, sizeof s);
    StoredPosition& p = r.tables->stored;
    std::memcpy(p.snapshot, &s, sizeof s);
    p.cur = r.cur;
    p.baseOffset = r.baseOffset;
    p.events = r.events;
    p.flags = r.flags;
    p.depth = r.depth;
    p.contentPending = r.contentPending;
    p.failure = r.failure;
    p.docState = static_cast<uint8_t>(r.docState);
    p.valid = true;
}

uint16_t Restore(Reader& r, const ProcBlock& proc) noexcept {
    static_assert(sizeof(StoredPosition{}.snapshot) == sizeof(Snapshot));
    const StoredPosition& stored = r.tables->stored;
    if (Unmoved(r, stored) && std::memcmp(proc.readerSnapshot, stored.snapshot, sizeof(Snapshot)) == 0) {
        return SsReaderOk;
    }
    Snapshot want;
    std::memcpy(&want, proc.readerSnapshot, sizeof want);
    const Snapshot now = SnapshotOf(r);
    // The chunk-to-chunk path: nothing moved since the position was stored.
    if (std::memcmp(&want, &now, sizeof want) == 0) return SsReaderOk;
    if (want.magic != SnapshotMagic || want.check != CheckOf(want) || want.file != FileId(r)) return Refuse(r);
    if (want.flags & SnapFailed) {
        const uint64_t code = want.offset;
        if (code != SsReaderLimit && code != SsReaderIoError && code != SsReaderMalformed) return Refuse(r);
        r.failure = 0;
        // The reader that stored it kept its report; another cannot tell where.
        if (r.report.failureReason == SsReasonNone) {
            NoteFailure(r, ReasonOf(static_cast<uint16_t>(code)), 0);
            r.report.failureLocated = 1;
        }
        return Stop(r, static_cast<uint16_t>(code));
    }
    // Part of an element's text was read: resuming inside it would need the
    // reader's view of the text as it was; such a position is refused.
    if (want.flags & SnapPartial) return Refuse(r);

    // Any other position: read the document again from its start up to the
    // stored point, rebuilding the open elements and their declarations.
    if (r.file->seek == nullptr || r.file->seek(r.file->context, 0) != 0) return Refuse(r, SsReaderIoError);
    ResetDocument(r);
    if (const uint16_t result = StartInput(r)) return Refuse(r, result);
    if (FileId(r) != want.file) return Refuse(r);
    if ((r.flags & Strict) && !StartIsStrict(r)) return Refuse(r);
    if (const uint16_t result = WalkTo(r, want.events, want.offset)) return Refuse(r, result);
    r.failure = 0;
    if (r.depth > 0) r.flags &= ~GeneralOnly;
    if (want.flags & SnapTextAhead) {
        r.flags |= TextAhead;
        r.contentPending = 1;
    }
    if (want.flags & SnapEnded) {
        TagInfo tag{};
        const char16_t* name = nullptr;
        if (ReadNextTag(r, &tag, &name) != SsReaderEnd) return Refuse(r);
    }
    const Snapshot rebuilt = SnapshotOf(r);
    if (std::memcmp(&want, &rebuilt, sizeof want) != 0) return Refuse(r);
    return SsReaderOk;
}

// A reader that has just stopped works out where, while the host's file
// is surely still there: on the way out of the call, when nothing holds a
// place in the buffer any more.
inline uint16_t Settle(Reader& r, uint16_t result) noexcept {
    if (result < SsReaderLimit) [[likely]] return result;
    // The end behind a UTF-16 file's odd last byte: only now is it known
    // that nothing else was wrong.
    if (result == SsReaderEnd && r.report.halfUnit == static_cast<uint8_t>(HalfUnit::Dropped)) {
        result = EndBehindHalfUnit(r);
    }
    if (r.failure != 0 && LocatePending(r)) Locate(r);
    return result;
}

}  // namespace
}  // namespace sheetstream::xml

using sheetstream::xml::Reader;
using sheetstream::xml::Settle;
using sheetstream::xml::Started;

// Defined as the header declares them; nothing here throws, and the library
// builds without exceptions.
extern "C" {

uint16_t UTXMLInit(void* R, HostFile* file) { return sheetstream::xml::Start(R, file); }

uint16_t UTXMLDeInit(void* R) {
    if (Reader* r = Started(R)) sheetstream::xml::Release(*r);
    return SsReaderOk;
}

// Registrations come before the first tag is read: a tag already read was
// matched against the registrations of its time.
uint16_t UTXMLAddTagMap(void* R, const char* namespaceUri, uint32_t namespaceId, uint32_t attributeNamespaceId,
                        const TagMapEntry* entries, uint16_t entryCount) {
    Reader* r = Started(R);
    if (r == nullptr) return SsReaderMalformed;
    sheetstream::xml::Tables& t = *r->tables;
    if (namespaceUri == nullptr || (entries == nullptr && entryCount > 0) || r->events > 0) return SsReaderPassedOver;
    if (t.registrationCount >= sheetstream::xml::MaxRegistrations) return SsReaderLimit;
    const uint32_t index = t.registrationCount;
    t.registrations[index] = sheetstream::xml::Registration{
        namespaceUri, entries, static_cast<uint32_t>(std::strlen(namespaceUri)), namespaceId, attributeNamespaceId,
        entryCount};
    if (!sheetstream::xml::IndexTable(t, index)) return SsReaderLimit;
    ++t.registrationCount;
    return SsReaderOk;
}

// Option 1 chooses between the lenient reading that real workbooks need
// (any non-zero value, also the state before any call) and strict XML 1.0
// (value 0), which refuses every leniency.
uint16_t UTXMLSetOption(void* R, uint32_t option, uint32_t value) {
    Reader* r = Started(R);
    if (r == nullptr) return SsReaderMalformed;
    if (option == 2) {
        if (value != 0) {
            r->flags &= ~sheetstream::xml::NoShortcuts;
        } else {
            r->flags |= sheetstream::xml::NoShortcuts;
        }
        return SsReaderOk;
    }
    if (option != 1) return SsReaderPassedOver;
    if (value != 0) {
        r->flags &= ~sheetstream::xml::Strict;
        return SsReaderOk;
    }
    r->flags |= sheetstream::xml::Strict;
    if (r->failure == 0 && !sheetstream::xml::StartIsStrict(*r)) sheetstream::xml::RefuseLenientStart(*r);
    return SsReaderOk;
}

uint16_t UTXMLReadNextTag(void* R, TagInfo* tag, const SsChar16** localName) {
    Reader* r = Started(R);
    if (r == nullptr) return SsReaderMalformed;
    return Settle(*r, sheetstream::xml::ReadNextTag(*r, tag, localName));
}

uint16_t UTXMLSkipContent(void* R) {
    Reader* r = Started(R);
    if (r == nullptr) return SsReaderMalformed;
    return Settle(*r, sheetstream::xml::SkipContent(*r));
}

// mode is not looked at: every content read delivers UTF-16 units.
uint16_t UTXMLReadContent(void* R, uint32_t /*mode*/, SsChar16* buffer, uint32_t capacity,
                          uint32_t* unitCount) {
    Reader* r = Started(R);
    if (r == nullptr) {
        if (unitCount != nullptr) *unitCount = 0;
        return SsReaderMalformed;
    }
    return Settle(*r, sheetstream::xml::ReadContent(*r, buffer, capacity, unitCount));
}

uint16_t UTXMLGetAttribute(void* R, uint32_t attributeNamespaceId, const char* localName, const SsChar16** value,
                           uint32_t* unitCount) {
    Reader* r = Started(R);
    if (r == nullptr) {
        if (unitCount != nullptr) *unitCount = 0;
        return SsReaderMalformed;
    }
    return sheetstream::xml::GetAttribute(*r, attributeNamespaceId, localName, value, unitCount);
}

uint16_t UTXMLSkipTag(void* R, TagInfo startTag) {
    Reader* r = Started(R);
    if (r == nullptr) return SsReaderMalformed;
    return Settle(*r, sheetstream::xml::SkipTag(*r, startTag));
}

uint16_t UTXMLGetStateInfo(void* R, ProcBlock* proc) {
    Reader* r = Started(R);
    if (r == nullptr || proc == nullptr) return SsReaderMalformed;
    sheetstream::xml::Store(*r, *proc);
    return SsReaderOk;
}

uint16_t UTXMLRestoreStateInfo(void* R, ProcBlock* proc) {
    Reader* r = Started(R);
    if (r == nullptr) return SsReaderMalformed;
    if (proc == nullptr) return sheetstream::xml::Refuse(*r);
    return Settle(*r, sheetstream::xml::Restore(*r, *proc));
}

}  // extern "C"
