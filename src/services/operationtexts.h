#pragma once
// Texts the operations of several kinds show alike.

#include <QString>

namespace kvelto::texts {

inline const QString LinkError = QStringLiteral("Ошибка связи с удаленной базой");
inline const QString CeCaption = QStringLiteral("Работа с Kvelto CE");
// Followed by the terminal's error or by what failed on its card.
inline const QString TerminalDriverError = QStringLiteral("Ошибка драйвера терминала \"Терминал-ZT01\":\r\n");

} // namespace kvelto::texts
