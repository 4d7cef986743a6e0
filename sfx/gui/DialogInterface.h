/* Between the windowed self-extracting program and its dialog piece. The dialog (Qt) is built
 * as a shared object of its own and carried inside the program, which loads it only when it
 * shows its window: the program starts and unpacks where Qt is missing. Across this boundary
 * pass only C types, so that either side may change its C++ without the other noticing. */
#ifndef MIZURU_SFX_DIALOG_INTERFACE_H
#define MIZURU_SFX_DIALOG_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MZ_SFX_DIALOG_VERSION 1

enum MzSfxItemKind { MZ_SFX_FILE = 0, MZ_SFX_DIRECTORY = 1, MZ_SFX_SYMLINK = 2, MZ_SFX_OTHER = 3 };

typedef struct MzSfxItem {
    const char *name; /* UTF-8 where the archive's name could be read as such */
    uint64_t size;
    int kind;            /* MzSfxItemKind */
    const char *problem; /* NULL, or why the item cannot be unpacked */
} MzSfxItem;

enum MzSfxPhase { MZ_SFX_CHECKING = 0, MZ_SFX_UNPACKING = 1 };

/* Progress of an unpacking, called on the thread that called unpack(). Returns non-zero to go
 * on, 0 to stop. */
typedef int (*MzSfxProgressFn)(void *context, int phase, uint64_t done, uint64_t total, const char *itemName);

enum MzSfxResult { MZ_SFX_DONE = 0, MZ_SFX_FAILED = 1, MZ_SFX_CANCELLED = 2 };

typedef struct MzSfxHost {
    uint32_t version; /* MZ_SFX_DIALOG_VERSION */
    void *context;    /* passed back to the calls below */
    const char *programName;
    const char *format;             /* "ZIP", "LZH", ...; NULL when the archive could not be opened */
    const char *openError;          /* NULL, or why the archive cannot be read (nothing to unpack) */
    const char *defaultDestination; /* the folder suggested */
    int overwrite;                  /* replace existing files unless the user says otherwise */
    int withoutAsking;              /* unpack into defaultDestination at once and close when done */
    size_t itemCount;
    const MzSfxItem *items;
    /* Checks the whole archive, then unpacks it into `destination` (made when missing). Called
     * on a worker thread, one call at a time. `report` receives a text of one or more lines
     * (what was done, or what went wrong), valid until the next call. Returns MzSfxResult. */
    int (*unpack)(void *context, const char *destination, int overwrite, MzSfxProgressFn progress,
                  void *progressContext, const char **report);
    /* Called once the window system is up: from then on the program does not fall back to the
     * terminal. */
    void (*started)(void *context);
} MzSfxHost;

/* The one entry of the dialog piece: shows the dialog and returns the program's exit status
 * (0 when everything was unpacked). */
typedef int (*MzSfxRunDialogFn)(const MzSfxHost *host, int argc, char **argv);
#define MZ_SFX_RUN_DIALOG "mizuruSfxRunDialog"

#ifdef __cplusplus
}
#endif

#endif
