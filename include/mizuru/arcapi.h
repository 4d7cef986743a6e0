/*
 * Mizuru archiver library interface.
 *
 * An archiver library is a shared object that the Mizuru archive component loads at run time
 * by name and drives through a handful of C entry points. This header is all a third party
 * needs to write one.
 *
 * Naming. A library is asked for by a Windows-style name such as "UNLHA32.DLL"; on Linux the
 * file is "lib" + the lower-case name without ".dll" + ".so" (UNLHA32.DLL -> libunlha32.so,
 * ZIP32J.DLL -> libzip32j.so, tar32.dll -> libtar32.so). It is searched in LD_LIBRARY_PATH,
 * then in the program's private library directory (<prefix>/lib/mizuru), then in the system's
 * directories.
 *
 * Entry points. Every family has a prefix (Unlha, UnZip, Zip, Cab, Unarj, Tar, Unrar, Bga; the
 * LMZIP32 library spells the extracting ones "Unzip"). The entry names are the prefix followed
 * by the operation; the command entry is the bare prefix. Export them with C linkage and
 * default visibility; export nothing else. The shapes, shown for the prefix "Unlha", are the
 * MZ_DECLARE_ARCHIVER_ENTRIES macro below. A library exports the entries of its family that it
 * supports; the component raises a clear error for an entry it needs and does not find. The
 * optional entries (MZ_DECLARE_OPTIONAL_ENTRIES) add to them; the component uses each one
 * where the library has it and does without it elsewhere.
 *
 * Threads. The component calls a library from one thread at a time. Progress messages are sent
 * synchronously on the calling thread, while the call runs.
 */
#ifndef MIZURU_ARCAPI_H
#define MIZURU_ARCAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ----------------------------------------------------------------------------------------
 * Handles
 *
 * Window handles, module handles and archive handles are 32-bit values; 0 means none.
 * A window handle names a window of the Mizuru platform layer (see the window-message calls
 * at the end of this header), not an X11 window.
 * -------------------------------------------------------------------------------------- */
typedef uint32_t MZ_HWND;
typedef uint32_t MZ_HARC;

/* Longest member or file name, in bytes, that the fixed records below carry (plus a NUL). */
#define MZ_FNAME_MAX32 512

/* The records below are byte-packed: their layout is part of the interface. */
#pragma pack(push, 1)

/* ----------------------------------------------------------------------------------------
 * Member information record, filled by <prefix>FindFirst and <prefix>FindNext.
 *
 * The caller owns the record; the library fills every field for the member found.
 * -------------------------------------------------------------------------------------- */
typedef struct MZ_INDIVIDUALINFO {
    uint32_t dwOriginalSize;   /* size of the member's data, in bytes (low 32 bits when larger) */
    uint32_t dwCompressedSize; /* size of its stored data, in bytes (low 32 bits when larger) */
    uint32_t dwCRC;   /* the checksum the format keeps for it (CRC-16 or CRC-32), 0 if none */
    uint32_t uFlag;   /* 0, or the result code of a problem found with this member */
    uint32_t uOSType; /* MZ_OSTYPE_* of the system that wrote the member */
    uint16_t wRatio;  /* compressed size per mille of the original size (0 for empty) */
    uint16_t wDate;   /* last-write date, MS-DOS format, local time */
    uint16_t wTime;   /* last-write time, MS-DOS format, local time (2 s steps) */
    char szFileName[MZ_FNAME_MAX32 + 1]; /* member name, UTF-8, '/' between components,
                                            directories end with '/'; NUL-terminated */
    char dummy1[3];
    char szAttribute[8]; /* attributes as text: five characters "ashrw" style, a letter
                            for each set MS-DOS attribute, '-' otherwise; "d" first for
                            directories is not used: see szMode */
    char szMode[8];      /* the method, e.g. "-lh5-", "deflate", "mszip", "stored";
                            NUL-terminated, at most 7 characters */
} MZ_INDIVIDUALINFO;

/* Operating-system ids of MZ_INDIVIDUALINFO.uOSType. */
enum {
    MZ_OSTYPE_MSDOS = 0,
    MZ_OSTYPE_PRIMOS = 1,
    MZ_OSTYPE_UNIX = 2,
    MZ_OSTYPE_AMIGA = 3,
    MZ_OSTYPE_MACOS = 4,
    MZ_OSTYPE_OS2 = 5,
    MZ_OSTYPE_APPLE_GS = 6,
    MZ_OSTYPE_ATARI = 7,
    MZ_OSTYPE_NEXT = 8,
    MZ_OSTYPE_VAX = 9,
    MZ_OSTYPE_OTHER = 10,
    MZ_OSTYPE_WINDOWS = 11,
    MZ_OSTYPE_UNKNOWN = -1
};

/* ----------------------------------------------------------------------------------------
 * Progress record, passed (by address, in lParam) with every progress message.
 *
 * 1074 bytes. The component reads the source file name at byte offset 8.
 * -------------------------------------------------------------------------------------- */
typedef struct MZ_EXTRACTINGINFO {
    uint32_t dwFileSize;                       /* offset 0: size of the member or file */
    uint32_t dwWriteSize;                      /* offset 4: bytes processed of it so far */
    char szSourceFileName[MZ_FNAME_MAX32 + 1]; /* offset 8: the file being read (packing:
                                                 the file on disk; extracting: the member) */
    char dummy1[3];
    char szDestFileName[MZ_FNAME_MAX32 + 1]; /* offset 524: the file being written */
    char dummy[3];
} MZ_EXTRACTINGINFO;

typedef struct MZ_EXTRACTINGINFOEX {
    MZ_EXTRACTINGINFO exinfo;  /* offset 0 */
    uint32_t dwCompressedSize; /* offset 1040 */
    uint32_t dwCRC;            /* offset 1044 */
    uint32_t uOSType;          /* offset 1048 */
    uint16_t wRatio;           /* offset 1052 */
    uint16_t wDate;            /* offset 1054 */
    uint16_t wTime;            /* offset 1056 */
    char szAttribute[8];       /* offset 1058 */
    char szMode[8];            /* offset 1066 */
} MZ_EXTRACTINGINFOEX;

/* ----------------------------------------------------------------------------------------
 * Whole member record, filled by the optional entry <prefix>GetMemberInfo64 for the member
 * that the last <prefix>FindFirst or <prefix>FindNext on a handle found.
 *
 * What MZ_INDIVIDUALINFO cannot carry: sizes past 4 GiB, the time to the second in UTC, what
 * kind of member it is and where a link points. 544 bytes.
 * -------------------------------------------------------------------------------------- */
typedef struct MZ_MEMBERINFO64 {
    uint64_t qwOriginalSize;   /* offset 0: size of the member's data, in bytes, whole */
    uint64_t qwCompressedSize; /* offset 8: size of its stored data, in bytes, whole */
    int64_t llLastWriteTime;   /* offset 16: last-write time, seconds since 1970-01-01 00:00:00
                                  UTC (negative before it) */
    uint32_t uKind;            /* offset 24: MZ_MEMBERKIND_* */
    char szLinkTarget[MZ_FNAME_MAX32 + 1]; /* offset 28: what a link member points to, as
                                              stored (UTF-8 where the format says so, else
                                              the bytes); "" for every other kind, and
                                              where listing does not read it (a ZIP
                                              link's target is its data) */
    char dummy[3];
} MZ_MEMBERINFO64;

#pragma pack(pop)

#define MZ_EXTRACTINGINFOEX_SIZE 1074
#define MZ_EXTRACTINGINFOEX_SOURCE_OFFSET 8
#define MZ_INDIVIDUALINFO_SIZE 558
#define MZ_MEMBERINFO64_SIZE 544

/* Kinds of MZ_MEMBERINFO64.uKind. */
enum {
    MZ_MEMBERKIND_FILE = 0,      /* a file with data (also what a library that cannot tell says) */
    MZ_MEMBERKIND_DIRECTORY = 1, /* a directory; its name ends with '/' */
    MZ_MEMBERKIND_SYMLINK = 2,   /* a symbolic link to szLinkTarget */
    MZ_MEMBERKIND_HARDLINK = 3,  /* another name of the member szLinkTarget names */
    MZ_MEMBERKIND_OTHER = 4      /* a device, FIFO or socket */
};

#ifdef __cplusplus
static_assert(sizeof(MZ_EXTRACTINGINFOEX) == MZ_EXTRACTINGINFOEX_SIZE, "progress record layout");
static_assert(offsetof(MZ_EXTRACTINGINFO, szSourceFileName) == MZ_EXTRACTINGINFOEX_SOURCE_OFFSET,
              "progress record layout");
static_assert(sizeof(MZ_INDIVIDUALINFO) == MZ_INDIVIDUALINFO_SIZE, "member record layout");
static_assert(sizeof(MZ_MEMBERINFO64) == MZ_MEMBERINFO64_SIZE, "whole member record layout");
#else
_Static_assert(sizeof(MZ_EXTRACTINGINFOEX) == MZ_EXTRACTINGINFOEX_SIZE, "progress record layout");
_Static_assert(offsetof(MZ_EXTRACTINGINFO, szSourceFileName) == MZ_EXTRACTINGINFOEX_SOURCE_OFFSET,
               "progress record layout");
_Static_assert(sizeof(MZ_INDIVIDUALINFO) == MZ_INDIVIDUALINFO_SIZE, "member record layout");
_Static_assert(sizeof(MZ_MEMBERINFO64) == MZ_MEMBERINFO64_SIZE, "whole member record layout");
#endif

/* Progress states, sent in wParam of the progress message. */
enum {
    MZ_ARCEXTRACT_BEGIN = 0,     /* work on one member or file begins */
    MZ_ARCEXTRACT_INPROCESS = 1, /* part of it is done: dwWriteSize says how much */
    MZ_ARCEXTRACT_END = 2,       /* the whole command is done */
    MZ_ARCEXTRACT_OPEN = 3,      /* the archive is opened */
    MZ_ARCEXTRACT_COPY = 4,      /* an existing member is copied unchanged into the new archive */
    MZ_ARCEXTRACT_LISTING = 2053 /* used by the component's own file listing (0x805): a file was
                                    added to the list; never sent by a library */
};

/* The name under which the progress message is registered (see MzRegisterWindowMessage). */
#define MZ_WM_ARCEXTRACT "wm_arcextract"

/*
 * Optional callback of <prefix>SetOwnerWindowEx. When a library has one for the window, it
 * calls it instead of sending the progress message; a non-zero result stops the command
 * exactly as a non-zero answer to the message does.
 */
typedef int32_t (*MZ_ARCHIVERPROC)(MZ_HWND window, uint32_t message, uint32_t state,
                                   MZ_EXTRACTINGINFOEX *info);

/* ----------------------------------------------------------------------------------------
 * Result codes of the command entries (and of ExtractMem).
 *
 * 0 is success. Warnings are below 0x8000; errors are 0x8000 and above. A library also writes
 * a message saying what went wrong into the output buffer.
 * -------------------------------------------------------------------------------------- */
enum {
    MZ_OK = 0,
    MZ_WARNING_NAME_CONVERSION = 0x0001, /* a member name could not be converted; kept as bytes */
    MZ_WARNING_NOTHING_DONE = 0x0002,  /* no file matched: nothing was added, extracted, deleted */
    MZ_WARNING_NO_END_MARKER = 0x0003, /* the archive ends after a member without its end
                                          marker: it may have been cut short there */

    MZ_ERROR_DISK_SPACE = 0x8005,     /* no space left on the device; Mizuru's own libraries
                                         report a full storage as MZ_ERROR_CANNOT_WRITE */
    MZ_ERROR_READ_ONLY = 0x8006,      /* a file to replace is read-only */
    MZ_ERROR_USER_SKIP = 0x8007,      /* a member was skipped */
    MZ_ERROR_UNKNOWN_TYPE = 0x8008,   /* the archive's type is not this library's */
    MZ_ERROR_METHOD = 0x8009,         /* a compression method this library cannot handle */
    MZ_ERROR_PASSWORD_FILE = 0x800A,  /* an encrypted member */
    MZ_ERROR_VERSION = 0x800B,        /* a format version this library cannot handle */
    MZ_ERROR_FILE_CRC = 0x800C,       /* a member's data does not match its checksum */
    MZ_ERROR_FILE_OPEN = 0x800D,      /* a file could not be opened */
    MZ_ERROR_MORE_FRESH = 0x800E,     /* a newer file of that name exists; not replaced */
    MZ_ERROR_NOT_EXIST = 0x800F,      /* a named file does not exist */
    MZ_ERROR_ALREADY_EXIST = 0x8010,  /* the file exists and may not be replaced */
    MZ_ERROR_TOO_MANY_FILES = 0x8011, /* more members than the format allows */
    MZ_ERROR_MAKEDIRECTORY = 0x8012,  /* a directory could not be made */
    MZ_ERROR_CANNOT_WRITE = 0x8013,   /* a write failed; also the one code of a full storage:
                                         no space on the device (ENOSPC), the quota used up
                                         (EDQUOT), the file size limit reached (EFBIG) */
    MZ_ERROR_HUFFMAN_CODE = 0x8014,   /* a bad Huffman table in compressed data */
    MZ_ERROR_HEADER_CRC = 0x8016,     /* a header does not match its checksum */
    MZ_ERROR_HEADER_BROKEN = 0x8017,  /* a header is malformed */
    MZ_ERROR_ARC_FILE_OPEN = 0x8018,  /* the archive could not be opened */
    MZ_ERROR_NOT_ARC_FILE = 0x8019,   /* the file is not an archive of this library's type */
    MZ_ERROR_CANNOT_READ = 0x801A,    /* a read failed */
    MZ_ERROR_FILE_STYLE = 0x801B,     /* the archive's layout is not supported */
    MZ_ERROR_COMMAND_NAME = 0x801C,   /* bad command text: unknown command or switch, no archive */
    MZ_ERROR_MORE_HEAP_MEMORY = 0x801D,  /* the work needs more memory than is allowed */
    MZ_ERROR_ENOUGH_MEMORY = 0x801E,     /* out of memory */
    MZ_ERROR_ALREADY_RUNNING = 0x801F,   /* the library is busy with another call */
    MZ_ERROR_USER_CANCEL = 0x8020,       /* cancelled: the owner window answered non-zero */
    MZ_ERROR_HARC_ISNOT_OPENED = 0x8021, /* an archive handle that is not open */
    MZ_ERROR_NOT_SEARCH_MODE = 0x8022,   /* FindNext before FindFirst */
    MZ_ERROR_NOT_SUPPORT = 0x8023,       /* the command or operation is not supported */
    MZ_ERROR_TMP_OPEN = 0x8025,          /* the temporary file could not be made */
    MZ_ERROR_LONG_FILE_NAME = 0x8026,    /* a name too long for the format or a buffer */
    MZ_ERROR_NOT_FIND_ARC_FILE = 0x8029, /* the archive does not exist */
    MZ_ERROR_RESPONSE_READ = 0x802A,     /* the response file could not be read */
    MZ_ERROR_NOT_FILENAME = 0x802B,      /* a name is missing */
    MZ_ERROR_TMP_COPY = 0x802C,          /* the temporary file could not be renamed into place */
    MZ_ERROR_EOF = 0x802D,               /* the archive ends in the middle of a member */
    MZ_ERROR_ADD_TO_LARGE = 0x802E,      /* the result would exceed a limit of the format */
    MZ_ERROR_NOT_FIND_FILE = 0x8031,     /* no file or member matched the names given */
    MZ_ERROR_SET_TIME = 0x803B,          /* the time of an extracted file could not be set */
    MZ_ERROR_UNSAFE_PATH = 0x8049,       /* a member would be written outside the destination */
    MZ_ERROR_BUFFER_TOO_SMALL = 0x804A,  /* ExtractMem: the member does not fit in the buffer */
    MZ_ERROR_UNEXPECTED = 0x804B,        /* an internal error; the message says what */
    MZ_ERROR_SAME_NAME = 0x804C,         /* two files or members would take one name: packing
                                            writes nothing, extracting skips the later member */
    MZ_ERROR_EXPANSION_LIMIT = 0x804D    /* extraction stopped: the archive would expand beyond
                                            the expansion limit (see "Command texts" below) */
};

/* Mode bits of <prefix>OpenArchive. Libraries may ignore those they have no use for. */
#define MZ_M_INIT_FILE_USE 0x00000001u
#define MZ_M_REGARDLESS_INIT_FILE 0x00000002u
#define MZ_M_CHECK_ALL_PATH 0x00000100u
#define MZ_M_CHECK_FILENAME_ONLY 0x00000200u
#define MZ_M_ERROR_MESSAGE_ON 0x00400000u
#define MZ_M_ERROR_MESSAGE_OFF 0x00800000u
/* The mode with which the component probes whether a file is an archive of a type. */
#define MZ_M_PROBE (MZ_M_ERROR_MESSAGE_OFF | MZ_M_REGARDLESS_INIT_FILE)

/* Modes of <prefix>CheckArchive: the low bits choose how deep, the flags add to it. */
#define MZ_CHECKARCHIVE_RAPID 0   /* the first header is well formed */
#define MZ_CHECKARCHIVE_BASIC 1   /* every header is well formed and the framing adds up */
#define MZ_CHECKARCHIVE_FULLCRC 2 /* BASIC, and every member's data matches its checksum */
#define MZ_CHECKARCHIVE_SFX 8     /* flag: the archive may follow a self-extracting stub */
#define MZ_CHECKARCHIVE_ALL 16    /* flag: look at every header rather than the first */

/* ----------------------------------------------------------------------------------------
 * Entry points.
 *
 * <prefix>(window, command, output, size)
 *     Runs one command. `command` is the command text (rules below). The library writes its
 *     messages, NUL-terminated and cut to `size`, into `output`; `output` is NULL when `size`
 *     is 0. Returns 0 on success, a warning or an MZ_ERROR_* code otherwise. `window` is the
 *     owner window for progress (0 for none); a window registered with SetOwnerWindowEx also
 *     counts.
 * <prefix>OpenArchive(window, archive, mode)
 *     Opens an archive for listing. Returns a handle, 0 on failure (not an archive of this
 *     library's type, cannot be read).
 * <prefix>CloseArchive(handle)
 *     Closes it. Returns 0, or MZ_ERROR_HARC_ISNOT_OPENED.
 * <prefix>FindFirst(handle, wildcard, info)
 *     Finds the first member matching `wildcard` ("*" any run, "?" one character, "*.*" every
 *     name; several patterns separated by blanks; NULL or "" means every member) and fills
 *     `info` (an MZ_INDIVIDUALINFO; NULL is allowed). Returns 0 when found, -1 at the end,
 *     an MZ_ERROR_* code on failure. A damaged archive lists the members that could be read
 *     (a damaged member with its code in uFlag) and, in place of -1 at the end, returns the
 *     code of the damage (MZ_ERROR_HEADER_BROKEN, MZ_ERROR_EOF, ...) or of a warning
 *     (MZ_WARNING_NO_END_MARKER).
 * <prefix>FindNext(handle, info)
 *     The next match, with the same results.
 * <prefix>ExtractMem(window, command, buffer, size, reserved1, reserved2, written)
 *     Extracts the one member the command text names into `buffer`. Stores the number of
 *     bytes written in *written (when `written` is not NULL). A member larger than `size`
 *     gives MZ_ERROR_BUFFER_TOO_SMALL, with the first `size` bytes written. reserved1 and
 *     reserved2 are NULL.
 * <prefix>CheckArchive(archive, mode)
 *     Non-zero when the file is a valid archive of this library's type under MZ_CHECKARCHIVE
 *     `mode`; 0 otherwise.
 * <prefix>SetOwnerWindowEx(window, callback)
 *     Records `window` as the owner that receives progress for the calls that follow; a
 *     non-NULL `callback` (an MZ_ARCHIVERPROC) is called instead of sending the message.
 *     Returns non-zero on success.
 * <prefix>KillOwnerWindowEx(window)
 *     Forgets it. Returns non-zero when it was recorded.
 * TarGetArchiveType(archive)
 *     The tar library's own: the type code of the archive, 0 when it is none of its types.
 *
 * Optional entries (MZ_DECLARE_OPTIONAL_ENTRIES). The component looks each one up and does
 * without it when the library lacks it; a library that has OpenArchive should export them.
 * <prefix>GetMemberInfo64(handle, info)
 *     Fills `info` (an MZ_MEMBERINFO64, all of it) for the member that the last FindFirst or
 *     FindNext on `handle` returned 0 for. Returns 0; MZ_ERROR_HARC_ISNOT_OPENED for a handle
 *     that is not open; MZ_ERROR_NOT_SEARCH_MODE when there is no such member (no FindFirst
 *     yet, or the last call ended the walk); MZ_ERROR_UNEXPECTED for a NULL `info`. The
 *     member's MZ_INDIVIDUALINFO keeps the low 32 bits of its sizes; this record has them
 *     whole. A library whose formats cannot hold sizes past 4 GiB may still export it, for the
 *     time, kind and link target.
 * -------------------------------------------------------------------------------------- */
#define MZ_DECLARE_ARCHIVER_ENTRIES(prefix)                                                      \
    int32_t prefix(MZ_HWND window, const char *command, char *output, uint32_t size);            \
    MZ_HARC prefix##OpenArchive(MZ_HWND window, const char *archive, uint32_t mode);             \
    int32_t prefix##CloseArchive(MZ_HARC archive);                                               \
    int32_t prefix##FindFirst(MZ_HARC archive, const char *wildcard, void *info);                \
    int32_t prefix##FindNext(MZ_HARC archive, void *info);                                       \
    int32_t prefix##ExtractMem(MZ_HWND window, const char *command, void *buffer, uint32_t size, \
                               void *reserved1, void *reserved2, uint32_t *written);             \
    int32_t prefix##CheckArchive(const char *archive, int32_t mode);                             \
    int32_t prefix##SetOwnerWindowEx(MZ_HWND window, void *callback);                            \
    int32_t prefix##KillOwnerWindowEx(MZ_HWND window);

#define MZ_DECLARE_OPTIONAL_ENTRIES(prefix) \
    int32_t prefix##GetMemberInfo64(MZ_HARC archive, MZ_MEMBERINFO64 *info);

/* Function-pointer types of the entries, as the component binds them. */
typedef int32_t (*MZ_COMMAND_PROC)(MZ_HWND, const char *, char *, uint32_t);
typedef MZ_HARC (*MZ_OPENARCHIVE_PROC)(MZ_HWND, const char *, uint32_t);
typedef int32_t (*MZ_CLOSEARCHIVE_PROC)(MZ_HARC);
typedef int32_t (*MZ_FINDFIRST_PROC)(MZ_HARC, const char *, void *);
typedef int32_t (*MZ_FINDNEXT_PROC)(MZ_HARC, void *);
typedef int32_t (*MZ_EXTRACTMEM_PROC)(MZ_HWND, const char *, void *, uint32_t, void *, void *,
                                      uint32_t *);
typedef int32_t (*MZ_CHECKARCHIVE_PROC)(const char *, int32_t);
typedef int32_t (*MZ_SETOWNERWINDOWEX_PROC)(MZ_HWND, void *);
typedef int32_t (*MZ_KILLOWNERWINDOWEX_PROC)(MZ_HWND);
typedef int32_t (*MZ_GETARCHIVETYPE_PROC)(const char *);
typedef int32_t (*MZ_GETMEMBERINFO64_PROC)(MZ_HARC, MZ_MEMBERINFO64 *);

/* ----------------------------------------------------------------------------------------
 * Command texts, as every library reads them.
 *
 * - Tokens are separated by blanks; a double-quoted run is one token, quotes removed, no
 *   escapes ("a b" -> a b; x"y z" -> xy z).
 * - Switches begin with '-' and are recognised only before the archive name. The first token
 *   that is not a switch (after the command letter, for the families that have one) is the
 *   archive name. Every token after it is a name, never a switch: a file called -d is a file.
 * - After the archive, the token that ends with '/' is the base directory (names are relative
 *   to it, extraction writes below it), but only in a command that takes one. A command that
 *   takes none (deleting, and every ExtractMem text; each library's README lists its own) reads
 *   every token as a name, also one that ends with '/'. The component, when it has no base
 *   directory to give a command that takes one and its first name ends with '/', passes "./"
 *   (the current directory, which is what no base directory means) so that the name stays a
 *   name.
 * - A token "@path" reads names from the response file at path: one name a line, in double
 *   quotes or bare, lines ended by CR LF or LF. A name that itself begins with '@' (or '-') is
 *   passed as "./@name"; a leading "./" in a member name or pattern names the same member
 *   ("./@notes.txt" extracts, deletes and updates member @notes.txt).
 * - Every switch a back-end can emit is documented by its library, as meaning something or as
 *   accepted and ignored. An unknown switch, a missing archive name or an unreadable response
 *   file gives MZ_ERROR_COMMAND_NAME or MZ_ERROR_RESPONSE_READ and a message; never a crash.
 * - The library shows no dialog of its own.
 *
 * What every library guarantees:
 * - An archive is written to a temporary file in its directory and renamed over the old one
 *   only when complete; a source file is never changed; packing an archive into itself skips it.
 *   A failure, a cancel or a full storage (MZ_ERROR_CANNOT_WRITE) leaves the old archive whole
 *   and no partial one.
 * - Temporary files (an archive being written, a file being extracted) are hidden and named
 *   ".mizuru-<pid>-<random>.tmp": the id of the process writing it and ten random lower-case
 *   letters and digits. Their writer holds an flock on them. What a killed process leaves is
 *   therefore recognisable: the next run that writes into the same directory removes those
 *   whose process no longer runs and whose lock nobody holds, and packing never takes such a
 *   file as a file to pack.
 * - Extraction onto a full storage stops with MZ_ERROR_CANNOT_WRITE, removes the partial file
 *   and says so in its message; a file it would have replaced stays as it was.
 * - No file is lost without a word: when two files of one command would be stored under one
 *   member name (paths left out: memo.txt and sub/memo.txt), the command writes nothing and
 *   returns MZ_ERROR_SAME_NAME with a message naming them.
 * - Nothing needed to change is a success: a command that packs, updates or freshens and finds
 *   every file it names already in the archive, as new as on disk, leaves the archive as it
 *   was and returns MZ_OK, saying so in its message. MZ_WARNING_NOTHING_DONE means that the
 *   names matched no file or member at all.
 * - Extraction never writes outside the destination directory (no "..", no absolute names, no
 *   writing through a symbolic link; a name or link target holding a NUL byte is refused, as
 *   the system would read it shorter than it was checked) and never trusts sizes in headers
 *   for memory allocation.
 * - Extraction replaces an existing file only when the command's overwrite switch says so (the
 *   LHA library also for a newer member, as LHA archivers do); a file kept is reported
 *   (MZ_ERROR_ALREADY_EXIST, MZ_ERROR_MORE_FRESH) and the other members are still extracted.
 *   Two members that would land on one path (paths left out, or a name stored twice) never
 *   overwrite each other: the later one is skipped with MZ_ERROR_SAME_NAME.
 * - Extraction keeps every member to the size its header declares (data that runs past it is
 *   damaged data: MZ_ERROR_FILE_CRC, or the format's own code) and refuses an archive whose
 *   members share their data (ZIP members whose byte ranges overlap: MZ_ERROR_HEADER_BROKEN).
 * - The expansion limit: one command (extraction, or ExtractMem) writes at most the larger of
 *   1 GiB and 10,000 times the archive's size on disk (all volumes). A member that would pass
 *   it, by its declared size or by what it decodes to, stops the command with
 *   MZ_ERROR_EXPANSION_LIMIT and a message naming it; its partial file is removed, members
 *   written before it stay. Honest archives stay far below (deflate gains at most about
 *   1,032:1, even on zeros); archives made to fill a disk do not. The switch
 *   "--no-expansion-limit", accepted before the archive name by every library that extracts,
 *   lifts the limit.
 * - Corrupt or hostile archives give an error code, never a crash or a hang.
 * - Names are written as UTF-8 and marked so wherever the format can mark it; names of
 *   archives made on Japanese Windows (Shift_JIS) are read as the right characters.
 * -------------------------------------------------------------------------------------- */

/* ----------------------------------------------------------------------------------------
 * Window messages (provided by the Mizuru platform library, libmizuru-platform.so, which the
 * host program has loaded; link with -lmizuru-platform).
 *
 * While a command runs with an owner window, a library sends that window the message whose id
 * MzRegisterWindowMessage(MZ_WM_ARCEXTRACT) returns, with a progress state (MZ_ARCEXTRACT_*)
 * in wParam and the address of an MZ_EXTRACTINGINFOEX in lParam. A non-zero answer asks the
 * library to stop: it cleans up (the old archive stays whole) and returns MZ_ERROR_USER_CANCEL.
 * -------------------------------------------------------------------------------------- */

/* The id of the message registered under `name` (the same id for the same name within a
 * process; ids start at 0xC000). 0 when name is NULL or empty. */
uint32_t MzRegisterWindowMessage(const char *name);

/* Calls the procedure of `window` synchronously with the message and returns its answer;
 * 0 when the window does not exist. */
intptr_t MzSendMessage(MZ_HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam);

#ifdef __cplusplus
}
#endif

#endif /* MIZURU_ARCAPI_H */
