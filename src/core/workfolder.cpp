#include "core/workfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace kvelto {

QString resolveWorkFolder(const QStringList &args)
{
    QString dir;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--home") && i + 1 < args.size()) {
            dir = args[i + 1];
            break;
        }
        if (args[i].startsWith(QLatin1String("--home="))) {
            dir = args[i].mid(7);
            break;
        }
    }
    if (dir.isEmpty())
        dir = qEnvironmentVariable("KVELTO_HOME");
    if (dir.isEmpty()) {
        QString data = qEnvironmentVariable("XDG_DATA_HOME");
        if (data.isEmpty())
            data = QDir::homePath() + QStringLiteral("/.local/share");
        dir = data + QStringLiteral("/Kvelto");
    }
    QDir().mkpath(dir);
    return QFileInfo(dir).absoluteFilePath();
}

} // namespace kvelto
