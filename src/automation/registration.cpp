/*
 * Reads the registration switches from the command line, and writes or removes the bus activation
 * file and the two interface descriptions. The descriptions come from the program's embedded
 * resources; the activation file is built from the program path and arguments. Each file goes
 * through an atomic write after its folder exists.
 */
#include "automation/registration.h"

#include "core/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace kvelto {

namespace {

// Each argument must equal a spelling exactly; a switch with an attached value does not match.
bool oneOf(const QStringList &args, const char *dashed, const char *slashed)
{
    return args.contains(QLatin1String(dashed)) || args.contains(QLatin1String(slashed));
}

// An argument as the bus reads an Exec line (shell quoting).
QString quoted(const QString &arg)
{
    // Arguments made only of these characters pass unquoted. Any other argument is wrapped in
    // single quotes, with each inner quote written as '\'', so it's becomes 'it'\''s'.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./=:+-]+$"));
    if (plain.match(arg).hasMatch())
        return arg;
    return QLatin1Char('\'') + QString(arg).replace(QLatin1String("'"), QLatin1String("'\\''")) + QLatin1Char('\'');
}

QByteArray resource(const QString &name)
{
    QFile f(QStringLiteral(":/automation/") + name);
    // A resource that cannot be opened yields an empty array, which writeFile then refuses.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data, QString *error)
{
    // An empty payload is an error rather than an empty file, so a missing resource cannot
    // register a blank description.
    if (data.isEmpty()) {
        if (error)
            *error = QStringLiteral("no content for %1").arg(path);
        return false;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error)
            *error = QStringLiteral("cannot create the folder of %1").arg(path);
        return false;
    }
    return writeFileAtomically(path, data, error);
}

} // namespace

RegistrationSwitch registrationSwitch(const QStringList &args)
{
    if (oneOf(args, "--unregserver", "/unregserver"))
        return RegistrationSwitch::Unregister;
    if (oneOf(args, "--regserver", "/regserver"))
        return RegistrationSwitch::Register;
    return RegistrationSwitch::None;
}

bool automationStart(const QStringList &args) { return args.contains(AutomationStartSwitch); }

RegistrationFiles registrationFiles()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/dbus-1");
    return {data + QStringLiteral("/services/Pelk.Server.service"), data + QStringLiteral("/interfaces/Pelk.Server.xml"),
            data + QStringLiteral("/interfaces/Pelk.IServer.xml")};
}

QByteArray serviceFileText(const QString &program, const QStringList &args)
{
    // The automation switch always comes right after the program, ahead of the registered
    // arguments.
    QString exec = quoted(program) + QLatin1Char(' ') + AutomationStartSwitch;
    for (const QString &a : args)
        exec += QLatin1Char(' ') + quoted(a);
    return (QStringLiteral("[D-BUS Service]\nName=Pelk.Server\nExec=") + exec + QLatin1Char('\n')).toUtf8();
}

bool registerServer(const QString &program, const QStringList &args, QString *error)
{
    const RegistrationFiles files = registrationFiles();
    // The activation file is written last, after both descriptions. The chain stops at the first
    // failure, and files already written stay in place.
    return writeFile(files.serverInterface, resource(QStringLiteral("Pelk.Server.xml")), error)
        && writeFile(files.objectInterface, resource(QStringLiteral("Pelk.IServer.xml")), error)
        && writeFile(files.service, serviceFileText(program, args), error);
}

bool unregisterServer(QString *error)
{
    const RegistrationFiles files = registrationFiles();
    for (const QString &path : {files.service, files.serverInterface, files.objectInterface}) {
        // A path that is already absent is skipped. The loop stops at the first file that cannot
        // be removed.
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            if (error)
                *error = QStringLiteral("cannot remove %1").arg(path);
            return false;
        }
    }
    return true;
}

} // namespace kvelto
