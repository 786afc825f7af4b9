// Arbitrary bytes as an INI file: read keys, write one, read again. Nothing
// may crash, and the written key must read back.
#include "core/ini.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

// Each input becomes the whole INI file on disk; keys are read, one integer key is written, and it
// must be found again both through the same object and through a new one that rereads the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A memory file system where there is one: every write syncs to disk.
    static QTemporaryDir dir(QFile::exists(QStringLiteral("/dev/shm"))
                                 ? QStringLiteral("/dev/shm/ini_fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/ini_fuzz-XXXXXX"));
    if (!dir.isValid())
        return 0;
    const QString path = dir.filePath(QStringLiteral("Kvelto.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }

    kvelto::IniFile ini(path);
    const QString general = QString::fromUtf8("Общие");
    (void)ini.readString(general, QStringLiteral("ActiveBase"));
    (void)ini.readInteger(general, QString::fromUtf8("Конец диапазона"), 100);
    (void)ini.readBool(QStringLiteral("Common"), QStringLiteral("ConfirmRdB"), false);
    (void)ini.readString(QStringLiteral("A"), QStringLiteral("k"));
    (void)ini.hasSection(QStringLiteral("Log"));
    const QStringList keys = ini.keys(general);
    for (const QString &k : keys)
        (void)ini.readString(general, k);

    // A failed write or a wrong read-back aborts, which the fuzzer records as a crash.
    if (!ini.writeInteger(general, QStringLiteral("ActiveBase"), 7))
        std::abort();
    // The key was written as "ActiveBase" and is read as "activebase" here and "ACTIVEBASE" below,
    // so key lookup must ignore case; the second read uses a fresh IniFile, so the value must have
    // reached the file.
    if (ini.readInteger(general, QStringLiteral("activebase"), 0) != 7)
        std::abort();
    const kvelto::IniFile again(path);
    if (again.readInteger(general, QStringLiteral("ACTIVEBASE"), 0) != 7)
        std::abort();
    (void)ini.deleteKey(QStringLiteral("A"), QStringLiteral("k"));
    (void)ini.eraseSection(QStringLiteral("Log"));
    return 0;
}
