/*
 * Loads up to two translators and uses them to turn plain byte messages into window texts. One is
 * installed in the application and serves the user's language; the other is kept aside and asked
 * directly for messages of the "Component" context. Both live in one function-local object, so
 * LoadCatalogue has to run before TranslatedMessage can find a translation in the second.
 */
#include "app/Language.h"

#include <memory>

#include <QCoreApplication>
#include <QTranslator>

#include "translations/MessageCatalogue.h"

namespace mizuru::app {
namespace {

struct TCatalogue {
    std::unique_ptr<QTranslator> own;        // installed: the window's texts
    std::unique_ptr<QTranslator> component;  // asked for the component's messages only
};

TCatalogue& Catalogue() {
    static TCatalogue catalogue;
    return catalogue;
}

std::unique_ptr<QTranslator> Load(const QString& directory, const std::string& language) {
    auto translator = std::make_unique<QTranslator>();
    // A failed load gives null; the callers then install or ask nothing, and messages fall back to
    // their own text.
    if (!translator->load(QStringLiteral("mizuru_%1").arg(QString::fromStdString(language)),
                          directory))
        return nullptr;
    return translator;
}

}  // namespace

QString CatalogueDirectory() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../share/mizuru/translations");
}

void LoadCatalogue(const QString& directory) {
    TCatalogue& catalogue = Catalogue();
    // Must come before the assignment below, which destroys the translator still installed.
    if (catalogue.own) QCoreApplication::removeTranslator(catalogue.own.get());
    std::string language = catalogue::UserLanguage();
    catalogue.own = Load(directory, language.empty() ? "en" : language);
    if (catalogue.own) QCoreApplication::installTranslator(catalogue.own.get());
    catalogue.component = Load(directory, catalogue::ComponentLanguage());
}

QString TranslatedMessage(const std::string& message) {
    // The match splits a message into a fixed pattern, which can be looked up, and its arguments,
    // which are put back after translation.
    std::optional<catalogue::TMessageMatch> match = catalogue::MatchMessage(message);
    if (!match) return QString::fromLocal8Bit(message);
    QString translation;
    if (std::string_view(match->context) == "Component") {
        if (QTranslator* component = Catalogue().component.get())
            translation = component->translate(match->context, match->pattern);
    } else {
        translation = QCoreApplication::translate(match->context, match->pattern);
    }
    // An empty result means no translation was found, so the message is shown untouched.
    if (translation.isEmpty()) return QString::fromLocal8Bit(message);
    return QString::fromLocal8Bit(
        catalogue::Substitute(translation.toLocal8Bit().toStdString(), match->arguments));
}

}  // namespace mizuru::app
