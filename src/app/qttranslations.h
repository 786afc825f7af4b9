#pragma once
// Qt's own texts (the standard dialogs and buttons) in Russian, like every
// other text of the program.

class QCoreApplication;

namespace kvelto {

// Loads Qt's Russian catalogue from Qt's translations folder and installs it
// on the application. False when it is not installed there: Qt's dialogs then
// stay in English.
bool installQtTranslations(QCoreApplication &app);

} // namespace kvelto
