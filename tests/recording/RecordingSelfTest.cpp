/*
 * Loads the recording libraries with dlopen, calls their exports through typed function pointers,
 * and checks both the answers and the log those calls leave behind. Where exports are called, a
 * RecordingSession comes first, because its constructor points the environment variables at the
 * script and the log; the script is written before the calls and calls() reads the log after them.
 * The export check only looks names up, so it needs no session. Locals die in reverse order, so a
 * library is closed before its session deletes the directory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

#include "RecordingLibrary.h"
#include "mizuru/arcapi.h"
#include "platform/Messages.h"

using namespace mizuru::recording;

namespace {

class Loaded {
public:
    // RTLD_NOW makes an unresolved symbol fail here instead of at the first call. RTLD_LOCAL keeps
    // the exports of one library from answering for another, which matters because two of them
    // export Zip.
    explicit Loaded(const std::string &path) : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Loaded() {
        if (handle_ != nullptr) ::dlclose(handle_);
    }
    bool ok() const { return handle_ != nullptr; }
    // Gives null for a name the library lacks. Check ok() first: with a null handle, dlsym on
    // glibc searches the global scope instead of failing.
    template <class Proc>
    Proc entry(const char *name) const {
        return reinterpret_cast<Proc>(::dlsym(handle_, name));
    }

private:
    void *handle_;
};

}  // namespace

TEST(RecordingLibrary, RecordsTheCommandAndAnswersAsProgrammed) {
    RecordingSession session;
    // The doubled backslash puts the two characters \t into the script, and the library turns them
    // into one tab when it answers.
    session.program({"Unlha=32800", "output=text\\tout", "UnlhaOpenArchive=7"});
    Loaded lib(libraryDirectory() + "/libunlha32.so");
    ASSERT_TRUE(lib.ok()) << ::dlerror();
    const auto unlha = lib.entry<MZ_COMMAND_PROC>("Unlha");
    const auto open = lib.entry<MZ_OPENARCHIVE_PROC>("UnlhaOpenArchive");
    ASSERT_NE(unlha, nullptr);
    ASSERT_NE(open, nullptr);

    // Double space, tab, trailing space and non-ASCII bytes are there to show that the log escapes
    // and restores the command without tidying it.
    const char command[] = "u -+ -a1  \"/w/\xE6\x97\xA5 memo.lzh\"\t\"/w/\" ";
    // Six bytes hold five characters and the terminator, so "text", tab, "out" comes back as
    // "text" and the tab.
    char output[6];
    EXPECT_EQ(unlha(0, command, output, sizeof output), 32800);
    EXPECT_EQ(std::string(output), "text\t");  // cut to the buffer
    EXPECT_EQ(unlha(5, nullptr, nullptr, 0), 32800);
    EXPECT_EQ(open(0, "/w/a.lzh", MZ_M_PROBE), 7u);

    const std::vector<RecordedCall> calls = session.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].text("library"), "libunlha32");
    EXPECT_EQ(calls[0].entry(), "Unlha");
    EXPECT_EQ(calls[0].text("command"), command);  // byte for byte
    EXPECT_EQ(calls[0].text("output"), "set");
    EXPECT_EQ(calls[0].number("size"), 6);
    EXPECT_EQ(calls[0].number("result"), 32800);
    // isNull() needs the field to be present as \N; text("command") would throw here.
    EXPECT_TRUE(calls[1].isNull("command"));
    EXPECT_EQ(calls[1].text("output"), "null");
    EXPECT_EQ(calls[1].number("window"), 5);
    EXPECT_EQ(calls[2].text("archive"), "/w/a.lzh");
    EXPECT_EQ(calls[2].number("mode"), static_cast<long long>(MZ_M_PROBE));
}

TEST(RecordingLibrary, SendsProgressToTheOwnerWindowAndLogsTheAnswer) {
    RecordingSession session;
    // The repeated key counts twice: one message with state 0, then one with state 1, both naming
    // a.txt.
    session.program({"send_progress=0", "send_progress=1", "progress_name=a.txt"});
    std::vector<std::string> seen;
    // The callback holds a reference to `seen`, so `seen` has to outlive the window.
    const auto window = mizuru::platform::CreateHiddenWindow(
        [&seen](mizuru::platform::HWND, uint32_t message, uintptr_t state, intptr_t lParam) -> intptr_t {
            EXPECT_EQ(message, mizuru::platform::RegisterWindowMessage(MZ_WM_ARCEXTRACT));
            seen.push_back(reinterpret_cast<const char *>(lParam) + MZ_EXTRACTINGINFOEX_SOURCE_OFFSET);
            return state == 1 ? 1 : 0;  // cancel at the second message
        });
    Loaded lib(libraryDirectory() + "/libcab32.so");
    ASSERT_TRUE(lib.ok()) << ::dlerror();
    const auto setOwner = lib.entry<MZ_SETOWNERWINDOWEX_PROC>("CabSetOwnerWindowEx");
    const auto cab = lib.entry<MZ_COMMAND_PROC>("Cab");
    ASSERT_NE(setOwner(window, nullptr), 0);
    EXPECT_EQ(cab(0, "-a \"x.cab\"", nullptr, 0), 0);  // the registered window counts
    EXPECT_EQ(seen, (std::vector<std::string>{"a.txt", "a.txt"}));
    const RecordedCall call = session.calls("Cab").at(0);
    EXPECT_EQ(call.number("progress_window"), window);
    // State 0 was answered with 0 and state 1 with 1, in sending order.
    EXPECT_EQ(call.text("progress_answers"), "0,1");
    mizuru::platform::DestroyWindow(window);
}

TEST(RecordingLibrary, EachLibraryExportsItsFamilysEntries) {
    struct Case {
        const char *file;
        std::vector<const char *> present, absent;
    } cases[] = {
        {"/libunzip32.so", {"UnZip", "UnZipFindNext", "UnZipExtractMem"}, {"Zip", "Unzip"}},
        {"/libzip32j.so", {"Zip"}, {"UnZip", "ZipOpenArchive"}},
        {"/liblmzip32.so", {"Zip", "Unzip", "UnzipOpenArchive"}, {"UnZip", "ZipOpenArchive"}},
        {"/libunarj32j.so", {"Unarj", "UnarjCheckArchive"}, {"UnarjExtractMem"}},
        {"/libtar32.so", {"Tar", "TarExtractMem", "TarGetArchiveType"}, {}},
        {"/libunrar32.so", {"Unrar", "UnrarExtractMem"}, {}},
        {"/libbga32.so", {"Bga", "BgaKillOwnerWindowEx"}, {"BgaExtractMem"}},
    };
    for (const Case &c : cases) {
        Loaded lib(libraryDirectory() + c.file);
        ASSERT_TRUE(lib.ok()) << c.file << ": " << ::dlerror();
        for (const char *name : c.present) EXPECT_NE(lib.entry<void *>(name), nullptr) << c.file << " " << name;
        // Lookup is case-sensitive, so UnZip and Unzip are different exports.
        for (const char *name : c.absent) EXPECT_EQ(lib.entry<void *>(name), nullptr) << c.file << " " << name;
    }
    Loaded missing(missingEntryDirectory() + "/libunlha32.so");
    ASSERT_TRUE(missing.ok()) << ::dlerror();
    // Finding the sibling entry shows that the next null comes from the missing export and not
    // from a wrong library.
    EXPECT_NE(missing.entry<void *>("UnlhaFindFirst"), nullptr);
    EXPECT_EQ(missing.entry<void *>("UnlhaFindNext"), nullptr);
}

TEST(RecordingLibrary, ListsProgrammedMembers) {
    RecordingSession session;
    // Tabs separate name, original size, compressed size and method. The libtar32: prefix limits
    // the last line to that library, so this one lists two members and then answers -1.
    session.program({"member=a.txt", "member=sub/b.txt\\t1000\\t400\\t-lh5-", "libtar32:member=only-tar"});
    Loaded lib(libraryDirectory() + "/libunrar32.so");
    ASSERT_TRUE(lib.ok()) << ::dlerror();
    const auto first = lib.entry<MZ_FINDFIRST_PROC>("UnrarFindFirst");
    const auto next = lib.entry<MZ_FINDNEXT_PROC>("UnrarFindNext");
    MZ_INDIVIDUALINFO info;
    ASSERT_EQ(first(1, "*", &info), 0);
    EXPECT_STREQ(info.szFileName, "a.txt");
    ASSERT_EQ(next(1, &info), 0);
    EXPECT_STREQ(info.szFileName, "sub/b.txt");
    EXPECT_EQ(uint32_t{info.dwOriginalSize}, 1000u);
    EXPECT_EQ(uint32_t{info.dwCompressedSize}, 400u);
    EXPECT_STREQ(info.szMode, "-lh5-");
    EXPECT_EQ(next(1, &info), -1);
    EXPECT_EQ(session.calls("UnrarFindFirst").at(0).text("wildcard"), "*");
}
