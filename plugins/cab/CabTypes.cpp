/*
 * Turns a compression method into the fixed word shown for it; a value outside the enumerators
 * also yields "unknown".
 */
#include "plugins/cab/CabTypes.h"

namespace mizuru::cab {

const char *methodName(Method method) noexcept {
    switch (method) {
        case Method::Stored: return "stored";
        case Method::MsZip: return "mszip";
        case Method::Quantum: return "quantum";
        case Method::Lzx: return "lzx";
        case Method::Unknown: break;
    }
    return "unknown";
}

}  // namespace mizuru::cab
