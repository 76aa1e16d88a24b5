// Reading the host file: large blocks, the encodings a workbook may be stored
// in transcoded to UTF-8 as they arrive, and the XML declaration.
#include "xml/input.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "sheetstream/host.h"
#include "xml/chars.h"
#include "xml/encoding_names.h"
#include "xml/report.h"
#include "xml/scanner.h"

namespace sheetstream::xml {
namespace {

// Reads until room is full, the file ends or it fails. A host may hand out
// any number of bytes per call; one that claims more than it was asked for
// is treated as failing, since its bytes cannot be trusted.
size_t ReadHost(Reader& r, uint8_t* destination, size_t room) noexcept {
    size_t got = 0;
    while (got < room && !(r.flags & InputEnded)) {
        const int64_t n = r.file->read(r.file->context, destination + got, room - got);
        if (n < 0 || static_cast<uint64_t>(n) > room - got) {
            r.flags |= InputEnded | InputFailed;
        } else if (n == 0) {
            r.flags |= InputEnded;
        } else {
            got += static_cast<size_t>(n);
        }
    }
    return got;
}

bool RawEmpty(const Tables& t) noexcept { return t.rawBegin == t.rawEnd; }

// The NUL sentinel at the end of the data, and the padding behind it
// cleared: scans load whole vectors there.
void Seal(Reader& r) noexcept { std::memset(r.end, 0, Padding); }

// Keeps the undecoded tail at the front of the raw buffer and reads behind it.
void FillRaw(Reader& r) noexcept {
    Tables& t = *r.tables;
    (void)FileId(r);
    const size_t carry = static_cast<size_t>(t.rawEnd - t.rawBegin);
    std::memmove(t.raw, t.rawBegin, carry);
    t.rawBegin = t.raw;
    t.rawEnd = t.raw + carry + ReadHost(r, t.raw + carry, RawBytes - carry);
}

// A byte with which no character of the declared encoding begins goes into
// the decoded text as a byte that UTF-8 never holds: lenient reading then
// delivers U+FFFD for it, as for any malformed UTF-8, and strict reading
// refuses it, whichever mode is chosen after the first block is decoded.
constexpr uint8_t UndecodableByte = 0xFF;

// Windows code page 1252 at 0x80 to 0x9F; the five unassigned bytes keep
// their C1 code points, as other readers of this code page do.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Copies the run of ASCII at p, eight bytes at a time while eight fit,
// and answers where it ends: most of a workbook in a code page is markup.
const uint8_t* CopyAscii(const uint8_t* p, const uint8_t* q, uint8_t*& out, const uint8_t* outEnd) noexcept {
    uint8_t* o = out;
    while (q - p >= 8 && outEnd - o >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ull) break;
        std::memcpy(o, p, 8);
        p += 8;
        o += 8;
    }
    while (p < q && o < outEnd && *p < 0x80) *o++ = *p++;
    out = o;
    return p;
}

// The override that the bytes at p begin, if any: only asked where the
// converter has refused the sequence at p, so p begins a character.
const CodeOverride* OverrideAt(const Converter& c, const uint8_t* p, const uint8_t* q) noexcept {
    for (size_t i = 0; i < c.overrideCount; ++i) {
        const CodeOverride& o = c.overrides[i];
        if (static_cast<size_t>(q - p) < o.byteCount) continue;
        if (p[0] == o.bytes[0] && (o.byteCount == 1 || p[1] == o.bytes[1])) return &o;
    }
    return nullptr;
}

// Transcodes raw bytes into out while at least one character of room is left
// (4 bytes). Returns the new end of out.
uint8_t* Transcode(Reader& r, uint8_t* out, uint8_t* outEnd) noexcept {
    Tables& t = *r.tables;
    const uint8_t* p = t.rawBegin;
    const uint8_t* const q = t.rawEnd;
    const bool final = (r.flags & InputEnded) != 0;
    switch (r.encoding) {
        case Encoding::Utf8: {
            const size_t n = std::min(static_cast<size_t>(q - p), static_cast<size_t>(outEnd - out));
            std::memcpy(out, p, n);
            p += n;
            out += n;
            break;
        }
        case Encoding::Cp1252:
            while (p < q && outEnd - out >= 4) {
                p = CopyAscii(p, q, out, outEnd);
                if (p == q || outEnd - out < 4) break;
                const uint8_t b = *p++;
                if (b < 0x80) {
                    *out++ = b;
                } else if (b < 0xA0) {
                    out = EncodeUtf8(out, Cp1252High[b - 0x80]);
                } else {
                    out = EncodeUtf8(out, b);
                }
            }
            break;
        case Encoding::Utf16Le:
        case Encoding::Utf16Be: {
            const bool le = r.encoding == Encoding::Utf16Le;
            auto unitAt = [le](const uint8_t* s) -> char32_t {
                return le ? static_cast<char32_t>(s[0] | (s[1] << 8)) : static_cast<char32_t>((s[0] << 8) | s[1]);
            };
            while (outEnd - out >= 4) {
                if (q - p < 2) {
                    // A lone byte at the very end of the file is half a
                    // unit: the file was cut there, and the byte is
                    // dropped. Whether that is a recovery is known only
                    // once the document has ended (EndBehindHalfUnit).
                    if (final && p < q) {
                        if (r.report.halfUnit == static_cast<uint8_t>(HalfUnit::None)) {
                            r.report.halfUnit = static_cast<uint8_t>(HalfUnit::Dropped);
                        }
                        ++p;
                    }
                    break;
                }
                const char32_t unit = unitAt(p);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (q - p < 4) {
                        if (!final) break;  // the pair's second half is still to come
                        // A pair cut by the end of the file: the first two
                        // bytes of its character's UTF-8, a sequence the
                        // end cuts as it cuts a UTF-8 file, so that nothing
                        // goes out that the whole file would not send.
                        const char32_t code = 0x10000 + ((unit - 0xD800) << 10);
                        *out++ = static_cast<uint8_t>(0xF0 | (code >> 18));
                        *out++ = static_cast<uint8_t>(0x80 | ((code >> 12) & 0x3F));
                        p += 2;
                        continue;
                    }
                    const char32_t low = unitAt(p + 2);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        out = EncodeUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                        p += 4;
                    } else {
                        out = EncodeUtf8(out, Replacement);
                        p += 2;
                    }
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    out = EncodeUtf8(out, Replacement);
                    p += 2;
                } else {
                    out = EncodeUtf8(out, unit);
                    p += 2;
                }
            }
            break;
        }
        case Encoding::ByteTable: {
            const char32_t* const table = t.converter.table;
            const bool asciiSame = t.converter.asciiSame;
            while (p < q && outEnd - out >= 4) {
                if (asciiSame) {
                    p = CopyAscii(p, q, out, outEnd);
                    if (p == q || outEnd - out < 4) break;
                }
                const char32_t c = table[*p++];
                if (c < 0x80) {
                    *out++ = static_cast<uint8_t>(c);
                } else if (c == UnmappedByte) {
                    *out++ = UndecodableByte;
                } else {
                    out = EncodeUtf8(out, c);
                }
            }
            break;
        }
        case Encoding::Library: {
            const auto cd = static_cast<iconv_t>(t.converter.handle);
            while (p < q && outEnd - out >= 4) {
                char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(p));
                size_t inLeft = static_cast<size_t>(q - p);
                char* to = reinterpret_cast<char*>(out);
                size_t toLeft = static_cast<size_t>(outEnd - out);
                const uint8_t* const from = p;
                const size_t converted = iconv(cd, &in, &inLeft, &to, &toLeft);
                const int error = errno;
                p = reinterpret_cast<const uint8_t*>(in);
                out = reinterpret_cast<uint8_t*>(to);
                if (converted != static_cast<size_t>(-1) || error == E2BIG) break;
                if (error == EILSEQ) {
                    const std::span<const CodeOverride> overrides(t.converter.overrides, t.converter.overrideCount);
                    if (const CodeOverride* o = SteppedOver(overrides, from, p)) {
                        out = EncodeUtf8(out, o->code);
                        continue;
                    }
                }
                // A sequence cut off by the end of the bytes read so far
                // waits for the rest; one cut off by the end of the file, or
                // one that is no character, is a single undecodable byte,
                // and the converter goes on behind it.
                if (error == EINVAL && !final) break;
                if (const CodeOverride* o = OverrideAt(t.converter, p, q)) {
                    out = EncodeUtf8(out, o->code);
                    p += o->byteCount;
                    continue;
                }
                *out++ = UndecodableByte;
                ++p;
            }
            break;
        }
    }
    t.rawBegin = const_cast<uint8_t*>(p);
    return out;
}

// The library converter's last characters, which some code pages hold back
// to see whether a combining mark follows. Once, when all bytes are in.
uint8_t* FlushConverter(Reader& r, uint8_t* out, uint8_t* outEnd) noexcept {
    Converter& c = r.tables->converter;
    if (r.encoding != Encoding::Library || c.flushed) return out;
    char* to = reinterpret_cast<char*>(out);
    size_t toLeft = static_cast<size_t>(outEnd - out);
    if (iconv(static_cast<iconv_t>(c.handle), nullptr, nullptr, &to, &toLeft) != static_cast<size_t>(-1)) {
        c.flushed = true;
    }
    return reinterpret_cast<uint8_t*>(to);
}

// Produces decoded bytes into [out, outEnd). direct: UTF-8 may be read from
// the host straight into the buffer once the raw buffer is drained.
uint8_t* Produce(Reader& r, uint8_t* out, uint8_t* outEnd, bool direct) noexcept {
    Tables& t = *r.tables;
    if (r.encoding == Encoding::Utf8) {
        out = Transcode(r, out, outEnd);
        if (direct && RawEmpty(t) && out < outEnd) out += ReadHost(r, out, static_cast<size_t>(outEnd - out));
        return out;
    }
    while (outEnd - out >= 4) {
        // A UTF-16 tail shorter than a unit or a pair waits for more bytes.
        const size_t rawLeft = static_cast<size_t>(t.rawEnd - t.rawBegin);
        const bool starved = rawLeft == 0 || ((r.encoding == Encoding::Utf16Le || r.encoding == Encoding::Utf16Be) &&
                                              rawLeft < 4 && !(r.flags & InputEnded));
        if (starved) {
            if (r.flags & InputEnded) {
                out = FlushConverter(r, out, outEnd);
                break;
            }
            FillRaw(r);
            if (RawEmpty(t)) break;
        }
        uint8_t* const before = out;
        const uint8_t* const rawBefore = t.rawBegin;
        out = Transcode(r, out, outEnd);
        if (out == before && t.rawBegin == rawBefore) {
            if (r.flags & InputEnded) break;
            FillRaw(r);
            if (t.rawEnd - t.rawBegin == static_cast<ptrdiff_t>(rawLeft)) break;
        }
    }
    return out;
}

const uint8_t* SkipSpace(const uint8_t* p) noexcept {
    while (IsSpace(*p)) ++p;
    return p;
}

bool StartsWith(const uint8_t* p, std::string_view s) noexcept {
    return std::memcmp(p, s.data(), s.size()) == 0;
}

// Parses "name = 'value'" of the declaration; p stands on the name.
const uint8_t* DeclarationPseudoAttribute(const uint8_t* p, std::string_view name, std::string_view& value) noexcept {
    if (!StartsWith(p, name)) return nullptr;
    p = SkipSpace(p + name.size());
    if (*p != '=') return nullptr;
    p = SkipSpace(p + 1);
    const uint8_t quote = *p;
    if (quote != '"' && quote != '\'') return nullptr;
    const uint8_t* const valueStart = ++p;
    while (*p != quote) {
        if (*p == 0 || *p == '<' || *p == '>') return nullptr;
        ++p;
    }
    value = std::string_view(reinterpret_cast<const char*>(valueStart), static_cast<size_t>(p - valueStart));
    return p + 1;
}

// The XML declaration at p ("<?xml" already seen). The data is NUL-terminated,
// so no comparison runs past it. Returns the byte after "?>" or null.
const uint8_t* ParseDeclaration(const uint8_t* p, std::string_view& encoding) noexcept {
    p += 5;
    if (!IsSpace(*p)) return nullptr;
    p = SkipSpace(p);
    std::string_view version;
    p = DeclarationPseudoAttribute(p, "version", version);
    if (p == nullptr || version.size() < 3 || version.substr(0, 2) != "1.") return nullptr;
    for (char c : version.substr(2))
        if (c < '0' || c > '9') return nullptr;
    encoding = {};
    bool spaced = IsSpace(*p);
    p = SkipSpace(p);
    if (spaced && StartsWith(p, "encoding")) {
        p = DeclarationPseudoAttribute(p, "encoding", encoding);
        if (p == nullptr || encoding.empty()) return nullptr;
        const char first = encoding[0];
        if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) return nullptr;
        for (char c : encoding) {
            const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                            c == '_' || c == '-';
            if (!ok) return nullptr;
        }
        spaced = IsSpace(*p);
        p = SkipSpace(p);
    }
    if (spaced && StartsWith(p, "standalone")) {
        std::string_view standalone;
        p = DeclarationPseudoAttribute(p, "standalone", standalone);
        if (p == nullptr || (standalone != "yes" && standalone != "no")) return nullptr;
        p = SkipSpace(p);
    }
    if (p[0] != '?' || p[1] != '>') return nullptr;
    return p + 2;
}

bool IsBom(const uint8_t* p) noexcept { return p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF; }

void ResetConverter(Converter& c) noexcept {
    (void)iconv(static_cast<iconv_t>(c.handle), nullptr, nullptr, nullptr, nullptr);
    c.flushed = false;
}

// The character one byte makes on its own, or why it makes none: UnmappedByte
// when the encoding has no character for it, 0 when it is no character by
// itself (the start of a longer sequence, a shift, or a character the
// converter holds back).
char32_t AskByte(Converter& c, uint8_t byte) noexcept {
    ResetConverter(c);
    const auto cd = static_cast<iconv_t>(c.handle);
    char in[1] = {static_cast<char>(byte)};
    char* from = in;
    size_t fromLeft = 1;
    uint8_t out[16];
    char* to = reinterpret_cast<char*>(out);
    size_t toLeft = sizeof out;
    if (iconv(cd, &from, &fromLeft, &to, &toLeft) == static_cast<size_t>(-1)) {
        return errno == EILSEQ ? UnmappedByte : 0;
    }
    const size_t produced = sizeof out - toLeft;
    if (iconv(cd, nullptr, nullptr, &to, &toLeft) == static_cast<size_t>(-1) || sizeof out - toLeft != produced) {
        return 0;
    }
    if (produced == 0) return 0;
    const Decoded d = DecodeUtf8(out, out + produced);
    if (d.malformed || d.length != produced) return 0;
    return d.code == 0 && byte != 0 ? 0 : d.code;
}

// Opens the converter for a declared encoding, or takes the one already
// open for it, and learns whether a table of 256 characters reads it.
uint16_t OpenConverter(Reader& r, const char* name) noexcept {
    Converter& c = r.tables->converter;
    if (c.handle != nullptr && std::strcmp(c.name, name) == 0) {
        ResetConverter(c);
        r.encoding = c.byteTable ? Encoding::ByteTable : Encoding::Library;
        return SsReaderOk;
    }
    ReleaseInput(*r.tables);
    if (name[0] == 0) return SsReaderMalformed;
    const iconv_t cd = iconv_open("UTF-8", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return errno == EINVAL ? SsReaderMalformed : SsReaderLimit;
    c.handle = cd;
    std::memcpy(c.name, name, std::min(std::strlen(name) + 1, sizeof c.name));
    c.name[sizeof c.name - 1] = 0;
    c.byteTable = true;
    c.asciiSame = true;
    for (int b = 0; b < 256 && c.byteTable; ++b) {
        c.table[b] = AskByte(c, static_cast<uint8_t>(b));
        if (c.table[b] == 0 && b != 0) c.byteTable = false;
        if (b < 0x80 && c.table[b] != static_cast<char32_t>(b)) c.asciiSame = false;
    }
    ResetConverter(c);
    r.encoding = c.byteTable ? Encoding::ByteTable : Encoding::Library;
    return SsReaderOk;
}

// The declaration was read as ASCII: the declared encoding must read its
// bytes as the same characters, or the document contradicts itself (a
// declaration of UTF-32 or of an EBCDIC code page over ASCII bytes).
bool ReadsDeclarationAlike(Reader& r, const uint8_t* from, const uint8_t* to) noexcept {
    Converter& c = r.tables->converter;
    if (c.byteTable) {
        for (const uint8_t* p = from; p < to; ++p)
            if (c.table[*p] != *p) return false;
        return true;
    }
    bool alike = true;
    while (alike && from < to) {
        uint8_t out[256];
        char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(from));
        size_t inLeft = std::min(static_cast<size_t>(to - from), sizeof out / 4);
        const size_t taken = inLeft;
        char* o = reinterpret_cast<char*>(out);
        size_t oLeft = sizeof out;
        const bool ok = iconv(static_cast<iconv_t>(c.handle), &in, &inLeft, &o, &oLeft) != static_cast<size_t>(-1) &&
                        iconv(static_cast<iconv_t>(c.handle), nullptr, nullptr, &o, &oLeft) != static_cast<size_t>(-1);
        alike = ok && inLeft == 0 && sizeof out - oLeft == taken && std::memcmp(out, from, taken) == 0;
        from += taken;
    }
    ResetConverter(c);
    return alike;
}

// Opens the converter for a declared name that names no encoding of the
// reader's own: under the name the table gives, else as declared (the
// family's spelling may not be the converter's own: "cp037" is its
// "IBM037", not "CP37"), else under the table's other names. p is the
// declaration, for the report.
uint16_t OpenNamed(Reader& r, const EncodingName& named, std::string_view name, const uint8_t* p) noexcept {
    uint16_t opened = OpenConverter(r, named.libraryName);
    if (opened == SsReaderMalformed && name.size() < LibraryNameBytes) {
        char declared[LibraryNameBytes] = {};
        std::memcpy(declared, name.data(), name.size());
        if (std::strcmp(declared, named.libraryName) != 0) opened = OpenConverter(r, declared);
    }
    for (const char* const* other = named.alternatives; opened == SsReaderMalformed && other != nullptr && *other != nullptr;
         ++other) {
        opened = OpenConverter(r, *other);
    }
    if (opened == SsReaderMalformed) {
        NoteEncoding(r, name.data(), name.size());
        NoteFailure(r, SsReasonUnsupportedEncoding, static_cast<uint64_t>(p - r.base));
    }
    if (opened != SsReaderOk) return opened;
    Converter& c = r.tables->converter;
    c.overrides = named.overrides.data();
    c.overrideCount = named.overrides.size();
    return SsReaderOk;
}

}  // namespace

void ReleaseInput(Tables& t) noexcept {
    Converter& c = t.converter;
    if (c.handle != nullptr) (void)iconv_close(static_cast<iconv_t>(c.handle));
    c.handle = nullptr;
    c.name[0] = 0;
}

uint64_t FileId(Reader& r) noexcept {
    Tables& t = *r.tables;
    if (t.fileIdBytes != 0) {
        r.fileId = HashBytes(t.raw, t.fileIdBytes);
        t.fileIdBytes = 0;
    }
    return r.fileId;
}

bool InputExhausted(const Reader& r) noexcept {
    return (r.flags & InputEnded) && RawEmpty(*r.tables) &&
           (r.encoding != Encoding::Library || r.tables->converter.flushed);
}

Fill Refill(Reader& r, const uint8_t* keep, ptrdiff_t& shift) noexcept {
    shift = 0;
    if (InputExhausted(r)) return (r.flags & InputFailed) ? Fill::Failed : Fill::Ended;
    const ptrdiff_t drop = keep - r.base;
    const size_t kept = static_cast<size_t>(r.end - keep);
    // The transcoder needs room for one whole character.
    if (kept + 4 > r.capacity) return Fill::NoRoom;
    if (drop > 0) {
        std::memmove(r.base, keep, kept);
        r.cur -= drop;
        r.checked = r.checked - drop < r.base ? r.base : r.checked - drop;
        r.baseOffset += static_cast<uint64_t>(drop);
        r.end = r.base + kept;
        shift = drop;
    }
    uint8_t* const before = r.end;
    r.end = Produce(r, r.end, r.base + r.capacity, true);
    Seal(r);
    if ((r.flags & Strict) && !CheckStrict(r)) return Fill::Invalid;
    // Producing stops short only when the input has ended.
    if (r.end == before) return (r.flags & InputFailed) ? Fill::Failed : Fill::Ended;
    return Fill::Ok;
}

uint16_t GrowInput(Reader& r) noexcept {
    if (r.capacity >= MaxTagBytes + Padding) return SsReaderLimit;
    const size_t capacity = std::min(r.capacity * 2, MaxTagBytes + Padding);
    auto* bigger = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, capacity + Padding));
    if (bigger == nullptr) return SsReaderLimit;
    const size_t used = static_cast<size_t>(r.end - r.base);
    std::memcpy(bigger, r.base, used);
    std::memset(bigger + used, 0, capacity + Padding - used);
    r.cur = bigger + (r.cur - r.base);
    r.checked = bigger + (r.checked - r.base);
    r.end = bigger + used;
    HeapFree(GetProcessHeap(), 0, r.base);
    r.base = bigger;
    r.capacity = capacity;
    return SsReaderOk;
}

uint16_t StartInput(Reader& r) noexcept {
    Tables& t = *r.tables;
    r.flags &= ~(InputEnded | InputFailed | LenientStart);
    t.rawBegin = t.rawEnd = t.raw;
    t.fileIdBytes = 0;
    FillRaw(r);
    const size_t got = static_cast<size_t>(t.rawEnd - t.raw);
    if (got == 0) return (r.flags & InputFailed) ? SsReaderIoError : SsReaderMalformed;
    t.fileIdBytes = got;

    // The byte order mark decides; without one, a '<' stored as UTF-16 does.
    const uint8_t* raw = t.raw;
    size_t bom = 0;
    auto rawIs = [&](std::initializer_list<uint8_t> bytes) {
        if (got < bytes.size()) return false;
        size_t i = 0;
        for (uint8_t b : bytes)
            if (raw[i++] != b) return false;
        return true;
    };
    if (rawIs({0xEF, 0xBB, 0xBF})) {
        r.encoding = Encoding::Utf8;
        bom = 3;
    } else if (rawIs({0xFF, 0xFE, 0x00, 0x00}) || rawIs({0x00, 0x00, 0xFE, 0xFF}) || rawIs({0x00, 0x00})) {
        // UTF-32 and other wide forms are not read.
        NoteEncoding(r, "UTF-32", 6);
        NoteFailure(r, SsReasonUnsupportedEncoding, 0);
        return SsReaderMalformed;
    } else if (rawIs({0xFF, 0xFE})) {
        r.encoding = Encoding::Utf16Le;
        bom = 2;
    } else if (rawIs({0xFE, 0xFF})) {
        r.encoding = Encoding::Utf16Be;
        bom = 2;
    } else if (rawIs({'<', 0x00})) {
        r.encoding = Encoding::Utf16Le;
    } else if (rawIs({0x00, '<'})) {
        r.encoding = Encoding::Utf16Be;
    } else {
        r.encoding = Encoding::Utf8;
    }
    t.rawBegin = t.raw + bom;
    Report& rep = r.report;
    rep.markBytes = static_cast<uint8_t>(bom);
    rep.fileUnit = static_cast<uint8_t>(r.encoding == Encoding::Utf8 ? FileUnit::Same : FileUnit::Utf16);
    rep.plainBytes = 0;
    rep.markOverride = static_cast<uint8_t>(MarkKind::None);
    rep.halfUnit = static_cast<uint8_t>(HalfUnit::None);

    // The first block comes from the raw buffer alone, so that a declaration
    // naming an 8-bit encoding can have the bytes behind it transcoded anew.
    r.baseOffset = 0;
    r.end = Produce(r, r.base, r.base + r.capacity, false);
    Seal(r);
    r.cur = r.base;
    r.checked = r.base;

    // Leniency: white space and extra byte order marks before the
    // declaration, where some writers put them. Extra marks before anything
    // else are characters no prolog may hold.
    const uint8_t* p = r.base;
    bool extraBom = false;
    for (;;) {
        if (IsSpace(*p)) {
            ++p;
        } else if (IsBom(p)) {
            p += 3;
            extraBom = true;
        } else {
            break;
        }
    }
    const bool declared = StartsWith(p, "<?xml") && IsSpace(p[5]);
    if (extraBom && !declared) return SsReaderMalformed;
    if (extraBom || (declared && p != r.base)) r.flags |= LenientStart;

    if (declared) {
        std::string_view name;
        const uint8_t* const after = ParseDeclaration(p, name);
        if (after == nullptr) return SsReaderMalformed;
        const bool wide = r.encoding == Encoding::Utf16Le || r.encoding == Encoding::Utf16Be;
        const EncodingName named =
            name.empty() ? EncodingName{wide ? NamedEncoding::Utf16 : NamedEncoding::Utf8, {}, nullptr, {}, false}
                         : MatchEncodingName(name);
        if (bom != 0) {
            const bool agrees = bom == 3 ? named.encoding == NamedEncoding::Utf8 : named.encoding == NamedEncoding::Utf16;
            if (!agrees) {
                // The mark decides, as it does for browsers and libxml2: an
                // editor that saved a workbook again as UTF-8 with a mark
                // left the old declaration standing.
                const auto at = static_cast<uint64_t>(reinterpret_cast<const uint8_t*>(name.data()) - r.base);
                NoteEncoding(r, name.data(), name.size());
                r.report.markOverride = static_cast<uint8_t>(bom == 3                          ? MarkKind::Utf8
                                                             : r.encoding == Encoding::Utf16Le ? MarkKind::Utf16Le
                                                                                               : MarkKind::Utf16Be);
                r.report.overrideOffset = at;
                if (!RecoveriesAllowed(r)) {
                    NoteFailure(r, SsReasonMarkContradicts, at);
                    return SsReaderMalformed;
                }
                NoteRecovery(r, SsReasonMarkOverDeclaration, at);
            }
        } else {
            // Without a mark, a declaration that contradicts how the bytes
            // are stored (UTF-16 declared over 8-bit bytes, an 8-bit
            // encoding over UTF-16) leaves nothing to decide by.
            if (wide != (named.encoding == NamedEncoding::Utf16)) return SsReaderMalformed;
            if (!wide && named.encoding != NamedEncoding::Utf8) {
                if (named.encoding == NamedEncoding::Library) {
                    if (const uint16_t opened = OpenNamed(r, named, name, p); opened != SsReaderOk) return opened;
                    if (!ReadsDeclarationAlike(r, p, after)) return SsReaderMalformed;
                    r.report.fileUnit = static_cast<uint8_t>(r.encoding == Encoding::ByteTable ? FileUnit::Byte
                                                                                                : FileUnit::Converted);
                } else {
                    r.encoding = Encoding::Cp1252;
                    r.report.fileUnit = static_cast<uint8_t>(FileUnit::Byte);
                }
                // The bytes so far were copied unchanged, one for one: drop
                // those behind the declaration and transcode them again.
                r.report.plainBytes = static_cast<uint64_t>(after - r.base);
                t.rawBegin = t.raw + (after - r.base);
                r.end = const_cast<uint8_t*>(after);
                r.end = Produce(r, r.end, r.base + r.capacity, false);
                Seal(r);
            }
        }
        p = after;
    }
    r.cur = const_cast<uint8_t*>(p);

    // A document must start with markup: anything else is no XML at all.
    const uint8_t* first = SkipSpace(p);
    if (first < r.end && *first != '<') return SsReaderMalformed;
    if (first == r.end && !declared && InputExhausted(r)) return SsReaderMalformed;
    return SsReaderOk;
}

bool CheckStrict(Reader& r) noexcept {
    const uint8_t* p = r.checked < r.cur ? r.cur : r.checked;
    const uint8_t* const q = r.end;
    const bool final = InputExhausted(r);
    while (p < q) {
        const uint8_t b = *p;
        if (b >= 0x20 && b < 0x80) {
            ++p;
            continue;
        }
        // A failure leaves checked on the character, for the report.
        if (b < 0x20) {
            if (b != '\t' && b != '\n' && b != '\r') {
                r.checked = const_cast<uint8_t*>(p);
                return false;
            }
            ++p;
            continue;
        }
        const Decoded d = DecodeUtf8(p, q);
        if (d.incomplete && !final) break;
        if (d.malformed || !IsXmlChar(d.code)) {
            r.checked = const_cast<uint8_t*>(p);
            return false;
        }
        p += d.length;
    }
    r.checked = const_cast<uint8_t*>(p);
    return true;
}

uint64_t KnownFileOffset(const Report& report, uint64_t decoded) noexcept {
    return report.fileUnit == static_cast<uint8_t>(FileUnit::Same) ? decoded + report.markBytes : 0;
}

bool ConvertedFileOffsets(Reader& r, const uint64_t* decoded, uint64_t* file, size_t count) noexcept {
    Tables& t = *r.tables;
    Converter& c = t.converter;
    HostFile* const host = r.file;
    size_t i = 0;
    const uint64_t plain = r.report.plainBytes;
    for (; i < count && decoded[i] < plain; ++i) file[i] = decoded[i];
    if (i == count) return true;
    if (host == nullptr || host->seek == nullptr || c.handle == nullptr || host->seek(host->context, 0) != 0) return false;
    // The same conversion as Transcode's, with room for no more output
    // than reaches the next target: the converter stops right on it, and
    // the bytes it has taken are the target's offset in the file.
    (void)FileId(r);
    r.flags &= ~(InputEnded | InputFailed);
    t.rawBegin = t.rawEnd = t.raw;
    FillRaw(r);
    if (static_cast<uint64_t>(t.rawEnd - t.rawBegin) < plain) return false;
    t.rawBegin += plain;
    ResetConverter(c);
    const auto cd = static_cast<iconv_t>(c.handle);
    uint64_t at = plain;
    uint64_t fileAt = plain;
    uint8_t scratch[4096];
    while (i < count) {
        if (at >= decoded[i]) {
            file[i++] = fileAt;
            continue;
        }
        if (t.rawBegin == t.rawEnd) {
            if (r.flags & InputEnded) break;
            FillRaw(r);
            continue;
        }
        const uint8_t* const from = t.rawBegin;
        char* in = reinterpret_cast<char*>(t.rawBegin);
        size_t inLeft = static_cast<size_t>(t.rawEnd - t.rawBegin);
        char* to = reinterpret_cast<char*>(scratch);
        const size_t room = static_cast<size_t>(std::min<uint64_t>(decoded[i] - at, sizeof scratch));
        size_t toLeft = room;
        const size_t converted = iconv(cd, &in, &inLeft, &to, &toLeft);
        const int error = errno;
        t.rawBegin = reinterpret_cast<uint8_t*>(in);
        fileAt += static_cast<uint64_t>(t.rawBegin - from);
        at += room - toLeft;
        if (converted != static_cast<size_t>(-1)) continue;
        if (error == E2BIG) {
            // One sequence makes characters the target lies among.
            if (toLeft == room) file[i++] = fileAt;
            continue;
        }
        if (error == EINVAL && !(r.flags & InputEnded)) {
            FillRaw(r);  // the sequence's rest is still to come
            continue;
        }
        uint8_t one[4];
        if (error == EILSEQ) {
            const std::span<const CodeOverride> overrides(c.overrides, c.overrideCount);
            if (const CodeOverride* o = SteppedOver(overrides, from, t.rawBegin)) {
                at += static_cast<uint64_t>(EncodeUtf8(one, o->code) - one);
                continue;
            }
        }
        const CodeOverride* const o = OverrideAt(c, t.rawBegin, t.rawEnd);
        const size_t taken = o != nullptr ? o->byteCount : 1;
        at += o != nullptr ? static_cast<uint64_t>(EncodeUtf8(one, o->code) - one) : 1;
        t.rawBegin += taken;
        fileAt += taken;
    }
    // What the converter held back at the end stands at the file's end.
    for (; i < count; ++i) file[i] = fileAt;
    return true;
}

uint16_t EndBehindHalfUnit(Reader& r) noexcept {
    Report& rep = r.report;
    rep.halfUnit = static_cast<uint8_t>(HalfUnit::Counted);
    const uint64_t at = r.baseOffset + static_cast<uint64_t>(r.end - r.base);
    if (RecoveriesAllowed(r)) {
        NoteRecovery(r, SsReasonHalfUnit, at);
        return SsReaderEnd;
    }
    r.failure = 0;
    return FailAt(r, SsReaderMalformed, SsReasonUnexpectedEnd, r.end);
}

bool StartIsStrict(Reader& r) noexcept {
    return r.report.markOverride == static_cast<uint8_t>(MarkKind::None) && !(r.flags & LenientStart) && CheckStrict(r);
}

void RefuseLenientStart(Reader& r) noexcept {
    Report& rep = r.report;
    if (rep.markOverride == static_cast<uint8_t>(MarkKind::None)) {
        (void)Fail(r, SsReaderMalformed);
        return;
    }
    // Counted while the reading was lenient, and nothing was read behind
    // the declaration yet when strict reading is chosen at the start.
    if (rep.recoveryCount == 1 && rep.spotReasons[0] == SsReasonMarkOverDeclaration) {
        rep.recoveryCount = 0;
        rep.spotReasons[0] = SsReasonNone;
        rep.spots[0] = RecoverySpot{};
        rep.recoveryMark = 0;
        rep.recoveriesLocated = 0;
    }
    if (r.failure == 0) NoteFailure(r, SsReasonMarkContradicts, rep.overrideOffset);
    (void)Stop(r, SsReaderMalformed);
}

}  // namespace sheetstream::xml
