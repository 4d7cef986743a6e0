#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "plugins/common/NameConversion.h"
#include "plugins/common/Utf8.h"

using namespace mizuru::plugin;

namespace {

// The names as a program writing `codePage` stores them; bytes that are no UTF-8 text (a Linux
// file name's) as they are.
std::vector<std::string> storedIn(const char *codePage, const std::vector<std::string> &names) {
    std::vector<std::string> stored;
    for (const std::string &name : names) {
        if (!isValidUtf8(name)) {
            stored.push_back(name);
            continue;
        }
        auto bytes = mizuru::platform::ConvertText(name, "UTF-8", codePage);
        EXPECT_TRUE(bytes) << name << " has no form in " << codePage;
        stored.push_back(bytes.value_or(name));
    }
    return stored;
}

}  // namespace

// One decoding an archive: CP932 only for names that read as Japanese together. Other code pages'
// names are often valid CP932 too (the rows marked so); they must not come out as kanji or
// katakana.
TEST(NameConversion, ArchiveNamesAreReadAsJapaneseOnlyWhenTheyAre) {
    struct Case {
        const char *what;
        const char *codePage;
        std::vector<std::string> names;
        NameEncoding expected;
    } cases[] = {
        {"Japanese words", "CP932", {"日本語表.txt", "readme.txt"}, NameEncoding::Cp932},
        {"one kanji whose second byte is '\\'", "CP932", {"表.txt"}, NameEncoding::Cp932},
        {"katakana", "CP932", {"テスト.txt"}, NameEncoding::Cp932},
        {"single kanji between digits", "CP932", {"第1章.txt"}, NameEncoding::Cp932},
        {"directories",
         "CP932",
         {"資料/見積書.xls", "資料/Windows用ツール.exe", "ソース/メイン.c"},
         NameEncoding::Cp932},
        {"an IBM extension kanji among Japanese words",
         "CP932",
         {"髙橋さんの資料.txt", "議事録.doc"},
         NameEncoding::Cp932},
        // Beside a name of no code page (a Linux file name's bytes, as our BGA writer stores it).
        {"Japanese words and bytes", "CP932", {"日本語の名前.txt", "raw/\xff\xfe name.bin"}, NameEncoding::Cp932},
        {"KOI8-R and bytes", "KOI8-R", {"Привет.txt", "Анна.txt", "\xff\xfe.bin"}, NameEncoding::Utf8},
        // Valid CP932 as well, but not Japanese.
        {"CP437 German (valid CP932)", "CP437", {"Über.txt", "Bücher/Übung.doc"}, NameEncoding::Utf8},
        {"CP437 French (valid CP932)", "CP437", {"château.txt", "naïve.txt"}, NameEncoding::Utf8},
        {"CP437 symbols (valid CP932)", "CP437", {"Grüße.txt"}, NameEncoding::Utf8},
        {"KOI8-R capitals (valid CP932)", "KOI8-R", {"Анна.txt", "Вера.txt"}, NameEncoding::Utf8},
        {"KOI8-R words", "KOI8-R", {"Привет мир.txt", "Документ.doc", "отчёт.txt"}, NameEncoding::Utf8},
        {"KOI8-R small letters (half-width katakana in CP932)", "KOI8-R", {"привет.txt"}, NameEncoding::Utf8},
        {"Windows-1251", "CP1251", {"файл.txt", "Папка/Отчет.doc"}, NameEncoding::Utf8},
        {"Windows-1252", "CP1252", {"résumé.txt", "Ärger.txt"}, NameEncoding::Utf8},
        {"CP866", "CP866", {"Отчёт.txt"}, NameEncoding::Utf8},
        {"UTF-8", "UTF-8", {"日本語.txt", "Über.txt"}, NameEncoding::Utf8},
        {"ASCII only", "UTF-8", {"a.txt", "b/c.txt"}, NameEncoding::Utf8},
    };
    for (const Case &c : cases) EXPECT_EQ(chooseNameEncoding(storedIn(c.codePage, c.names)), c.expected) << c.what;
}

TEST(NameConversion, DecodingKeepsWhatItCannotRead) {
    // "日本語表.txt" as written by Japanese Windows, including 0x5C as a trail byte ("表").
    const std::string sjis = "\x93\xFA\x96\x7B\x8C\xEA\x95\x5C.txt";
    const std::string utf8 = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE8\xA1\xA8.txt";
    const std::string koi8 = "\xF0\xD2\xC9\xD7\xC5\xD4.txt";  // "Привет.txt"
    struct Case {
        std::string bytes;
        NameEncoding encoding;
        std::string text;
        bool converted;
    } cases[] = {
        {sjis, NameEncoding::Cp932, utf8, true},
        {"bad\x81\x7F", NameEncoding::Cp932, "bad\x81\x7F", false},  // not CP932: kept, flagged
        {utf8, NameEncoding::Utf8, utf8, true},
        {koi8, NameEncoding::Utf8, koi8, false},
        {utf8, NameEncoding::Cp932, utf8, true},  // UTF-8 beside CP932 names: as written by our writers
        {koi8, NameEncoding::Bytes, koi8, true},  // the format's names are bytes
        {sjis, NameEncoding::Bytes, sjis, true},
    };
    for (const Case &c : cases) {
        const DecodedName decoded = decodeArchiveName(c.bytes, c.encoding);
        EXPECT_EQ(decoded.text, c.text) << c.bytes;
        EXPECT_EQ(decoded.converted, c.converted) << c.bytes;
    }
}
