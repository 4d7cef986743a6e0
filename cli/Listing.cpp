/*
 * Walks an archive's members and turns each one into a text line, a JSON object or a term of a
 * size total. The list command and the total share one walk, which opens the archive, searches it
 * pattern by pattern, joins the 64-bit record to the basic one where the library gives it, and
 * passes each member to a callback. The list command's callback formats and writes at once, so the
 * members read before any damage are already out when the error is reported. The walk's closing
 * code decides the exit status of a listing, while the total only asks whether the archive opened.
 */
#include "cli/Listing.h"

#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "cli/Messages.h"
#include "platform/TextEscape.h"

namespace mizuru::cli {
namespace {

// A field filled to its last byte has no terminating NUL; strnlen stops at the array's size, so
// the copy stays inside the record.
std::string FieldText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// Walks the members matching the names (every member when none are given), calling `visit`
// for each. The library's result after the last one: -1 when the archive was read to its end;
// std::nullopt when the archive cannot be opened.
std::optional<int32_t> WalkMembers(TArchiver& archiver, const TCommandLine& line,
                                   const std::function<void(const TListedMember&)>& visit) {
    MZ_HARC handle = archiver.OpenArchive(0, line.archive, 0);
    if (handle == 0) return std::nullopt;
    // A damaged archive lists what can be read and ends with the damage's code in place of -1.
    int32_t ending = -1;
    const std::vector<std::string> patterns =
        line.names.empty() ? std::vector<std::string>{"*"} : line.names;
    // Cleared by the first "not supported" answer and kept for the remaining members and patterns,
    // so a library without the call is asked only once. Another error code leaves just that member
    // without its whole record, and the next one is asked again.
    bool wholeOffered = true;
    for (const auto& pattern : patterns) {
        TListedMember member;
        int32_t result = archiver.FindFirst(handle, &member.info, pattern);
        while (result == 0) {
            if (wholeOffered) {
                MZ_MEMBERINFO64 whole{};
                // The call takes the handle and no name, so it has to come between finding this
                // member and the FindNext that moves the search on.
                const int32_t answer = archiver.GetMemberInfo64(handle, whole);
                if (answer == 0)
                    member.whole = whole;
                else if (answer == MZ_ERROR_NOT_SUPPORT)
                    wholeOffered = false;
            }
            visit(member);
            // Starts the next member empty: otherwise one whose 64-bit query fails would keep the
            // sizes, kind and link target of the member before it.
            member = TListedMember{};
            result = archiver.FindNext(handle, &member.info);
        }
        // -1 is the normal end of a search. The first other code is kept, and the remaining
        // patterns are still walked, so a later clean search cannot hide an earlier failure.
        if (result != -1 && ending == -1) ending = result;
    }
    archiver.CloseArchive(handle);
    return ending;
}

// MS-DOS packs the date as 7 bits of years since 1980, 4 of month and 5 of day, and the time as 5
// bits of hour, 6 of minute and 5 of two-second units. Date 0x58A1 with time 0x63C0 gives
// "2024-05-01 12:30:00".
std::string DosDateTime(uint16_t date, uint16_t time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9),
                  (date >> 5) & 15u, date & 31u, time >> 11, (time >> 5) & 63u, (time & 31u) * 2);
    return text;
}

// The member's name for a line of the listing: its control characters escaped, so that a line
// break in it cannot make a line of its own that reads like another member.
std::string MemberLine(const TListedMember& member) {
    const MZ_INDIVIDUALINFO& info = member.info;
    char numbers[64];
    // The ratio is held in tenths of a percent: 425 prints as 42.5%.
    std::snprintf(numbers, sizeof numbers, "%10llu %10llu %3u.%u%%",
                  static_cast<unsigned long long>(member.OriginalSize()),
                  static_cast<unsigned long long>(member.CompressedSize()), info.wRatio / 10u,
                  info.wRatio % 10u);
    char fields[64];
    std::snprintf(
        fields, sizeof fields, " %-7s %-5s ",
        platform::EscapeControlCharacters(FieldText(info.szMode, sizeof info.szMode)).c_str(),
        FieldText(info.szAttribute, sizeof info.szAttribute).c_str());
    return std::string(numbers) + " " + DosDateTime(info.wDate, info.wTime) + fields +
           platform::EscapeControlCharacters(FieldText(info.szFileName, sizeof info.szFileName));
}

const char* KindName(uint32_t kind) {
    switch (kind) {
        case MZ_MEMBERKIND_FILE: return "file";
        case MZ_MEMBERKIND_DIRECTORY: return "directory";
        case MZ_MEMBERKIND_SYMLINK: return "symlink";
        case MZ_MEMBERKIND_HARDLINK: return "hardlink";
        case MZ_MEMBERKIND_OTHER: return "other";
        default: return "unknown";
    }
}

// Length of the valid UTF-8 sequence at the start of `text` (shortest form, no surrogates, at
// most U+10FFFF), or 0.
std::size_t ValidSequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Needs at least one byte of text; JsonString keeps to this by calling only while its position
    // is before the end.
    const unsigned char lead = byte(0);
    std::size_t length;
    uint32_t low = 0;
    uint32_t code;
    if (lead < 0x80) return 1;
    // Leads 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which
    // have a one-byte form.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, low = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, low = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, low = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds its low six bits: C3 A9 starts as 3 and becomes 3 << 6 |
        // 0x29 = 0xE9.
        code = code << 6 | (byte(i) & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 AF decodes to 0x2F, below the three-byte
    // minimum of 0x800, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string JsonString(std::string_view bytes, bool* valid) {
    std::string json = "\"";
    bool allValid = true;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = ValidSequence(bytes.substr(at));
        if (length == 0) {
            json += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
            allValid = false;
            // Only one byte is skipped, so decoding resumes at the very next one. A cut-off E2 82
            // therefore gives two replacement characters, and a valid character after a bad byte
            // is kept.
            ++at;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(bytes[at]);
        const bool c1 =
            length == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[at + 1]) < 0xA0;
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
        } else if (c == '\n') {
            json += "\\n";
        } else if (c == '\t') {
            json += "\\t";
        } else if (c == '\r') {
            json += "\\r";
        } else if (c < 0x20 || c == 0x7F || c1) {
            // Control characters as escapes: valid JSON, and nothing a terminal obeys.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x",
                          c1 ? static_cast<unsigned char>(bytes[at + 1]) : c);
            json += escape;
        } else {
            json.append(bytes.substr(at, length));
        }
        at += length;
    }
    if (valid) *valid = allValid;
    return json + "\"";
}

std::string HexBytes(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string LocalTimeText(int64_t seconds) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&when, &local)) return "";
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // Seconds east of UTC. The sign is printed separately and the magnitude split into hours and
    // minutes, so -12600 becomes 210 minutes and then "-03:30".
    const long offset = local.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[32];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return std::string(text) + zone;
}

std::string MemberJson(const TListedMember& member) {
    const MZ_INDIVIDUALINFO& info = member.info;
    const std::string name = FieldText(info.szFileName, sizeof info.szFileName);
    bool nameValid = true;
    std::string json = "{\"name\":" + JsonString(name, &nameValid);
    // U+FFFD loses the original bytes, so a name that is not UTF-8 is also given in hexadecimal,
    // and two such names stay distinguishable.
    if (!nameValid) json += ",\"name_bytes\":\"" + HexBytes(name) + "\"";
    json += ",\"original_size\":" + std::to_string(member.OriginalSize());
    json += ",\"compressed_size\":" + std::to_string(member.CompressedSize());
    json += ",\"ratio_per_mille\":" + std::to_string(info.wRatio);
    // The library's own time when it gives it; else the record's MS-DOS time, which is local.
    int64_t modified;
    if (member.whole) {
        modified = member.whole->llLastWriteTime;
    } else {
        // The tm structure counts years from 1900 and months from 0, hence the 80 and the -1. With
        // tm_isdst at -1, mktime works out whether daylight saving applied on that date; 0 would
        // declare standard time and shift summer times. mktime also normalises fields out of
        // range: an all-zero date becomes 1979-11-30 here, though the text listing shows
        // 1980-00-00.
        std::tm local{};
        local.tm_year = 80 + (info.wDate >> 9);
        local.tm_mon = ((info.wDate >> 5) & 15) - 1;
        local.tm_mday = info.wDate & 31;
        local.tm_hour = info.wTime >> 11;
        local.tm_min = (info.wTime >> 5) & 63;
        local.tm_sec = (info.wTime & 31) * 2;
        local.tm_isdst = -1;
        modified = std::mktime(&local);
    }
    json += ",\"modified\":\"" + LocalTimeText(modified) + "\"";
    json += ",\"method\":" + JsonString(FieldText(info.szMode, sizeof info.szMode));
    json += ",\"attributes\":" + JsonString(FieldText(info.szAttribute, sizeof info.szAttribute));
    // Without the whole record a name ending with '/' is a directory, anything else a file.
    uint32_t kind =
        !name.empty() && name.back() == '/' ? MZ_MEMBERKIND_DIRECTORY : MZ_MEMBERKIND_FILE;
    if (member.whole) kind = member.whole->uKind;
    json += ",\"kind\":\"" + std::string(KindName(kind)) + "\"";
    const std::string target =
        member.whole ? FieldText(member.whole->szLinkTarget, sizeof member.whole->szLinkTarget)
                     : "";
    // An empty target and an absent whole record both give null, so the key is present for each
    // member.
    if (!target.empty()) {
        bool targetValid = true;
        json += ",\"link_target\":" + JsonString(target, &targetValid);
        if (!targetValid) json += ",\"link_target_bytes\":\"" + HexBytes(target) + "\"";
    } else {
        json += ",\"link_target\":null";
    }
    json += ",\"crc\":" + std::to_string(info.dwCRC);
    json += ",\"problem\":" + std::to_string(info.uFlag);
    return json + "}";
}

int ListMembers(TArchiver& archiver, const TCommandLine& line, std::FILE* out, std::FILE* err) {
    const std::optional<int32_t> ending =
        WalkMembers(archiver, line, [&](const TListedMember& member) {
            const std::string text = line.json ? MemberJson(member) : MemberLine(member);
            std::fprintf(out, "%s\n", text.c_str());
        });
    if (!ending) {
        ReportError(err, text::Fill(text::CannotOpenArchive, {line.archive}));
        return 1;
    }
    // A warning fails the command just as an error does; the two differ only in the message. The
    // cast to unsigned shows a negative code as its 32-bit pattern, -2 as FFFFFFFE.
    if (*ending == -1) return 0;
    const std::string code = std::to_string(*ending);
    const std::string hex = Hex(static_cast<uint32_t>(*ending));
    ReportError(err, text::Fill(*ending > 0 && *ending < 0x8000 ? text::ListingEndsWithWarning
                                                                : text::ListingEndsWithError,
                                {code, hex}));
    return 1;
}

std::optional<uint64_t> TotalOriginalSize(TArchiver& archiver, const TCommandLine& line) {
    uint64_t total = 0;
    // Only a failure to open gives nullopt. A walk cut short by damage still returns the sum of
    // the members it reached, so the total can be lower than the archive's real content.
    if (!WalkMembers(archiver, line,
                     [&](const TListedMember& member) { total += member.OriginalSize(); }))
        return std::nullopt;
    return total;
}

}  // namespace mizuru::cli
