// The catalogue's patterns, in the order they are tried.
#pragma once

#include <vector>

namespace mizuru::catalogue {

struct TMessagePattern {
    const char* context;
    const char* text;  // %1, %2... stand for the parts that vary
};

const std::vector<TMessagePattern>& MessagePatterns();

}  // namespace mizuru::catalogue
