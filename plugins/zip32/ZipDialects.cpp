#include "plugins/zip32/ZipDialects.h"

#include "plugins/common/ExpansionLimit.h"

namespace mizuru::zip32 {

using plugin::CommandSyntax;
using plugin::SwitchSpec;
using plugin::SwitchValue;

namespace {

std::vector<SwitchSpec> zip32jSwitches() {
    return {
        {"d", SwitchValue::None, true},    // delete members
        {"f", SwitchValue::None, true},    // freshen members from newer files
        {"A", SwitchValue::None, true},    // adjust a self-extracting archive's offsets
        {"S", SwitchValue::None, false},   // include hidden files
        {"D", SwitchValue::None, false},   // no directory entries
        {"v", SwitchValue::None, false},   // a line for every file
        {"q", SwitchValue::None, false},   // problems only
        {"r", SwitchValue::None, false},   // descend into subdirectories
        {"o", SwitchValue::None, false},   // archive time = newest member's time
        {"u", SwitchValue::None, false},   // update: new files, and newer ones replace
        {"j", SwitchValue::None, false},   // junk paths: store bare file names
        {"FF", SwitchValue::None, false},  // accepted and ignored (see README.md)
        {"k", SwitchValue::None, false},   // accepted and ignored (see README.md)
        {"J", SwitchValue::None, false},   // remove a self-extracting stub
        {"", SwitchValue::Number, false},  // -0 .. -9: compression level
    };
}

// Removes the brackets of "[[]" and turns every other class into '?'; `literal` tells whether
// the pattern had no wildcard at all.
std::string mapClasses(const std::string &pattern, bool &literal) {
    std::string out;
    literal = true;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '*' || c == '?') literal = false;
        if (c != '[') {
            out += c;
            continue;
        }
        if (pattern.compare(i, 3, "[[]") == 0) {
            out += '[';
            i += 2;
            continue;
        }
        // A class runs to the next ']' after its first character; unclosed, '[' is literal.
        size_t close = pattern.find(']', i + 2);
        if (close == std::string::npos) {
            out += '[';
            continue;
        }
        literal = false;
        out += '?';
        i = close;
    }
    return out;
}

}  // namespace

// -d names members and -A the archive alone: neither takes a base directory.
const CommandSyntax &zip32jSyntax() {
    static const CommandSyntax syntax{{}, zip32jSwitches(), {"d", "A"}};
    return syntax;
}

const CommandSyntax &lmzipSyntax() {
    static const CommandSyntax syntax = [] {
        CommandSyntax s{{}, zip32jSwitches(), {"d", "A"}};
        s.switches.push_back({"ru", SwitchValue::None, true});  // pack: recurse and update
        return s;
    }();
    return syntax;
}

const CommandSyntax &unzip32Syntax() {
    static const CommandSyntax syntax{{},
                                      {
                                          {"x", SwitchValue::None, true},    // extract
                                          {"o", SwitchValue::None, false},   // overwrite existing files
                                          {"-i", SwitchValue::None, false},  // no dialog: accepted (none is ever shown)
                                          {"j", SwitchValue::None, false},   // junk paths
                                          plugin::noExpansionLimitSwitch(),  // lift the expansion limit
                                      }};
    return syntax;
}

std::string collectorMask(const std::string &pattern) {
    bool literal;
    return mapClasses(pattern, literal);
}

bool zipPatternMatches(const std::string &pattern, const std::string &relativeName) {
    // The collector matched the last component in every directory it descended into; the
    // directory part of the pattern was taken as it stands.
    auto patternSlash = pattern.rfind('/');
    auto nameSlash = relativeName.rfind('/');
    std::string patternLeaf = patternSlash == std::string::npos ? pattern : pattern.substr(patternSlash + 1);
    std::string nameLeaf = nameSlash == std::string::npos ? relativeName : relativeName.substr(nameSlash + 1);
    return plugin::wildcardMatch(patternLeaf, nameLeaf, kZipPatterns);
}

bool isLiteralPattern(const std::string &pattern) {
    bool literal;
    mapClasses(pattern, literal);
    return literal;
}

std::string literalName(const std::string &pattern) {
    bool literal;
    return mapClasses(pattern, literal);
}

}  // namespace mizuru::zip32
