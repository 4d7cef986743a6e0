// The libraries' command-text parser and response-file reader. The input: one byte choosing a
// syntax, the command text up to the first NUL, and after it the content of the response file
// "r" in the working directory (so "@r" in the text reads it). Parser errors are ArchiverError;
// anything else is a finding.
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/CommandText.h"

using namespace mizuru;
using plugin::CommandSyntax;
using plugin::SwitchValue;

namespace {

// Tables shaped like the families': command words (LHA), command switches (CAB, ZIP), switches
// whose names begin others' (-j, -jx, -jso), a switch named "-i" (read from "--i") and one with
// an empty name (ZIP's -0 .. -9), every kind of value.
const CommandSyntax kSyntaxes[] = {
    {{"u", "a", "x", "e", "d", "f", "s", "t"},
     {{"+", SwitchValue::None},
      {"a", SwitchValue::Number},
      {"r", SwitchValue::Number},
      {"x", SwitchValue::Number},
      {"p", SwitchValue::Number},
      {"jm", SwitchValue::Number},
      {"jss", SwitchValue::Number},
      {"gm", SwitchValue::Number},
      {"w", SwitchValue::Text},
      {"jo", SwitchValue::Text},
      {"job", SwitchValue::Text},
      {"jx", SwitchValue::Text}}},
    {{},
     {{"a", SwitchValue::None, true},
      {"x", SwitchValue::None, true},
      {"f", SwitchValue::None, true},
      {"o", SwitchValue::None},
      {"r", SwitchValue::None},
      {"j", SwitchValue::None},
      {"m", SwitchValue::Number}}},
    {{},
     {{"d", SwitchValue::None, true},
      {"ru", SwitchValue::None, true},
      {"FF", SwitchValue::None},
      {"-i", SwitchValue::None},
      {"j", SwitchValue::None},
      {"", SwitchValue::Number}}},
};

std::filesystem::path scratch;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A scratch directory of our own as the working directory, where "r" is written; removed
    // when the process exits normally.
    scratch = std::filesystem::temp_directory_path() / ("mizuru-fuzz-command-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    std::filesystem::current_path(scratch);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const CommandSyntax &syntax = kSyntaxes[data[0] % std::size(kSyntaxes)];
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::size_t nul = rest.find('\0');
    std::string_view text = rest.substr(0, nul);
    std::string_view response = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    {
        FILE *out = std::fopen("r", "wb");
        if (!out) std::abort();
        if (!response.empty()) std::fwrite(response.data(), 1, response.size(), out);
        std::fclose(out);
    }
    try {
        plugin::ParsedCommand parsed = plugin::parseCommand(text, syntax);
        for (const plugin::Switch &s : parsed.switches) {
            s.number();
            parsed.values(s.name);
            parsed.number(s.name);
        }
    } catch (const plugin::ArchiverError &) {}
    try {
        plugin::readResponseFile("r");
    } catch (const plugin::ArchiverError &) {}
    return 0;
}
