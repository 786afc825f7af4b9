// Arbitrary bytes as a log archive: open it, read every entry into memory and
// extract everything with folder paths kept. Nothing may crash, and nothing
// may be written outside the target folder.
#include "services/logarchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir dir(QFile::exists(QStringLiteral("/dev/shm"))
                                 ? QStringLiteral("/dev/shm/logarchive_fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/logarchive_fuzz-XXXXXX"));
    if (!dir.isValid())
        return 0;
    const QString archive = dir.filePath(QStringLiteral("Kvelto.log"));
    const QString target = dir.filePath(QStringLiteral("out/inside"));
    {
        QFile f(archive);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }

    kvelto::TZLBArchive a;
    if (a.OpenArchive(archive)) {
        for (int i = 0; i < a.EntryCount() && i < 8; ++i) {
            QByteArray content;
            a.ExtractToMemory(i, content);
        }
        a.ExtractWithPath = true;
        a.CheckCRC = true;
        a.ExtractAll(target);
    }
    // Only the archive and the target folder may exist.
    QDirIterator it(dir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p != archive && !p.startsWith(dir.filePath(QStringLiteral("out"))))
            std::abort();
    }
    QDir(dir.filePath(QStringLiteral("out"))).removeRecursively();
    return 0;
}
