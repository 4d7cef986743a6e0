/*
 * Turns an archive type into its enumerator's name; the array must follow the enum's order, and 12
 * gives "?".
 */
#include "archives/ArchiverTypes.h"

namespace mizuru {

const char* ArchiverTypeName(TArchiverType type) {
    static const char* const names[] = {"atLha", "atZip", "atCab",  "atArj",
                                        "atTar", "atTgz", "atBZ2",  "atRar",
                                        "atBga", "atYz1", "atNone", "atAutoDetect"};
    return type <= atAutoDetect ? names[type] : "?";
}

}  // namespace mizuru
