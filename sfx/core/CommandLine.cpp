/*
 * Turns the argument vector into Options and builds the help text for the same switches. Parsing
 * runs once from left to right and stops at the first argument it cannot accept, leaving the later
 * ones unread. A caller must therefore look at error before using options, which may be half
 * filled. Both functions need the same windowed value, or the help and the accepted switches
 * disagree about -y.
 */
#include "sfx/core/CommandLine.h"

#include <cstring>

namespace mizuru::sfx {

ParsedOptions parseOptions(int argc, char *const argv[], bool windowed) {
    ParsedOptions parsed;
    Options &options = parsed.options;
    bool actionGiven = false;
    // Repeating an action is fine, so "-l -l" lists, while "-l -t" fails and names -t. actionGiven
    // is needed because action starts as Unpack: without it the first -l would already count as a
    // conflict.
    const auto setAction = [&](Action action, const char *option) {
        if (actionGiven && options.action != action) {
            parsed.error = std::string(option) + " cannot be combined with another of -l, -t and -h";
            return false;
        }
        options.action = action;
        actionGiven = true;
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "-d") == 0) {
            // The next argument is the directory whatever it looks like ("-d -odd" is a directory).
            if (i + 1 >= argc) {
                parsed.error = "-d needs a directory";
                return parsed;
            }
            options.destination = argv[++i];
        } else if (std::strncmp(arg, "-d", 2) == 0) {
            // The bare "-d" was matched above, so at least one character follows: "-dout" gives
            // "out".
            options.destination = arg + 2;
        } else if (std::strcmp(arg, "-o") == 0) {
            options.overwrite = true;
        } else if (std::strcmp(arg, "-y") == 0 && windowed) {
            // Without windowed this test fails and -y ends as an unknown argument.
            options.withoutAsking = true;
        } else if (std::strcmp(arg, "-l") == 0) {
            if (!setAction(Action::List, arg)) return parsed;
        } else if (std::strcmp(arg, "-t") == 0) {
            if (!setAction(Action::Test, arg)) return parsed;
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            if (!setAction(Action::Help, arg)) return parsed;
        } else {
            parsed.error = std::string("unknown argument: ") + arg;
            return parsed;
        }
    }
    // Catches an empty argument after -d. It runs after the loop, so only the last -d counts: an
    // empty one followed by "-d out" is accepted.
    if (options.destination && options.destination->empty()) parsed.error = "-d needs a directory";
    return parsed;
}

// The switches are listed here by hand, so a change in parseOptions needs the same change in this
// text.
std::string helpText(const std::string &programName, bool windowed) {
    std::string text = programName +
                       " is a self-extracting archive.\n\n"
                       "usage: " +
                       programName +
                       (windowed ? " [-d DIR] [-o] [-y] [-l | -t | -h]\n\n" : " [-d DIR] [-o] [-l | -t | -h]\n\n");
    if (windowed)
        text +=
            "Run on a desktop, it shows what it holds and asks where to unpack it (a folder\n"
            "named after the program, beside it, unless you choose another). Without a\n"
            "display it works as in a terminal: it unpacks into the current directory.\n\n";
    text +=
        "  (nothing)  unpack into the current directory\n"
        "  -d DIR     unpack into DIR (made when missing)\n"
        "  -o         replace files that exist (they are kept otherwise)\n";
    if (windowed) text += "  -y         unpack at once, without asking, into the folder beside the program or DIR\n";
    text +=
        "  -l         list what it holds\n"
        "  -t         test it: check the data of every file\n"
        "  -h         show this help\n\n"
        "The whole archive is checked before anything is written, so a damaged program\n"
        "writes and replaces nothing. Nothing is written outside the destination.\n"
        "Exit status: 0 when everything was unpacked (listed, tested) and checked,\n"
        "1 when the archive is damaged or something was not unpacked, 2 for a wrong\n"
        "command line.\n";
    return text;
}

}  // namespace mizuru::sfx
