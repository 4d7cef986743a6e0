// The one shape of the libraries' entries: a call made while another call of the same library
// runs is refused, and no exception leaves an entry.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "plugins/common/ArchiverLibrary.h"

using namespace mizuru::plugin;

namespace {

// Stands in for reading a real archive: it ignores the path and lists one member, so findFirst
// succeeds without a file and the findNext after it is at the end.
std::vector<MemberInfo> oneMember(const std::string &) {
    MemberInfo member;
    member.name = "a.txt";
    return {member};
}

int32_t succeeds(std::string_view, const ProgressSender &, OutputBuffer &) { return MZ_OK; }

// Sets a count of 3 without touching the buffer, so the tests can tell from the count whether this
// function was run.
int32_t extractsNothing(std::string_view, const ProgressSender &, void *, uint32_t, uint32_t &written) {
    written = 3;
    return MZ_OK;
}

bool passes(const std::string &, int32_t) { return true; }

}  // namespace

TEST(ArchiverLibrary, EveryEntryRefusesACallMadeWhileAnotherRuns) {
    ArchiverLibrary library;
    // The handle, the search and the owner window are set up while the library is free. Each
    // refusal below is then due to the running call and not to a missing handle or search.
    const MZ_HARC handle = library.openArchive("a.lzh", {}, oneMember);
    ASSERT_NE(handle, 0u);
    ASSERT_EQ(library.findFirst(handle, nullptr, nullptr), 0);
    ASSERT_EQ(library.setOwnerWindow(7, nullptr), 1);

    char output[128];
    char buffer[8];
    // 99 is neither the 0 of a refusal nor the 3 that extractsNothing reports, so a count left
    // untouched would be noticed.
    uint32_t written = 99;
    struct Entry {
        const char *name;
        std::function<int64_t()> call;
        // Entries that give a handle or a yes/no answer refuse with 0; the others refuse with the
        // error code.
        int64_t refused;  // its answer when the library is busy
    };
    const std::vector<Entry> entries = {
        {"command", [&] { return library.command(0, "t", output, sizeof output, succeeds); }, MZ_ERROR_ALREADY_RUNNING},
        {"ExtractMem", [&] { return library.extractMem(0, "t", buffer, sizeof buffer, &written, extractsNothing); },
         MZ_ERROR_ALREADY_RUNNING},
        {"OpenArchive", [&] { return library.openArchive("b.lzh", {}, oneMember); }, 0},
        {"CloseArchive", [&] { return library.closeArchive(handle); }, MZ_ERROR_ALREADY_RUNNING},
        {"FindFirst", [&] { return library.findFirst(handle, "*", nullptr); }, MZ_ERROR_ALREADY_RUNNING},
        {"FindNext", [&] { return library.findNext(handle, nullptr); }, MZ_ERROR_ALREADY_RUNNING},
        {"CheckArchive", [&] { return library.checkArchive("a.lzh", 0, passes); }, 0},
        {"SetOwnerWindowEx", [&] { return library.setOwnerWindow(8, nullptr); }, 0},
        {"KillOwnerWindowEx", [&] { return library.killOwnerWindow(7); }, 0},
    };
    for (const Entry &entry : entries) {
        // A nested call that never ran would leave -1 here and not pass for a refusal.
        int64_t answer = -1;
        // The outer command has a buffer of its own, so that the text of the refused inner command
        // stays in output for the check after the loop.
        char outer[128];
        // The callback runs while the outer command holds the library, on the same thread. The
        // inner entry therefore has to refuse at once; if it waited for its turn, the test would
        // never end.
        const int32_t result = library.command(0, "outer", outer, sizeof outer,
                                               [&](std::string_view, const ProgressSender &, OutputBuffer &) {
                                                   answer = entry.call();
                                                   return MZ_OK;
                                               });
        // A refused inner call must not change the result of the call it was made from.
        EXPECT_EQ(result, MZ_OK) << entry.name;
        EXPECT_EQ(answer, entry.refused) << entry.name;
    }
    // The refused command still explains itself in its output buffer, and the refused ExtractMem
    // sets its count to 0, so the caller does not read a stale 99.
    EXPECT_STREQ(output, "the library is busy with another call\n");
    EXPECT_EQ(written, 0u);

    // Free again: what was refused runs, and nothing the refused calls asked for happened.
    EXPECT_EQ(library.extractMem(0, "t", buffer, sizeof buffer, &written, extractsNothing), MZ_OK);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(library.findNext(handle, nullptr), -1);
    // Window 8 was never stored and window 7 was never removed, so both refused owner calls had no
    // effect. The handle also still closes normally, which shows that the refused close left it
    // open.
    EXPECT_EQ(library.killOwnerWindow(8), 0);
    EXPECT_EQ(library.killOwnerWindow(7), 1);
    EXPECT_EQ(library.closeArchive(handle), MZ_OK);
}

TEST(ArchiverLibrary, NoExceptionLeavesAnEntryAndTheLibraryStaysUsable) {
    ArchiverLibrary library;
    char output[64];
    char buffer[4];
    uint32_t written = 99;
    // A failed allocation becomes the memory error code, and an ArchiverError passes on the code
    // it carries.
    EXPECT_EQ(library.command(
                  0, "t", output, sizeof output,
                  [](std::string_view, const ProgressSender &, OutputBuffer &) -> int32_t { throw std::bad_alloc(); }),
              MZ_ERROR_ENOUGH_MEMORY);
    EXPECT_EQ(
        library.extractMem(0, "t", buffer, sizeof buffer, &written,
                           [](std::string_view, const ProgressSender &, void *, uint32_t, uint32_t &w) -> int32_t {
                               w = 4;  // the part written before the failure is reported
                               throw ArchiverError(MZ_ERROR_BUFFER_TOO_SMALL, "too small");
                           }),
        MZ_ERROR_BUFFER_TOO_SMALL);
    // The count is handed to the caller even though the entry fails, so the 4 set before the throw
    // arrives.
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(
        library.openArchive("a", {}, [](const std::string &) -> std::vector<MemberInfo> { throw std::bad_alloc(); }),
        0u);
    // A logic_error is neither an ArchiverError nor a memory failure, and it too has to end as a
    // plain 0.
    EXPECT_EQ(library.checkArchive("a", 0, [](const std::string &, int32_t) -> bool { throw std::logic_error("x"); }),
              0);
    // Both calls throw the same error with 5 as the fallback. ResultCode returns the code in the
    // exception, while Fallback returns the 5, which suits entries whose result has no room for
    // error codes.
    EXPECT_EQ(
        library.guarded<int32_t>(5, OnFailure::ResultCode, []() -> int32_t { throw ArchiverError(MZ_ERROR_EOF, "x"); }),
        MZ_ERROR_EOF);
    EXPECT_EQ(
        library.guarded<int32_t>(5, OnFailure::Fallback, []() -> int32_t { throw ArchiverError(MZ_ERROR_EOF, "x"); }),
        5);

    // Missing arguments are refused before the family is asked.
    EXPECT_EQ(library.command(0, nullptr, output, sizeof output, succeeds), MZ_ERROR_COMMAND_NAME);
    // The null buffer comes with a size of 4, so it is refused. The count falls from 4 to 0,
    // because it is reset even when the callback is not run.
    EXPECT_EQ(library.extractMem(0, "t", nullptr, 4, &written, extractsNothing), MZ_ERROR_UNEXPECTED);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(library.openArchive("", {}, oneMember), 0u);
    EXPECT_EQ(library.checkArchive(nullptr, 0, passes), 0);

    EXPECT_EQ(library.setOwnerWindow(3, nullptr), 1);  // no failure left the library busy
}
