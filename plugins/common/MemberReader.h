// The one way an archive engine hands its members to the extraction driver (ExtractionDriver.h):
// it presents each member (name, kind, size, time, mode, link target, what is wrong with it)
// and reads one member's data into a MemberSink. An engine knows nothing of command texts,
// destinations, claims, limits or messages; the driver keeps those rules for every family.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugins/common/ArchiverError.h"
#include "plugins/common/MemberRecord.h"

namespace mizuru::plugin {

enum class MemberKind {
    File,       // data of its own (also a hard link an engine resolves to its file's data)
    Directory,  // no data
    Symlink,    // `linkTarget` is where it points; made after every other member
    HardLink,   // `linkTarget` names an earlier member; made after every file, to a file this
                // extraction wrote
    Other,      // a device, FIFO or socket: listed, never made
};

struct ArchiveMember {
    MemberInfo info;  // the listing record: UTF-8 name, '/' between components, directories
                      // ending with '/'; sizes, time, attributes, method, flag
    MemberKind kind = MemberKind::File;
    // The size the header declares, when it declares one: admitted against the expansion
    // limit before the first byte, and data past it is refused.
    std::optional<uint64_t> declaredSize;
    bool sparse = false;         // its data has holes, and may end in one before the declared size
    std::optional<mode_t> mode;  // permission bits, when the archive keeps them
    std::string linkTarget;      // Symlink and HardLink
    bool nameConverted = true;   // false: the name is shown as its stored bytes
    // Damage known from the header alone (the data runs past the end, the sizes disagree): the
    // member is listed with this code, reported and never read; the rest of the archive goes
    // on, and the listing ends with the code.
    std::optional<ArchiverError> damage;
    // A member the engine will not read although it is sound (encrypted, a method or a special
    // file it lacks): reported instead of extracted, without spoiling the listing.
    std::optional<ArchiverError> refusal;
};

// Where an engine puts the data of the member being read.
class MemberSink {
public:
    virtual ~MemberSink() = default;
    // `size` bytes that belong at `offset` of the member. Offsets never go back; a gap is a
    // hole of zeros (sparse members). May throw ArchiverError (a full disk, the expansion
    // limit, a stop from the owner window): the engine lets it pass unchanged.
    virtual void write(uint64_t offset, const uint8_t *data, std::size_t size) = 0;
};

// One pass over an archive's members, in archive order.
class MemberReader {
public:
    virtual ~MemberReader() = default;

    // The archive's files on disk, the first named in messages (the expansion limit is
    // measured on all of them).
    virtual const std::vector<std::string> &volumes() const = 0;

    // Moves to the next member and fills `member`; false after the last. Damage the engine can
    // read past (a broken header passed over) is not thrown but kept for takeDamage(); damage
    // it cannot read past throws ArchiverError, and the walk ends there with every member
    // before it kept.
    virtual bool next(ArchiveMember &member) = 0;

    // The damage found since the last call (broken stretches passed over; after the last
    // member, what spoils the archive as a whole, warnings such as MZ_WARNING_NO_END_MARKER
    // included), oldest first.
    virtual std::vector<ArchiverError> takeDamage() = 0;

    // Reads the current member's data into `sink`, its CRC or length checked. Throws
    // ArchiverError for a member whose data is damaged (the walk goes on with the next one
    // when canReadOn() says so), or passes the sink's own exception on.
    virtual void read(MemberSink &sink) = 0;

    // False once a failed read has left the engine unable to find the next member (a stream
    // that lost its place).
    virtual bool canReadOn() const { return true; }

    // Starts the walk again at the first member.
    virtual void rewind() = 0;

    // Listing: a last look at the records once every member was passed (a compressed tar gives
    // each member its share of the compressed size only then).
    virtual void completeListing(std::vector<MemberInfo> &members) { (void)members; }
};

}  // namespace mizuru::plugin
