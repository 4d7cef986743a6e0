// The dialog piece the windowed program carries in its own bytes, loaded only when it shows its
// window (so that the program runs where Qt is missing).
#pragma once

#include <string>

#include "sfx/gui/DialogInterface.h"

namespace mizuru::sfx {

// Loads the piece (from an anonymous memory file, or a temporary file where the system has
// none) and returns its entry; nullptr with `error` set when it cannot be loaded, for example
// because Qt is not installed.
MzSfxRunDialogFn loadDialogPiece(std::string &error);

}  // namespace mizuru::sfx
