// The switches of the LHA-style command texts that the component's LHA builder writes (its
// option set, one switch per property), read by every library that receives such a text: the
// LHA library, and the ARJ library, to which the ARJ back-end sends the same builder's texts.
#pragma once

#include "plugins/common/CommandText.h"

namespace mizuru::plugin {

// Adds "-+", the number switches (-a ... -gw) and the text switches (-w, -jo, -job, -jx, -jz,
// -gr) to `syntax`.
void addLhaSwitches(CommandSyntax &syntax);

}  // namespace mizuru::plugin
