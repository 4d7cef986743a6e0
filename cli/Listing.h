// The list command: one line a member, or one JSON object a member (--json), from the
// library's member records; the whole record (sizes past 4 GiB, kind, link target) where the
// library offers it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "archives/ARCHIVES.h"
#include "cli/CommandLine.h"

namespace mizuru::cli {

// What the listing knows of one member.
struct TListedMember {
    MZ_INDIVIDUALINFO info{};
    std::optional<MZ_MEMBERINFO64> whole;  // when the library has GetMemberInfo64

    uint64_t OriginalSize() const { return whole ? whole->qwOriginalSize : info.dwOriginalSize; }
    uint64_t CompressedSize() const {
        return whole ? whole->qwCompressedSize : info.dwCompressedSize;
    }
};

// The list command; the exit status.
int ListMembers(TArchiver& archiver, const TCommandLine& line, std::FILE* out, std::FILE* err);

// The sum of the original sizes of the members matching the names, or nullopt when the
// archive cannot be listed.
std::optional<uint64_t> TotalOriginalSize(TArchiver& archiver, const TCommandLine& line);

// A JSON string (quotes included) for bytes that should be UTF-8: every character kept,
// '"', '\\' and the control characters (C0, DEL, C1) escaped as JSON says, and each byte that is
// not part of valid UTF-8 given as U+FFFD. `valid` says whether the bytes were valid UTF-8.
std::string JsonString(std::string_view bytes, bool* valid = nullptr);

// Lower-case hexadecimal of the bytes: how a name that is not UTF-8 is given exactly.
std::string HexBytes(std::string_view bytes);

// One member as a JSON object on one line (no line break at its end).
std::string MemberJson(const TListedMember& member);

// A time as RFC 3339 in local time with its offset: "2024-05-01T12:30:00+02:00".
std::string LocalTimeText(int64_t seconds);

}  // namespace mizuru::cli
