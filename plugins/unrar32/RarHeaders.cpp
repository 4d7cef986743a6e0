/*
 * Reads the block headers of RAR 4 and RAR 5 archives straight from their volume files and gathers
 * them in one RarArchive. For a list of volumes, readRarHeaders finds the marker of each one and
 * walks its blocks with the reader for that version, and both readers append to the same archive.
 * Volumes must come in order, because a continued part joins only the last member added. Damage
 * inside a volume is noted in the archive or member and reading goes on where it can, while an
 * unreadable or foreign file throws ArchiverError. volumeSetOf builds such a list from one path by
 * following the naming schemes.
 */
#include "plugins/unrar32/RarHeaders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/MemberRecord.h"
#include "plugins/common/NameConversion.h"
#include "plugins/common/UniqueFd.h"

namespace mizuru::unrar32 {

using plugin::ArchiverError;

namespace {

// The length is given because the marker ends in a NUL, at which a plain C string would stop. The
// two markers differ in their seventh byte, so neither is a prefix of the other.
constexpr std::string_view kRar4Marker("Rar!\x1a\x07\x00", 7);
constexpr std::string_view kRar5Marker("Rar!\x1a\x07\x01\x00", 8);
// Where libarchive looks for the marker behind an executable stub: every 16 bytes from 64 KiB,
// below 128 KiB for RAR 4 and 512 KiB for RAR 5.
constexpr uint64_t kStubSearchStart = 0x10000;
constexpr uint64_t kRar4StubLimit = 128 * 1024;
constexpr uint64_t kRar5StubLimit = 512 * 1024;
// The size of a RAR 5 header is used before its checksum can be tested, so this bound keeps a
// corrupt number from pulling a large part of the volume into memory.
constexpr uint64_t kRar5MaxHeader = 2 * 1024 * 1024;

// A RAR file read by offset.
class VolumeFile {
public:
    explicit VolumeFile(const std::string &path) : path_(path) {
        fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info {};
        if (!fd_ || ::fstat(fd_.get(), &info) != 0)
            throw ArchiverError(errno == ENOENT ? MZ_ERROR_NOT_FIND_ARC_FILE : MZ_ERROR_ARC_FILE_OPEN,
                                plugin::errnoMessage("cannot open archive", path, errno));
        if (!S_ISREG(info.st_mode)) throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, "not a file: " + path);
        // Taken once here; the later checks for data running past the end compare with this value.
        size_ = static_cast<uint64_t>(info.st_size);
    }

    uint64_t size() const { return size_; }
    const std::string &path() const { return path_; }

    // Up to `length` bytes from `offset`; fewer at the end of the file.
    std::string read(uint64_t offset, std::size_t length) const {
        // Besides answering reads past the end, this keeps size_ - offset below from wrapping.
        if (offset >= size_) return "";
        length = static_cast<std::size_t>(std::min<uint64_t>(length, size_ - offset));
        std::string bytes(length, '\0');
        std::size_t done = 0;
        // pread may deliver less than asked or be interrupted by a signal, hence the loop. A
        // result of 0 before the length is reached means the file shrank after it was opened, and
        // the buffer is then cut to what did arrive.
        while (done < length) {
            const ssize_t got =
                ::pread(fd_.get(), bytes.data() + done, length - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw ArchiverError(MZ_ERROR_CANNOT_READ, plugin::errnoMessage("cannot read", path_, errno));
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        bytes.resize(done);
        return bytes;
    }

private:
    std::string path_;
    plugin::UniqueFd fd_;
    uint64_t size_ = 0;
};

// Little-endian whatever the machine's own order. The index is not checked, so callers make sure
// that both bytes exist; the cast to uint8_t keeps bytes from 0x80 up from being sign-extended.
uint32_t le16(std::string_view bytes, std::size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
}
uint32_t le32(std::string_view bytes, std::size_t at) { return le16(bytes, at) | le16(bytes, at + 2) << 16; }
uint64_t le64(std::string_view bytes, std::size_t at) {
    // The upper half must be widened before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    return le32(bytes, at) | static_cast<uint64_t>(le32(bytes, at + 4)) << 32;
}

uint32_t crcOf(std::string_view bytes) {
    return static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

ArchiverError broken(const VolumeFile &file, const std::string &what) {
    return ArchiverError(MZ_ERROR_HEADER_BROKEN, file.path() + ": " + what);
}

// A header's fields read in order, never past its end.
class Fields {
public:
    // Keeps a view of the bytes and a reference to the file, so both must outlive this object.
    // Positions count from the start of the bytes, not from `at`, which lets callers compare them
    // with header offsets.
    Fields(std::string_view bytes, std::size_t at, const VolumeFile &file) : bytes_(bytes), at_(at), file_(file) {}

    std::size_t position() const { return at_; }
    void need(uint64_t length) const {
        // The length is compared with what remains, not added to the position: a length read from
        // a RAR 5 header can be any 64-bit number and the sum could wrap. The first test keeps the
        // subtraction itself from wrapping.
        if (at_ > bytes_.size() || length > bytes_.size() - at_)
            throw broken(file_, "a header is shorter than its fields");
    }
    uint32_t u32() {
        need(4);
        at_ += 4;
        return le32(bytes_, at_ - 4);
    }
    uint64_t u64() {
        need(8);
        at_ += 8;
        return le64(bytes_, at_ - 8);
    }
    // The result points into the header's bytes and is valid only as long as they are.
    std::string_view take(uint64_t length) {
        need(length);
        at_ += static_cast<std::size_t>(length);
        return bytes_.substr(at_ - static_cast<std::size_t>(length), static_cast<std::size_t>(length));
    }
    // RAR 5's variable-length number: 7 bits a byte, low bits first, the high bit says more.
    uint64_t vint() {
        // The bytes 0x85 0x01 give 5 + (1 << 7) = 133. Ten bytes are the most a 64-bit number
        // takes, the tenth adding only its lowest bit at shift 63; if that one still has its high
        // bit set, the number is refused.
        uint64_t value = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            need(1);
            const uint8_t byte = static_cast<uint8_t>(bytes_[at_++]);
            if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if (!(byte & 0x80)) return value;
        }
        throw broken(file_, "a number in a header does not end");
    }

private:
    std::string_view bytes_;
    std::size_t at_;
    const VolumeFile &file_;
};

// The offset is that of the marker itself; readRarHeaders adds the marker's length to reach the
// first block.
struct Marker {
    uint64_t offset = 0;
    int version = 0;
};

Marker findMarker(const VolumeFile &file) {
    const std::string head = file.read(0, 8);
    if (std::string_view(head).starts_with(kRar5Marker)) return {0, 5};
    if (std::string_view(head).starts_with(kRar4Marker)) return {0, 4};
    // The ELF magic is written as two literals because the E would otherwise be read as another
    // hex digit of \x7f.
    if (head.starts_with("MZ") || head.starts_with("\x7f"
                                                   "ELF")) {
        // One read of little more than half a megabyte, made only for files that begin like a
        // Windows or ELF program. The extra 8 bytes let a marker at the end of the range be seen
        // whole, and the loop stops where fewer than 8 bytes are left, so the view below stays
        // inside the prefix.
        const std::string prefix = file.read(0, kRar5StubLimit + 8);
        for (uint64_t at = kStubSearchStart; at + 8 <= prefix.size(); at += 16) {
            const std::string_view here(prefix.data() + at, 8);
            if (here.starts_with(kRar5Marker)) return {at, 5};
            if (at < kRar4StubLimit && here.starts_with(kRar4Marker)) return {at, 4};
        }
    }
    throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, "not a RAR archive: " + file.path());
}

// UTF-16 code units (RAR 4's Unicode names) as UTF-8.
std::string utf8Of(const std::u16string &units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        // A high and a low surrogate make one character, and ++i consumes the second: D83D DE00
        // becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner has no
        // UTF-8 form and becomes U+FFFD.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+20AC, for example, becomes E2 82 AC: the top 4 bits, then the middle 6, then the
            // low 6. The shifts bind tighter than the |.
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// RAR 4 keeps a Unicode name after the legacy name and a NUL, coded against the legacy bytes:
// a high byte, then per two flag bits a low byte, a low byte with the high byte, a whole unit,
// or a run copied (optionally corrected) from the legacy name.
std::u16string decodeRar4UnicodeName(std::string_view legacy, std::string_view coded) {
    std::u16string out;
    std::size_t at = 0;
    // The next coded byte, or -1 at the end. The callers below test for -1 and return the
    // characters decoded so far, so a truncated name is shortened and does not fail.
    auto byte = [&coded, &at]() -> int { return at < coded.size() ? static_cast<uint8_t>(coded[at++]) : -1; };
    const int high = byte();
    if (high < 0) return out;
    int flags = 0, flagBits = 0;
    while (at < coded.size()) {
        if (flagBits == 0) {
            // One flag byte serves four steps, its highest two bits first: 0x1B is 00 01 10 11 and
            // so runs through the four cases below in order. The loop condition has just shown
            // that a byte is left, so this read cannot give -1.
            flags = byte();
            flagBits = 8;
        }
        flagBits -= 2;
        switch ((flags >> flagBits) & 3) {
            case 0: {
                const int low = byte();
                if (low < 0) return out;
                out += static_cast<char16_t>(low);
                break;
            }
            case 1: {
                const int low = byte();
                if (low < 0) return out;
                // With a high byte of 0x04, the low byte 0x10 gives U+0410.
                out += static_cast<char16_t>(low + (high << 8));
                break;
            }
            case 2: {
                // The two reads happen in this order. Testing only the second is enough, because
                // once the first has run out the second gives -1 too.
                const int low = byte(), upper = byte();
                if (upper < 0) return out;
                out += static_cast<char16_t>(low + (upper << 8));
                break;
            }
            default: {
                int length = byte();
                if (length < 0) return out;
                int correction = -1;
                if (length & 0x80) {
                    correction = byte();
                    if (correction < 0) return out;
                }
                // The run starts in the legacy name at the index the output has reached and stops
                // at the legacy name's end. A length byte of 0x03 copies up to 5 characters. With
                // 0x83 a correction byte follows: for the source 0x41, the correction 0xCF and the
                // high byte 0x04, the low byte is 0x110 & 0xFF = 0x10 and the character U+0410.
                for (length = (length & 0x7F) + 2; length > 0 && out.size() < legacy.size(); --length) {
                    const int source = static_cast<uint8_t>(legacy[out.size()]);
                    out += correction < 0 ? static_cast<char16_t>(source)
                                          : static_cast<char16_t>(((source + correction) & 0xFF) + (high << 8));
                }
            }
        }
    }
    return out;
}

// A RAR 4 member name: the Unicode form when the header has one, else the bytes read as UTF-8 or
// Shift_JIS. '\' separates components as '/' does (libarchive reads it so too).
void readRar4Name(std::string_view raw, bool unicode, RarMember &member) {
    std::string name;
    const std::size_t nul = raw.find('\0');
    // A header may carry the Unicode flag without a NUL in its name. There is then no second form
    // to decode, and the name goes through the byte route below with the flag passed on.
    if (unicode && nul != std::string_view::npos) {
        name = utf8Of(decodeRar4UnicodeName(raw.substr(0, nul), raw.substr(nul + 1)));
    } else {
        std::string bytes(raw.substr(0, nul));
        for (char &c : bytes)
            if (c == '\\') c = '/';
        plugin::DecodedName decoded = plugin::decodeArchiveName(bytes, unicode);
        name = std::move(decoded.text);
        member.nameConverted = decoded.converted;
    }
    for (char &c : name)
        if (c == '\\') c = '/';
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    member.name = std::move(name);
}

uint32_t osTypeOfRar4(int host) {
    switch (host) {
        case 0: return MZ_OSTYPE_MSDOS;
        case 1: return MZ_OSTYPE_OS2;
        case 2: return MZ_OSTYPE_WINDOWS;
        case 3: return MZ_OSTYPE_UNIX;
        case 4: return MZ_OSTYPE_MACOS;
        default: return MZ_OSTYPE_OTHER;
    }
}

// Attributes as kDos* bits: a Unix host keeps a mode, the others DOS attributes.
void setAttributes(RarMember &member, bool unixHost, uint64_t attributes) {
    // The member's name must be set before this call, because a leading dot in its last component
    // marks it hidden. A directory flag the caller has already set is kept, only added to. Mode
    // 0100444 on a file named .conf gives archive, read-only and hidden.
    if (unixHost) {
        member.directory = member.directory || S_ISDIR(attributes);
        member.dosAttributes = member.directory ? plugin::kDosDirectory : plugin::kDosArchive;
        if (!(attributes & 0200)) member.dosAttributes |= plugin::kDosReadOnly;
        if (plugin::lastComponent(member.name).starts_with(".")) member.dosAttributes |= plugin::kDosHidden;
    } else {
        member.directory = member.directory || (attributes & plugin::kDosDirectory);
        member.dosAttributes =
            static_cast<uint32_t>(attributes) & (plugin::kDosReadOnly | plugin::kDosHidden | plugin::kDosSystem |
                                                 plugin::kDosArchive | plugin::kDosDirectory);
        // A member known as a directory from its header flags alone gets the bit as well, so the
        // bit and member.directory agree.
        if (member.directory) member.dosAttributes |= plugin::kDosDirectory;
    }
}

// Adds a member, or the part of one continued from the previous volume. The last part's
// header holds the checksum of the whole file.
void addMember(RarArchive &archive, RarMember member, bool continued) {
    // Only the last member is looked at, which is why volumes must be read in order. A continued
    // part whose beginning was not read, as when a later volume is read alone, becomes a member of
    // its own.
    if (continued && !archive.members.empty() && archive.members.back().name == member.name) {
        RarMember &first = archive.members.back();
        first.packedSize += member.packedSize;
        first.data.insert(first.data.end(), member.data.begin(), member.data.end());
        first.crc = member.crc;
        first.hasCrc = member.hasCrc;
        first.blake2sp = member.blake2sp;
        // A sound later part does not erase damage noted for an earlier one.
        if (member.damage) first.damage = member.damage;
        return;
    }
    archive.members.push_back(std::move(member));
}

// Where a volume's damage is, for messages.
std::string at(const VolumeFile &file, uint64_t offset) {
    return file.path() + " (offset " + std::to_string(offset) + ")";
}

// The data of a member as far as the volume holds it; a member cut short notes its damage.
void placeData(const VolumeFile &file, std::size_t volume, uint64_t offset, uint64_t length, RarMember &member) {
    // With data of 300 bytes at offset 900 of a volume of 1000 bytes, 100 are present and the
    // message says so. An extent is added even when nothing is present, so each part of a member
    // has its entry in member.data.
    const uint64_t present = offset >= file.size() ? 0 : std::min(length, file.size() - offset);
    member.data.push_back({volume, offset, present});
    if (present < length)
        member.damage = RarDamage{MZ_ERROR_EOF, "the archive ends inside its data: " + at(file, file.size()) +
                                                    " holds " + std::to_string(present) + " of its " +
                                                    std::to_string(length) + " packed bytes"};
}

// How far a header may reach for the search for the next sound header to try it: the largest
// RAR 4 header, and more than any RAR 5 header but a corrupt one needs.
constexpr std::size_t kLongestSoughtHeader = 64 * 1024 + 16;

// Scans `file` from `from` for the next place where `sound(bytes)` finds a header that checks,
// `bytes` running from that place to at least kLongestSoughtHeader further (or to the end of
// the file); the file's size when there is none. Damaged archives only: the cost is a pass
// over the rest of the volume.
template <class Sound>
uint64_t nextSoundHeader(const VolumeFile &file, uint64_t from, Sound &&sound) {
    // Successive windows start kStep apart but overlap by kLongestSoughtHeader, so a header that
    // starts near the end of one step is still seen whole. Only the first kStep places of a window
    // are tried; the next window covers the rest.
    constexpr std::size_t kStep = 1 << 20;
    for (uint64_t base = from; base < file.size(); base += kStep) {
        const std::string window = file.read(base, kStep + kLongestSoughtHeader);
        const std::string_view view(window);
        for (std::size_t i = 0; i < std::min(kStep, window.size()); ++i)
            if (sound(view.substr(i))) return base + i;
    }
    return file.size();
}

// The values of a header's third byte. soundRar4Header takes everything from main to end as a
// known type, including the values between them that have no name here.
enum Rar4Block : uint8_t {
    kRar4MarkerBlock = 0x72,
    kRar4Main = 0x73,
    kRar4File = 0x74,
    kRar4OldSub = 0x77,
    kRar4NewSub = 0x7A,
    kRar4End = 0x7B
};
// Says that data follows the header, with the low 32 bits of its length in the 4 bytes at offset
// 7.
constexpr uint32_t kRar4LongBlock = 0x8000;

// RAR 4 extended times: the modification time refined from the DOS time, 1 s steps kept (the
// other times are passed over). A field that runs past the header is left out: the member
// keeps its DOS time.
void readRar4ExtendedTime(std::string_view header, std::size_t at, RarMember &member, uint32_t dosTime) {
    if (at + 2 > header.size()) return;
    const uint32_t flags = le16(header, at);
    at += 2;
    // Kept apart until all four fields have been walked, since an overrun in a later field also
    // cancels the second added for the first.
    std::time_t modified = member.modified;
    for (int field = 3; field >= 0; --field) {
        // The flags hold four bits for each time, the modification time in the highest group: 8
        // says the time is present, 4 adds a second, and the low two bits count the bytes of finer
        // precision, which are skipped. The other times also begin with a 4-byte DOS time of their
        // own. A top group of 0xF is thus a time that is present, one second later and followed by
        // 3 bytes.
        const uint32_t bits = flags >> (field * 4) & 0xF;
        if (!(bits & 8)) continue;
        if (field != 3) {
            if (at + 4 > header.size()) return;
            at += 4;
        }
        at += bits & 3;
        if (at > header.size()) return;
        // DOS times count in steps of two seconds, so a field of 10 stands for 20 s and becomes 21
        // s here. The largest valid step, 58 s, may still become 59; values beyond the minute are
        // left as they are.
        if (field == 3 && (bits & 4) && (dosTime & 0x1F) * 2 < 59) ++modified;
    }
    member.modified = modified;
}

// The header's checksum: the low 16 bits of the CRC32 of the header after the checksum. RAR
// 1.5 to 2.x keep an archive or file comment inside the main or file header, outside the
// bytes the checksum covers (`covered` is where those end).
bool rar4HeaderSound(std::string_view header, std::size_t covered) {
    // The header must hold at least its two checksum bytes. The full length is tried first;
    // `covered` is only a second chance, and 0 means there is none.
    const uint32_t expected = le16(header, 0);
    if ((crcOf(header.substr(2)) & 0xFFFF) == expected) return true;
    return covered > 2 && covered < header.size() && (crcOf(header.substr(2, covered - 2)) & 0xFFFF) == expected;
}

// Whether `bytes` begin with a sound RAR 4 header of a known type and a likely size (the size
// test spares the checksum of most places that only look like a header).
bool soundRar4Header(std::string_view bytes) {
    if (bytes.size() < 7) return false;
    const uint32_t type = static_cast<uint8_t>(bytes[2]);
    const uint32_t flags = le16(bytes, 3);
    const uint32_t headSize = le16(bytes, 5);
    // The range and size tests cost far less than the CRC below, which matters because the search
    // calls this for every byte offset it passes.
    if (type < kRar4Main || type > kRar4End || headSize < 7 || headSize > bytes.size()) return false;
    std::size_t covered = 0;
    if (type == kRar4Main) {
        if (!(flags & 0x0002) && headSize > 14) return false;
        covered = 13;
    } else if (type == kRar4File || type == kRar4NewSub) {
        if (headSize < 32) return false;
        const uint32_t nameSize = le16(bytes, 26);
        // The first test keeps the name inside the header. Without the comment flag, at most 64
        // bytes may follow the name, room for the high size words, the salt and the extended
        // times: a name of 10 bytes allows a header of up to 106.
        if (nameSize > headSize - 32 || (!(flags & 0x0008) && headSize > 32 + nameSize + 64)) return false;
    } else if (headSize > 64) {
        return false;
    }
    return rar4HeaderSound(bytes.substr(0, headSize), covered);
}

// Walks the volume from block to block, with `at` on the header being read. Every pass ends the
// loop or moves `at` forward, by at least 7 bytes after a sound header and by at least one after a
// bad one.
void readRar4Volume(const VolumeFile &file, std::size_t volume, uint64_t at, RarArchive &archive) {
    bool ended = false;
    auto damaged = [&](int32_t code, const std::string &what) {
        // The offset is captured by reference, so damage has to be reported before `at` moves on.
        // The function at() needs its full name because the parameter hides it.
        archive.damage.push_back({code, what + ": " + ::mizuru::unrar32::at(file, at)});
    };
    auto resync = [&]() { at = nextSoundHeader(file, at + 1, soundRar4Header); };
    while (!ended && at < file.size()) {
        const std::string base = file.read(at, 7);
        if (base.size() < 7) {
            damaged(MZ_ERROR_EOF, "the archive ends inside a header");
            break;
        }
        const uint32_t type = static_cast<uint8_t>(base[2]);
        const uint32_t flags = le16(base, 3);
        const uint32_t headSize = le16(base, 5);
        // Seen as a header, the marker has the letter r, 0x72, in the place of the type, so it
        // must be recognised before the checksum test, which it would fail.
        if (type == kRar4MarkerBlock && base == kRar4Marker) {  // another marker: its "checksum" is the magic
            at += 7;
            continue;
        }
        if (headSize < 7) {
            damaged(MZ_ERROR_HEADER_BROKEN, "a header is shorter than 7 bytes");
            resync();
            continue;
        }
        const std::string header = file.read(at, headSize);
        if (header.size() < headSize) {
            // No search follows here: the header reaches the end of the file, and what is left is
            // taken as a cut archive, not as a bad block.
            damaged(MZ_ERROR_EOF, "the archive ends inside a header");
            break;
        }
        // Where the checksum of a header holding an old-style comment ends.
        std::size_t covered = 0;
        if (type == kRar4Main && (flags & 0x0002)) covered = 13 + ((flags & 0x0200) ? 1 : 0);
        // 32 fixed bytes, the name, then 8 each for the high size words and the salt when their
        // flags are set. A name of 10 bytes with high size words ends at 50. The size test makes
        // sure that the name length at offset 26 exists.
        if (type == kRar4File && (flags & 0x0008) && headSize >= 32)
            covered = 32 + le16(header, 26) + ((flags & 0x0100) ? 8 : 0) + ((flags & 0x0400) ? 8 : 0);
        // An old Unix or Mac sub-block keeps its data inside the checksum; no reader checks it.
        const bool sound = type == kRar4OldSub || rar4HeaderSound(header, covered);
        if (!sound) {
            damaged(MZ_ERROR_HEADER_CRC, "a header does not match its checksum");
            resync();
            continue;
        }
        // Other blocks are stepped over by this length. A file header replaces it below with the
        // full 64-bit size, and for a file header found malformed before that point it remains the
        // best value known.
        uint64_t dataSize = (flags & kRar4LongBlock) && headSize >= 11 ? le32(header, 7) : 0;

        if (type == kRar4Main) {
            archive.volume = archive.volume || (flags & 0x0001);
            archive.solid = archive.solid || (flags & 0x0008);
            // Only the first volume's main header is kept. The -1 stands where file blocks carry
            // the index of their member.
            if (volume == 0) archive.mainHeader = RarBlock{volume, at, headSize, 0, -1};
            if (flags & 0x0080) {
                // The headers that follow are encrypted and cannot be walked. readRarHeaders stops
                // at this flag too and leaves the later volumes unread.
                archive.headersEncrypted = true;
                return;
            }
        } else if (type == kRar4File) {
            try {
                Fields fields(header, 7, file);
                // 7 + 25 = 32 bytes are the fixed part of a file header. The reads below rely on
                // the order of the fields, with the high halves of the sizes standing between the
                // attributes and the name.
                fields.need(25);
                RarMember member;
                uint64_t packed = fields.u32();
                member.size = fields.u32();
                const int host = static_cast<uint8_t>(fields.take(1)[0]);
                member.crc = fields.u32();
                member.hasCrc = true;
                const uint32_t dosTime = fields.u32();
                member.unpackVersion = static_cast<uint8_t>(fields.take(1)[0]);
                const int method = static_cast<uint8_t>(fields.take(1)[0]);
                const std::string_view nameSize = fields.take(2);
                const uint32_t attributes = fields.u32();
                if (flags & 0x0100) {
                    // A high half of 1 with a low half of 0 makes 4 GiB. The cast comes first
                    // because the shift would not fit in 32 bits.
                    packed |= static_cast<uint64_t>(fields.u32()) << 32;
                    member.size |= static_cast<uint64_t>(fields.u32()) << 32;
                }
                readRar4Name(fields.take(le16(nameSize, 0)), flags & 0x0200, member);
                if (flags & 0x0400) fields.take(8);  // the salt of encrypted data
                member.packedSize = packed;
                dataSize = packed;
                member.modified =
                    plugin::fromDosDateTime(static_cast<uint16_t>(dosTime >> 16), static_cast<uint16_t>(dosTime));
                if (flags & 0x1000) readRar4ExtendedTime(header, fields.position(), member, dosTime);
                member.hostOs = osTypeOfRar4(host);
                // All three of these bits set mark a directory. This comes before setAttributes,
                // which can add the directory flag from the attributes but does not remove it.
                member.directory = (flags & 0x00E0) == 0x00E0;
                setAttributes(member, host == 3, attributes);
                if (host == 3) {
                    member.unixMode = attributes & 07777;
                    // 0xA000 is the symbolic link type in a Unix mode.
                    if ((attributes & 0xF000) == 0xA000) member.kind = RarKind::Symlink;
                }
                if (member.directory) member.kind = RarKind::Directory;
                // The methods 0x30 to 0x35 read as m0 to m5, so 0x33 is m3. A value outside that
                // range is shown as it is: 0x36 becomes m54.
                member.method = "m" + std::to_string(method >= 0x30 && method <= 0x35 ? method - 0x30 : method);
                member.stored = method == 0x30;
                member.encrypted = flags & 0x0004;
                // RAR 1.5 marks solid archives in the main header only.
                member.solid = member.unpackVersion < 20 ? archive.solid : (flags & 0x0010) != 0;
                member.headerVolume = volume;
                member.headerOffset = at;
                placeData(file, volume, at + headSize, dataSize, member);
                const bool continued = flags & 0x0001;
                // The same test as in addMember, and it has to run before that call, which changes
                // the member list and takes the member over. With three members known, a new one
                // gets index 3 and a continued part of the last gets index 2.
                if (!continued || archive.members.empty() || archive.members.back().name != member.name)
                    archive.fileBlocks.push_back(
                        {volume, at, headSize, dataSize, static_cast<int>(archive.members.size())});
                else
                    archive.fileBlocks.push_back(
                        {volume, at, headSize, dataSize, static_cast<int>(archive.members.size()) - 1});
                addMember(archive, std::move(member), continued);
            } catch (const ArchiverError &error) {
                // The checksum matched, so the header's size is taken as right and the walk goes
                // on with the next block, without a search.
                damaged(MZ_ERROR_HEADER_BROKEN, std::string("a file header is malformed (") + error.what() + ")");
            }
        } else if (type == kRar4NewSub && (flags & 0x0100) && headSize >= 36) {
            // Service blocks keep the high half of their data size at offset 32, so the header
            // must be at least 36 bytes long.
            dataSize |= static_cast<uint64_t>(le32(header, 32)) << 32;
        } else if (type == kRar4End) {
            archive.moreVolumes = flags & 0x0001;
            ended = true;
        }
        if (at + headSize + dataSize > file.size()) {
            // When the cut falls inside a member's data, placeData has already noted it there, and
            // a second report for the archive is left out.
            if (archive.members.empty() || !archive.members.back().damage)
                damaged(MZ_ERROR_EOF, "the archive ends inside the data of a block");
            break;
        }
        at += headSize + dataSize;
    }
    // With no end block reached, nothing says whether another volume follows, so an archive marked
    // as a volume is assumed to go on. volumeSetOf then looks for the next part.
    if (!ended) archive.moreVolumes = archive.volume;
}

enum Rar5Block : uint64_t { kRar5Main = 1, kRar5File = 2, kRar5Service = 3, kRar5Crypt = 4, kRar5End = 5 };

// RAR 5 extra records of a file header: encryption, the hash, the times in Windows or Unix
// form, and redirections (links and file copies). A malformed record is passed over; the member
// keeps what the others say.
void readRar5Extra(std::string_view header, std::size_t from, std::size_t end, const VolumeFile &file,
                   RarMember &member) {
    Fields fields(header, from, file);
    while (fields.position() < end) {
        // Read outside the try below: a size that runs off the header throws to readRar5Volume,
        // which records a malformed header and does not add the member.
        const uint64_t size = fields.vint();
        const std::size_t start = fields.position();
        if (size == 0 || size > end - start) return;  // the rest cannot be told apart
        try {
            // This view ends with the record, so a record with wrong inner lengths throws and
            // cannot read into its neighbour.
            Fields record(header.substr(0, start + static_cast<std::size_t>(size)), start, file);
            const uint64_t type = record.vint();
            if (type == 0x01) {
                member.encrypted = true;
            } else if (type == 0x02) {
                if (record.vint() == 0) {  // BLAKE2sp, the only hash RAR 5 knows
                    const std::string_view digest = record.take(32);
                    member.blake2sp.emplace();
                    std::copy(digest.begin(), digest.end(), member.blake2sp->begin());
                }
            } else if (type == 0x03) {
                const uint64_t timeFlags = record.vint();
                // The modification time comes first when it is present. The times after it are not
                // read, since the record is skipped by its size.
                if (timeFlags & 0x0002) {
                    if (timeFlags & 0x0001) {
                        member.modified = static_cast<std::time_t>(record.u32());
                    } else {
                        const uint64_t fileTime = record.u64();  // 100 ns steps since 1601
                        // 11644473600 is the number of seconds from 1601 to 1970: a file time of
                        // 116444736000000000 gives 0. Fractions of a second are dropped.
                        member.modified = static_cast<std::time_t>(fileTime / 10000000) - 11644473600LL;
                    }
                }
            } else if (type == 0x05) {
                const uint64_t redirection = record.vint();
                record.vint();  // flags: whether the target is a directory
                std::string target(record.take(record.vint()));
                if (redirection == 2 || redirection == 3)  // Windows links and junctions
                    for (char &c : target)
                        if (c == '\\') c = '/';
                if (redirection >= 1 && redirection <= 3) member.kind = RarKind::Symlink;
                if (redirection == 4) member.kind = RarKind::HardLink;
                if (redirection == 5) member.kind = RarKind::FileCopy;
                // Kept for every kind of redirection. For a file copy it is the name by which
                // readRarHeaders finds the member that holds the data.
                member.linkTarget = std::move(target);
            }
        } catch (const ArchiverError &) {}
        // Steps on by the outer size whatever was read inside, so an unknown or malformed record
        // loses only itself.
        fields.take(size);
    }
}

// Whether `bytes` begin with a sound RAR 5 header of a known type and a likely size (up to
// 8 KiB, a name of thousands of characters: the size test spares the checksum of most places
// that only look like a header): its CRC32 covers the size and the header.
bool soundRar5Header(std::string_view bytes) {
    // The first 4 bytes are the checksum, compared last because it is the costly test.
    std::size_t at = 4;
    // A number of up to three bytes (larger ones are not sought); false past the bytes.
    auto number = [&bytes, &at](uint64_t &value) {
        value = 0;
        for (int shift = 0; shift <= 14; shift += 7) {
            if (at >= bytes.size()) return false;
            const uint8_t byte = static_cast<uint8_t>(bytes[at++]);
            value |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if (!(byte & 0x80)) return true;
        }
        return false;
    };
    uint64_t size = 0, type = 0, flags = 0;
    // Type and flags take at least one byte each, hence the minimum of 2. number() succeeds only
    // while `at` is within the bytes, so the subtraction cannot wrap.
    if (!number(size) || size < 2 || size > 8 * 1024 || size > bytes.size() - at) return false;
    const std::size_t end = at + static_cast<std::size_t>(size);
    if (!number(type) || !number(flags) || type < kRar5Main || type > kRar5End || flags > 0x7F) return false;
    return crcOf(bytes.substr(4, end - 4)) == le32(bytes, 0);
}

// The same walk as readRar4Volume, with variable-length sizes and a full 32-bit checksum. `at`
// stays on the current header until the block is dealt with, as the damage messages and resync
// depend on it.
void readRar5Volume(const VolumeFile &file, std::size_t volume, uint64_t at, RarArchive &archive) {
    bool ended = false;
    auto damaged = [&](int32_t code, const std::string &what) {
        archive.damage.push_back({code, what + ": " + ::mizuru::unrar32::at(file, at)});
    };
    auto resync = [&]() { at = nextSoundHeader(file, at + 1, soundRar5Header); };
    while (!ended && at < file.size()) {
        // 4 bytes of checksum and the 10 bytes that the longest size number can take.
        const std::string prefix = file.read(at, 4 + 10);
        uint64_t headSize = 0;
        std::size_t sizeLength = 0;
        try {
            Fields sizeField(prefix, 4, file);
            headSize = sizeField.vint();
            // Counted from the start of the header, checksum included. A size number of one byte
            // gives 5, so a header size of 20 makes a total of 25 bytes.
            sizeLength = sizeField.position();
        } catch (const ArchiverError &) {
            damaged(MZ_ERROR_EOF, "the archive ends inside a header");
            break;
        }
        if (headSize == 0 || headSize > kRar5MaxHeader) {
            damaged(MZ_ERROR_HEADER_BROKEN, "a header size is out of range");
            resync();
            continue;
        }
        const std::size_t total = sizeLength + static_cast<std::size_t>(headSize);
        const std::string header = file.read(at, total);
        if (header.size() < total) {
            damaged(MZ_ERROR_EOF, "the archive ends inside a header");
            break;
        }
        if (crcOf(std::string_view(header).substr(4)) != le32(header, 0)) {
            damaged(MZ_ERROR_HEADER_CRC, "a header does not match its checksum");
            resync();
            continue;
        }

        uint64_t dataSize = 0;
        // A throw in here drops the rest of this block's fields, not the volume: the walk goes on
        // after the header and whatever data size had been read by then.
        try {
            Fields fields(header, sizeLength, file);
            const uint64_t type = fields.vint();
            const uint64_t flags = fields.vint();
            // Both sizes exist only when their flag is set, and the extra size comes first.
            const uint64_t extraSize = flags & 0x0001 ? fields.vint() : 0;
            dataSize = flags & 0x0002 ? fields.vint() : 0;
            if (extraSize > total - fields.position()) throw broken(file, "an extra area runs past its header");
            // The extra area is found from the end of the header, so fields between the known ones
            // and the extra area do no harm. The check above keeps this subtraction from wrapping.
            const std::size_t extraStart = total - static_cast<std::size_t>(extraSize);

            if (type == kRar5Main) {
                const uint64_t archiveFlags = fields.vint();
                archive.volume = archive.volume || (archiveFlags & 0x0001);
                archive.solid = archive.solid || (archiveFlags & 0x0004);
                if (volume == 0) archive.mainHeader = RarBlock{volume, at, total, 0, -1};
            } else if (type == kRar5Crypt) {
                archive.headersEncrypted = true;
                return;
            } else if (type == kRar5File) {
                RarMember member;
                const uint64_t fileFlags = fields.vint();
                member.size = fields.vint();
                const uint64_t attributes = fields.vint();
                // A first value only: a time record in the extra area is read later and replaces
                // it.
                if (fileFlags & 0x0002) member.modified = static_cast<std::time_t>(fields.u32());
                if (fileFlags & 0x0004) {
                    member.crc = fields.u32();
                    member.hasCrc = true;
                }
                const uint64_t compression = fields.vint();
                const uint64_t host = fields.vint();
                const std::string_view rawName = fields.take(fields.vint());
                // Fields stops only at the end of the whole header, so a name that reaches into
                // the extra area has to be caught here.
                if (fields.position() > extraStart) throw broken(file, "a file header overlaps its extra area");
                plugin::DecodedName decoded = plugin::decodeArchiveName(rawName, true);
                member.name = std::move(decoded.text);
                member.nameConverted = decoded.converted;
                while (member.name.size() > 1 && member.name.back() == '/') member.name.pop_back();
                member.directory = fileFlags & 0x0001;
                readRar5Extra(header, extraStart, total, file, member);
                member.packedSize = dataSize;
                member.hostOs = host == 1 ? MZ_OSTYPE_UNIX : MZ_OSTYPE_WINDOWS;
                // Comes after the name, the directory flag and the extra area, because the hidden
                // attribute depends on the name and the directory attribute on the flag.
                setAttributes(member, host == 1, attributes);
                if (host == 1) member.unixMode = static_cast<uint32_t>(attributes & 07777);
                // Set after the extra area has been read, so the directory kind wins over a link
                // kind found there.
                if (member.directory) member.kind = RarKind::Directory;
                // The compression number holds the version in its low 6 bits, the solid flag in
                // bit 6 and the method in the 3 bits above. 0x180 is method 3, version 0, not
                // solid.
                const uint64_t method = (compression >> 7) & 7;
                member.method = "m" + std::to_string(method);
                member.stored = method == 0;
                member.solid = (compression & 0x40) != 0;
                member.unpackVersion = static_cast<int>(compression & 0x3F);
                member.headerVolume = volume;
                member.headerOffset = at;
                placeData(file, volume, at + total, dataSize, member);
                const bool continued = flags & 0x0008;
                // Must match the test in addMember and be worked out before that call, or the
                // block would point at the wrong member.
                const bool joins = continued && !archive.members.empty() && archive.members.back().name == member.name;
                archive.fileBlocks.push_back(
                    {volume, at, total, dataSize, static_cast<int>(archive.members.size()) - (joins ? 1 : 0)});
                addMember(archive, std::move(member), continued);
            } else if (type == kRar5End) {
                archive.moreVolumes = fields.position() < total && (fields.vint() & 0x0001);  // flags may be left out
                ended = true;
            }
        } catch (const ArchiverError &error) {
            damaged(MZ_ERROR_HEADER_BROKEN, std::string("a header is malformed (") + error.what() + ")");
        }
        if (at + total + dataSize > file.size()) {
            if (archive.members.empty() || !archive.members.back().damage)
                damaged(MZ_ERROR_EOF, "the archive ends inside the data of a block");
            break;
        }
        at += total + dataSize;
    }
    // Every RAR 5 archive ends with its end header; without it the archive was cut.
    if (!ended && archive.damage.empty() && (archive.members.empty() || !archive.members.back().damage))
        archive.damage.push_back({MZ_ERROR_EOF, "the archive ends without its end header: " + file.path()});
    // As for RAR 4, a volume whose end header was not reached is assumed to have a successor.
    if (!ended) archive.moreVolumes = archive.volume;
}

// Follows symbolic links. A directory of that name does not count as a volume.
bool fileExists(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "x.part" + digits + ".rar"/".exe": where the digits start and how many there are.
bool partNumbering(const std::string &path, std::size_t &digitsAt, std::size_t &digits) {
    // The shortest possible name, .part1.rar, has 10 characters.
    if (path.size() < 10) return false;
    const std::string_view extension = std::string_view(path).substr(path.size() - 4);
    if (!equalsIgnoringCase(extension, ".rar") && !equalsIgnoringCase(extension, ".exe")) return false;
    std::size_t end = path.size() - 4, start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(path[start - 1]))) --start;
    // Needs at least one digit, and five characters before the digits so that the substr stays in
    // range. For /a/x.part01.rar the digits start at 9 and there are 2 of them.
    if (start == end || start < 5 || !equalsIgnoringCase(std::string_view(path).substr(start - 5, 5), ".part"))
        return false;
    digitsAt = start;
    digits = end - start;
    return true;
}

std::string withPartNumber(const std::string &path, std::size_t digitsAt, std::size_t digits, unsigned long number,
                           const char *extension) {
    std::string text = std::to_string(number);
    // Keeps the width of the original number: part09 is followed by part10 and part003 by part004.
    // A number that outgrows the width simply gets longer, as part9 does with part10.
    if (text.size() < digits) text.insert(0, digits - text.size(), '0');
    return path.substr(0, digitsAt) + text + extension;
}

// The old naming: x.rar (or x.exe), then x.r00 to x.r99, x.s00, ...
bool oldNumbering(const std::string &path, char &letter, int &number) {
    if (path.size() < 5 || path[path.size() - 4] != '.') return false;
    const std::string_view extension = std::string_view(path).substr(path.size() - 3);
    if (equalsIgnoringCase(extension, "rar") || equalsIgnoringCase(extension, "exe")) {
        // A letter of 0 stands for the first volume, and the number is then left untouched.
        // Otherwise any letter followed by two digits is accepted, so x.s07 gives s and 7.
        letter = 0;
        return true;
    }
    if (!std::isalpha(static_cast<unsigned char>(extension[0])) ||
        !std::isdigit(static_cast<unsigned char>(extension[1])) ||
        !std::isdigit(static_cast<unsigned char>(extension[2])))
        return false;
    letter = extension[0];
    number = (extension[1] - '0') * 10 + (extension[2] - '0');
    return true;
}

std::string nextVolumeName(const std::string &path) {
    std::size_t digitsAt = 0, digits = 0;
    // Later parts are sought as .rar even when the first one is a program: x.part1.exe is followed
    // by x.part2.rar.
    if (partNumbering(path, digitsAt, digits))
        return withPartNumber(path, digitsAt, digits, std::stoul(path.substr(digitsAt, digits)) + 1, ".rar");
    char letter = 0;
    int number = 0;
    // An empty name tells volumeSetOf that this path follows neither naming scheme.
    if (!oldNumbering(path, letter, number)) return "";
    const std::string stem = path.substr(0, path.size() - 3);
    if (letter == 0) return stem + (std::isupper(static_cast<unsigned char>(path.back())) ? "R00" : "r00");
    // After x.r99 comes x.s00.
    if (number == 99) {
        ++letter;
        number = 0;
    } else {
        ++number;
    }
    return stem + letter + static_cast<char>('0' + number / 10) + static_cast<char>('0' + number % 10);
}

std::string firstVolumeName(const std::string &path) {
    std::size_t digitsAt = 0, digits = 0;
    if (partNumbering(path, digitsAt, digits)) {
        // The first part may be a plain archive or a program, so the file system decides which
        // name is meant. If none of them exists, the given path is used as it stands.
        for (const char *extension : {".rar", ".exe", ".RAR", ".EXE"}) {
            const std::string first = withPartNumber(path, digitsAt, digits, 1, extension);
            if (fileExists(first)) return first;
        }
        return path;
    }
    char letter = 0;
    int number = 0;
    // A path that already names the first volume of the old scheme falls through and is returned
    // unchanged.
    if (oldNumbering(path, letter, number) && letter != 0) {
        const std::string stem = path.substr(0, path.size() - 3);
        for (const char *extension : {"rar", "exe", "RAR", "EXE"})
            if (fileExists(stem + extension)) return stem + extension;
    }
    return path;
}

}  // namespace

RarArchive readRarHeaders(const std::vector<std::string> &volumes) {
    RarArchive archive;
    for (std::size_t volume = 0; volume < volumes.size(); ++volume) {
        const VolumeFile file(volumes[volume]);
        const Marker marker = findMarker(file);
        // Version 0 means that no volume has been read yet. Mixed versions are refused because the
        // members of all volumes go into one archive.
        if (archive.version != 0 && marker.version != archive.version)
            throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, volumes[volume] + ": a volume of another RAR version");
        archive.version = marker.version;
        archive.markerOffsets.push_back(marker.offset);
        if (marker.version == 5)
            readRar5Volume(file, volume, marker.offset + kRar5Marker.size(), archive);
        else
            readRar4Volume(file, volume, marker.offset + kRar4Marker.size(), archive);
        if (archive.headersEncrypted) break;
    }
    // A file copy's header keeps no checksum of its own: it shows that of the data it copies.
    for (std::size_t i = 0; i < archive.members.size(); ++i) {
        RarMember &copy = archive.members[i];
        // Only a copy whose checksum is still 0 is looked up.
        if (copy.kind != RarKind::FileCopy || copy.crc != 0) continue;
        // Goes backwards from the copy, so the nearest earlier file of that name wins when an
        // archive holds the name more than once. The j-- > 0 form ends the loop before the
        // unsigned index wraps. If there is no match, the checksum stays 0.
        for (std::size_t j = i; j-- > 0;)
            if (archive.members[j].kind == RarKind::File && archive.members[j].name == copy.linkTarget) {
                copy.crc = archive.members[j].crc;
                break;
            }
    }
    return archive;
}

VolumeSet volumeSetOf(const std::string &path) {
    const std::string first = firstVolumeName(path);
    RarArchive volume = readRarHeaders({first});
    if (!volume.volume) {
        // A single archive is returned along with the headers just read, which saves the caller a
        // second pass over them.
        if (first == path) return {{path}, "", std::move(volume)};
        // Reached when the name looked like a later part, such as x.r00, but the x.rar beside it
        // belongs to no set. The given path then stands alone, and the headers are left out
        // because they are those of the other file.
        return {{path}, "", std::nullopt};
    }
    VolumeSet set{{first}, "", std::nullopt};
    // Each part is read on its own just to learn whether another one follows. Encrypted headers
    // end the search, because their end block cannot be read.
    while (volume.moreVolumes && !volume.headersEncrypted) {
        const std::string next = nextVolumeName(set.parts.back());
        if (next.empty() || !fileExists(next)) {
            // The parts found so far stay in the set, and the first gap is named for the caller.
            set.missing = next.empty() ? "the part after " + set.parts.back() : next;
            break;
        }
        set.parts.push_back(next);
        volume = readRarHeaders({next});
    }
    return set;
}

Undecodable undecodableReason(const RarMember &member, int version) {
    // Checked before the stored case below, since encrypted data needs decryption even when it is
    // not compressed.
    if (member.encrypted)
        return {MZ_ERROR_PASSWORD_FILE, "it is encrypted, and this library cannot decrypt RAR archives"};
    // The empty result means that nothing stands in the way: directories, links, file copies and
    // stored files need no decompression.
    if (member.kind != RarKind::File || member.stored) return {};
    const int v = member.unpackVersion;
    // These four are the RAR 4 versions accepted for decoding. Version 15 is reported as RAR 1.5,
    // and one such as 40 as an unknown version.
    if (version == 4 && v != 20 && v != 26 && v != 29 && v != 36)
        return {MZ_ERROR_VERSION, "it was packed by RAR " + std::string(v < 20 ? "1.5" : "of an unknown version") +
                                      " (version " + std::to_string(v) +
                                      "), whose compression this library cannot decode"};
    if (version == 5 && v != 0)
        return {MZ_ERROR_VERSION, "it was packed with a RAR 7 method (version " + std::to_string(v) +
                                      "), which this library cannot decode"};
    return {};
}

}  // namespace mizuru::unrar32
