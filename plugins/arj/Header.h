// ARJ header blocks: finding the main header (also behind a self-extracting program), reading
// a block with its CRC-32 and extended headers, and what the main and file headers say.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugins/arj/Member.h"
#include "plugins/common/NameConversion.h"
#include "plugins/lzh/Files.h"

namespace mizuru::arj {

// One header block as stored.
struct HeaderBlock {
    uint64_t offset = 0;               // where its 0x60 0xEA id starts
    std::vector<uint8_t> basic;        // the basic header, its CRC checked
    std::vector<uint8_t> unixSpecial;  // the first extended header that starts with 'U', if any
    uint64_t end = 0;                  // the first byte after the block (a file's data)
};

// Reads the block at `offset`; nullopt for the end-of-archive marker (a size of 0). Every
// extended header's CRC is checked too. Throws Error (HeaderBroken, HeaderCrc, Truncated, Read).
std::optional<HeaderBlock> readHeaderBlock(lzh::InputFile &file, uint64_t offset);

// Where the main header starts: the first offset, among the first `searchLimit` bytes, with
// the id, a basic header of at most 2600 bytes with the main header's file type and a right
// CRC-32, as ARJ itself searches (a self-extracting program may come first). Past offset 0 the
// name and comment must also fill the basic header exactly, as every ARJ writes them. Throws
// Error (NotAnArchive, Read).
uint64_t findMainHeader(lzh::InputFile &file, uint64_t searchLimit);

// Where the next member header at or after `from` starts, for reading on behind damage: laid
// out as ARJ writes one (name and comment fill the basic header) with a right CRC-32; nullopt
// when there is none. Throws Error (Read).
std::optional<uint64_t> findFileHeader(lzh::InputFile &file, uint64_t from);

// The main header's fields. Throws Error (HeaderBroken).
ArchiveInfo parseMainHeader(const HeaderBlock &block, const std::string &file);

// The member a file header describes, with its one part in `volume`; its path decoded as if
// the archive's names were UTF-8 (decodePaths decodes them all together). Throws Error
// (HeaderBroken).
Member parseFileHeader(const HeaderBlock &block, std::size_t volume, const std::string &file);

// Sets the member's path from its stored name: from an MS-DOS-style host by `archiveWide`, from
// a Unix one as UTF-8 (bytes kept otherwise, nameConverted false). ARJ marks no encoding.
void decodePath(Member &m, plugin::NameEncoding archiveWide);

// Decodes the names of all the archive's members with one decoding for the names from
// MS-DOS-style hosts, chosen over all of them together (plugin::chooseNameEncoding).
void decodePaths(std::vector<Member> &members);

}  // namespace mizuru::arj
