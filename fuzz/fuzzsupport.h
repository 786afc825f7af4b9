#pragma once
// What the fuzz targets share: a broken rule stops the run with its name,
// and the inputs that must be files go to one scratch folder per target.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kvelto::fuzz {

inline void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "violated: %s\n", what);
        std::abort();
    }
}

// A folder of the target's own for the run; on tmpfs when there is one, so
// that the per-input writes (and their syncs) stay cheap.
inline QString scratchFolder(const char *target)
{
    static const QTemporaryDir dir((QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/")
                                                                             : QDir::tempPath() + QLatin1Char('/'))
                                   + QLatin1String(target) + QStringLiteral("-XXXXXX"));
    return dir.path();
}

// The input as the file `name` of the scratch folder; returns its path.
inline QString inputFile(const char *target, const char *name, const uint8_t *data, size_t size)
{
    const QString path = scratchFolder(target) + QLatin1Char('/') + QLatin1String(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || f.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        std::abort();
    return path;
}

} // namespace kvelto::fuzz
