// The component: option set, type selection, PackFiles and the progress relay, with an
// in-process back-end whose "library" is a few lines of test code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

#include "TestCommand.h"
#include "archives/ARCHIVES.h"
#include "archives/BackendRegistry.h"
#include "platform/DynamicLibrary.h"
#include "platform/Errors.h"
#include "platform/Messages.h"

using namespace mizuru;

namespace {

// State of the in-process back-end's "library", shared by all its objects like a real one.
struct FakeLibrary {
    // When false, LoadDLL throws as a binding does whose library cannot be found.
    bool present = true;
    int loads = 0;
    // Counts constructions of both fake classes, as TFakeCab goes through the TFakeLha
    // constructor.
    int created = 0;
    // Makes both SetOwnerWindow and KillOwnerWindow throw, so one flag covers the start and the
    // end of a pack.
    bool failSetOwner = false;
    bool failPack = false;
    int32_t packResult = 0;
    int sendProgress = 0;           // progress messages the "library" sends while packing
    std::vector<intptr_t> answers;  // what the owner window answered
    // A copy of the buffer as Pack received it; its length shows what SetOutputSize prepared.
    std::string lastOutputBuffer;
    std::vector<std::string> exclusionsSeen;  // the jx lines of the set Pack was given
};
// The fixture replaces this with a fresh value before each of its tests, so a test sets only the
// fields it needs, before the call that reads them.
FakeLibrary fake;

// Probes of the test's own, one in every place of the probing order; each accepts when its
// place is in `accepting` and counts its calls.
struct FakeProbes {
    // A place that is missing here answers atNone, so an empty map makes all the probes refuse.
    std::map<TProbeOrder, TArchiverType> accepting;
    // Keyed by place: the map's size tells how many different probes were asked, and TotalCalls
    // how often in all. Both equal to Count means each was asked exactly once.
    std::map<TProbeOrder, int> calls;

    // Goes through the enumeration by number up to Count, so a place added to TProbeOrder gets a
    // probe without a change here.
    void Install() {
        for (int i = 0; i < static_cast<int>(TProbeOrder::Count); ++i) {
            const auto order = static_cast<TProbeOrder>(i);
            RegisterProbe(order, [this, order](const std::string&) {
                ++calls[order];
                auto it = accepting.find(order);
                return it == accepting.end() ? atNone : it->second;
            });
        }
    }
    int TotalCalls() const {
        int total = 0;
        for (const auto& [order, count] : calls) total += count;
        return total;
    }
};

// Stands in for a binding without loading anything: Pack builds the command text, records what it
// was given and then sends the progress messages, fails or returns as `fake` says.
class TFakeLha : public TArchiver {
public:
    TFakeLha() { ++fake.created; }
    void LoadDLL() override {
        if (!fake.present) throw EArchiver(messages::LhaLibraryMissing);
        ++fake.loads;
    }
    void FreeDLL() override {}
    int32_t Extract(HWND, const std::string&, TArchiverOptions&, const std::string&, const TFileList&, bool,
                    std::string&) override {
        return 0;
    }
    int32_t Pack(HWND, const std::string& archiveName, TArchiverOptions& options, const std::string& baseDir,
                 const TFileList& files, bool useResFile, std::string& output) override {
        // Comes before the simulated failure so that LastCommand is already set when Pack throws.
        // A name that cannot be quoted throws from here, before any progress message goes out.
        LastCommand = test_support::BuildTestPackCommand(options, archiveName, baseDir, files, useResFile);
        fake.exclusionsSeen = options.jx.Lines();
        if (fake.failPack) throw std::runtime_error("pack failed");
        // Registering the same name again yields the same message number, so this is the number
        // the component's progress window listens for.
        uint32_t message = MzRegisterWindowMessage(MZ_WM_ARCEXTRACT);
        MZ_EXTRACTINGINFOEX record{};
        // Sends all the messages even after an abort answer; the test can then see one answer for
        // each. With no owner window the message goes to window 0 and the answer is 0.
        for (int i = 0; i < fake.sendProgress; ++i)
            fake.answers.push_back(
                MzSendMessage(OwnerWindow, message, MZ_ARCEXTRACT_INPROCESS, reinterpret_cast<intptr_t>(&record)));
        fake.lastOutputBuffer = output;
        return fake.packResult;
    }
    bool SetOwnerWindow(HWND window, void* callback) override {
        // The base class records the window before the simulated refusal, so the component meets
        // an error with the window already set.
        TArchiver::SetOwnerWindow(window, callback);
        if (fake.failSetOwner) throw EArchiver("owner window refused");
        return true;
    }
    bool KillOwnerWindow(HWND window) override {
        // Throws before the base class is reached, so the window is still recorded after a failed
        // call.
        if (fake.failSetOwner) throw EArchiver("owner window refused");
        return TArchiver::KillOwnerWindow(window);
    }
};

// Behaves just like its base; the separate type lets a dynamic_cast tell which registered factory
// was used.
class TFakeCab : public TFakeLha {};

class ComponentTest : public ::testing::Test {
protected:
    // Runs before each TEST_F. The factories hand out the fakes for LHA and CAB only; other types
    // keep whatever back-end is registered for them.
    void SetUp() override {
        fake = FakeLibrary{};
        RegisterBackend(atLha, [] { return std::unique_ptr<TArchiver>(TArchiver::Create<TFakeLha>()); });
        RegisterBackend(atCab, [] { return std::unique_ptr<TArchiver>(TArchiver::Create<TFakeCab>()); });
    }
};

}  // namespace

TEST(ArchiverOptions, DefaultsResetAndAssign) {
    TArchiverOptions options;
    // Pins the size of the option table: adding or removing an option means changing this number
    // too.
    EXPECT_EQ(OptionProperties().size(), 58u);
    EXPECT_EQ(options.a, -1);
    EXPECT_EQ(options.gw, -1);
    EXPECT_TRUE(IsUnset(options.w) && IsUnset(options.jo) && IsUnset(options.job) && IsUnset(options.jz) &&
                IsUnset(options.gr));
    EXPECT_EQ(options.UserOptions, "");
    EXPECT_EQ(options.ResFileName, "");
    EXPECT_EQ(options.PackFilter, pfComponent);
    EXPECT_EQ(options.ResFileUsage, (TResFileUsage{ruOnPack, ruOnUnpack, ruOnRemoveItem}));

    options.a = 1;
    options.jo = "20240101";
    options.jx.Add("*.bak");
    // The addresses of the two lists are kept to show that Assign and Reset work on the contents
    // and never swap the list object, so a pointer to it stays good.
    const TStringList* ownList = &options.jx;
    TArchiverOptions copy;
    // A line already in the destination shows that Assign replaces the list: afterwards only
    // "*.bak" is there, not "old" and "*.bak".
    copy.jx.Add("old");
    const TStringList* copyList = &copy.jx;
    copy.Assign(options);
    EXPECT_EQ(copy.a, 1);
    EXPECT_EQ(copy.jo, "20240101");
    EXPECT_EQ(&copy.jx, copyList) << "the destination keeps its own list";
    EXPECT_EQ(copy.jx.Lines(), std::vector<std::string>{"*.bak"});
    options.jx.Add("*.tmp");
    EXPECT_EQ(copy.jx.Count(), 1u) << "a copy of the lines, not a shared list";

    options.Reset();
    EXPECT_EQ(options.a, -1);
    EXPECT_EQ(options.jx.Count(), 0u);
    EXPECT_EQ(&options.jx, ownList);
}

// The check of the class comes before any copying, so the failed Assign leaves `a` at 3.
TEST(ArchiverOptions, AssignFromAnotherClassFails) {
    struct TOther : TPersistent {
        const char* ClassName() const override { return "TOther"; }
    } other;
    TArchiverOptions options;
    options.a = 3;
    EXPECT_THROW(options.Assign(other), platform::EAssignError);
    EXPECT_EQ(options.a, 3);
}

TEST(ArchiverOptions, StoredProperties) {
    TArchiverOptions options;
    // The unset string is a text that is not empty, so the unset string options are written.
    EXPECT_EQ(StoredOptionProperties(options),
              (std::vector<std::string>{"w", "jo", "job", "jyc", "jz", "gr", "ResFileUsage"}));
    // The names come out in the order of the option table, not in that of these assignments.
    // Setting w to "" removes it from the result, because an empty text is not stored, while
    // PackFilter appears only now that it differs from its default.
    options.a = 1;
    options.jyc = 5;
    options.w = "";
    options.jx.Add("*.bak");
    options.PackFilter = pfArchiver;
    options.UserOptions = "-x";
    EXPECT_EQ(StoredOptionProperties(options), (std::vector<std::string>{"a", "jo", "job", "jx", "jyc", "jz", "gr",
                                                                         "UserOptions", "PackFilter", "ResFileUsage"}));
}

// The match ignores case and looks only at the last part of the path: "dir.lzh/file" has no
// extension. A pattern such as "*.lzh" is enough, as no file is opened.
TEST(DetectByExtension, Table) {
    struct Case {
        const char* name;
        TArchiverType type;
    } cases[] = {
        {"a.z", atTgz},     {"a.GZ", atTgz},          {"a.tgz", atTgz}, {"a.taz", atTgz}, {"a.tar", atTar},
        {"a.bz2", atBZ2},   {"a.gza", atBga},         {"a.bza", atBga}, {"a.rar", atRar}, {"a.arj", atArj},
        {"a.zip", atZip},   {"A.CAB", atCab},         {"A.LZH", atLha}, {"*.lzh", atLha}, {"a.txt", atNone},
        {"README", atNone}, {"dir.lzh/file", atNone}, {"", atNone},
    };
    for (const auto& c : cases) EXPECT_EQ(DetectArchiverType(c.name, true), c.type) << c.name;
}

TEST_F(ComponentTest, TypeSelection) {
    TArchiveFile file;
    EXPECT_EQ(file.ArchiverType(), atAutoDetect);
    EXPECT_TRUE(IsUnset(file.FileName()));
    EXPECT_EQ(file.Archiver(), nullptr);

    file.SetFileName("/w/a.lzh");
    EXPECT_EQ(file.ArchiverType(), atLha);
    TArchiver* first = file.Archiver();
    ASSERT_NE(first, nullptr);

    // An unknown extension keeps the type and the back-end under the new name.
    file.SetFileName("/w/a.txt");
    EXPECT_EQ(file.ArchiverType(), atLha);
    EXPECT_EQ(file.Archiver(), first);
    EXPECT_EQ(file.FileName(), "/w/a.txt");

    // The same type again makes a new back-end object; the library is loaded each creation
    // by LoadDLL (a real binding makes the second load a no-op).
    int created = fake.created;
    // The new object is recognised by the counter, not by its address, since the allocator may
    // give it the place of the one just freed.
    file.SetArchiverType(atLha);
    EXPECT_EQ(fake.created, created + 1);

    TArchiver* current = file.Archiver();
    // atNone is ignored: neither the type nor the back-end changes.
    file.SetArchiverType(atNone);
    EXPECT_EQ(file.ArchiverType(), atLha);
    EXPECT_EQ(file.Archiver(), current);

    // Going back to detection changes only the type; the back-end of the last known type stays
    // until another is made.
    file.SetArchiverType(atAutoDetect);
    EXPECT_EQ(file.ArchiverType(), atAutoDetect);
    EXPECT_EQ(file.Archiver(), current);

    try {
        // The refused type must not be kept, so the component is still at atAutoDetect after the
        // exception.
        file.SetArchiverType(atYz1);
        FAIL();
    } catch (const EArchiver& error) {
        EXPECT_STREQ(error.what(), "書庫の形式を特定できませんでした。");
    }
    EXPECT_EQ(file.ArchiverType(), atAutoDetect);
    // While settings are being read a type is only stored and no back-end is made, so atYz1 is
    // accepted here. Afterwards the type and the back-end object no longer belong together, as the
    // last two checks show.
    file.BeginReadingSettings();
    file.SetArchiverType(atYz1);
    file.EndReadingSettings();
    EXPECT_EQ(file.ArchiverType(), atYz1);
    EXPECT_EQ(file.Archiver(), current);
}

TEST_F(ComponentTest, FailingBackEndChangesNothing) {
    TArchiveFile file;
    file.SetFileName("/w/a.cab");
    TArchiver* before = file.Archiver();
    // Set only after the CAB back-end exists, so that the next creation, the one for ".lzh", is
    // what fails.
    fake.present = false;
    try {
        file.SetFileName("/w/b.lzh");
        FAIL();
    } catch (const EArchiver& error) {
        EXPECT_STREQ(error.what(), "Lha 形式書庫を扱うには UNLHA32.DLL が 必要です。");
    }
    // The new back-end has to be complete before the type, the old object or the name is touched;
    // otherwise the component would be left naming b.lzh with no object able to handle it.
    EXPECT_EQ(file.ArchiverType(), atCab);
    EXPECT_EQ(file.Archiver(), before);
    EXPECT_EQ(file.FileName(), "/w/a.cab");
}

// The buffer starts with a NUL, so it reads as an empty text before any library writes to it. With
// size 0 it has no first character to look at, hence the check of empty() instead.
TEST_F(ComponentTest, OutputSize) {
    TArchiveFile file;
    file.SetOutputSize(8192);
    EXPECT_EQ(file.OutputSize(), 8192);
    EXPECT_EQ(file.Output()[0], '\0');
    file.SetOutputSize(0);
    EXPECT_TRUE(file.Output().empty());
}

TEST_F(ComponentTest, PackFilesWithoutTypeOrBackEnd) {
    TArchiveFile file;  // never named: probing an unset name finds nothing
    try {
        // This text differs from the one for a type that cannot be set: here the detection itself
        // came back with atNone.
        file.PackFiles(0, nullptr, "", {});
        FAIL();
    } catch (const EArchiver& error) {
        EXPECT_STREQ(error.what(), "書庫の形式を判別できません。");
    }
}

TEST_F(ComponentTest, PackFilesWithArchiverFilterPassesNamesUnchanged) {
    TArchiveFile file;
    file.SetFileName("/w/memo.lzh");
    file.SetOutputSize(16);
    // With pfArchiver the component does not list files itself: the pattern "*.txt" and the
    // directory "sub/" reach the command as they were given.
    file.Options().PackFilter = pfArchiver;
    file.Options().a = 1;
    file.Options().r = 1;
    // Any value will do that the component would not produce itself; it shows that PackFiles
    // returns the library's result unchanged.
    fake.packResult = 7;
    EXPECT_EQ(file.PackFiles(0, nullptr, "/w", {std::string("*.txt"), std::string("sub/")}), 7);
    EXPECT_EQ(file.LastCommand(), "u -+ -a1 -r1  \"/w/memo.lzh\" \"/w/\" \"*.txt\" \"sub/\" ");
    EXPECT_EQ(fake.lastOutputBuffer.size(), 16u);
    EXPECT_EQ(file.Options().r, 1) << "the component's own set is not changed";
}

TEST_F(ComponentTest, LastCommandIsCopiedWhenPackRaises) {
    TArchiveFile file;
    file.SetFileName("/w/memo.lzh");
    file.Options().PackFilter = pfArchiver;
    // Pack then throws std::runtime_error, not EArchiver: the command has to be copied to the
    // component whatever kind of exception passes through.
    fake.failPack = true;
    EXPECT_THROW(file.PackFiles(0, nullptr, "", {std::string("x")}), std::runtime_error);
    EXPECT_EQ(file.LastCommand(), "u -+  \"/w/memo.lzh\" \"x\" ");
}

TEST_F(ComponentTest, ProgressRelayReachesTheHandlerAndCarriesAbort) {
    TArchiveFile file;
    file.SetFileName("/w/memo.lzh");
    file.Options().PackFilter = pfArchiver;
    fake.sendProgress = 2;
    std::vector<int32_t> states;
    int calls = 0;
    file.OnProgress = [&](TArchiveFile* sender, int32_t state, MZ_EXTRACTINGINFOEX*, bool& abort) {
        EXPECT_EQ(sender, &file);
        states.push_back(state);
        // True on the second call only, so the library's two answers have to be 0 and then 1: the
        // flag is handed back for each message separately.
        abort = ++calls == 2;
    };
    file.PackFiles(0, nullptr, "", {std::string("x")});
    EXPECT_EQ(states, (std::vector<int32_t>{MZ_ARCEXTRACT_INPROCESS, MZ_ARCEXTRACT_INPROCESS}));
    EXPECT_EQ(fake.answers, (std::vector<intptr_t>{0, 1}));
    // The progress window itself remains after the pack; what has been undone is the back-end's
    // link to it.
    EXPECT_NE(file.ProgressWindow(), 0u);
    EXPECT_FALSE(file.Archiver()->HasOwnerWindow()) << "torn down after the pack";
}

// Without OnProgress no window is made. The library still sends its message, and the answer 0
// means that the pack goes on.
TEST_F(ComponentTest, NoHandlerNoNotificationWindow) {
    TArchiveFile file;
    file.SetFileName("/w/memo.lzh");
    file.Options().PackFilter = pfArchiver;
    fake.sendProgress = 1;
    file.PackFiles(0, nullptr, "", {std::string("x")});
    EXPECT_EQ(file.ProgressWindow(), 0u);
    EXPECT_EQ(fake.answers, std::vector<intptr_t>{0});  // sent to no window
}

TEST_F(ComponentTest, OwnerWindowErrorsAreSwallowed) {
    TArchiveFile file;
    file.SetFileName("/w/memo.lzh");
    file.Options().PackFilter = pfArchiver;
    fake.failSetOwner = true;
    fake.packResult = 3;
    // An empty handler is enough to make the component set up its window; without one the refusals
    // of the fake would not be put to the test. The pack still has to return its own result, 3.
    file.OnProgress = [](TArchiveFile*, int32_t, MZ_EXTRACTINGINFOEX*, bool&) {};
    EXPECT_EQ(file.PackFiles(0, nullptr, "", {std::string("x")}), 3);
}

TEST_F(ComponentTest, UnsafeNamesStopBeforeTheLibrary) {
    TArchiveFile file;
    file.SetFileName("/w/memo.lzh");
    file.Options().PackFilter = pfArchiver;
    // If the fake got as far as packing, this one message would leave an entry in `answers`; the
    // empty vector proves that it did not.
    fake.sendProgress = 1;
    EXPECT_THROW(file.PackFiles(0, nullptr, "", {std::string("bad\"name")}), EArchiver);
    EXPECT_TRUE(fake.answers.empty()) << "the library was not called";
}

TEST_F(ComponentTest, ATypeWhoseLibraryIsMissingLeavesTheComponentAsItWas) {
    TArchiveFile file;
    file.SetFileName("/w/a.lzh");
    // A probe earlier in this process may have loaded UNARJ32J.DLL: unload it, then hide it.
    try {
        // Creating the back-end loads its library, which throws when there is none. Once it is
        // loaded, hiding the search path would not matter, so it is released first.
        CreateBackend(atArj)->FreeDLL();
    } catch (const EArchiver&) {
        // not found: nothing to unload
    }
    platform::SetLibrarySearchOverride(std::vector<std::string>{"/nonexistent"});
    try {
        file.SetFileName("/w/a.arj");
        // FAIL() would return from the test and leave the search override in force for the tests
        // after it; ADD_FAILURE goes on to the line that takes it back.
        ADD_FAILURE() << "no error without UNARJ32J.DLL";
    } catch (const EArchiver& error) {
        EXPECT_STREQ(error.what(), "ARJ 形式書庫を扱うには UNARJ32J.DLL が 必要です。");
    }
    platform::SetLibrarySearchOverride(std::nullopt);
    EXPECT_EQ(file.ArchiverType(), atLha);
    EXPECT_EQ(file.FileName(), "/w/a.lzh");
}

// Every probe is asked, even after one has accepted, and the last one that accepts wins (LHA
// over CAB over BGA over ZIP over ARJ over RAR over the TAR family's own answer).
TEST_F(ComponentTest, ProbingAsksEveryProbeAndTheLastAcceptanceWins) {
    using O = TProbeOrder;
    // The order inside each map does not matter, only the place in TProbeOrder does: with Rar, Arj
    // and Lha all accepting, Lha is asked last and its answer stands.
    const struct {
        std::map<TProbeOrder, TArchiverType> accepting;
        TArchiverType expected;
    } cases[] = {
        {{}, atNone},
        {{{O::Tar, atTgz}}, atTgz},
        {{{O::Zip, atZip}, {O::Cab, atCab}}, atCab},
        {{{O::Tar, atBZ2}, {O::Rar, atRar}}, atRar},
        {{{O::Rar, atRar}, {O::Arj, atArj}, {O::Lha, atLha}}, atLha},
        {{{O::Arj, atArj}, {O::Zip, atZip}, {O::Bga, atBga}}, atBga},
    };
    FakeProbes probes;
    probes.Install();
    for (const auto& c : cases) {
        probes.accepting = c.accepting;
        probes.calls.clear();
        EXPECT_EQ(DetectArchiverType("/w/archive.bin", false), c.expected);
        // The size alone would miss a probe asked twice, and the total alone would miss one asked
        // twice while another was left out.
        EXPECT_EQ(probes.calls.size(), static_cast<std::size_t>(TProbeOrder::Count));
        EXPECT_EQ(probes.TotalCalls(), static_cast<int>(TProbeOrder::Count)) << "every probe once";
    }

    // By extension: ".exe" goes to probing; a name that no row knows asks no probe.
    probes.accepting = {{O::Cab, atCab}};
    // The counters are cleared before each call, so that the totals belong to that one detection.
    probes.calls.clear();
    EXPECT_EQ(DetectArchiverType("/w/setup.EXE", true), atCab);
    EXPECT_EQ(probes.TotalCalls(), static_cast<int>(TProbeOrder::Count));
    probes.calls.clear();
    EXPECT_EQ(DetectArchiverType("/w/notes.txt", true), atNone);
    EXPECT_EQ(probes.TotalCalls(), 0);

    // PackFiles of a component whose type is still to be detected probes the file and makes
    // the back-end of the type found.
    TArchiveFile file;
    file.SetFileName("/w/archive.bin");  // no type by extension: still atAutoDetect
    ASSERT_EQ(file.ArchiverType(), atAutoDetect);
    file.Options().PackFilter = pfArchiver;
    // No such file is needed: the test's probes do not look at the name. The Cab probe still
    // accepts from above, so the fixture's CAB factory makes the object.
    EXPECT_EQ(file.PackFiles(0, nullptr, "", {std::string("x")}), 0);
    EXPECT_EQ(file.ArchiverType(), atCab);
    EXPECT_NE(dynamic_cast<TFakeCab*>(file.Archiver()), nullptr);
    probes.accepting.clear();  // the probes stay installed: refuse from now on
}

// The listing has used jx on its copy of the option set; the back-end must not get the
// exclusions again (a library would apply them a second time).
TEST_F(ComponentTest, PackFilesClearsTheExclusionsOfTheCopyItHandsOn) {
    // A real file is needed here because PackFilter keeps its default, pfComponent, with which the
    // component makes the listing itself.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("mizuru-jx-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "memo.txt") << "memo";
    TArchiveFile file;
    file.SetFileName((dir / "memo.lzh").string());
    file.Options().jx.Add("*.bak");
    // A marker that Pack overwrites: finding the list empty afterwards proves both that Pack ran
    // and that it got no exclusions, which an untouched empty vector could not show.
    fake.exclusionsSeen = {"not called"};
    EXPECT_EQ(file.PackFiles(0, nullptr, dir.string(), {std::string("memo.txt")}), 0);
    EXPECT_EQ(fake.exclusionsSeen, std::vector<std::string>{});
    EXPECT_EQ(file.Options().jx.Lines(), std::vector<std::string>{"*.bak"}) << "the caller's set keeps them";
    std::filesystem::remove_all(dir);
}

// What an operation a back-end does not offer says, byte for byte.
TEST(ArchiverBase, NotSupportedMessagesAreExact) {
    // Overrides Extract alone, so each of the other calls below reaches the implementation in
    // TArchiver.
    struct TBare : TArchiver {
        int32_t Extract(HWND, const std::string&, TArchiverOptions&, const std::string&, const TFileList&, bool,
                        std::string&) override {
            return 0;
        }
    } bare;
    TArchiverOptions options;
    std::string output;
    // Turns the exception into its text. An operation that does not throw gives "(no error)" and
    // so fails the comparison with a readable value.
    auto messageOf = [](const std::function<void()>& operation) {
        try {
            operation();
        } catch (const EArchiver& error) {
            return std::string(error.what());
        }
        return std::string("(no error)");
    };
    const struct {
        std::function<void()> operation;
        const char* message;
    } cases[] = {
        {[&] { bare.LoadDLL(); }, "Abstract method 'TArchiver.LoadDLL' was called"},
        {[&] { bare.FreeDLL(); }, "Abstract method 'TArchiver.FreeDLL' was called"},
        {[&] { bare.Pack(0, "a", options, "", {}, false, output); },
         "この形式では書庫ファイルの作成をサポートしておりません。"},
        {[&] { bare.Delete(0, "a", options, "", {}, false, output); },
         "この形式の書庫ではファイルの削除をサポートしておりません。"},
        {[&] { bare.Update(0, "a", options, "", {}, false, output); },
         "この形式の書庫では書庫の更新をサポートしておりません。"},
        {[&] { bare.MakeSfx(0, "a", options, "", output); },
         "この形式では自己解凍書庫の作成をサポートしておりません。"},
        {[&] { bare.ExtractMem(0, "a", options, "m", nullptr, 0, nullptr); },
         "この形式ではメモリへの展開をサポートしておりません。"},
        {[&] { bare.CheckArchive("a", 0, 0); }, "この形式では書庫チェック機能をサポートしておりません。"},
    };
    for (const auto& c : cases) EXPECT_EQ(messageOf(c.operation), c.message);
    // The neutral answers of the listing slots.
    EXPECT_EQ(bare.OpenArchive(0, "a", 0), 0u);
    // These return instead of throwing: a handle of 0, then -1 from both searches, so a caller
    // that lists members finds none and needs no exception handling.
    EXPECT_EQ(bare.FindFirst(1, nullptr, "*"), -1);
    EXPECT_EQ(bare.FindNext(1, nullptr), -1);
    EXPECT_EQ(bare.CloseArchive(1), 0);
}
