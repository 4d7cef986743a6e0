/*
 * Appends to the caller's switch list without clearing it, so entries already there stay, in three
 * groups that differ by what follows the switch: no value, a number or a text.
 */
#include "plugins/common/LhaSwitches.h"

namespace mizuru::plugin {

void addLhaSwitches(CommandSyntax &syntax) {
    syntax.switches.push_back({"+", SwitchValue::None});
    for (const char *number :
         {"a",   "c",   "e",   "f",  "h",  "i",  "l",  "m",  "n",  "o",  "p",  "r",  "s",   "t",  "u",   "x",
          "y",   "z",   "jc",  "jd", "je", "jf", "jh", "ji", "jm", "jn", "jp", "jr", "jss", "jw", "jyc", "jyd",
          "jyk", "jyn", "jyo", "ga", "gd", "ge", "gf", "gj", "gm", "gn", "go", "gp", "gs",  "gu", "gw"})
        syntax.switches.push_back({number, SwitchValue::Number});
    for (const char *text : {"w", "jo", "job", "jx", "jz", "gr"}) syntax.switches.push_back({text, SwitchValue::Text});
}

}  // namespace mizuru::plugin
