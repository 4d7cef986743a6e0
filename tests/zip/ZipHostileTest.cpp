// Hostile ZIP archives through the engine's extraction: each gives an error code or a result
// that stays inside the destination, writes nothing outside it, leaves no partial file and
// never reports success for damaged data. Archives whose members share their data (the
// bombs that decode one piece again and again) are refused whole.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <map>
#include <set>

#include "mizuru/arcapi.h"
#include "plugins/zip/ZipEngine.h"
#include "support/HostileSandbox.h"
#include "tests/zip/ZipCrafting.h"
#include "tests/zip/ZipTestSupport.h"

namespace mizuru::ziptest {
namespace {

namespace z = mizuru::zip;
using test_support::HostileCase;
using test_support::HostileSandbox;

uint32_t Get32(const std::string &bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}
uint16_t Get16(const std::string &bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}
void Put32(std::string &bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Where the member headers and the central headers of an archive stand, in order.
std::vector<size_t> Find(const std::string &bytes, const char *signature) {
    std::vector<size_t> at;
    for (size_t pos = bytes.find(signature); pos != std::string::npos; pos = bytes.find(signature, pos + 4))
        at.push_back(pos);
    return at;
}

// An archive crafted with libzip, as bytes; `change` may alter them.
std::string Crafted(const std::vector<CraftedMember> &members, const std::function<void(std::string &)> &change = {}) {
    TempDir dir;
    Craft(dir / "crafted.zip", members);
    std::string bytes = ReadFile(dir.path() / "crafted.zip");
    if (change) change(bytes);
    return bytes;
}

// Every central header points at the first member's header: one piece of data, extracted under
// every name.
void ShareTheFirstMember(std::string &bytes) {
    const auto central = Find(bytes, "PK\x01\x02");
    for (size_t at : central) Put32(bytes, at + 42, 0);
}

// The first member (stored) swallows the second member's header and data into its own data, as
// the bombs that quote the next header do: its sizes and CRC are made to cover them, so each
// member alone reads right.
void QuoteTheSecondMember(std::string &bytes) {
    const auto local = Find(bytes, "PK\x03\x04");
    const auto central = Find(bytes, "PK\x01\x02");
    const size_t data = local[0] + 30 + Get16(bytes, local[0] + 26) + Get16(bytes, local[0] + 28);
    const size_t end = central[0];  // the second member runs up to the central directory
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(bytes.data() + data), static_cast<uInt>(end - data)));
    for (size_t header : {local[0] + 14, central[0] + 16}) {
        Put32(bytes, header, crc);
        Put32(bytes, header + 4, static_cast<uint32_t>(end - data));
        Put32(bytes, header + 8, static_cast<uint32_t>(end - data));
    }
}

const std::map<std::string, std::string> kNothing = {};

}  // namespace

TEST(ZipHostile, EachArchiveGivesACodeOrAContainedResult) {
    const std::string text = Text(2000);
    const std::vector<HostileCase> cases = {
        {"a name climbing out with ..",
         [](const HostileSandbox &) {
             return Crafted({{"ok.txt", "fine"}, {"../escaped.txt", "evil"}});
         },
         {MZ_ERROR_UNSAFE_PATH},
         {{"ok.txt", "fine"}}},
        {"an absolute name pointing beside the destination: extracted inside, its root removed",
         [](const HostileSandbox &box) {
             return Crafted({{"ok.txt", "fine"}, {(box.root() / "abs.txt").string(), "rooted"}});
         },
         {MZ_OK},
         {{"ok.txt", "fine"}}},
        {"a link pointing out, then a file written through it",
         [](const HostileSandbox &) {
             return Crafted({{"lnk", "../outside", 0120777}, {"lnk/planted.txt", "evil"}});
         },
         {MZ_ERROR_UNSAFE_PATH},
         {{"lnk/planted.txt", "evil"}}},
        {"a link over an existing file, pointing out",
         [](const HostileSandbox &) {
             return Crafted({{"mine.txt", "../outside/victim.txt", 0120777}});
         },
         {MZ_ERROR_UNSAFE_PATH},
         {{"mine.txt", "the user's"}},
         [](const HostileSandbox &box) { std::ofstream(box.destination() + "/mine.txt") << "the user's"; }},
        {"a file over an existing link that points out",
         [](const HostileSandbox &) {
             return Crafted({{"out-link", "member data"}});
         },
         {MZ_OK},
         {{"out-link", "member data"}},
         [](const HostileSandbox &box) {
             fs::create_symlink("../outside/victim.txt", box.destination() + "/out-link");
         }},
        {"control bytes and a line break in a name",
         [](const HostileSandbox &) {
             return Crafted({{"ctl\x01\x1b[2J\nname.txt", "odd"}});
         },
         {MZ_OK},
         {{"ctl\x01\x1b[2J\nname.txt", "odd"}}},
        {"a component of 300 bytes",
         [](const HostileSandbox &) {
             return Crafted({{std::string(300, 'n'), "long"}, {"ok.txt", "fine"}});
         },
         {MZ_ERROR_LONG_FILE_NAME},
         {{"ok.txt", "fine"}}},
        {"a name of 4,200 bytes",
         [](const HostileSandbox &) {
             std::string name;
             for (int i = 0; i < 21; ++i) name += std::string(199, 'd') + "/";
             return Crafted({{name + "deep.txt", "deep"}, {"ok.txt", "fine"}});
         },
         {MZ_OK},
         {{"ok.txt", "fine"}}},  // made inside the destination, component by component
        {"one name twice",
         [](const HostileSandbox &) {
             // libzip keeps names apart: the second is renamed afterwards.
             return Crafted({{"dup.txt", "first"}, {"dup.tx2", "second"}}, [](std::string &b) {
                 for (size_t at = b.find("dup.tx2"); at != std::string::npos; at = b.find("dup.tx2")) b[at + 6] = 't';
             });
         },
         {MZ_ERROR_SAME_NAME},
         {{"dup.txt", "first"}}},
        {"names of dots and slashes alone",
         [](const HostileSandbox &) {
             return Crafted({{"...", "three dots"}, {"..", "two"}, {"./", ""}, {"./../", ""}, {"ok.txt", "fine"}});
         },
         {MZ_ERROR_UNSAFE_PATH},
         {{"...", "three dots"}, {"ok.txt", "fine"}},
         {},
         "./../"},
        {"sizes smaller than the data, in both headers",
         [&text](const HostileSandbox &) {
             return Crafted({{"small.txt", text}}, [](std::string &b) {
                 for (size_t at : Find(b, "PK\x01\x02")) Put32(b, at + 24, Get32(b, at + 24) / 2);
                 for (size_t at : Find(b, "PK\x03\x04")) Put32(b, at + 22, Get32(b, at + 22) / 2);
             });
         },
         {MZ_ERROR_FILE_CRC},
         kNothing,
         {},
         "small.txt"},
        {"a member header whose sizes differ from the central directory's",
         [&text](const HostileSandbox &) {
             return Crafted({{"local.txt", text}}, [](std::string &b) {
                 for (size_t at : Find(b, "PK\x03\x04")) Put32(b, at + 22, Get32(b, at + 22) / 2);
             });
         },
         {MZ_ERROR_HEADER_BROKEN},
         kNothing,
         {},
         "local.txt"},
        {"members that share one member's header and data",
         [&text](const HostileSandbox &) {
             return Crafted({{"a.txt", text}, {"b.txt", text}, {"c.txt", text}}, ShareTheFirstMember);
         },
         {MZ_ERROR_HEADER_BROKEN},
         kNothing,
         {},
         "share their data"},
        {"a member whose data holds the next member's header",
         [](const HostileSandbox &) {
             return Crafted({{"outer.txt", "outer"}, {"inner.txt", "inner"}}, QuoteTheSecondMember);
         },
         {MZ_ERROR_HEADER_BROKEN},
         kNothing,
         {},
         "outer.txt and inner.txt share their data"},
        {"a CRC that does not match the data",
         [](const HostileSandbox &) {
             return Crafted({{"crc.txt", "0123456789"}},
                            [](std::string &b) { b[Find(b, "PK\x01\x02")[0] + 16] ^= 0x20; });
         },
         {MZ_ERROR_FILE_CRC},
         kNothing,
         {},
         "crc.txt"},
    };
    test_support::expectEveryRowContained(
        cases, "hostile.zip", [](const std::string &archive, const HostileSandbox &box) {
            z::ExtractOptions options;
            options.overwrite = z::Overwrite::Always;
            test_support::HostileOutcome outcome;
            try {
                const z::OperationResult r = z::extract(archive, box.destination(), options);
                outcome.code = r.code;
                for (const auto &line : r.problems) outcome.messages += line + "\n";
            } catch (const z::ZipError &e) {  // refused whole
                outcome = {e.code(), e.what()};
            }
            return outcome;
        });
}

// The shared-data archive is refused whole, also by ExtractMem and by the check.
TEST(ZipHostile, SharedDataIsRefusedEverywhere) {
    HostileSandbox box;
    const std::string text = Text(2000);
    const std::string archive =
        box.writeArchive("shared.zip", Crafted({{"a.txt", text}, {"b.txt", text}}, ShareTheFirstMember));
    std::string buffer(text.size(), '\0');
    auto codeOf = [](const std::function<void()> &action) {
        try {
            action();
        } catch (const z::ZipError &e) {
            return e.code();
        }
        return 0;
    };
    EXPECT_EQ(codeOf([&] { z::extractToMemory(archive, {}, buffer.data(), buffer.size()); }), MZ_ERROR_HEADER_BROKEN);
    EXPECT_EQ(codeOf([&] { z::check(archive, z::CheckDepth::Headers); }), MZ_ERROR_HEADER_BROKEN);
}

// Cut at every header boundary (member headers, the central directory, the end record) and
// inside each: never success, nothing outside, no partial file.
TEST(ZipHostile, TruncationAtEveryHeaderBoundaryIsAnError) {
    const std::string bytes = Crafted({{"a.txt", Text(300)}, {"sub/", ""}, {"sub/b.bin", RandomBytes(3000, 3)}});
    std::set<size_t> cuts;
    for (const char *signature : {"PK\x03\x04", "PK\x01\x02", "PK\x05\x06"})
        for (size_t at : Find(bytes, signature))
            for (size_t cut : {at, at + 1, at + 20, at + 30}) cuts.insert(cut);
    for (size_t cut : cuts) {
        if (cut == 0 || cut >= bytes.size()) continue;
        SCOPED_TRACE("cut at " + std::to_string(cut));
        HostileSandbox box;
        const std::string archive = box.writeArchive("cut.zip", bytes.substr(0, cut));
        int32_t code = 0;
        try {
            code = z::extract(archive, box.destination(), {}).code;
        } catch (const z::ZipError &e) {
            code = e.code();
        }
        EXPECT_GE(code, 0x8000);
        EXPECT_TRUE(box.outsideUnchanged());
        EXPECT_EQ(box.leftovers(), std::vector<std::string>{});
    }
}

// 1,869 bytes that decode to 1.5 GiB of zeros (bzip2; tests/zip/data/README.md): stopped before
// the first byte, by extraction and by ExtractMem with a buffer that would take it.
TEST(ZipHostile, AnArchiveThatExpandsBeyondTheLimitIsStopped) {
    HostileSandbox box;
    const std::string bomb = MIZURU_TEST_SOURCE_DIR "/tests/zip/data/zeros-1536m-bzip2.zip";
    try {
        z::extract(bomb, box.destination(), {});
        ADD_FAILURE() << "extracted";
    } catch (const z::ZipError &e) {
        EXPECT_EQ(e.code(), MZ_ERROR_EXPANSION_LIMIT) << e.what();
        EXPECT_NE(std::string(e.what()).find("zeros.bin"), std::string::npos) << e.what();
    }
    EXPECT_EQ(box.destinationTree(), (std::map<std::string, std::string>{}));
    char byte = 0;
    try {
        z::extractToMemory(bomb, {}, &byte, uint64_t{2} << 30);  // never written: refused first
        ADD_FAILURE() << "extracted to memory";
    } catch (const z::ZipError &e) {
        EXPECT_EQ(e.code(), MZ_ERROR_EXPANSION_LIMIT) << e.what();
    }
}

}  // namespace mizuru::ziptest
