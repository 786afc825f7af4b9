#pragma once
// The one folder that holds every file the program keeps: "--home DIR",
// else $KVELTO_HOME, else $XDG_DATA_HOME/Kvelto (~/.local/share/Kvelto).

#include <QString>
#include <QStringList>

namespace kvelto {

// `args` are the program's arguments; "--home DIR" and "--home=DIR" are
// recognised. Returns an absolute path without a trailing separator, or an
// empty text when "--home" names no folder (no value, or an empty one).
// `named` tells whether "--home" chose the folder.
QString resolveWorkFolder(const QStringList &args, bool *named = nullptr);

enum class WorkFolderState { Ready, Created, Missing, NotAFolder, CannotCreate };
// Whether `dir` can serve as the work folder: an existing folder, or with
// `create` a folder made now. Anything else there (a file, a device) is
// never touched.
WorkFolderState prepareWorkFolder(const QString &dir, bool create);

class WorkFolder {
public:
    explicit WorkFolder(QString root) : m_root(std::move(root)) {}
    const QString &root() const { return m_root; }
    QString file(const QString &name) const { return m_root + QLatin1Char('/') + name; }
    QString iniPath() const { return file(QStringLiteral("Kvelto.ini")); }
    QString deviceListPath() const { return file(QStringLiteral("Device.ini")); }
    QString baseFolder() const { return file(QStringLiteral("Base")); }
    QString mirrorPath(int base) const { return baseFolder() + QStringLiteral("/Base%1.bsd").arg(base); }
    QString reportsFolder() const { return file(QStringLiteral("Reports")); }
    QString helpPath() const { return file(QStringLiteral("Kvelto.hlp")); }
    QString logArchivePath() const { return file(QStringLiteral("Kvelto.log")); }
    QString secretsPath() const { return file(QStringLiteral(".secrets")); }

private:
    QString m_root;
};

} // namespace kvelto
