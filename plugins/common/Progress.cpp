/*
 * Tells the owner window how far a command has come and learns whether to stop. OwnerWindows keeps
 * one recorded owner under a mutex; a ProgressSender takes a copy when built, so a later set or
 * kill does not change a sender already at work. Reports pass from reportOrStop through report,
 * which fills a record, to send, which picks the callback or the window message.
 */
#include "plugins/common/Progress.h"

#include <cstring>

#include "plugins/common/ArchiverError.h"
#include "plugins/common/Utf8.h"

namespace mizuru::plugin {

bool OwnerWindows::set(MZ_HWND window, void *callback) {
    if (window == 0) return false;
    std::lock_guard lock(mutex_);
    owner_.window = window;
    owner_.callback = reinterpret_cast<MZ_ARCHIVERPROC>(callback);
    return true;
}

bool OwnerWindows::kill(MZ_HWND window) {
    std::lock_guard lock(mutex_);
    // Window 0 is refused first, since it would otherwise match the empty owner and report that
    // something was forgotten.
    if (window == 0 || owner_.window != window) return false;
    owner_ = Owner{};
    return true;
}

OwnerWindows::Owner OwnerWindows::resolve(MZ_HWND passed) const {
    std::lock_guard lock(mutex_);
    if (passed == 0 || passed == owner_.window) return owner_;
    // A window other than the recorded one gets no callback, so send uses MzSendMessage for it.
    return Owner{passed, nullptr};
}

uint32_t arcExtractMessage() {
    static const uint32_t id = MzRegisterWindowMessage(MZ_WM_ARCEXTRACT);
    return id;
}

bool ProgressSender::send(uint32_t state, MZ_EXTRACTINGINFOEX &record) const {
    if (owner_.callback != nullptr) return owner_.callback(owner_.window, arcExtractMessage(), state, &record) != 0;
    if (owner_.window == 0) return false;
    return MzSendMessage(owner_.window, arcExtractMessage(), state, reinterpret_cast<intptr_t>(&record)) != 0;
}

bool ProgressSender::report(uint32_t state, std::string_view source, std::string_view destination, uint64_t fileSize,
                            uint64_t writtenSize, const MemberInfo *member) const {
    // Without an owner the record is not even filled, and false means carry on.
    if (!hasOwner()) return false;
    MZ_EXTRACTINGINFOEX record;
    fillProgressRecord(record, source, destination, fileSize, writtenSize, member);
    return send(state, record);
}

void ProgressSender::reportOrStop(uint32_t state, std::string_view source, std::string_view destination,
                                  uint64_t fileSize, uint64_t writtenSize, const MemberInfo *member) const {
    if (report(state, source, destination, fileSize, writtenSize, member))
        throw ArchiverError(MZ_ERROR_USER_CANCEL, "cancelled by the owner window");
}

void fillProgressRecord(MZ_EXTRACTINGINFOEX &record, std::string_view source, std::string_view destination,
                        uint64_t fileSize, uint64_t writtenSize, const MemberInfo *member) noexcept {
    std::memset(&record, 0, sizeof record);
    // The cast keeps the low 32 bits: a 5 GiB file, 5368709120 bytes, is shown as 1073741824.
    record.exinfo.dwFileSize = static_cast<uint32_t>(fileSize);
    record.exinfo.dwWriteSize = static_cast<uint32_t>(writtenSize);
    copyUtf8(record.exinfo.szSourceFileName, sizeof record.exinfo.szSourceFileName, source);
    copyUtf8(record.exinfo.szDestFileName, sizeof record.exinfo.szDestFileName, destination);
    if (member == nullptr) return;
    MZ_INDIVIDUALINFO info;
    fillIndividualInfo(*member, info);
    record.dwCompressedSize = info.dwCompressedSize;
    record.dwCRC = info.dwCRC;
    record.uOSType = info.uOSType;
    record.wRatio = info.wRatio;
    record.wDate = info.wDate;
    record.wTime = info.wTime;
    // The lengths come from the record, so the arrays of MZ_INDIVIDUALINFO must be at least as
    // long.
    std::memcpy(record.szAttribute, info.szAttribute, sizeof record.szAttribute);
    std::memcpy(record.szMode, info.szMode, sizeof record.szMode);
}

}  // namespace mizuru::plugin
