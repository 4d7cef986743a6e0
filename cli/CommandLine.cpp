/*
 * Turns the argument list into a TCommandLine, or throws EUsageError at the first rule it finds
 * broken, without touching the archive. The first argument is looked up as the command, because
 * later checks depend on it; one index then walks the options, and what is left becomes the
 * archive and its names. The values of -o and -T go through SetOptionByName and ParseTypeName,
 * which throw the same exception, so a caller handles a bad value like a bad option. Options take
 * effect from left to right: a repeated one replaces the earlier value, except jx, which
 * accumulates.
 */
#include "cli/CommandLine.h"

#include <charconv>
#include <limits>
#include <utility>

#include "cli/Messages.h"

namespace mizuru::cli {
namespace {

struct TCommandName {
    const char* name;
    TCommand command;
};
// Several names may map to one command, as check and test do. Matching is exact and
// case-sensitive, and UsageText lists these names by hand, so a new entry needs a line there too.
constexpr TCommandName CommandNames[] = {
    {"pack", TCommand::Pack},     {"extract", TCommand::Extract}, {"delete", TCommand::Delete},
    {"update", TCommand::Update}, {"sfx", TCommand::Sfx},         {"list", TCommand::List},
    {"check", TCommand::Check},   {"test", TCommand::Check},      {"cat", TCommand::Cat},
    {"type", TCommand::Type},
};

struct TTypeName {
    const char* name;
    TArchiverType type;
};
// "auto" yields atAutoDetect, a real value: --type auto therefore leaves TCommandLine::type set,
// unlike a command line with no --type at all.
constexpr TTypeName TypeNames[] = {
    {"lha", atLha}, {"zip", atZip}, {"cab", atCab}, {"arj", atArj}, {"tar", atTar},
    {"tgz", atTgz}, {"bz2", atBZ2}, {"rar", atRar}, {"bga", atBga}, {"auto", atAutoDetect},
};

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// A whole decimal integer within [low, high], or nullopt.
std::optional<int64_t> ParseInteger(std::string_view text, int64_t low, int64_t high) {
    // from_chars takes a leading '-' but no '+' and no spaces, and reports overflow as an error.
    // It stops at the first character that is not a digit, so the end pointer must be compared:
    // "12x" parses as 12 but stops before the x and is refused.
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return value;
}

// Collects the words into a set, so their order and repeats do not matter, and an empty value
// gives the empty set. "pack,remove" takes two rounds: the first includes ruOnPack and leaves
// "remove", the second finds no comma, includes ruOnRemoveItem and stops. An empty word at the
// front or in the middle, as in ",pack", fails as an unknown word.
TResFileUsage ParseResFileUsage(std::string_view value) {
    TResFileUsage usage;
    while (!value.empty()) {
        std::size_t comma = value.find(',');
        std::string_view word = value.substr(0, comma);
        if (word == "pack")
            usage.Include(ruOnPack);
        else if (word == "unpack")
            usage.Include(ruOnUnpack);
        else if (word == "remove")
            usage.Include(ruOnRemoveItem);
        else if (word == "update")
            usage.Include(ruOnUpdate);
        else
            throw EUsageError(text::Fill(text::ResFileUsageWord, {Quoted(word)}));
        // Must come before the removal below: npos + 1 wraps to 0, so nothing would be removed and
        // the last word would be read forever.
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
        // A trailing comma, as in "pack,", leaves nothing to read, and the loop would end as if
        // the list were complete; it is refused here instead.
        if (value.empty()) throw EUsageError(text::ResFileUsageEmptyWord);
    }
    return usage;
}

// Commands for which ParseCommandLine accepts words after the archive. Sfx, Check and Type are
// left out, so a name given to them is an error rather than being ignored.
bool IsCommandWithNames(TCommand command) {
    return command == TCommand::Pack || command == TCommand::Extract ||
           command == TCommand::Delete || command == TCommand::Update ||
           command == TCommand::List || command == TCommand::Cat;
}

}  // namespace

TArchiverType ParseTypeName(std::string_view name) {
    for (const auto& entry : TypeNames)
        if (name == entry.name) return entry.type;
    throw EUsageError(text::Fill(text::UnknownType, {Quoted(name)}));
}

void SetOptionByName(TArchiverOptions& options, std::string_view assignment) {
    // Only the first '=' separates, so a text value may contain more of them: "w=a=b" sets w to
    // "a=b".
    std::size_t equals = assignment.find('=');
    if (equals == std::string_view::npos)
        throw EUsageError(text::Fill(text::OptionNotAssignment, {Quoted(assignment)}));
    std::string name(assignment.substr(0, equals));
    std::string_view value = assignment.substr(equals + 1);
    const TOptionProperty* property = FindOptionProperty(name);
    if (!property) throw EUsageError(text::Fill(text::UnknownOptionName, {Quoted(name)}));

    using Kind = TOptionProperty::Kind;
    // The kind decides which member pointer of the property is used: number for Number, text for
    // both text kinds. The other kinds write to a fixed field of the options, so a second property
    // of such a kind would land in the same field.
    switch (property->kind) {
        case Kind::Number: {
            auto number = ParseInteger(value, std::numeric_limits<int8_t>::min(),
                                       std::numeric_limits<int8_t>::max());
            if (!number)
                throw EUsageError(
                    text::Fill(text::OptionNumberRange, {Quoted(name), Quoted(value)}));
            // The range check above makes this narrowing lossless: 127 is stored as it is, while
            // 128 has already been refused.
            options.*(property->number) = static_cast<int8_t>(*number);
            break;
        }
        case Kind::Text:
        case Kind::PlainText: options.*(property->text) = std::string(value); break;
        case Kind::List:
            // An empty text is a valid value for the text kinds, but here it would add an empty
            // line to the exclusion patterns.
            if (value.empty())
                throw EUsageError(text::Fill(text::OptionTakesPattern, {Quoted(name)}));
            options.jx.Add(std::string(value));
            break;
        case Kind::PackFilter:
            if (value == "archiver")
                options.PackFilter = pfArchiver;
            else if (value == "component")
                options.PackFilter = pfComponent;
            else
                throw EUsageError(text::Fill(text::PackFilterValue, {Quoted(value)}));
            break;
        // Replaces the whole set, so of two ResFileUsage options the last one counts; the words of
        // one value are what add up.
        case Kind::ResFileUsage: options.ResFileUsage = ParseResFileUsage(value); break;
    }
}

// Checks that need only one argument are made during the walk, those on the archive and names
// after it. Help and version return early, with the archive still empty, so a caller has to look
// at those two flags before using the other fields.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    TCommandLine line;
    if (arguments.empty()) throw EUsageError(text::NoCommand);
    if (arguments[0] == "--help" || arguments[0] == "-h") {
        line.help = true;
        return line;
    }
    if (arguments[0] == "--version") {
        line.version = true;
        return line;
    }
    bool known = false;
    for (const auto& entry : CommandNames) {
        if (arguments[0] == entry.name) {
            line.command = entry.command;
            known = true;
        }
    }
    if (!known) throw EUsageError(text::Fill(text::UnknownCommand, {Quoted(arguments[0])}));

    // Shared by reference with valueOf, which moves it onto a value taken from the next argument;
    // the loop's own increment then steps past that value.
    std::size_t index = 1;
    // The value of an option: "--name=value", or the next argument.
    auto valueOf = [&](const std::string& argument, std::string_view longName) -> std::string {
        // "--mode=1" gives "1" and "--mode=" an empty string. Otherwise the next argument is taken
        // whatever it looks like, so "--mode -1" works and "-C -x" names the directory "-x".
        // longName must be the spelling the user wrote, or the '=' form is not recognised.
        if (argument.size() > longName.size() && argument.starts_with(longName) &&
            argument[longName.size()] == '=')
            return argument.substr(longName.size() + 1);
        if (index + 1 >= arguments.size())
            throw EUsageError(text::Fill(text::OptionNeedsValue, {longName}));
        return arguments[++index];
    };
    // Only long names may carry "=value": "-C=dir" matches nothing here and ends as an unknown
    // option. Comparing the character after the name keeps "--modes" from passing as --mode.
    auto is = [](const std::string& argument, std::string_view name) {
        return argument == name || (argument.size() > name.size() && argument.starts_with(name) &&
                                    argument[name.size()] == '=' && name.starts_with("--"));
    };

    for (; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // Steps over the "--" itself, so that the next argument becomes the archive even when it
        // starts with '-'.
        if (argument == "--") {
            ++index;
            break;
        }
        // The first argument without a leading '-' is the archive. A lone "-" does not stop the
        // walk and is refused as an unknown option.
        if (argument.empty() || argument[0] != '-') break;
        if (argument == "--help" || argument == "-h") {
            line.help = true;
            return line;
        } else if (argument == "--version") {
            line.version = true;
            return line;
        } else if (is(argument, "-C") || is(argument, "--base-dir")) {
            line.baseDir = valueOf(argument, argument.starts_with("--") ? "--base-dir" : "-C");
        } else if (is(argument, "-T") || is(argument, "--type")) {
            line.type =
                ParseTypeName(valueOf(argument, argument.starts_with("--") ? "--type" : "-T"));
        } else if (argument == "-o") {
            SetOptionByName(line.options, valueOf(argument, "-o"));
        } else if (is(argument, "--output-size")) {
            std::string value = valueOf(argument, "--output-size");
            auto size = ParseInteger(value, 0, std::numeric_limits<int32_t>::max());
            if (!size) throw EUsageError(text::Fill(text::OutputSizeNotNumber, {Quoted(value)}));
            line.outputSize = static_cast<int32_t>(*size);
        } else if (is(argument, "--mode")) {
            std::string value = valueOf(argument, "--mode");
            auto mode = ParseInteger(value, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max());
            if (!mode) throw EUsageError(text::Fill(text::ModeNotNumber, {Quoted(value)}));
            line.checkMode = static_cast<int32_t>(*mode);
        } else if (argument == "--show-output") {
            line.showOutput = true;
        } else if (argument == "--print-command") {
            line.printCommand = true;
        } else if (argument == "-q" || argument == "--quiet") {
            line.quiet = true;
        } else if (argument == "--json") {
            // Can be tested during the walk because the command is always the first argument and
            // is already known.
            if (line.command != TCommand::List)
                throw EUsageError(text::Fill(text::OnlyForCommand, {"--json", "list"}));
            line.json = true;
        } else {
            throw EUsageError(text::Fill(text::UnknownOption, {Quoted(argument)}));
        }
    }

    // Also reached when "--" was the last argument, since index then equals the size.
    if (index >= arguments.size()) throw EUsageError(text::NoArchive);
    line.archive = arguments[index++];
    // Copied without looking for options, so "list a.lzh --json" asks for a member named "--json".
    // The range is empty when the archive came last.
    line.names.assign(arguments.begin() + static_cast<std::ptrdiff_t>(index), arguments.end());
    // CatMember reads names[0] without a check of its own and relies on this one.
    if (line.command == TCommand::Cat && line.names.size() != 1)
        throw EUsageError(text::CatTakesOneName);
    if (!IsCommandWithNames(line.command) && !line.names.empty())
        throw EUsageError(text::Fill(text::NoNamesAllowed, {Quoted(line.names[0])}));
    return line;
}

std::string ShortUsage() { return std::string(text::ShortUsage) + "\n"; }

// The defaults, ranges and words in this text are typed by hand, not taken from the tables or
// TCommandLine: a change to the default of 8192 or to the -128 to 127 range has to be repeated
// here.
std::string UsageText() {
    return R"(usage: mizuru-arc COMMAND [OPTIONS] ARCHIVE [NAME...]
       mizuru-arc --help | --version

Works on one archive through the Mizuru archive component and its archiver libraries.
The archive type comes from ARCHIVE's extension (or by probing the file, or --type).

Commands:
  pack      pack the NAMEs (files or wildcards, relative to --base-dir; every file of it
            when none are given) into ARCHIVE
  extract   extract the NAMEs (every member when none are given) into --base-dir, with
            their folders (-o x=0 leaves the folders out)
  delete    delete the NAMEs from ARCHIVE
  update    update the members of ARCHIVE from the NAMEs in --base-dir
  sfx       make a self-extracting archive from ARCHIVE in the directory --base-dir
  list      one line a member: original size, packed size, ratio, date, time, method,
            attributes, name (NAMEs are wildcards; every member when none are given);
            --json: one JSON object a line instead
  check     check ARCHIVE and print ok or bad; with no --mode every header and every
            member's data against its checksum (mode 2)
  test      the same as check
  cat       write the one member NAME to standard output
  type      print the archive type (by extension, else by probing), e.g. atLha

Options (before ARCHIVE; after it everything is a NAME; -- ends the options):
  -C, --base-dir DIR    base directory of the names; destination of extract and sfx
  -T, --type TYPE       lha zip cab arj tar tgz bz2 rar bga auto: the archive type,
                        chosen after the extension's
  -o NAME=VALUE         set an option of the option set by its property name:
                          numbers (a, r, jm, ...) from -128 to 127
                          texts (w, jo, job, jz, gr, UserOptions, UserFileList,
                          ResFileName) as given
                          jx=PATTERN adds an exclusion pattern (may repeat)
                          ResFileUsage=pack,unpack,remove,update (or empty)
                          PackFilter=archiver|component
  --output-size N       size of the library's message buffer in bytes (default 8192)
  --mode N              how deep check looks (default 2), the library's modes:
                          0  the archive's first header is sound (quick)
                          1  every header is sound and the archive is whole
                          2  as 1, and every member's data matches its checksum
                        added flags: 8 the archive may follow a self-extracting
                        program, 16 every header even in mode 0
  --json                list: one JSON object a member (name, sizes, time, method,
                        attributes, kind, link target); see the manual page
  --show-output         print the library's messages
  --print-command       print the command text sent to the library on standard error,
                        exactly, in square brackets: [u -+ -a1 ... ]
  -q, --quiet           no progress line (shown on standard error when it is a
                        terminal, for packing, extracting, deleting and updating)
  -h, --help            print this text
  --version             print the version and the archiver libraries found

Exit status: 0 when the library returned 0 (check: the archive passed the check); 1 when
it returned another code (printed on standard error), and for check when the archive did
not pass (damaged, cut short, not an archive of its type, unreadable); 2 for a usage error
or an error of the component or the system (its message on standard error).
)";
}

}  // namespace mizuru::cli
