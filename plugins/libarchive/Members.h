// The archives libarchive reads, as the extraction driver's MemberReader
// (plugins/common/MemberReader.h): each member presented with its kind, declared size, mode and
// link target, its data read block by block (holes of sparse members kept), and the broken
// headers libarchive passes over kept as damage.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugins/common/MemberReader.h"
#include "plugins/libarchive/CurrentMember.h"
#include "plugins/libarchive/Reader.h"

namespace mizuru::libarchive {

class ArchiveMembers : public plugin::MemberReader {
public:
    // Opens the archive (throws as ArchiveReader does). `refuse` may hold a member back.
    ArchiveMembers(std::vector<std::string> volumes, ReadFormats formats, Refusal refuse = {});

    const std::vector<std::string> &volumes() const override { return volumes_; }
    bool next(plugin::ArchiveMember &member) override;
    std::vector<plugin::ArchiverError> takeDamage() override;
    void read(plugin::MemberSink &sink) override;
    // A failed read leaves libarchive's stream where it cannot be trusted.
    bool canReadOn() const override { return !lost_; }
    void rewind() override;
    // Each member's share of the compressed stream as its compressed size (a compressed tar
    // keeps no per-member sizes).
    void completeListing(std::vector<plugin::MemberInfo> &members) override;

    const ArchiveReader &reader() const { return *reader_; }

private:
    std::vector<std::string> volumes_;
    ReadFormats formats_;
    Refusal refuse_;
    std::unique_ptr<ArchiveReader> reader_;
    bool lost_ = false;
};

}  // namespace mizuru::libarchive
