/*
 * Loads Qt's catalogue for Russian in Russia, file prefix "qt" and separator "_", from Qt's
 * translations path. It deletes the translator when loading fails and otherwise installs it under
 * the application, which owns it.
 */
#include "app/qttranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kvelto {

bool installQtTranslations(QCoreApplication &app)
{
    auto *translator = new QTranslator(&app);
    // "qt_ru" gathers the catalogues of Qt's modules ("qtbase_ru", ...).
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace kvelto
