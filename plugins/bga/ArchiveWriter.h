// Writing BGA archives: new members from files or byte sources, compressed on worker threads
// while the caller's thread reads ahead and writes the results in order; members of an existing
// archive copied byte for byte (so replacing or deleting a member keeps the others untouched).
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "plugins/bga/ArchiveReader.h"
#include "plugins/bga/Member.h"
#include "plugins/bga/Streams.h"

namespace mizuru::bga {

struct NewMember {
    // The path in the archive: '/' between components, no "." or ".." components, not absolute.
    // UTF-8, or whatever bytes a Linux name holds (stored as they are when they are not UTF-8).
    // A '\' in a component becomes a separator: the format has no other.
    std::string name;
    std::time_t modified = 0;                        // last-write time, stored as local DOS date and time
    uint8_t attributes = header::kAttributeArchive;  // MS-DOS attributes (0x10 is added for directories)
};

struct WriterOptions {
    Method method = Method::Gzip;  // of every new member: Gzip for .gza, Bzip2 for .bza
    int level = -1;                // -1: the method's default (gzip 6, bzip2 9); 0: store every
                                   // member; 1-9: zlib level or bzip2 block size in 100 kB
    unsigned threads = 0;          // compression threads; 0: one per core
    Progress progress;             // Begin / InProcess for new members, Copy for copied ones
};

class ArchiveWriter {
public:
    // Writes the archive into `fd` from offset 0 (the caller owns it: a temporary file to be
    // renamed into place). `pathForMessages` names it in errors. Throws std::invalid_argument
    // for a level outside -1..9.
    ArchiveWriter(int fd, std::string pathForMessages, WriterOptions options = {});
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter &) = delete;
    ArchiveWriter &operator=(const ArchiveWriter &) = delete;

    // Entries are queued and written by finish() in this order. Each call returns the entry's
    // index, the one ProgressEvent::index gives.

    // A member of an existing archive, header and data as they stand. `reader` must stay open
    // until finish() returns.
    std::size_t copy(const ArchiveReader &reader, const Member &member);
    // A file on disk; opened when its turn comes. Data that does not shrink is stored, and so are
    // files whose name ends in an archive extension (.zip, .lzh, ...).
    std::size_t addFile(NewMember member, std::string path);
    // The same from any source (stored only when it can rewind, see ByteSource).
    std::size_t addSource(NewMember member, std::unique_ptr<ByteSource> source);
    // A directory entry.
    std::size_t addDirectory(NewMember member);

    // Checks every name first (nothing is written when one is bad), then writes the entries and
    // flushes (the caller syncs and renames). Returns the members as written. Throws Error:
    // BadName, NameTooLong, Truncated (a member to copy runs past its archive's end), SourceOpen,
    // Read, TooLarge (4 GiB or more), Write, Cancelled; the file is then left half written.
    std::vector<Member> finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mizuru::bga
