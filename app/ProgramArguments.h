// The command line of the drop window: "mizuru [--format lha|zip|cab] [FILE...]" packs the
// files as a drop would, so that a file manager's "Open With" and the desktop entry's
// "Exec=mizuru %F" work. Arguments are bytes, as Linux file names are: they are read here,
// not by Qt, whose text conversion would change names that are not valid UTF-8. Free of Qt.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mizuru::app {

// A command line that cannot be run as written; the message says what is wrong.
class EProgramUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TChosenFormat { Lha, Zip, Cab };

struct TProgramArguments {
    bool help = false;     // --help: print the usage, start nothing
    bool version = false;  // --version: print the version, start nothing
    std::optional<TChosenFormat> format;
    std::vector<std::string> files;  // absolute, in the order given
};

// Parses the arguments after the program name. Relative FILEs are made absolute against
// `currentDir` (empty when it cannot be read: a relative FILE is then refused; "." and ".."
// resolved as text, as a file manager names them); a trailing '/'
// is dropped, so that "dir/" is the folder "dir" as a drop gives it. "--" ends the options.
// EProgramUsage for an unknown option or a format that is not lha, zip or cab.
TProgramArguments ParseProgramArguments(const std::vector<std::string>& arguments,
                                        const std::string& currentDir);

std::string ProgramUsage();
std::string ProgramVersion();

}  // namespace mizuru::app
