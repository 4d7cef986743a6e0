// Errors raised by the platform layer. Each names the path or value it is about.
#pragma once

#include <stdexcept>
#include <string>

namespace mizuru::platform {

// Base of every platform error, so callers can catch them together.
class EPlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file-system operation on a directory or file failed (changing directory and the like).
class EInOutError : public EPlatformError {
public:
    EInOutError(const std::string& message, const std::string& path, int errorCode);
    const std::string& Path() const { return path_; }
    int ErrorCode() const { return errorCode_; }

private:
    std::string path_;
    int errorCode_;
};

// A text could not be converted to a value (a malformed date, a number out of range).
class EConvertError : public EPlatformError {
public:
    using EPlatformError::EPlatformError;
};

// An object was assigned from one of a class it cannot take values from.
class EAssignError : public EPlatformError {
public:
    EAssignError(const std::string& sourceClass, const std::string& targetClass);
};

// File streams: the file could not be created, opened, read or written.
class EFileStreamError : public EPlatformError {
public:
    EFileStreamError(const std::string& message, const std::string& path, int errorCode);
    const std::string& Path() const { return path_; }
    int ErrorCode() const { return errorCode_; }

private:
    std::string path_;
    int errorCode_;
};
class EFCreateError : public EFileStreamError {
public:
    EFCreateError(const std::string& path, int errorCode);
};
class EFOpenError : public EFileStreamError {
public:
    EFOpenError(const std::string& path, int errorCode);
};
class EWriteError : public EFileStreamError {
public:
    EWriteError(const std::string& path, int errorCode);
};
class EReadError : public EFileStreamError {
public:
    EReadError(const std::string& path, int errorCode);
};

// The text of an errno value, for messages.
std::string ErrorText(int errorCode);

}  // namespace mizuru::platform
