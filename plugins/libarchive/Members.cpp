/*
 * Presents an archive read by ArchiveReader as the plugin::MemberReader an extraction driver works
 * with. next() describes the current member, read() passes its data blocks with their offsets to a
 * sink, and a ReadError there sets lost_, after which next() reports the end until rewind() opens
 * the archive again. completeListing() relies on the reader's byte counters, so it belongs after a
 * full pass.
 */
#include "plugins/libarchive/Members.h"

#include <algorithm>

namespace mizuru::libarchive {

namespace {

plugin::MemberKind driverKind(MemberKind kind) {
    switch (kind) {
        case MemberKind::File: return plugin::MemberKind::File;
        case MemberKind::Directory: return plugin::MemberKind::Directory;
        case MemberKind::Symlink: return plugin::MemberKind::Symlink;
        case MemberKind::HardLink: return plugin::MemberKind::HardLink;
        case MemberKind::Other: return plugin::MemberKind::Other;
    }
    return plugin::MemberKind::Other;
}

}  // namespace

// reader_ is built from volumes_ and formats_, not from the moved-from parameter, so it must stay
// declared after them.
ArchiveMembers::ArchiveMembers(std::vector<std::string> volumes, ReadFormats formats, Refusal refuse)
    : volumes_(std::move(volumes)),
      formats_(formats),
      refuse_(std::move(refuse)),
      reader_(std::make_unique<ArchiveReader>(volumes_, formats_)) {}

bool ArchiveMembers::next(plugin::ArchiveMember &member) {
    if (lost_) return false;
    if (!reader_->next()) return false;
    struct archive_entry *entry = reader_->entry();
    member = plugin::ArchiveMember{};
    member.info = memberInfoOf(*reader_);
    member.kind = driverKind(kindOf(*reader_));
    // Left unset when the size is unknown, which differs from a declared 0.
    if (!reader_->isLoneCompressedFile() && archive_entry_size_is_set(entry))
        member.declaredSize = static_cast<uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    member.sparse = archive_entry_sparse_count(entry) > 0;
    member.mode = static_cast<mode_t>(archive_entry_perm(entry));
    member.linkTarget = reader_->linkTarget();
    member.nameConverted = reader_->nameConverted();
    // Only members with file data are put to refuse_; links and directories pass.
    if (refuse_ && member.kind == plugin::MemberKind::File) member.refusal = refuse_(*reader_);
    return true;
}

std::vector<plugin::ArchiverError> ArchiveMembers::takeDamage() {
    std::vector<plugin::ArchiverError> damage;
    for (ReadError &error : reader_->takeDamage()) damage.push_back(std::move(error));
    return damage;
}

void ArchiveMembers::read(plugin::MemberSink &sink) {
    try {
        reader_->readData([&sink](const void *data, std::size_t size, uint64_t offset) {
            sink.write(offset, static_cast<const uint8_t *>(data), size);
        });
    } catch (const ReadError &) {
        lost_ = true;
        throw;
    }
}

void ArchiveMembers::rewind() {
    // The old reader is closed before the new one opens, so the two never hold the volumes
    // together.
    reader_.reset();
    reader_ = std::make_unique<ArchiveReader>(volumes_, formats_);
    lost_ = false;
}

void ArchiveMembers::completeListing(std::vector<plugin::MemberInfo> &members) {
    // Reading to the end leaves the whole compressed and uncompressed sizes in the counters.
    const uint64_t whole = reader_->uncompressedBytes();
    const uint64_t packed = reader_->compressedBytes();
    // A member of 4000 bytes in a stream of 10000 packed to 2500 is given 1000.
    if (whole > 0 && packed != whole)
        for (plugin::MemberInfo &member : members)
            member.compressedSize = static_cast<uint64_t>(static_cast<double>(member.originalSize) * packed / whole);
}

}  // namespace mizuru::libarchive
