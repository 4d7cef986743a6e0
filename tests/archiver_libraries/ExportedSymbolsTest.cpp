// Every archiver library in the build's plugin directory exports its C entries and nothing
// else: no symbol of our own code, no template instantiation of the standard library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ShellTools.h"

namespace {

namespace fs = std::filesystem;
using mizuru::test_support::RunShell;
using mizuru::test_support::ShellQuote;

// The family prefixes each library file serves (the Windows name lower-cased, as
// include/mizuru/arcapi.h says under "Naming"), and entries of a family's own. A library's
// entries are a prefix alone (the command entry) or a prefix and an operation of
// MZ_DECLARE_ARCHIVER_ENTRIES or MZ_DECLARE_OPTIONAL_ENTRIES. `listing` is the prefix of the
// library's listing entries (OpenArchive ...), "" for a library that lists nothing: a library
// that lists exports the optional GetMemberInfo64 too, as every format of ours can hold a
// member's time to the second and the TAR, ZIP, LZH and RAR formats sizes past 4 GiB. A new
// family adds its row here.
struct Family {
    std::vector<std::string> prefixes;
    std::vector<std::string> ownEntries;
    std::string listing;
};
const std::map<std::string, Family> kLibraries = {
    {"libunlha32.so", {{"Unlha"}, {}, "Unlha"}},
    {"libunzip32.so", {{"UnZip"}, {}, "UnZip"}},
    {"libzip32j.so", {{"Zip"}, {}, ""}},
    {"liblmzip32.so", {{"Zip", "Unzip"}, {}, "Unzip"}},
    {"libcab32.so", {{"Cab"}, {}, "Cab"}},
    {"libunarj32j.so", {{"Unarj"}, {}, "Unarj"}},
    {"libtar32.so", {{"Tar"}, {"TarGetArchiveType"}, "Tar"}},
    {"libunrar32.so", {{"Unrar"}, {}, "Unrar"}},
    {"libbga32.so", {{"Bga"}, {}, "Bga"}},
};
// What else the build puts in the plugin directory: the platform tests' stand-in library.
const std::set<std::string> kNotArchiverLibraries = {"libmztestlib.so"};

// The operations of a macro of the header ("OpenArchive", ... of MZ_DECLARE_ARCHIVER_ENTRIES).
std::vector<std::string> entryOperations(const std::string &macroName) {
    std::ifstream header(std::string(MIZURU_TEST_SOURCE_DIR) + "/include/mizuru/arcapi.h");
    std::stringstream text;
    text << header.rdbuf();
    const std::string all = text.str();
    const std::size_t begin = all.find("#define " + macroName + "(prefix)");
    const std::size_t end = all.find("\n\n", begin);
    if (begin == std::string::npos || end == std::string::npos) return {};
    const std::string macro = all.substr(begin, end - begin);
    std::vector<std::string> operations;
    const std::regex pasted(R"(prefix##(\w+)\s*\()");
    for (auto it = std::sregex_iterator(macro.begin(), macro.end(), pasted); it != std::sregex_iterator(); ++it)
        operations.push_back((*it)[1]);
    return operations;
}

std::set<std::string> allowedEntries(const Family &family, const std::vector<std::string> &operations) {
    std::set<std::string> allowed(family.ownEntries.begin(), family.ownEntries.end());
    for (const std::string &prefix : family.prefixes) {
        allowed.insert(prefix);
        for (const std::string &operation : operations) allowed.insert(prefix + operation);
    }
    return allowed;
}

// The names of the symbols the shared object defines in its dynamic symbol table.
std::vector<std::string> exportedSymbols(const fs::path &library) {
    const auto result = RunShell("nm -D --defined-only " + ShellQuote(library.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    std::vector<std::string> names;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t last = line.find_last_of(' ');
        if (last != std::string::npos && last + 1 < line.size()) names.push_back(line.substr(last + 1));
    }
    return names;
}

std::vector<std::string> splitList(const std::string &text) {
    std::vector<std::string> items;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ':');)
        if (!item.empty()) items.push_back(item);
    return items;
}

TEST(ArchiverLibraries, ExportTheirEntriesAndNothingElse) {
    std::vector<std::string> operations = entryOperations("MZ_DECLARE_ARCHIVER_ENTRIES");
    ASSERT_FALSE(operations.empty()) << "no operations read from MZ_DECLARE_ARCHIVER_ENTRIES";
    const std::vector<std::string> optional = entryOperations("MZ_DECLARE_OPTIONAL_ENTRIES");
    ASSERT_EQ(optional, std::vector<std::string>{"GetMemberInfo64"});
    operations.insert(operations.end(), optional.begin(), optional.end());

    std::set<std::string> checked;
    for (const auto &file : fs::directory_iterator(MIZURU_TEST_PLUGIN_DIR)) {
        const std::string name = file.path().filename().string();
        if (!name.starts_with("lib") || !name.ends_with(".so") || kNotArchiverLibraries.count(name)) continue;
        SCOPED_TRACE(name);
        const auto family = kLibraries.find(name);
        if (family == kLibraries.end()) {
            ADD_FAILURE() << "an archiver library this test does not know: add its row to kLibraries";
            continue;
        }
        const std::set<std::string> allowed = allowedEntries(family->second, operations);
        const std::vector<std::string> symbols = exportedSymbols(file.path());
        EXPECT_FALSE(symbols.empty()) << "exports nothing";
        for (const std::string &symbol : symbols)
            EXPECT_TRUE(allowed.count(symbol)) << "exports " << symbol << ", which is not one of its entries";
        const std::string &listing = family->second.listing;
        const std::set<std::string> exported(symbols.begin(), symbols.end());
        for (const std::string &operation : optional)
            EXPECT_EQ(exported.count(listing + operation), listing.empty() ? 0u : 1u) << operation;
        checked.insert(name);
    }
    // Every library the build made was there to be checked.
    for (const std::string &built : splitList(MIZURU_ARCHIVER_LIBRARY_FILES))
        EXPECT_TRUE(checked.count(built)) << built << " is not in " << MIZURU_TEST_PLUGIN_DIR;
}

}  // namespace
