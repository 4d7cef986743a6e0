// The ARJ engine's errors as the interface's result codes, and which of them concern one member
// only (extraction reports those and goes on with the others).
#pragma once

#include <cstdint>

#include "plugins/arj/Error.h"
#include "plugins/common/ArchiverError.h"

namespace mizuru::unarj32j {

int32_t resultCodeOf(arj::ErrorKind kind) noexcept;

// True for a failure of one member's data or kind (encrypted, unsupported, undecodable, ending
// early, wrong CRC, in a missing volume); false for failures of the archive file or the caller (reading,
// writing, cancelling).
bool concernsOneMember(arj::ErrorKind kind) noexcept;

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
