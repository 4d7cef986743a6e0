// The one exception type of the archiver libraries' shared code, and the guards that turn any
// exception into a result code at the C boundary (no C++ exception may cross an entry point).
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "mizuru/arcapi.h"
#include "plugins/common/OutputBuffer.h"

namespace mizuru::plugin {

// Whether an errno value says that the storage is full: no space left on the device (ENOSPC),
// the user's quota used up (EDQUOT), or the process's file size limit reached (EFBIG).
bool isStorageFull(int error) noexcept;

// A failure with the MZ_* result code the entry point should return and a message for the
// output buffer; `systemError` is the errno value behind it, 0 when there is none.
class ArchiverError : public std::runtime_error {
public:
    ArchiverError(int32_t code, const std::string &message, int systemError = 0)
        : std::runtime_error(message), code_(code), systemError_(systemError) {}
    int32_t code() const noexcept { return code_; }
    int systemError() const noexcept { return systemError_; }
    // The storage is full: every later write fails too, so work that goes on member by member
    // stops rather than trying the next one.
    bool storageFull() const noexcept { return isStorageFull(systemError_); }

private:
    int32_t code_;
    int systemError_;
};

// Runs the body of a command entry (Unlha, Cab, Zip, ...). `body(OutputBuffer&)` returns the
// result code. Whatever happens, the collected messages are written into `output` (cut to
// `size`, nothing for a null buffer) and an exception becomes its code:
// ArchiverError -> its code, std::bad_alloc -> MZ_ERROR_ENOUGH_MEMORY, anything else ->
// MZ_ERROR_UNEXPECTED; the exception's message is added to the output.
template <class Body>
int32_t guardCommand(char *output, uint32_t size, Body &&body) noexcept {
    OutputBuffer messages;
    int32_t result = MZ_ERROR_UNEXPECTED;
    try {
        try {
            result = body(messages);
        } catch (const ArchiverError &error) {
            messages.add(error.what());
            result = error.code();
        } catch (const std::bad_alloc &) {
            messages.clear();  // memory is short: keep the message tiny
            messages.add("out of memory");
            result = MZ_ERROR_ENOUGH_MEMORY;
        } catch (const std::exception &error) {
            messages.add(std::string("internal error: ") + error.what());
            result = MZ_ERROR_UNEXPECTED;
        } catch (...) {
            messages.add("internal error");
            result = MZ_ERROR_UNEXPECTED;
        }
    } catch (...) {
        // Adding a message itself failed (out of memory); the code is still meaningful.
    }
    messages.writeTo(output, size);
    return result;
}

// What a non-command entry returns when its body fails.
enum class OnFailure {
    Fallback,    // the entry's fallback value: entries that answer with a handle or a yes/no
                 // (OpenArchive, CheckArchive, SetOwnerWindowEx, ...)
    ResultCode,  // the failure's MZ_* code: entries that answer with a result code
                 // (CloseArchive, FindFirst, FindNext, ExtractMem)
};

// Runs the body of a non-command entry. For any exception it returns `fallback`, or with
// OnFailure::ResultCode the ArchiverError's code (std::bad_alloc: MZ_ERROR_ENOUGH_MEMORY,
// anything else: MZ_ERROR_UNEXPECTED).
template <class Result, class Body>
Result guardEntry(Result fallback, Body &&body, OnFailure onFailure = OnFailure::Fallback) noexcept {
    const bool useCode = onFailure == OnFailure::ResultCode;
    try {
        return body();
    } catch (const ArchiverError &error) {
        return useCode ? static_cast<Result>(error.code()) : fallback;
    } catch (const std::bad_alloc &) {
        return useCode ? static_cast<Result>(MZ_ERROR_ENOUGH_MEMORY) : fallback;
    } catch (...) {
        return useCode ? static_cast<Result>(MZ_ERROR_UNEXPECTED) : fallback;
    }
}

// An errno value as the nearest result code: a full storage (isStorageFull) ->
// MZ_ERROR_CANNOT_WRITE, whatever was being done (one code for one cause), ENOMEM ->
// MZ_ERROR_ENOUGH_MEMORY, ENAMETOOLONG -> MZ_ERROR_LONG_FILE_NAME, otherwise `fallback`.
int32_t codeForErrno(int error, int32_t fallback) noexcept;

// "what: path: strerror(error)", the usual shape of a file error message.
std::string errnoMessage(const std::string &what, const std::string &path, int error);

// The failure of a file operation: codeForErrno(error, fallback), errnoMessage(what, path,
// error), and the errno value kept.
ArchiverError fileError(int32_t fallback, const std::string &what, const std::string &path, int error);

}  // namespace mizuru::plugin
