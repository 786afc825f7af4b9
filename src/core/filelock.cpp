// POSIX: flock() on a descriptor of its own, so holders in one process
// exclude each other as holders in different processes do. Another system
// keeps the same class over its own whole-file lock call.

#include "core/filelock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kvelto {

QString lockPathFor(const QString &file)
{
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    return file.left(slash + 1) + QLatin1Char('.') + file.mid(slash + 1) + QStringLiteral(".lock");
}

FileLock::FileLock(QString path) : m_path(std::move(path)) {}

FileLock::~FileLock() { unlock(); }

bool FileLock::lock() { return acquire(true); }

bool FileLock::tryLock() { return acquire(false); }

bool FileLock::acquire(bool wait)
{
    m_busy = false;
    if (m_fd >= 0)
        return true;
    const QByteArray name = QFile::encodeName(m_path);
    int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); // a lock file made by another user
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    int r;
    do {
        r = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int e = errno;
        ::close(fd);
        m_busy = e == EWOULDBLOCK;
        m_error = QString::fromLocal8Bit(std::strerror(e));
        return false;
    }
    m_fd = fd;
    return true;
}

void FileLock::unlock()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

} // namespace kvelto
