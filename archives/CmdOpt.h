// The command-text builder: appends switches, quoted names and response-file references with
// fixed quoting rules. Every append adds one blank first, so a command always begins with a
// blank and an empty Add leaves a blank of its own. Values are quoted, never escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archives/FileList.h"

namespace mizuru {

class TCmdOpt {
public:
    using TFileNameMapper = std::string (*)(const std::string& fileName);

    // True: switch and value inside one pair of quotes ("-jzabc"); false: -f "abc".
    bool QuoteWhole = true;
    // Applied to every file name of AddFile, AddFiles and AddResponseFile.
    TFileNameMapper OnFileName = nullptr;
    std::string CmdLine;

    void Add(std::string_view text);
    void AddStringOption(std::string_view name, std::string_view value);
    void AddNumberOption(std::string_view name, int32_t number);
    void AddSwitch(std::string_view name, bool flag);
    void AddQuoted(std::string_view name, std::string_view value);
    // Adds a trailing '/' to dir unless it has one; nothing for an empty or unset dir.
    void AddPath(std::string_view name, std::string_view dir);
    void AddFile(std::string_view name, const std::string& fileName);
    void AddFiles(std::string_view name, const TFileList& items);
    std::string MapFileName(const std::string& fileName) const;
    // Writes the names into a response file at path (one quoted name a line, CR LF) and adds
    // the quoted reference "@path".
    void AddResponseFile(const TFileList& items, const std::string& path);

    // A name placed after the archive name in the command text: one that begins with '@'
    // would be read as a response-file reference, so it is passed as "./@...".
    static std::string NeutralizeLeadingAt(const std::string& name);
    // Raises EArchiver naming the value when it holds a double quote or a line break.
    static void CheckQuotable(std::string_view value);
};

}  // namespace mizuru
