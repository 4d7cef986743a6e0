// Output buffer, entry guards, name conversion, member records and the open-archive table.
#include <gtest/gtest.h>

#include <cstring>

#include "plugins/common/ArchiveTable.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/NameConversion.h"
#include "plugins/common/OutputBuffer.h"
#include "plugins/common/Utf8.h"

using namespace mizuru::plugin;

TEST(OutputBuffer, CutsAtAUtf8BoundaryAndLeavesANullBufferAlone) {
    OutputBuffer out;
    out.add("ab\xE3\x81\x82");  // "ab" + a three-byte character + '\n'
    char buffer[8];
    std::memset(buffer, 'Z', sizeof buffer);
    out.writeTo(buffer, 5);  // room for 4 bytes: the character would be cut, so it goes
    EXPECT_STREQ(buffer, "ab");
    out.writeTo(buffer, 6);
    EXPECT_STREQ(buffer, "ab\xE3\x81\x82");
    out.writeTo(buffer, 1);
    EXPECT_STREQ(buffer, "");
    out.writeTo(nullptr, 0);  // must not crash
    buffer[0] = 'Z';
    out.writeTo(buffer, 0);
    EXPECT_EQ(buffer[0], 'Z');

    // A member name's line break cannot start a line of its own.
    OutputBuffer named;
    named.add("OK evil\nOK fake");
    EXPECT_EQ(named.text(), "OK evil\\nOK fake\n");
}

TEST(Utf8, Validity) {
    EXPECT_TRUE(isValidUtf8("plain \xE6\x97\xA5\xE6\x9C\xAC"));
    EXPECT_FALSE(isValidUtf8("\x93\xFA\x96\x7B"));  // Shift_JIS
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));          // overlong '/'
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(isValidUtf8("\xE3\x81"));          // cut short
}

TEST(GuardCommand, ExceptionsBecomeCodesAndMessages) {
    char buffer[64];
    EXPECT_EQ(guardCommand(buffer, sizeof buffer,
                           [](OutputBuffer &) -> int32_t {
                               throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, "not an LZH archive: a.bin");
                           }),
              MZ_ERROR_NOT_ARC_FILE);
    EXPECT_STREQ(buffer, "not an LZH archive: a.bin\n");
    EXPECT_EQ(guardCommand(buffer, sizeof buffer, [](OutputBuffer &) -> int32_t { throw std::bad_alloc(); }),
              MZ_ERROR_ENOUGH_MEMORY);
    EXPECT_EQ(guardCommand(nullptr, 0, [](OutputBuffer &) -> int32_t { throw std::logic_error("x"); }),
              MZ_ERROR_UNEXPECTED);
    EXPECT_EQ(guardEntry<MZ_HARC>(0, []() -> MZ_HARC { throw ArchiverError(1, "x"); }), 0u);
}

TEST(NameConversion, ShiftJisNamesBecomeUtf8) {
    // "日本語.txt" as written by Japanese Windows, including 0x5C as a trail byte ("表").
    const std::string sjis = "\x93\xFA\x96\x7B\x8C\xEA\x95\x5C.txt";
    EXPECT_EQ(cp932ToUtf8(sjis), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE8\xA1\xA8.txt");
    EXPECT_EQ(utf8ToCp932("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE8\xA1\xA8.txt"), sjis);

    DecodedName decoded = decodeArchiveName(sjis);
    EXPECT_TRUE(decoded.converted);
    EXPECT_EQ(decoded.text, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE8\xA1\xA8.txt");
    decoded = decodeArchiveName("caf\xC3\xA9");  // already UTF-8: kept
    EXPECT_EQ(decoded.text, "caf\xC3\xA9");
    decoded = decodeArchiveName("bad\x81\x7F");  // neither: kept as bytes, flagged
    EXPECT_FALSE(decoded.converted);
    EXPECT_EQ(decoded.text, "bad\x81\x7F");
}

TEST(MemberRecord, DosTimeRatioAttributes) {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 15;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 31;
    tm.tm_isdst = -1;
    const std::time_t when = std::mktime(&tm);
    const DosDateTime dos = toDosDateTime(when);
    EXPECT_EQ(dos.date, ((2024 - 1980) << 9) | (3 << 5) | 15);
    EXPECT_EQ(dos.time, (13 << 11) | (45 << 5) | 15);
    EXPECT_EQ(fromDosDateTime(dos.date, dos.time), when - 1);   // 2-second steps
    EXPECT_EQ(toDosDateTime(0).date, (0 << 9) | (1 << 5) | 1);  // before 1980: clamped

    EXPECT_EQ(ratioPerMille(0, 0), 0);
    EXPECT_EQ(ratioPerMille(1000, 456), 456);
    EXPECT_EQ(ratioPerMille(1, 100), 65535);  // grown beyond the field
    EXPECT_EQ(attributeText(kDosArchive), "a---w");
    EXPECT_EQ(attributeText(kDosReadOnly | kDosHidden), "--hr-");
}

TEST(ArchiveTable, HandlesFindFirstFindNextAndClose) {
    ArchiveTable table;
    MemberInfo a, b, c;
    a.name = "a.txt";
    a.originalSize = 0x100000010ull;  // low 32 bits reported
    a.compressedSize = 8;
    a.method = "-lh5-";
    b.name = "sub/b.c";
    c.name = std::string(511, 'n') + "\xE3\x81\x82";  // straddles the field's end
    const MZ_HARC handle = table.open("/x/a.lzh", std::vector<MemberInfo>{a, b, c});
    EXPECT_NE(handle, 0u);
    const MZ_HARC other = table.open("/x/b.lzh", {});
    EXPECT_NE(other, handle);

    MZ_INDIVIDUALINFO info;
    EXPECT_EQ(table.findNext(handle, &info), MZ_ERROR_NOT_SEARCH_MODE);
    ASSERT_EQ(table.findFirst(handle, nullptr, &info), 0);
    EXPECT_STREQ(info.szFileName, "a.txt");
    EXPECT_EQ(uint32_t{info.dwOriginalSize}, 0x10u);
    EXPECT_STREQ(info.szMode, "-lh5-");
    ASSERT_EQ(table.findNext(handle, &info), 0);
    EXPECT_STREQ(info.szFileName, "sub/b.c");
    ASSERT_EQ(table.findNext(handle, nullptr), 0);  // a null record is allowed
    EXPECT_EQ(table.findNext(handle, &info), -1);

    ASSERT_EQ(table.findFirst(handle, "*.c nothing", &info), 0);
    EXPECT_STREQ(info.szFileName, "sub/b.c");
    EXPECT_EQ(table.findNext(handle, &info), -1);
    ASSERT_EQ(table.findFirst(handle, "n*", &info), 0);
    EXPECT_EQ(std::strlen(info.szFileName), 511u);  // cut before the 3-byte character
    EXPECT_EQ(table.findFirst(other, "", &info), -1);
    // A damaged archive's walk ends with the damage's code, whatever the pattern matched.
    const MZ_HARC damaged = table.open("/x/c.lzh", MemberListing({a}, MZ_ERROR_HEADER_BROKEN));
    ASSERT_EQ(table.findFirst(damaged, nullptr, &info), 0);
    EXPECT_EQ(table.findNext(damaged, &info), MZ_ERROR_HEADER_BROKEN);
    EXPECT_EQ(table.findFirst(damaged, "nothing", &info), MZ_ERROR_HEADER_BROKEN);

    EXPECT_EQ(table.close(handle), MZ_OK);
    EXPECT_EQ(table.close(handle), MZ_ERROR_HARC_ISNOT_OPENED);
    EXPECT_EQ(table.findFirst(handle, nullptr, &info), MZ_ERROR_HARC_ISNOT_OPENED);
    EXPECT_EQ(table.findFirst(0, nullptr, &info), MZ_ERROR_HARC_ISNOT_OPENED);
}

// GetMemberInfo64 answers for the member the last search found: whole sizes, the time, the
// kind (a name ending with '/' is a directory) and a link's target; none before a search or
// after the walk has ended.
TEST(ArchiveTable, WholeRecordOfTheMemberLastFound) {
    ArchiveTable table;
    MemberInfo big, dir, link;
    big.name = "big.bin";
    big.originalSize = 5ull << 30;
    big.compressedSize = 0x100000123ull;
    big.modified = 4102444800;  // 2100-01-01, past what a 32-bit time holds
    dir.name = "sub/";
    link.name = "sub/link";
    link.kind = MZ_MEMBERKIND_SYMLINK;
    link.linkTarget = "../big.bin";
    const MZ_HARC handle = table.open("/x/a.tar", std::vector<MemberInfo>{big, dir, link});

    MZ_MEMBERINFO64 whole;
    EXPECT_EQ(table.memberInfo64(handle, &whole), MZ_ERROR_NOT_SEARCH_MODE);
    MZ_INDIVIDUALINFO info;
    ASSERT_EQ(table.findFirst(handle, nullptr, &info), 0);
    ASSERT_EQ(table.memberInfo64(handle, &whole), MZ_OK);
    EXPECT_EQ(whole.qwOriginalSize, 5ull << 30);
    EXPECT_EQ(whole.qwCompressedSize, 0x100000123ull);
    EXPECT_EQ(whole.llLastWriteTime, 4102444800);
    EXPECT_EQ(whole.uKind, uint32_t{MZ_MEMBERKIND_FILE});
    EXPECT_EQ(uint32_t{info.dwOriginalSize}, 0x40000000u);  // the 32-bit record as it was
    ASSERT_EQ(table.findNext(handle, &info), 0);
    ASSERT_EQ(table.memberInfo64(handle, &whole), MZ_OK);
    EXPECT_EQ(whole.uKind, uint32_t{MZ_MEMBERKIND_DIRECTORY});
    ASSERT_EQ(table.findNext(handle, nullptr), 0);
    ASSERT_EQ(table.memberInfo64(handle, &whole), MZ_OK);
    EXPECT_EQ(whole.uKind, uint32_t{MZ_MEMBERKIND_SYMLINK});
    EXPECT_STREQ(whole.szLinkTarget, "../big.bin");
    EXPECT_EQ(table.memberInfo64(handle, nullptr), MZ_ERROR_UNEXPECTED);
    EXPECT_EQ(table.findNext(handle, &info), -1);
    EXPECT_EQ(table.memberInfo64(handle, &whole), MZ_ERROR_NOT_SEARCH_MODE);
    // A pattern that matches nothing leaves no member behind either.
    EXPECT_EQ(table.findFirst(handle, "nothing", &info), -1);
    EXPECT_EQ(table.memberInfo64(handle, &whole), MZ_ERROR_NOT_SEARCH_MODE);
    EXPECT_EQ(table.memberInfo64(handle + 1, &whole), MZ_ERROR_HARC_ISNOT_OPENED);
}
