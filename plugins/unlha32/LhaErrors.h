// The engine's errors as the interface's result codes.
#pragma once

#include <cstdint>

#include "plugins/common/ArchiverError.h"
#include "plugins/lzh/Error.h"

namespace mizuru::unlha32 {

int32_t resultCodeOf(lzh::ErrorKind kind) noexcept;

// Whether the error spoils one member only (its data is damaged or in a method we cannot
// decode), so that the others are still read; a failing read or write, or a cancel, ends the
// command.
bool spoilsOneMember(lzh::ErrorKind kind) noexcept;

// Runs `body`, turning an lzh::Error into the ArchiverError with its result code.
template <class Body>
auto translatingEngineErrors(Body &&body) -> decltype(body()) {
    try {
        return body();
    } catch (const lzh::Error &e) {
        throw plugin::ArchiverError(resultCodeOf(e.kind()), e.what());
    }
}

}  // namespace mizuru::unlha32
