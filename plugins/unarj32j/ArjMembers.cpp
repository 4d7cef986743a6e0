#include "plugins/unarj32j/ArjMembers.h"

#include "plugins/unarj32j/ArjErrors.h"
#include "plugins/unarj32j/Operations.h"

namespace mizuru::unarj32j {

using arj::Member;
using plugin::ArchiverError;

namespace {

// Passes the engine's decoded bytes on with their offsets.
class ForwardingSink : public arj::ByteSink {
public:
    explicit ForwardingSink(plugin::MemberSink &sink) : sink_(sink) {}
    void write(const uint8_t *data, std::size_t size) override {
        sink_.write(position_, data, size);
        position_ += size;
    }

private:
    plugin::MemberSink &sink_;
    uint64_t position_ = 0;
};

}  // namespace

ArjMembers::ArjMembers(const std::string &archive) : reader_(openSalvaging(archive)) {}

bool ArjMembers::next(plugin::ArchiveMember &member) {
    const std::vector<Member> &members = reader_->members();
    while (index_ < members.size()) {
        const Member &m = members[index_++];
        if (m.isVolumeLabel() || m.isChapterLabel() || (choice_ && !choice_->chooses(m))) continue;
        present(m, member);
        return true;
    }
    // The archive's own problems come after its members, as a walk meets them.
    if (!ended_) {
        ended_ = true;
        noteArchiveProblems(*reader_,
                            [this](int32_t code, const std::string &message) { damage_.emplace_back(code, message); });
    }
    return false;
}

void ArjMembers::present(const Member &m, plugin::ArchiveMember &member) {
    using Kind = arj::SpecialFile::Kind;
    member = plugin::ArchiveMember{};
    member.info = memberInfoOf(m);
    member.nameConverted = m.nameConverted;
    data_ = &m;
    if (m.damage) member.damage = ArchiverError(resultCodeOf(m.damage->kind()), m.damage->what());
    if (m.isDirectory()) {
        member.kind = plugin::MemberKind::Directory;
    } else if (m.special && m.special->kind == Kind::SymbolicLink) {
        member.kind = plugin::MemberKind::Symlink;
        member.linkTarget = m.special->target;
    } else if (m.special && m.special->kind == Kind::HardLink) {
        member.kind = plugin::MemberKind::HardLink;
        member.linkTarget = m.special->target;
        if (choice_) {
            // Extracted as a copy of the file it names.
            data_ = choice_->linkedFile(m);
            member.kind = plugin::MemberKind::File;
            if (!data_)
                member.refusal =
                    ArchiverError(MZ_ERROR_NOT_SUPPORT, "skipped hard link " + m.path + ": its target " +
                                                            m.special->target + " is not a file of the archive");
        }
    } else if (m.special) {
        member.kind = plugin::MemberKind::Other;
        member.refusal =
            ArchiverError(MZ_ERROR_NOT_SUPPORT, "skipped " + m.path + ": FIFOs and devices are not created");
    }
    if (member.kind == plugin::MemberKind::File && data_) {
        member.declaredSize = data_->originalSize;
        if (const auto mode = data_->unixMode()) member.mode = static_cast<mode_t>(*mode & 0777);
        member.info.modified = static_cast<std::time_t>(data_->modified);
    } else if (const auto mode = m.unixMode()) {
        member.mode = static_cast<mode_t>(*mode & 0777);
    }
}

// Every failure of the engine while decoding concerns this member alone: the headers of the
// whole archive were read when it opened, so the next member is found whatever this one holds
// (sizes that disagree, data for a method without data, a wrong CRC).
void ArjMembers::read(plugin::MemberSink &sink) {
    ForwardingSink forward(sink);
    translatingEngineErrors([&] { reader_->extract(*data_, forward); });
}

void ArjMembers::rewind() {
    index_ = 0;
    ended_ = false;
    damage_.clear();
}

}  // namespace mizuru::unarj32j
