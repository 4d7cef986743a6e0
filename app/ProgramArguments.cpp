/*
 * Reads the command line into a format, flags and absolute file paths, and supplies the help and
 * version texts. Parsing is a single pass from left to right that throws EProgramUsage at the
 * first argument it can't accept, so a caller gets either a full result or none. The current
 * directory is passed in and not read here, and files are not checked for existence.
 */
#include "app/ProgramArguments.h"

#include "platform/FileNames.h"

#ifndef MIZURU_VERSION
#error "MIZURU_VERSION must be defined by the build"
#endif

namespace mizuru::app {
namespace {

// Case counts: "zip" is accepted, "ZIP" is refused.
TChosenFormat FormatNamed(const std::string& name) {
    if (name == "lha") return TChosenFormat::Lha;
    if (name == "zip") return TChosenFormat::Zip;
    if (name == "cab") return TChosenFormat::Cab;
    throw EProgramUsage("--format takes lha, zip or cab, not '" + name + "'");
}

// The path must not be empty, since front() is read at once; the parser refuses empty arguments
// first. An unreadable current directory, given as an empty string, matters only for relative
// paths.
std::string AbsolutePath(const std::string& path, const std::string& currentDir) {
    if (path.front() != '/' && currentDir.empty())
        throw EProgramUsage("cannot find '" + path + "': the current directory cannot be read");
    std::string full =
        path.front() == '/' ? path : platform::IncludeTrailingPathDelimiter(currentDir) + path;
    // As text, like a file manager: links are kept as named.
    full = platform::ExpandFileName(full);
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    return full;
}

}  // namespace

TProgramArguments ParseProgramArguments(const std::vector<std::string>& arguments,
                                        const std::string& currentDir) {
    TProgramArguments result;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Emptiness is tested before argument[0] is looked at. A lone "-" counts as a file name,
        // and so does everything after "--", even a second "--".
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            if (argument.empty()) throw EProgramUsage("an empty file name was given");
            result.files.push_back(AbsolutePath(argument, currentDir));
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "-h" || argument == "--help") {
            // Parsing goes on after this flag, so a wrong argument further along still throws.
            result.help = true;
        } else if (argument == "--version") {
            result.version = true;
        } else if (argument == "--format") {
            if (i + 1 >= arguments.size())
                throw EProgramUsage("--format needs a value: lha, zip or cab");
            // The increment consumes the value, which would otherwise be read again as a file. If
            // the option is repeated, the last one wins.
            result.format = FormatNamed(arguments[++i]);
        } else if (argument.starts_with("--format=")) {
            // Skips the 9 characters of "--format=", so "--format=cab" passes "cab"; an empty
            // value is refused like an unknown one.
            result.format = FormatNamed(argument.substr(9));
        } else {
            throw EProgramUsage("unknown option '" + argument +
                                "' (a file whose name begins with '-' goes after --)");
        }
    }
    return result;
}

std::string ProgramUsage() {
    return R"(usage: mizuru [--format lha|zip|cab] [FILE...]

Packs every file into an archive of its own, beside it and named after it
(report.txt becomes report.lzh, report.zip or report.cab), then stays open as a
small window: every file dropped on it is packed the same way.

Options:
  --format FORMAT  lha, zip or cab: the format button checked at start
                   (without it none is checked, which packs CAB)
  -h, --help       print this text
  --version        print the version
  --               end of options: every argument after it is a FILE
)";
}

// The macro must be a string literal, as it is joined to its neighbours at compile time.
std::string ProgramVersion() { return "mizuru " MIZURU_VERSION "\n"; }

}  // namespace mizuru::app
