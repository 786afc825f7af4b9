#pragma once
// Objects outside the program, bound by name at run time: the network
// scale maker's object ("Larm_TCP_Dll.clsLarmTcp"), later the terminal
// module ("ZtMiniPos.Offline").
//
// A class name is looked up in the per-user class registry file, which maps
// it to a shared library and the class inside it. The library exports
//   OutsideObject *kvelto_create_object(const char *className)
//   int kvelto_register_server(const char *libraryPath)
//   int kvelto_unregister_server()
// the last two writing and removing its own lines of the registry file (0 on
// success). Members are called late-bound by name; arguments travel in a
// list the object may change (by-reference arguments).
//
// Registry file: $KVELTO_CLASS_REGISTRY, else
// $XDG_CONFIG_HOME/Kvelto/classes.txt (~/.config/Kvelto/classes.txt); one
// line per class, UTF-8: "<name>=<library path>|<class>". Kept header-only
// so that a library can write its lines without linking the program.
//
// A name the user's registry lacks is looked up in the registry installed
// with the programs (classes.txt in their library folder, whose library
// paths are relative to it), unless $KVELTO_CLASS_REGISTRY names the only
// registry to use.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <memory>
#include <optional>

namespace kvelto {

class OutsideObject {
public:
    virtual ~OutsideObject() = default;
    // Calls method `member`. False when the object has no such member or
    // the arguments do not fit it; `result` the method's value.
    virtual bool call(const QString &member, QVariantList &args, QVariant &result) = 0;
    virtual bool property(const QString &name, QVariant &value) = 0;
    virtual bool setProperty(const QString &name, const QVariant &value) = 0;
};

// Creates an object of the registered class `name`; null with `error` set
// when the name is not registered, the library does not load or refuses.
std::unique_ptr<OutsideObject> createOutsideObject(const QString &name, QString *error = nullptr);

namespace classregistry {

struct Entry {
    QString library;
    QString className;
};

inline QString path()
{
    const QString own = qEnvironmentVariable("KVELTO_CLASS_REGISTRY");
    if (!own.isEmpty())
        return own;
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Kvelto/classes.txt");
}

// Lines of the registry; empty when the file does not exist. False when it
// exists but cannot be read.
inline bool readLines(QStringList &lines, const QString &file = path())
{
    lines.clear();
    QFile f(file);
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(f.readAll());
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines << QString(line).remove(QLatin1Char('\r'));
    return true;
}

inline std::optional<Entry> find(const QString &name, const QString &file = path())
{
    QStringList lines;
    if (!readLines(lines, file))
        return std::nullopt;
    const QString prefix = name + QLatin1Char('=');
    for (const QString &line : lines) {
        if (!line.startsWith(prefix))
            continue;
        const QString value = line.mid(prefix.size());
        const qsizetype bar = value.lastIndexOf(QLatin1Char('|'));
        if (bar <= 0)
            return std::nullopt;
        return Entry{value.left(bar), value.mid(bar + 1)};
    }
    return std::nullopt;
}

// Replaces the line of `name` (or removes it when `entry` is empty); the
// file is written whole through a temporary file.
inline bool put(const QString &name, const std::optional<Entry> &entry)
{
    QStringList lines;
    if (!readLines(lines))
        return false;
    const QString prefix = name + QLatin1Char('=');
    lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(prefix); }),
                lines.end());
    if (entry)
        lines << prefix + QFileInfo(entry->library).absoluteFilePath() + QLatin1Char('|') + entry->className;
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QSaveFile f(path());
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    return f.commit();
}

} // namespace classregistry

} // namespace kvelto
