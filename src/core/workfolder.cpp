/*
 * Chooses the work folder path from the arguments or the environment, then checks it or makes it.
 * resolveWorkFolder's result is what prepareWorkFolder is given.
 */
#include "core/workfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace kvelto {

QString resolveWorkFolder(const QStringList &args, bool *named)
{
    QString dir;
    bool given = false;
    // Only the first "--home" in either form counts; the loop stops once one is found.
    for (int i = 0; i < args.size() && !given; ++i) {
        if (args[i] == QLatin1String("--home")) {
            given = true;
            // "--home" as the last argument gives an empty value.
            dir = i + 1 < args.size() ? args[i + 1] : QString();
        } else if (args[i].startsWith(QLatin1String("--home="))) {
            given = true;
            // 7 is the length of "--home=".
            dir = args[i].mid(7);
        }
    }
    if (named)
        *named = given;
    // An explicit but empty "--home" does not fall back to the environment.
    if (given && dir.isEmpty())
        return {};
    if (dir.isEmpty())
        dir = qEnvironmentVariable("KVELTO_HOME");
    if (dir.isEmpty()) {
        QString data = qEnvironmentVariable("XDG_DATA_HOME");
        if (data.isEmpty())
            data = QDir::homePath() + QStringLiteral("/.local/share");
        dir = data + QStringLiteral("/Kvelto");
    }
    return QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
}

WorkFolderState prepareWorkFolder(const QString &dir, bool create)
{
    const QFileInfo info(dir);
    if (info.isDir())
        return WorkFolderState::Ready;
    // A dangling symbolic link is not a folder and does not exist, yet isSymLink catches it, so
    // mkpath never creates through it.
    if (info.exists() || info.isSymLink())
        return WorkFolderState::NotAFolder;
    if (!create)
        return WorkFolderState::Missing;
    return QDir().mkpath(dir) ? WorkFolderState::Created : WorkFolderState::CannotCreate;
}

} // namespace kvelto
