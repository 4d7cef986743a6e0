/*
 * Converts member headers between their stored bytes and Fields, and member names between stored
 * bytes and '/'-separated paths. A reader takes the fixed part, asks nameLength how many bytes
 * follow, tests the whole with checksumMatches, and only then has use for parse, isStored and
 * decodeName. A writer goes the other way, with encodeName filling the name parts and encode
 * adding the checksum. The functions share no changing state, but encodeName relies on how
 * decodeName chooses an encoding, so the two must be changed together.
 */
#include "plugins/bga/HeaderCodec.h"

#include <algorithm>
#include <cstring>

#include "plugins/common/NameConversion.h"
#include "plugins/common/Utf8.h"

namespace mizuru::bga::header {

namespace {

// Numbers are put together byte by byte, so neither the host's byte order nor the alignment of `p`
// matters.
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Bytes 4.. of the header, each as a signed char, summed modulo 2^32.
uint32_t signedSum(const uint8_t *data, std::size_t size) {
    // Bytes from 0x80 up lower the sum: 0x41 followed by 0xFF gives 65 - 1 = 64. Unsigned
    // arithmetic makes the wrap below zero well defined.
    uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(data[i])));
    return sum;
}

constexpr MethodTag kGzipTag{'G', 'Z', 'I', 'P'};
// The padding zero takes part in comparisons, so "BZ2" followed by a space is an unknown method.
constexpr MethodTag kBzip2Tag{'B', 'Z', '2', 0};

}  // namespace

MethodTag tagOf(Method method) noexcept { return method == Method::Gzip ? kGzipTag : kBzip2Tag; }

std::optional<Method> methodOf(const MethodTag &tag) noexcept {
    if (tag == kGzipTag) return Method::Gzip;
    if (tag == kBzip2Tag) return Method::Bzip2;
    return std::nullopt;
}

std::string tagText(const MethodTag &tag) {
    static const char digits[] = "0123456789ABCDEF";
    // Only zeros at the end are dropped; one in the middle is shown, so B, 0, Z, 0 becomes B\x00Z.
    std::size_t length = tag.size();
    while (length > 0 && tag[length - 1] == 0) --length;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        const uint8_t c = tag[i];
        if (c >= 0x20 && c < 0x7F) {
            text.push_back(static_cast<char>(c));
        } else {
            text += "\\x";
            text.push_back(digits[c >> 4]);
            text.push_back(digits[c & 15]);
        }
    }
    return text;
}

std::size_t nameLength(const uint8_t *fixed) noexcept {
    return static_cast<std::size_t>(le16(fixed + 24)) + le16(fixed + 26);
}

bool checksumMatches(const uint8_t *header, std::size_t size) noexcept {
    // The size test comes first, so a short buffer is neither read nor allowed to wrap size - 4.
    return size >= kFixedSize && signedSum(header + 4, size - 4) == le32(header);
}

bool describesNothing(const Fields &fields) noexcept {
    // An unknown method with a name still counts as a member.
    return !methodOf(fields.method) && fields.directoryBytes.empty() && fields.fileBytes.empty();
}

// `size` must be at least kFixedSize, or the subtraction that limits the names wraps around.
Fields parse(const uint8_t *header, std::size_t size) {
    Fields f;
    std::memcpy(f.method.data(), header + 4, 4);
    f.compressedSize = le32(header + 8);
    f.originalSize = le32(header + 12);
    f.dosDate = le16(header + 16);
    f.dosTime = le16(header + 18);
    f.attributes = header[20];
    f.headerType = header[21];
    f.arcType = le16(header + 22);
    const std::size_t d = le16(header + 24);
    // Limits the names to the bytes present: with stored lengths 10 and 5 but only 12 name bytes,
    // the directory gets 10 and the file 2.
    const std::size_t n = std::min(nameLength(header), size - kFixedSize);
    const char *names = reinterpret_cast<const char *>(header + kFixedSize);
    f.directoryBytes.assign(names, std::min(d, n));
    f.fileBytes.assign(names + f.directoryBytes.size(), n - f.directoryBytes.size());
    return f;
}

std::vector<uint8_t> encode(const Fields &f) {
    std::vector<uint8_t> out(kFixedSize + f.directoryBytes.size() + f.fileBytes.size());
    uint8_t *h = out.data();
    std::memcpy(h + 4, f.method.data(), 4);
    put32(h + 8, f.compressedSize);
    put32(h + 12, f.originalSize);
    put16(h + 16, f.dosDate);
    put16(h + 18, f.dosTime);
    h[20] = f.attributes;
    h[21] = f.headerType;
    put16(h + 22, f.arcType);
    put16(h + 24, static_cast<uint16_t>(f.directoryBytes.size()));
    put16(h + 26, static_cast<uint16_t>(f.fileBytes.size()));
    std::memcpy(h + kFixedSize, f.directoryBytes.data(), f.directoryBytes.size());
    std::memcpy(h + kFixedSize + f.directoryBytes.size(), f.fileBytes.data(), f.fileBytes.size());
    // Computed last, because the sum covers everything after the checksum field itself.
    put32(h, signedSum(h + 4, out.size() - 4));
    return out;
}

bool hasArchiveExtension(std::string_view nameBytes) {
    static constexpr std::string_view kExtensions[] = {"arc", "arj", "bz2", "bza", "cab", "gz", "gza", "lzh", "lzs",
                                                       "pak", "rar", "taz", "tbz", "tgz", "z",  "zip", "zoo"};
    // Only the last extension counts: "a.tar.gz" is judged by "gz".
    const std::size_t dot = nameBytes.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension(nameBytes.substr(dot + 1));
    if (extension.empty() || extension.size() > 3) return false;
    // Lowers ASCII letters only, so the result does not depend on the locale.
    for (char &c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::find(std::begin(kExtensions), std::end(kExtensions), extension) != std::end(kExtensions);
}

bool isStored(const Fields &f) {
    // An explicit type settles the matter; only kArcTypeByRule goes on to sizes and name. With 500
    // bytes both ways, "x.zip" is then stored and "x.txt" is not.
    if (f.arcType == kArcTypeStored) return true;
    if (f.arcType != kArcTypeByRule || f.compressedSize != f.originalSize) return false;
    return hasArchiveExtension(f.directoryBytes + f.fileBytes);
}

DecodedName decodeName(const Fields &f, plugin::NameEncoding encoding) {
    std::string directory = f.directoryBytes;
    std::string file = f.fileBytes;
    DecodedName result;
    // Judged over both parts together, so that directory and file are never read in different
    // encodings.
    if (!plugin::isValidUtf8(directory + file)) {
        const bool shiftJis = encoding == plugin::NameEncoding::Cp932;
        auto shiftJisDirectory = shiftJis ? plugin::cp932ToUtf8(directory) : std::nullopt;
        auto shiftJisFile = shiftJis ? plugin::cp932ToUtf8(file) : std::nullopt;
        // Both parts must convert; if one fails, both keep their bytes.
        if (shiftJisDirectory && shiftJisFile) {
            directory = std::move(*shiftJisDirectory);
            file = std::move(*shiftJisFile);
        } else {
            result.converted = false;
        }
    }
    // Done after the conversion: in UTF-8 a 0x5C byte is always a real backslash, while in
    // Shift_JIS it may be half a character.
    directory = plugin::slashSeparated(directory, !result.converted);
    file = plugin::slashSeparated(file, !result.converted);

    std::string whole = std::move(directory);
    // Supplies a missing separator: "DIR" and "a.txt" become "DIR/a.txt".
    if (!whole.empty() && whole.back() != '/' && !file.empty()) whole.push_back('/');
    whole += file;
    // The attribute alone is not enough; an entry with data stays a file unless its name ends in a
    // separator.
    const bool byAttributes = (f.attributes & kAttributeDirectory) && f.compressedSize == 0 && f.originalSize == 0;
    result.isDirectory = (!whole.empty() && whole.back() == '/') || byAttributes;
    if (result.isDirectory && !whole.empty() && whole.back() != '/') whole.push_back('/');

    // "a/b.txt" splits at 2 into "a/" and "b.txt"; a name without '/' splits at 0 and is all file.
    const std::size_t split = result.isDirectory ? whole.size() : whole.rfind('/') + 1;  // npos + 1 == 0
    result.directory = whole.substr(0, split);
    result.file = whole.substr(split);
    result.name = std::move(whole);
    return result;
}

EncodedName encodeName(std::string_view path) {
    // Split first: in Shift_JIS bytes a trail byte may be 0x5C and pass for a separator.
    const std::size_t split = !path.empty() && path.back() == '/' ? path.size() : path.rfind('/') + 1;
    EncodedName result{std::string(path.substr(0, split)), std::string(path.substr(split))};
    if (plugin::isValidUtf8(path)) {
        // Shift_JIS, unless decodeName would take those bytes for UTF-8 and so read another name.
        auto directory = plugin::utf8ToCp932(result.directoryBytes);
        auto file = plugin::utf8ToCp932(result.fileBytes);
        if (directory && file) {
            const std::string shiftJis = *directory + *file;
            // Equal bytes, as for a plain ASCII name, read the same either way, so being valid
            // UTF-8 does no harm there.
            if (shiftJis == path || (!plugin::isValidUtf8(shiftJis) && plugin::readsAsJapanese({shiftJis}))) {
                result.directoryBytes = std::move(*directory);
                result.fileBytes = std::move(*file);
            }
        }
    }
    // 0x2F is never a Shift_JIS trail byte: every '/' left is a separator.
    std::replace(result.directoryBytes.begin(), result.directoryBytes.end(), '/', '\\');
    std::replace(result.fileBytes.begin(), result.fileBytes.end(), '/', '\\');
    return result;
}

std::string readBackName(std::string_view path) {
    const EncodedName encoded = encodeName(path);
    // Attributes stay 0, so only a closing separator can make the result a directory.
    Fields fields;
    fields.directoryBytes = encoded.directoryBytes;
    fields.fileBytes = encoded.fileBytes;
    return decodeName(fields, plugin::chooseNameEncoding({encoded.directoryBytes + encoded.fileBytes})).name;
}

}  // namespace mizuru::bga::header
