// The translations of the .ts files, as the build step make_message_table.py writes them
// into MessageTable.cpp: the finished translations only.
#pragma once

#include <span>

namespace mizuru::catalogue {

struct TTableEntry {
    const char* language;  // "en", "ja"
    const char* context;
    const char* source;
    const char* translation;
};

std::span<const TTableEntry> TranslationTable();

}  // namespace mizuru::catalogue
