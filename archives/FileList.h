// File lists: sequences of tagged elements, each yielding zero or more names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "platform/StringList.h"

namespace mizuru {

using platform::TStringList;
using platform::TStrings;

// A null-terminated array of pointers to NUL-terminated texts (a null array yields nothing).
struct TPCharArray {
    const char* const* items = nullptr;
};

// An element of a kind that yields no names (numbers, flags and other objects).
struct TNoNames {};

// The element kinds and what each yields:
//   std::string           its text (the empty string included)
//   const char*           its text (a null pointer yields nothing)
//   TPCharArray           each text of the array in order
//   const TStrings*       the list's lines in order (a null pointer yields nothing)
//   std::vector<string>   each element in order
//   std::u16string, std::wstring   the text converted to the code page
//   TNoNames, int64_t, bool, double   nothing
using TFileItem =
    std::variant<std::string, const char*, TPCharArray, const TStrings*, std::vector<std::string>,
                 std::u16string, std::wstring, TNoNames, int64_t, bool, double>;
using TFileList = std::vector<TFileItem>;

// Calls `each` for every name the elements yield, elements from the first to the last.
void ForEachFileName(const TFileList& files, const std::function<void(const std::string&)>& each);

}  // namespace mizuru
