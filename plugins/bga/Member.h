// One member of a BGA archive as the engine reports it: where it lies, its header's fields, its
// name as stored and as text, and what stands in the way of extracting it.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/bga/Error.h"
#include "plugins/bga/HeaderCodec.h"

namespace mizuru::bga {

struct Member {
    // Where it lies in the archive: the header, then the data up to endOffset().
    uint64_t headerOffset = 0;
    uint64_t dataOffset = 0;
    uint64_t endOffset() const noexcept { return dataOffset + compressedSize; }

    // The header's fields.
    header::MethodTag methodTag{};
    std::optional<Method> method;  // std::nullopt: a tag this engine does not know
    bool stored = false;           // the data is the file's bytes (arc-type rule)
    uint32_t compressedSize = 0;
    uint32_t originalSize = 0;
    uint16_t dosDate = 0;
    uint16_t dosTime = 0;
    uint8_t attributes = 0;
    uint8_t headerType = 0;
    uint16_t arcType = 0;

    // The name: the stored bytes ('\' separators, Shift_JIS or UTF-8) and the text.
    std::string directoryBytes;
    std::string fileBytes;
    std::string name;           // '/' separators; a directory ends with '/'
    std::string directory;      // "" or ending with '/'
    std::string file;           // "" for a directory
    bool nameConverted = true;  // false: the name is neither UTF-8 nor Shift_JIS; kept as bytes
    bool isDirectory = false;

    // The check value the data carries: the gzip CRC-32 or the bzip2 stream CRC, when it could be
    // read without decoding. Not verified until the member is extracted or checked.
    std::optional<uint32_t> payloadCrc;

    // Why this member cannot be extracted, found in its header: an unknown method or header type,
    // no usable name, sizes that contradict the arc type, data past the end of the archive. The
    // member is still listed (and can be copied byte for byte); extracting it throws this.
    std::optional<Error> problem;

    std::string nameBytes() const { return directoryBytes + fileBytes; }
    // "GZIP", "BZ2", or the unknown tag as text.
    std::string methodText() const { return header::tagText(methodTag); }
    // The DOS date and time as local time.
    std::time_t modified() const noexcept;
};

// The member a header describes, the header starting at `headerOffset` and `headerSize` bytes
// long, its name decoded by `encoding` (header::decodeName; by default as the name alone would
// be: a member just written). Sets `problem` for what the header itself shows (not for data past
// the end of the file).
Member memberFromHeader(const header::Fields &fields, uint64_t headerOffset, std::size_t headerSize,
                        std::optional<plugin::NameEncoding> encoding = std::nullopt);

// Sets the member's name, directory, file and nameConverted from its stored bytes.
void decodeName(Member &m, plugin::NameEncoding encoding);

// Decodes the names of all the archive's members with one decoding, chosen over all of them
// together (plugin::chooseNameEncoding).
void decodeNames(std::vector<Member> &members);

// What a long operation is doing, for a progress callback.
enum class Stage {
    Begin,      // work on a member begins (packing: it is written now; extracting: it is decoded)
    InProcess,  // part of it is done
    Copy,       // a member of the old archive is copied unchanged
};

struct ProgressEvent {
    Stage stage = Stage::Begin;
    std::size_t index = 0;  // the writer's entry in the order added, or the member's index in
                            // the list given to extractMembers
    std::string_view name;  // the member name (text)
    uint64_t size = 0;      // the member's original size, or the file's size while packing (0 unknown)
    uint64_t done = 0;      // bytes of it done
};

// Called on the caller's thread; returning false stops the operation (Error Cancelled).
using Progress = std::function<bool(const ProgressEvent &)>;

}  // namespace mizuru::bga
