// Every rule of the BGA member header lives here, so that a real archive from the format's own
// writer can correct them in one place. The layout was pieced together from independent readers
// (see README.md); it has not been checked against archives of the original writer.
//
//  off size field
//    0   4  checksum: sum of bytes 4..27 and of every name byte, each taken as a signed char
//    4   4  method: "GZIP" or "BZ2\0"
//    8   4  compressed size (data only)
//   12   4  original size
//   16   2  DOS date (date first, then time)
//   18   2  DOS time
//   20   1  MS-DOS attributes (0x10 directory)
//   21   1  header type (0)
//   22   2  arc type: 1 compressed, 2 stored, 0 compressed unless the sizes are equal and the
//           name has an archive extension
//   24   2  directory-name length D
//   26   2  file-name length F
//   28 D+F  directory name (ending in '\') then file name, Shift_JIS, no NUL
//
// The data follows: one complete gzip member ("GZIP") or bzip2 stream ("BZ2"), or the bytes
// themselves for a stored member. There is no archive header and no end marker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/common/NameConversion.h"

namespace mizuru::bga {

// The compression of a member; a .gza archive holds Gzip members, a .bza archive Bzip2 ones.
enum class Method : uint8_t { Gzip, Bzip2 };

namespace header {

inline constexpr std::size_t kFixedSize = 28;
inline constexpr std::size_t kMaxNamePart = 0xFFFF;
inline constexpr uint16_t kArcTypeByRule = 0;
inline constexpr uint16_t kArcTypeCompressed = 1;
inline constexpr uint16_t kArcTypeStored = 2;
inline constexpr uint8_t kKnownHeaderType = 0;
inline constexpr uint8_t kAttributeDirectory = 0x10;
inline constexpr uint8_t kAttributeArchive = 0x20;

using MethodTag = std::array<uint8_t, 4>;

MethodTag tagOf(Method method) noexcept;
// std::nullopt for a tag this engine does not know.
std::optional<Method> methodOf(const MethodTag &tag) noexcept;
// The tag as printable text without its NUL padding ("GZIP", "BZ2"); other bytes as \xNN.
std::string tagText(const MethodTag &tag);

// A header's fields, names as the bytes stored.
struct Fields {
    MethodTag method{};
    uint32_t compressedSize = 0;
    uint32_t originalSize = 0;
    uint16_t dosDate = 0;
    uint16_t dosTime = 0;
    uint8_t attributes = 0;
    uint8_t headerType = kKnownHeaderType;
    uint16_t arcType = kArcTypeByRule;
    std::string directoryBytes;
    std::string fileBytes;
};

// From the fixed part: how many name bytes follow it.
std::size_t nameLength(const uint8_t *fixed) noexcept;

// True when `header` (the fixed part followed by nameLength() name bytes) matches its checksum.
bool checksumMatches(const uint8_t *header, std::size_t size) noexcept;

// The fields of a complete header (fixed part and names); the checksum is not looked at.
Fields parse(const uint8_t *header, std::size_t size);

// True when a header whose checksum matches still describes nothing: no known method and no
// name. A run of zero bytes is such a header (its checksum is 0): it is filler that ends the
// archive, not a member.
bool describesNothing(const Fields &fields) noexcept;

// The header bytes for `fields`, checksum included. Name parts must fit in 16 bits.
std::vector<uint8_t> encode(const Fields &fields);

// Whether the data is the file's bytes rather than compressed: the arc-type rule.
bool isStored(const Fields &fields);

// True when the name ends in an extension of already-compressed archives (.lzh, .zip, ...),
// compared without regard to case; such files are stored rather than compressed.
bool hasArchiveExtension(std::string_view nameBytes);

// The name of a member as this system uses it.
struct DecodedName {
    std::string name;       // UTF-8 where possible, '/' separators, a directory ends with '/'
    std::string directory;  // the directory part: "" or ending with '/'
    std::string file;       // the file part ("" for a directory entry)
    bool isDirectory = false;
    bool converted = true;  // false: neither UTF-8 nor Shift_JIS; the bytes are kept as they are
};

// Reads a header's name (BGA marks no encoding). The whole name is taken as UTF-8 when it is
// valid UTF-8, else as Shift_JIS (CP932) when `encoding` (the archive's, chosen over all its
// names: plugin::chooseNameEncoding) says so and it is valid there, else as bytes (converted =
// false). '\' separators become '/' (a Shift_JIS trail byte 0x5C is part of its character,
// never a separator); a directory part without its closing '\' still ends at one. A directory
// entry is a name ending in '\', or one with the directory attribute and both sizes 0.
DecodedName decodeName(const Fields &fields, plugin::NameEncoding encoding);

// The stored name parts of a member path ('/' separators; a directory ends with '/'): the path
// in Shift_JIS when every character has a Shift_JIS form, the result reads as Japanese
// (plugin::readsAsJapanese; a Cyrillic or Greek name would not be read back as Shift_JIS) and
// those bytes cannot be taken for UTF-8 by decodeName; otherwise the path's own bytes (UTF-8,
// or whatever bytes a Linux name holds). A directory goes wholly into the directory part,
// ending with '\'.
struct EncodedName {
    std::string directoryBytes;
    std::string fileBytes;
};
EncodedName encodeName(std::string_view path);

// The name a reader lists for a member written under `path` (decodeName of encodeName, in an
// archive of that name alone): `path` itself for most names, but '\' read as a separator where
// it is not a Shift_JIS trail byte, and Shift_JIS bytes of a Linux name read as their text.
std::string readBackName(std::string_view path);

}  // namespace header
}  // namespace mizuru::bga
