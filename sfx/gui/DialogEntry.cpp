// The entry of the dialog piece (libmizuru-sfx-dialog.so), which the windowed program loads
// from its own bytes when it shows its window.
#include <QApplication>

#include "sfx/gui/DialogInterface.h"
#include "sfx/gui/UnpackDialog.h"

extern "C" __attribute__((visibility("default"))) int mizuruSfxRunDialog(const MzSfxHost *host, int argc, char **argv) {
    if (!host || host->version != MZ_SFX_DIALOG_VERSION || argc < 1) return 1;
    // Only the program's name: its own options are not Qt's.
    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    if (host->started) host->started(host->context);
    mizuru::sfx::UnpackDialog dialog(*host);
    dialog.exec();
    return dialog.exitStatus();
}
