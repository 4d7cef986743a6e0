// The window's texts in the user's language. The catalogue is translations/mizuru_<language>.ts,
// compiled to .qm and installed in share/mizuru/translations; mizuru-arc reads the same
// catalogue compiled into it (translations/MessageCatalogue.h), and both choose the language
// the same way.
#pragma once

#include <string>

#include <QString>

namespace mizuru::app {

// Where the installed (or staged) program finds its catalogue: ../share/mizuru/translations
// from the program's directory.
QString CatalogueDirectory();

// Installs the catalogue of the user's language for the window's own texts (English where the
// catalogue has no language of the user's), and loads the one the component's messages are
// shown in. Again with another directory or locale, replaces what it installed before.
void LoadCatalogue(const QString& directory);

// A message of the component (or any Qt-free part) as the window shows it: translated when the
// catalogue knows it, else as it is. Bytes in the locale's character set.
QString TranslatedMessage(const std::string& message);

}  // namespace mizuru::app
