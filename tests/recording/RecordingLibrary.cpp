// A test stand-in for an archiver library: it records every call in the file named by
// MIZURU_RECORDING_LOG and answers what the file named by MIZURU_RECORDING_SCRIPT says.
// Built once per library name; compile definitions choose the entries it exports:
//   RECORDING_LIBRARY_NAME     "libunlha32" ... (written into every log line)
//   RECORDING_FULL_PREFIX      a prefix whose nine entries are exported (Unlha, UnZip, Unzip...)
//   RECORDING_COMMAND_PREFIX   a prefix of which only the command entry is exported (Zip)
//   RECORDING_NO_EXTRACTMEM    leave out <prefix>ExtractMem
//   RECORDING_NO_FINDNEXT      leave out <prefix>FindNext (the missing-entry variant)
//   RECORDING_TAR_TYPE         also export TarGetArchiveType
// Script keys (an optional "libname:" in front limits a line to one library and wins):
//   <Entry>=<number>   the result of that entry, e.g. Unlha=32800, UnlhaOpenArchive=7
//   output=<text>      written (cut, NUL-terminated) into a command entry's output buffer
//   extract=<text>     the member data ExtractMem writes into its buffer
//   member=<name>[\t<size>[\t<compressed size>[\t<method>]]]
//                      a member FindFirst/FindNext report (in order), unless programmed
//   send_progress=<state>  the command entry (and ExtractMem) sends one progress message
//                      per such line to its owner window; the answers are logged
//   progress_name=<text>   the source name in the progress record (default "recorded.txt")
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "RecordingFormat.h"
#include "mizuru/arcapi.h"

#ifndef RECORDING_LIBRARY_NAME
#error "RECORDING_LIBRARY_NAME must name the library"
#endif

// C linkage keeps the entry's name unmangled for lookup by name, and default visibility exports it
// even when the build hides symbols.
#define RECORDING_EXPORT extern "C" __attribute__((visibility("default")))

// Each build exports only some entries, so some of the helpers below go unused.
#pragma GCC diagnostic ignored "-Wunused-function"

namespace {

using mizuru::recording::escapeValue;
using mizuru::recording::unescapeValue;

// Guards the three variables below. Each entry holds it for the whole call, progress messages
// included, and it is not recursive: code answering a message must not call an entry of the same
// library on that thread.
std::mutex mutex;
// Set by setOwner and cleared by killOwner; 0 stands for no owner. Progress goes here when a call
// passes no window of its own.
MZ_HWND ownerWindow = 0;
void *ownerCallback = nullptr;
// An index into the script's member lines, shared by all handles: a FindFirst on one archive
// restarts the listing for the others too.
std::size_t nextMember = 0;  // FindFirst/FindNext position

// The parsed script. Keys are held as written, with a library prefix where the line has one, and
// the lookups compare against both forms.
struct Script {
    std::vector<std::pair<std::string, std::string>> lines;  // in order, library prefix removed

    // The value of `key`: a line for this library wins over a general one; the last wins.
    const std::string *find(const std::string &key) const {
        // Both point into lines, so the result is valid no longer than the Script. With "Unlha=1",
        // "libunlha32:Unlha=2" and "Unlha=3" in that order, libunlha32 gets 2 and another library
        // gets 3.
        const std::string *general = nullptr, *own = nullptr;
        for (const auto &[k, v] : lines) {
            if (k == key) general = &v;
            if (k == std::string(RECORDING_LIBRARY_NAME) + ":" + key) own = &v;
        }
        return own != nullptr ? own : general;
    }
    // Collects the values of a repeatable key in script order. Lines for this library replace the
    // general ones rather than adding to them.
    std::vector<std::string> all(const std::string &key) const {
        std::vector<std::string> own, general;
        for (const auto &[k, v] : lines) {
            if (k == key) general.push_back(v);
            if (k == std::string(RECORDING_LIBRARY_NAME) + ":" + key) own.push_back(v);
        }
        return own.empty() ? general : own;
    }
    // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "010" is 8. The fallback
    // applies when the key is absent; a value that is no number gives 0.
    long number(const std::string &key, long fallback) const {
        const std::string *value = find(key);
        return value != nullptr ? std::strtol(value->c_str(), nullptr, 0) : fallback;
    }
};

// Runs anew in each entry call, so a test can rewrite the script between calls without reloading
// the library. With no variable set or no readable file the script is empty and the entries give
// their default results.
Script readScript() {
    Script script;
    const char *path = std::getenv("MIZURU_RECORDING_SCRIPT");
    if (path == nullptr) return script;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // The first '=' splits the line, so a value may contain more of them.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        // A value of "\N" means null in the log but has no counterpart here and becomes an empty
        // string.
        script.lines.emplace_back(line.substr(0, equals), unescapeValue(line.substr(equals + 1)).value_or(""));
    }
    return script;
}

// One log line under construction.
class Record {
public:
    explicit Record(const char *entry) {
        line_ = std::string("library=") + RECORDING_LIBRARY_NAME + "\tentry=" + entry;
    }
    // Escaping turns tabs and line breaks inside the value into backslash sequences, so they
    // cannot be taken for field or line ends. A null value is logged as "\N", distinct from an
    // empty string.
    Record &text(const char *key, const char *value) {
        line_ += std::string("\t") + key + "=" + escapeValue(value);
        return *this;
    }
    Record &number(const char *key, long long value) {
        line_ += std::string("\t") + key + "=" + std::to_string(value);
        return *this;
    }
    // Addresses differ from run to run, so the log tells just whether one was passed.
    Record &pointer(const char *key, const void *value) {
        line_ += std::string("\t") + key + "=" + (value == nullptr ? "null" : "set");
        return *this;
    }
    // Call once, as the last step, since it ends the line held in the record. Failure to open or
    // write the log is ignored, so it does not alter the result the caller sees.
    void write() {
        const char *path = std::getenv("MIZURU_RECORDING_LOG");
        if (path == nullptr) return;
        line_ += '\n';
        // O_APPEND moves each write to the current end of the file, whichever process wrote last.
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return;
        // One write per line, so calls from several libraries or processes do not mix.
        const ssize_t ignored = ::write(fd, line_.data(), line_.size());
        (void)ignored;
        ::close(fd);
    }

private:
    std::string line_;
};

// The size counts the terminating NUL: "hello" into 4 bytes gives "hel". The cut is by bytes and
// may split a multibyte character. A null or zero-sized buffer is left untouched.
void copyCut(char *dest, uint32_t size, const std::string &text) {
    if (dest == nullptr || size == 0) return;
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

// Sends the programmed progress messages; logs the answers. Returns true when one asked to stop.
bool sendProgress(const Script &script, MZ_HWND window, Record &record) {
    const std::vector<std::string> states = script.all("send_progress");
    // Without programmed messages the progress fields do not appear in the log line at all.
    if (states.empty()) return false;
    MZ_HWND target = window != 0 ? window : ownerWindow;
    // The registered callback is used just when the target is the registered owner; a call that
    // names a different window gets its messages through MzSendMessage instead.
    const auto callback = (target == ownerWindow && ownerCallback != nullptr)
                              ? reinterpret_cast<MZ_ARCHIVERPROC>(ownerCallback)
                              : nullptr;
    const uint32_t message = MzRegisterWindowMessage(MZ_WM_ARCEXTRACT);
    const std::string *name = script.find("progress_name");
    bool cancelled = false;
    std::string answers;
    for (const std::string &state : states) {
        // Built afresh for each message, so nothing a receiver writes into the record carries over
        // to the next one.
        MZ_EXTRACTINGINFOEX info;
        std::memset(&info, 0, sizeof info);
        copyCut(info.exinfo.szSourceFileName, sizeof info.exinfo.szSourceFileName,
                name != nullptr ? *name : "recorded.txt");
        const auto stateValue = static_cast<uint32_t>(std::strtoul(state.c_str(), nullptr, 0));
        // Stays 0, meaning carry on, when there is neither a callback nor a window to ask.
        intptr_t answer = 0;
        if (callback != nullptr)
            answer = callback(target, message, stateValue, &info);
        else if (target != 0)
            answer = MzSendMessage(target, message, stateValue, reinterpret_cast<intptr_t>(&info));
        if (!answers.empty()) answers += ",";
        answers += std::to_string(answer);
        // A request to stop does not end the loop: the remaining messages still go out, and the
        // log shows an answer for each, such as "0,1,0".
        if (answer != 0) cancelled = true;
    }
    record.number("progress_window", target).text("progress_answers", answers.c_str());
    return cancelled;
}

// Handles a command call in a fixed order: log the arguments, send progress, fill the output
// buffer, then take the result from the script. The answers to progress messages are logged but do
// not change that result.
int32_t commandEntry(const char *entry, MZ_HWND window, const char *command, char *output, uint32_t size) {
    std::lock_guard lock(mutex);
    const Script script = readScript();
    Record record(entry);
    record.number("window", window).text("command", command).pointer("output", output).number("size", size);
    sendProgress(script, window, record);
    // With no output line the caller's buffer keeps its content.
    if (const std::string *text = script.find("output")) copyCut(output, size, *text);
    const auto result = static_cast<int32_t>(script.number(entry, 0));
    // The line is written after the progress messages, so calls appear in the log in the order
    // they finish.
    record.number("result", result).write();
    return result;
}

// The handle is whatever number the script gives, by default 1. The archive is not opened or
// looked at, so a path that does not exist works as well.
MZ_HARC openArchive(const char *entry, MZ_HWND window, const char *archive, uint32_t mode) {
    std::lock_guard lock(mutex);
    const Script script = readScript();
    const auto result = static_cast<MZ_HARC>(script.number(entry, 1));
    Record(entry)
        .number("window", window)
        .text("archive", archive)
        .number("mode", mode)
        .number("result", result)
        .write();
    return result;
}

// Keeps no list of open handles: any handle is accepted and logged, and the default result is 0.
int32_t closeArchive(const char *entry, MZ_HARC handle) {
    std::lock_guard lock(mutex);
    const auto result = static_cast<int32_t>(readScript().number(entry, 0));
    Record(entry).number("handle", handle).number("result", result).write();
    return result;
}

// Serves FindFirst and FindNext. The wildcard is logged but does not filter the members; the
// script decides what is reported.
int32_t findMember(const char *entry, MZ_HARC handle, const char *wildcard, bool first, void *info) {
    std::lock_guard lock(mutex);
    const Script script = readScript();
    Record record(entry);
    record.number("handle", handle);
    if (first) record.text("wildcard", wildcard);
    record.pointer("info", info);
    if (first) nextMember = 0;
    int32_t result;
    // A programmed result bypasses the member list: info is not filled and the position does not
    // advance.
    if (script.find(entry) != nullptr) {
        result = static_cast<int32_t>(script.number(entry, 0));
    } else {
        const std::vector<std::string> members = script.all("member");
        // With two member lines, FindFirst and the first FindNext return 0 and the next FindNext
        // returns -1.
        result = nextMember < members.size() ? 0 : -1;
        if (result == 0 && info != nullptr) {
            // name [TAB original size [TAB compressed size [TAB method]]]
            std::vector<std::string> parts;
            // The script reader has already turned "\t" into real tabs, which separate the fields
            // here.
            std::stringstream fields(members[nextMember]);
            for (std::string part; std::getline(fields, part, '\t');) parts.push_back(part);
            // Pads omitted fields with empty strings, which makes the indexing below valid.
            // "a.txt" followed by a tab and 5 gives original size 5, compressed size 0 and method
            // "stored".
            parts.resize(4);
            auto *record = static_cast<MZ_INDIVIDUALINFO *>(info);
            std::memset(record, 0, sizeof *record);
            copyCut(record->szFileName, sizeof record->szFileName, parts[0]);
            record->dwOriginalSize = static_cast<uint32_t>(std::strtoul(parts[1].c_str(), nullptr, 0));
            record->dwCompressedSize = static_cast<uint32_t>(std::strtoul(parts[2].c_str(), nullptr, 0));
            copyCut(record->szAttribute, sizeof record->szAttribute, "a---w");
            copyCut(record->szMode, sizeof record->szMode, parts[3].empty() ? "stored" : parts[3]);
        }
        // Advances even when the caller passed no info, but not past the end, so further calls
        // keep returning -1.
        if (result == 0) ++nextMember;
    }
    record.number("result", result).write();
    return result;
}

// Follows the same order as commandEntry, but the member data is raw bytes: no NUL is added, and
// the length goes out through written.
int32_t extractMem(const char *entry, MZ_HWND window, const char *command, void *buffer, uint32_t size, void *reserved1,
                   void *reserved2, uint32_t *written) {
    std::lock_guard lock(mutex);
    const Script script = readScript();
    Record record(entry);
    record.number("window", window)
        .text("command", command)
        .pointer("buffer", buffer)
        .number("size", size)
        .pointer("reserved1", reserved1)
        .pointer("reserved2", reserved2)
        .pointer("written", written);
    sendProgress(script, window, record);
    const std::string *data = script.find("extract");
    uint32_t count = 0;
    if (data != nullptr && buffer != nullptr) {
        // Cut to the buffer's size: "hello" into 3 bytes copies "hel" and reports 3.
        count = data->size() < size ? static_cast<uint32_t>(data->size()) : size;
        std::memcpy(buffer, data->data(), count);
    }
    // Set to 0 when there was nothing to copy, so the caller does not read a stale count.
    if (written != nullptr) *written = count;
    const auto result = static_cast<int32_t>(script.number(entry, 0));
    record.number("result", result).write();
    return result;
}

// The default 1 accepts any path; a script line with 0 makes the library refuse it.
int32_t checkArchive(const char *entry, const char *archive, int32_t mode) {
    std::lock_guard lock(mutex);
    const auto result = static_cast<int32_t>(readScript().number(entry, 1));
    Record(entry).text("archive", archive).number("mode", mode).number("result", result).write();
    return result;
}

int32_t setOwner(const char *entry, MZ_HWND window, void *callback) {
    std::lock_guard lock(mutex);
    const auto result = static_cast<int32_t>(readScript().number(entry, 1));
    // A script that answers 0 plays a refused registration, which leaves the previous owner in
    // place.
    if (result != 0) {
        ownerWindow = window;
        ownerCallback = callback;
    }
    Record(entry).number("window", window).pointer("callback", callback).number("result", result).write();
    return result;
}

int32_t killOwner(const char *entry, MZ_HWND window) {
    std::lock_guard lock(mutex);
    const auto result = static_cast<int32_t>(readScript().number(entry, 1));
    // Clears the owner if the window matches, whatever result the script gives; for another window
    // the registration stays.
    if (window == ownerWindow) {
        ownerWindow = 0;
        ownerCallback = nullptr;
    }
    Record(entry).number("window", window).number("result", result).write();
    return result;
}

int32_t getArchiveType(const char *entry, const char *archive) {
    std::lock_guard lock(mutex);
    const auto result = static_cast<int32_t>(readScript().number(entry, 1));
    Record(entry).text("archive", archive).number("result", result).write();
    return result;
}

}  // namespace

// The operands of ## and # are not macro-expanded, so the extra level is needed to expand them
// first. With the prefix Unlha, ENTRY(OpenArchive) becomes UnlhaOpenArchive and NAME(OpenArchive)
// the string "UnlhaOpenArchive"; without it the names would contain the letter P itself.
#define RECORDING_CAT2(a, b) a##b
#define RECORDING_CAT(a, b) RECORDING_CAT2(a, b)
#define RECORDING_STR2(a) #a
#define RECORDING_STR(a) RECORDING_STR2(a)

// The stringized function name is both the entry field in the log and the script key for the
// result, so the three cannot drift apart.
#define RECORDING_DEFINE_COMMAND(prefix)                                                                \
    RECORDING_EXPORT int32_t prefix(MZ_HWND window, const char *command, char *output, uint32_t size) { \
        return commandEntry(RECORDING_STR(prefix), window, command, output, size);                      \
    }

#ifdef RECORDING_COMMAND_PREFIX
RECORDING_DEFINE_COMMAND(RECORDING_COMMAND_PREFIX)
#endif

#ifdef RECORDING_FULL_PREFIX
#define P RECORDING_FULL_PREFIX
#define ENTRY(suffix) RECORDING_CAT(P, suffix)
#define NAME(suffix) RECORDING_STR(ENTRY(suffix))

RECORDING_DEFINE_COMMAND(RECORDING_FULL_PREFIX)

RECORDING_EXPORT MZ_HARC ENTRY(OpenArchive)(MZ_HWND window, const char *archive, uint32_t mode) {
    return openArchive(NAME(OpenArchive), window, archive, mode);
}
RECORDING_EXPORT int32_t ENTRY(CloseArchive)(MZ_HARC handle) { return closeArchive(NAME(CloseArchive), handle); }
RECORDING_EXPORT int32_t ENTRY(FindFirst)(MZ_HARC handle, const char *wildcard, void *info) {
    return findMember(NAME(FindFirst), handle, wildcard, true, info);
}
#ifndef RECORDING_NO_FINDNEXT
RECORDING_EXPORT int32_t ENTRY(FindNext)(MZ_HARC handle, void *info) {
    // The null wildcard is not logged, because findMember writes that field for FindFirst alone.
    return findMember(NAME(FindNext), handle, nullptr, false, info);
}
#endif
#ifndef RECORDING_NO_EXTRACTMEM
RECORDING_EXPORT int32_t ENTRY(ExtractMem)(MZ_HWND window, const char *command, void *buffer, uint32_t size,
                                           void *reserved1, void *reserved2, uint32_t *written) {
    return extractMem(NAME(ExtractMem), window, command, buffer, size, reserved1, reserved2, written);
}
#endif
RECORDING_EXPORT int32_t ENTRY(CheckArchive)(const char *archive, int32_t mode) {
    return checkArchive(NAME(CheckArchive), archive, mode);
}
RECORDING_EXPORT int32_t ENTRY(SetOwnerWindowEx)(MZ_HWND window, void *callback) {
    return setOwner(NAME(SetOwnerWindowEx), window, callback);
}
RECORDING_EXPORT int32_t ENTRY(KillOwnerWindowEx)(MZ_HWND window) { return killOwner(NAME(KillOwnerWindowEx), window); }
#endif

#ifdef RECORDING_TAR_TYPE
// The name is fixed rather than built from the prefix, so this entry can be added to a build with
// any prefix.
RECORDING_EXPORT int32_t TarGetArchiveType(const char *archive) { return getArchiveType("TarGetArchiveType", archive); }
#endif
