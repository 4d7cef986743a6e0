// The ARJ engine's errors as the interface's result codes.
#pragma once

#include <cstdint>

#include "plugins/arj/Error.h"
#include "plugins/common/ArchiverError.h"

namespace mizuru::unarj32j {

int32_t resultCodeOf(arj::ErrorKind kind) noexcept;

// Runs `body`, turning an arj::Error into the ArchiverError with its result code.
template <class Body>
auto translatingEngineErrors(Body &&body) -> decltype(body()) {
    try {
        return body();
    } catch (const arj::Error &e) {
        throw plugin::ArchiverError(resultCodeOf(e.kind()), e.what());
    }
}

}  // namespace mizuru::unarj32j
