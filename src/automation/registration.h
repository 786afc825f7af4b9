#pragma once
// Registration of the automation server with the session bus of the user:
// the activation file "Pelk.Server.service" in $XDG_DATA_HOME/dbus-1/services
// (the bus starts the program when a client asks for the name) and the
// interface descriptions beside it in $XDG_DATA_HOME/dbus-1/interfaces.

#include <QString>
#include <QStringList>

namespace kvelto {

// The switch a program started by the bus gets.
inline const QString AutomationStartSwitch = QStringLiteral("--automation");

// What the program's command line asks of the registration.
enum class RegistrationSwitch { None, Register, Unregister };
// "--regserver" or "/regserver", "--unregserver" or "/unregserver".
RegistrationSwitch registrationSwitch(const QStringList &args);
bool automationStart(const QStringList &args);

struct RegistrationFiles {
    QString service;          // .../dbus-1/services/Pelk.Server.service
    QString serverInterface;  // .../dbus-1/interfaces/Pelk.Server.xml
    QString objectInterface;  // .../dbus-1/interfaces/Pelk.IServer.xml
};
// Under the user's data folder ($XDG_DATA_HOME, else ~/.local/share).
RegistrationFiles registrationFiles();

// The activation file: the program with the automation switch and `args`
// (the work folder it was registered with), each quoted for the bus.
QByteArray serviceFileText(const QString &program, const QStringList &args);

// Writes the three files (atomically); `error` says what failed.
bool registerServer(const QString &program, const QStringList &args, QString *error);
// Removes them; files already gone are no failure.
bool unregisterServer(QString *error);

} // namespace kvelto
