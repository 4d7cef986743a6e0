/*
 * Carries out one action on the archive behind the program and turns the outcome into an exit
 * status. runInTerminal opens the payload and hands it to list, test or unpackHere, which print
 * results on standard output and problems on standard error. An ArchiverError from opening or from
 * the action itself ends in runInTerminal's handler and becomes kExitFailed. Item names and
 * problem texts go through shown() before they are printed.
 */
#include "sfx/core/Console.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "plugins/common/ArchiverError.h"
#include "platform/TextEscape.h"
#include "plugins/common/FileSystem.h"
#include "sfx/core/Payload.h"
#include "sfx/core/Unpack.h"

namespace mizuru::sfx {
namespace {

// Member names come from the archive: their control characters (an escape sequence, a line
// break) are shown escaped, never sent to the terminal.
std::string shown(std::string_view text) { return platform::EscapeControlCharacters(text); }

// A missing or unusable time gives 16 blanks, the width of "2024-01-05 09:30", so the name column
// stays aligned.
std::string dateText(const std::optional<std::time_t> &when) {
    if (!when) return "                ";
    std::tm local{};
    char text[32];
    // localtime_r returns null for a time it cannot represent, and strftime returns 0 when the
    // text does not fit, leaving the buffer unusable.
    if (!::localtime_r(&*when, &local) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local))
        return "                ";
    return text;
}

// An item's problem is only shown beside its name and leaves the status alone; damage to the
// archive as a whole yields kExitFailed, after the full list is printed.
int list(const Archive &archive, const std::string &programName) {
    uint64_t bytes = 0;
    std::printf("%12s  %-16s  %s\n", "size", "modified", "name");
    for (const Item &item : archive.items()) {
        std::string name = item.name;
        // The empty test must come first, as back() on an empty string is undefined. "docs"
        // becomes "docs/", and "docs/" stays as it is.
        if (item.kind == ItemKind::Directory && (name.empty() || name.back() != '/')) name += '/';
        if (item.kind == ItemKind::Symlink && !item.linkTarget.empty()) name += " -> " + item.linkTarget;
        if (!item.problem.empty()) name += "  (" + item.problem + ")";
        std::printf("%12" PRIu64 "  %s  %s\n", item.size, dateText(item.modified).c_str(), shown(name).c_str());
        bytes += item.size;
    }
    std::printf("%12" PRIu64 "  %zu items, %s archive\n", bytes, archive.items().size(), archive.format());
    if (const std::string damage = archive.damage(); !damage.empty()) {
        std::fprintf(stderr, "%s: %s\n", programName.c_str(), shown(damage).c_str());
        return kExitFailed;
    }
    return kExitDone;
}

int test(Archive &archive, const std::string &name) {
    const TestReport report = testItems(archive);
    for (const std::string &problem : report.problems)
        std::fprintf(stderr, "%s: %s\n", name.c_str(), shown(problem).c_str());
    std::printf("%s: %zu files checked, %s\n", name.c_str(), report.checked,
                report.passed() ? "no errors" : "ERRORS found");
    return report.passed() ? kExitDone : kExitFailed;
}

int unpackHere(Archive &archive, const Options &options, const std::string &name) {
    const std::string destination = options.destination.value_or(".");
    UnpackOptions unpackOptions;
    unpackOptions.overwrite = options.overwrite;
    std::printf("%s: unpacking the %s archive into %s\n", name.c_str(), archive.format(), destination.c_str());
    // Shows the heading before the work starts, and ahead of any errors, even when standard output
    // is buffered into a pipe or file.
    std::fflush(stdout);
    const UnpackReport report = unpack(archive, destination, unpackOptions);
    for (const std::string &item : report.unpacked) std::printf("  %s\n", shown(item).c_str());
    for (const std::string &problem : report.problems)
        std::fprintf(stderr, "%s: %s\n", name.c_str(), shown(problem).c_str());
    if (report.complete()) {
        std::printf("%s: %zu items unpacked\n", name.c_str(), report.unpacked.size());
        return kExitDone;
    }
    std::fprintf(stderr, "%s: %zu items unpacked, %zu NOT unpacked\n", name.c_str(), report.unpacked.size(),
                 report.problems.size());
    return kExitFailed;
}

}  // namespace

std::string programName(const std::string &programPath) { return plugin::lastComponent(programPath); }

int reportBadUsage(const std::string &programPath, const std::string &error) {
    const std::string name = programName(programPath);
    std::fprintf(stderr, "%s: %s\n%s: -h shows how to use it\n", name.c_str(), error.c_str(), name.c_str());
    return kExitBadUsage;
}

int runInTerminal(const Options &options, const std::string &programPath, bool windowed) {
    const std::string name = programName(programPath);
    // Answered before the payload is opened, so the help works even when the archive is damaged.
    if (options.action == Action::Help) {
        std::fputs(helpText(name, windowed).c_str(), stdout);
        return kExitDone;
    }
    try {
        std::unique_ptr<Archive> archive = openPayload(programPath, payloadOffset(programPath));
        switch (options.action) {
            case Action::List: return list(*archive, name);
            case Action::Test: return test(*archive, name);
            // Only Unpack gets here, since Help has already returned.
            default: return unpackHere(*archive, options, name);
        }
    } catch (const plugin::ArchiverError &error) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), shown(error.what()).c_str());
        // This message holds only while unpack() throws ArchiverError before its first write; a
        // failure after that belongs in the report's problems.
        if (options.action == Action::Unpack) std::fprintf(stderr, "%s: nothing was unpacked\n", name.c_str());
        return kExitFailed;
    } catch (const std::bad_alloc &) {
        // Makes no statement about what was unpacked, since memory can run out at any point.
        std::fprintf(stderr, "%s: out of memory\n", name.c_str());
        return kExitFailed;
    }
}

}  // namespace mizuru::sfx
