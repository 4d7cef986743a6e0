/*
 * Builds the message texts of the platform errors. A file error reads as message, quoted path and
 * errno text, for example: Cannot open file "a.txt": No such file or directory. The path and code
 * are also kept for the catcher to query.
 */
#include "platform/Errors.h"

#include <cstring>

namespace mizuru::platform {

std::string ErrorText(int errorCode) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in the buffer.
    const char* text = strerror_r(errorCode, buffer, sizeof buffer);
    // The text may lie in the local buffer, so it is copied into the returned string before that
    // buffer goes.
    return text ? text : "unknown error";
}

EInOutError::EInOutError(const std::string& message, const std::string& path, int errorCode)
    : EPlatformError(message + " \"" + path + "\": " + ErrorText(errorCode)),
      path_(path),
      errorCode_(errorCode) {}

EAssignError::EAssignError(const std::string& sourceClass, const std::string& targetClass)
    : EPlatformError("Cannot assign a " + sourceClass + " to a " + targetClass) {}

EFileStreamError::EFileStreamError(const std::string& message, const std::string& path,
                                   int errorCode)
    : EPlatformError(message + " \"" + path + "\": " + ErrorText(errorCode)),
      path_(path),
      errorCode_(errorCode) {}

// This class and the three after it only supply the opening phrase; the base formats the message
// and stores path and code.
EFCreateError::EFCreateError(const std::string& path, int errorCode)
    : EFileStreamError("Cannot create file", path, errorCode) {}
EFOpenError::EFOpenError(const std::string& path, int errorCode)
    : EFileStreamError("Cannot open file", path, errorCode) {}
EWriteError::EWriteError(const std::string& path, int errorCode)
    : EFileStreamError("Cannot write to file", path, errorCode) {}
EReadError::EReadError(const std::string& path, int errorCode)
    : EFileStreamError("Cannot read from file", path, errorCode) {}

}  // namespace mizuru::platform
