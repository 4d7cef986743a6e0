// Progress reports to the owner window: the SetOwnerWindowEx/KillOwnerWindowEx registry, and a
// sender that fills MZ_EXTRACTINGINFOEX and sends the "wm_arcextract" message (or calls the
// registered MZ_ARCHIVERPROC instead).
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "mizuru/arcapi.h"
#include "plugins/common/MemberRecord.h"

namespace mizuru::plugin {

// The owner a library recorded with SetOwnerWindowEx. One per library.
class OwnerWindows {
public:
    struct Owner {
        MZ_HWND window = 0;
        MZ_ARCHIVERPROC callback = nullptr;
    };

    // SetOwnerWindowEx: records the window (and callback, may be null). Returns false for
    // window 0.
    bool set(MZ_HWND window, void *callback);
    // KillOwnerWindowEx: forgets the window; false when it was not the one recorded.
    bool kill(MZ_HWND window);

    // The owner a command reports to: the window it was given, else the recorded one. The
    // callback is used only when the chosen window is the recorded one.
    Owner resolve(MZ_HWND passed) const;

private:
    mutable std::mutex mutex_;
    Owner owner_;
};

// Where an engine's long operation is. An engine reports these stages; its library sends each
// as the MZ_ARCEXTRACT_* state of the same name.
enum class ProgressStage {
    Open,       // the archive is opened
    Begin,      // work on one member or file begins
    InProcess,  // part of it is done
    Copy,       // a member of the old archive is carried over unchanged
    End,        // the whole operation is done
};

// The MZ_ARCEXTRACT_* state of a stage: of ProgressStage, or of an engine's own enumeration
// with the same five names.
template <class Stage>
constexpr uint32_t arcExtractState(Stage stage) noexcept {
    switch (stage) {
        case Stage::Open: return MZ_ARCEXTRACT_OPEN;
        case Stage::Begin: return MZ_ARCEXTRACT_BEGIN;
        case Stage::InProcess: return MZ_ARCEXTRACT_INPROCESS;
        case Stage::Copy: return MZ_ARCEXTRACT_COPY;
        case Stage::End: return MZ_ARCEXTRACT_END;
    }
    return MZ_ARCEXTRACT_INPROCESS;
}

// The id of the "wm_arcextract" message, registered with the platform once per process.
uint32_t arcExtractMessage();

// Sends one command's progress. Cheap to create; does nothing without an owner.
class ProgressSender {
public:
    ProgressSender(const OwnerWindows &owners, MZ_HWND window) : owner_(owners.resolve(window)) {}
    explicit ProgressSender(OwnerWindows::Owner owner) : owner_(owner) {}

    bool hasOwner() const noexcept { return owner_.window != 0 || owner_.callback != nullptr; }

    // Sends `state` with `record`; returns true when the owner asked to stop (a non-zero
    // answer). The caller then cleans up and returns MZ_ERROR_USER_CANCEL.
    bool send(uint32_t state, MZ_EXTRACTINGINFOEX &record) const;

    // Fills a record (zeroed first; names cut at a UTF-8 boundary; sizes cut to 32 bits;
    // the member's details when `member` is not null) and sends it.
    bool report(uint32_t state, std::string_view source, std::string_view destination, uint64_t fileSize,
                uint64_t writtenSize, const MemberInfo *member = nullptr) const;

    // As report(); when the owner asks to stop, throws ArchiverError(MZ_ERROR_USER_CANCEL).
    void reportOrStop(uint32_t state, std::string_view source, std::string_view destination, uint64_t fileSize,
                      uint64_t writtenSize, const MemberInfo *member = nullptr) const;

private:
    OwnerWindows::Owner owner_;
};

// Fills `record` as ProgressSender::report does.
void fillProgressRecord(MZ_EXTRACTINGINFOEX &record, std::string_view source, std::string_view destination,
                        uint64_t fileSize, uint64_t writtenSize, const MemberInfo *member) noexcept;

}  // namespace mizuru::plugin
