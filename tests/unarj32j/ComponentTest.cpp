// The ARJ back-end over the real libraries, in-process and through mizuru-arc: every command text
// it can build is accepted, the LHA writing commands fail on an ARJ archive and leave it as it
// was, packing never makes an LZH archive under an ARJ name, and `cat` reads ARJ members.
#include <gtest/gtest.h>

#include "backends/ARJ32.h"
#include "platform/DynamicLibrary.h"
#include "support/EveryOption.h"
#include "tests/unarj32j/UnarjTestSupport.h"

using namespace unarjtest;
using mizuru::TArchiver;
using mizuru::TArchiverOptions;
using mizuru::TArj32;

namespace {

// A small archive arj wrote: a.txt, sub/b.txt, skip.bak.
std::string smallArchive(const ScratchDir &dir) {
    materialise(dir / "src", {{"a.txt", textLike(2000, 1)}, {"sub/b.txt", textLike(500, 2)}, {"skip.bak", {'x'}}});
    const std::string archive = dir / "small.arj";
    arjAdd(dir / "src", archive, "-r", "'*'");
    return archive;
}

}  // namespace

TEST(UnarjComponent, EveryOptionTheBackEndSendsIsAccepted) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    const std::string archive = smallArchive(dir);
    mizuru::platform::SetLibrarySearchOverride(std::vector<std::string>{MIZURU_TEST_PLUGIN_DIR});
    auto arj = TArchiver::Create<TArj32>();

    // Each option with a value of its own, as the LHA builder writes them all.
    TArchiverOptions o;
    mizuru::test_support::SetEveryOptionDistinctly(o);
    o.w = dir / "work";
    o.jx.Add("*.bak");
    std::string output(8192, '\0');
    const int32_t result = arj->Extract(0, archive, o, dir / "out", {std::string("*.*")}, false, output);
    EXPECT_EQ(result, 0) << arj->LastCommand << "\n" << output.c_str();
    EXPECT_EQ(namesIn(treeOf(dir / "out")), (std::vector<std::string>{"a.txt", "sub/", "sub/b.txt"}));

    // With the owner window's -n1 as well.
    ASSERT_NO_THROW(mizuru::LhaLibrary().Load());
    arj->SetOwnerWindow(5, nullptr);
    EXPECT_EQ(arj->Extract(0, archive, o, dir / "again", {}, false, output), 0) << output.c_str();
    arj->KillOwnerWindow(5);
    mizuru::platform::SetLibrarySearchOverride(std::nullopt);
}

TEST(UnarjComponent, LhaWritingCommandsFailOnAnArjArchiveAndChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    const std::string archive = smallArchive(dir);
    const auto before = readFile(archive);
    writeFile(dir / "add/new.txt", std::string("new"));
    const std::string q = quote(archive), base = "-C " + quote(dir / "add");
    for (const std::string &command :
         {"pack --show-output " + base + " " + q + " new.txt", "update --show-output " + base + " " + q + " new.txt",
          "delete --show-output " + q + " a.txt"}) {
        const RunResult r = mizuruArc(command);
        EXPECT_EQ(r.status, 1) << command << "\n" << r.output;
        EXPECT_NE(r.output.find("not an LZH archive"), std::string::npos) << command << "\n" << r.output;
    }
    const RunResult sfx = mizuruArc("sfx --show-output " + base + " " + q);
    EXPECT_EQ(sfx.status, 1) << sfx.output;
    EXPECT_TRUE(readFile(archive) == before);
    EXPECT_EQ(namesIn(treeOf(dir / "add")), std::vector<std::string>{"new.txt"});

    // Reading goes on to work.
    const RunResult cat = mizuruArc("cat " + q + " sub/b.txt");
    EXPECT_EQ(cat.status, 0) << cat.output;
    EXPECT_TRUE(std::vector<uint8_t>(cat.output.begin(), cat.output.end()) == textLike(500, 2));
}

TEST(UnarjComponent, PackingIntoANewArjArchiveIsRefused) {
    ScratchDir dir;
    writeFile(dir / "f.txt", std::string("data"));
    for (const std::string &target : {dir / "new.arj", dir / "chosen.bin"}) {
        const std::string type = target.ends_with(".arj") ? "" : " -T arj";
        const RunResult r =
            mizuruArc("pack" + type + " -C " + quote(dir.path().string()) + " " + quote(target) + " f.txt");
        EXPECT_EQ(r.status, 2) << r.output;
        // mizuru-arc shows the component's message in the user's language (English here).
        EXPECT_NE(r.output.find("This format does not support making archives."), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(target));
    }
}
