// Prints the property names of the component's option set, one a line: the names that
// mizuru-arc's -o takes, for checking the shell completion against.
#include <cstdio>

#include "archives/ArchiverOptions.h"

int main() {
    for (const auto& property : mizuru::OptionProperties()) std::printf("%s\n", property.name);
    return 0;
}
