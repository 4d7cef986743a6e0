// An ARJ archive as the extraction driver's MemberReader (plugins/common/MemberReader.h): the
// members the salvaging engine read, labels left out; a hard link presented as the file it
// names (its data read from there), FIFOs and devices refused; a member whose header the engine
// found damaged presented with that damage, and the archive's broken stretches, missing volume
// or missing end marker given after the last member.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugins/arj/Archive.h"
#include "plugins/common/MemberReader.h"

namespace mizuru::unarj32j {

class MemberChoice;

class ArjMembers : public plugin::MemberReader {
public:
    // Opens the archive salvaging (throws arj::Error or ArchiverError as openSalvaging does).
    explicit ArjMembers(const std::string &archive);

    // With a choice, only the members it chooses are presented and a hard link reads the file it
    // names; without one, every member is (listing, testing), a hard link as a link.
    void presentOnly(const MemberChoice *choice) { choice_ = choice; }

    const std::vector<std::string> &volumes() const override { return reader_->volumes(); }
    bool next(plugin::ArchiveMember &member) override;
    std::vector<plugin::ArchiverError> takeDamage() override { return std::exchange(damage_, {}); }
    void read(plugin::MemberSink &sink) override;
    void rewind() override;

    const arj::ArchiveReader &reader() const { return *reader_; }

private:
    void present(const arj::Member &m, plugin::ArchiveMember &member);

    std::unique_ptr<arj::ArchiveReader> reader_;
    const MemberChoice *choice_ = nullptr;
    std::size_t index_ = 0;
    const arj::Member *data_ = nullptr;  // whose data read() decodes
    bool ended_ = false;
    std::vector<plugin::ArchiverError> damage_;
};

}  // namespace mizuru::unarj32j
