// One archiver library's state (owner window, open archives, busy flag) and its C entries, in
// the one shape every library has. A library says what its family does in a struct of static
// functions (README.md beside this file shows one) and exports the entries of its prefix with
// MZ_DEFINE_ARCHIVER_ENTRIES. Every entry refuses to run while another call of the same
// library is under way (a progress handler calling back in, or a second thread), and no
// exception, std::bad_alloc included, crosses the C boundary.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiveTable.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/OutputBuffer.h"
#include "plugins/common/Progress.h"

// Marks a C entry for export. The build hides everything else.
#define MZ_ARCHIVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace mizuru::plugin {

class ArchiverLibrary {
public:
    ArchiverLibrary() = default;
    ArchiverLibrary(const ArchiverLibrary &) = delete;
    ArchiverLibrary &operator=(const ArchiverLibrary &) = delete;

    // Runs `body()` as one call of this library: refused with MZ_ERROR_ALREADY_RUNNING while
    // another call runs; any failure becomes `fallback` or its code, as `onFailure` says. For
    // an entry of a family's own (TarGetArchiveType).
    template <class Result, class Body>
    Result guarded(Result fallback, OnFailure onFailure, Body &&body) noexcept {
        return guardEntry<Result>(
            fallback,
            [&]() -> Result {
                const Busy busy(running_);
                return body();
            },
            onFailure);
    }

    // The command entry: `run(text, progress, messages)` returns the result code; the messages
    // (and the failure's message) go into `output`.
    template <class Run>
    int32_t command(MZ_HWND window, const char *text, char *output, uint32_t size, Run &&run) noexcept {
        return guardCommand(output, size, [&](OutputBuffer &messages) -> int32_t {
            const Busy busy(running_);
            if (text == nullptr) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "no command text");
            const ProgressSender progress(owners_, window);
            return run(std::string_view(text), progress, messages);
        });
    }

    // ExtractMem: `extract(text, progress, buffer, size, written)` returns the result code and
    // sets `written` (also when it throws); *written gets it, 0 when the call is refused.
    template <class Extract>
    int32_t extractMem(MZ_HWND window, const char *text, void *buffer, uint32_t size, uint32_t *written,
                       Extract &&extract) noexcept {
        uint32_t count = 0;
        const int32_t result = guarded<int32_t>(MZ_ERROR_UNEXPECTED, OnFailure::ResultCode, [&]() -> int32_t {
            if (text == nullptr) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "no command text");
            if (buffer == nullptr && size > 0) throw ArchiverError(MZ_ERROR_UNEXPECTED, "no buffer given");
            const ProgressSender progress(owners_, window);
            return extract(std::string_view(text), progress, buffer, size, count);
        });
        if (written != nullptr) *written = count;
        return result;
    }

    // OpenArchive: `list(path)` reads the members; 0 for no name or any failure.
    template <class List>
    MZ_HARC openArchive(const char *archive, WildcardOptions memberPatterns, List &&list) noexcept {
        return guarded<MZ_HARC>(0, OnFailure::Fallback, [&]() -> MZ_HARC {
            if (archive == nullptr || *archive == '\0') return 0;
            return archives_.open(archive, list(std::string(archive)), memberPatterns);
        });
    }

    int32_t closeArchive(MZ_HARC handle) noexcept;
    int32_t findFirst(MZ_HARC handle, const char *wildcard, void *record) noexcept;
    int32_t findNext(MZ_HARC handle, void *record) noexcept;
    int32_t memberInfo64(MZ_HARC handle, MZ_MEMBERINFO64 *record) noexcept;

    // CheckArchive: `check(path, mode)` says whether the file passes; 0 for no name or any failure.
    template <class Check>
    int32_t checkArchive(const char *archive, int32_t mode, Check &&check) noexcept {
        return guarded<int32_t>(0, OnFailure::Fallback, [&]() -> int32_t {
            if (archive == nullptr) return 0;
            return check(std::string(archive), mode) ? 1 : 0;
        });
    }

    int32_t setOwnerWindow(MZ_HWND window, void *callback) noexcept;
    int32_t killOwnerWindow(MZ_HWND window) noexcept;

private:
    // Holds the busy flag for one call.
    class Busy {
    public:
        explicit Busy(std::atomic<bool> &running) : running_(running) {
            if (running_.exchange(true))
                throw ArchiverError(MZ_ERROR_ALREADY_RUNNING, "the library is busy with another call");
        }
        ~Busy() { running_ = false; }
        Busy(const Busy &) = delete;
        Busy &operator=(const Busy &) = delete;

    private:
        std::atomic<bool> &running_;
    };

    OwnerWindows owners_;
    ArchiveTable archives_;
    std::atomic<bool> running_{false};
};

// The state of the archiver library this code is linked into: one per shared object (each
// library links its own hidden copy of this code).
ArchiverLibrary &thisLibrary();

}  // namespace mizuru::plugin

// The command entry `name` (the bare family prefix), running
// `int32_t run(std::string_view text, const ProgressSender &, OutputBuffer &)`.
#define MZ_DEFINE_COMMAND_ENTRY(name, run)                                                              \
    MZ_ARCHIVER_EXPORT int32_t name(MZ_HWND window, const char *command, char *output, uint32_t size) { \
        return ::mizuru::plugin::thisLibrary().command(window, command, output, size, run);             \
    }

// What a family does behind its entries: the static functions of its struct, which also holds
// `static constexpr plugin::WildcardOptions memberPatterns` (how FindFirst reads its wildcard).
// Each throws ArchiverError for a failure; the entries turn it into the result code.
//   runCommand       the command entry: runs `text`, its messages into `messages`
//   extractToMemory  ExtractMem: the member `text` names into buffer[0, size); `written` is set
//                    to what was written, also when it throws
//   listMembers      OpenArchive: every member that can be read, and how the listing ends
//   checkArchive     CheckArchive: whether the file passes the MZ_CHECKARCHIVE_* `mode`
#define MZ_ARCHIVER_FAMILY_FUNCTIONS                                                                        \
    static int32_t runCommand(std::string_view text, const ::mizuru::plugin::ProgressSender &progress,      \
                              ::mizuru::plugin::OutputBuffer &messages);                                    \
    static int32_t extractToMemory(std::string_view text, const ::mizuru::plugin::ProgressSender &progress, \
                                   void *buffer, uint32_t size, uint32_t &written);                         \
    static ::mizuru::plugin::MemberListing listMembers(const std::string &archive);                         \
    static bool checkArchive(const std::string &archive, int32_t mode);

// The nine entries of arcapi.h for `prefix`, over a family's struct (MZ_ARCHIVER_FAMILY_FUNCTIONS),
// and the optional entries that the open-archive table answers (GetMemberInfo64).
// The declarations of arcapi.h come first, so a definition that strays from them does not build.
#define MZ_DEFINE_ARCHIVER_ENTRIES(prefix, Family)                                                                  \
    extern "C" {                                                                                                    \
    MZ_DECLARE_ARCHIVER_ENTRIES(prefix)                                                                             \
    MZ_DECLARE_OPTIONAL_ENTRIES(prefix)                                                                             \
    }                                                                                                               \
    MZ_DEFINE_COMMAND_ENTRY(prefix, Family::runCommand)                                                             \
    MZ_ARCHIVER_EXPORT MZ_HARC prefix##OpenArchive(MZ_HWND, const char *archive, uint32_t) {                        \
        return ::mizuru::plugin::thisLibrary().openArchive(archive, Family::memberPatterns, Family::listMembers);   \
    }                                                                                                               \
    MZ_ARCHIVER_EXPORT int32_t prefix##CloseArchive(MZ_HARC archive) {                                              \
        return ::mizuru::plugin::thisLibrary().closeArchive(archive);                                               \
    }                                                                                                               \
    MZ_ARCHIVER_EXPORT int32_t prefix##FindFirst(MZ_HARC archive, const char *wildcard, void *info) {               \
        return ::mizuru::plugin::thisLibrary().findFirst(archive, wildcard, info);                                  \
    }                                                                                                               \
    MZ_ARCHIVER_EXPORT int32_t prefix##FindNext(MZ_HARC archive, void *info) {                                      \
        return ::mizuru::plugin::thisLibrary().findNext(archive, info);                                             \
    }                                                                                                               \
    MZ_ARCHIVER_EXPORT int32_t prefix##GetMemberInfo64(MZ_HARC archive, MZ_MEMBERINFO64 *info) {                    \
        return ::mizuru::plugin::thisLibrary().memberInfo64(archive, info);                                         \
    }                                                                                                               \
    MZ_ARCHIVER_EXPORT int32_t prefix##ExtractMem(MZ_HWND window, const char *command, void *buffer, uint32_t size, \
                                                  void *, void *, uint32_t *written) {                              \
        return ::mizuru::plugin::thisLibrary().extractMem(window, command, buffer, size, written,                   \
                                                          Family::extractToMemory);                                 \
    }                                                                                                               \
    MZ_ARCHIVER_EXPORT int32_t prefix##CheckArchive(const char *archive, int32_t mode) {                            \
        return ::mizuru::plugin::thisLibrary().checkArchive(archive, mode, Family::checkArchive);                   \
    }                                                                                                               \
    MZ_ARCHIVER_EXPORT int32_t prefix##SetOwnerWindowEx(MZ_HWND window, void *callback) {                           \
        return ::mizuru::plugin::thisLibrary().setOwnerWindow(window, callback);                                    \
    }                                                                                                               \
    MZ_ARCHIVER_EXPORT int32_t prefix##KillOwnerWindowEx(MZ_HWND window) {                                          \
        return ::mizuru::plugin::thisLibrary().killOwnerWindow(window);                                             \
    }
