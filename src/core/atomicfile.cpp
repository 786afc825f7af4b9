// POSIX file calls: the temporary file is made with O_EXCL (never through a
// link), locked with flock, flushed with fsync, renamed, and the folder is
// opened and flushed with fsync as well.

#include "core/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvelto {

namespace {

const QLatin1StringView kTempMark(".kvtmp.");

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// Closes a descriptor on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Closes now and tells whether the close went well (a delayed write
    // error shows here on some file systems).
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

QString randomSuffix()
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString s;
    for (int i = 0; i < 8; ++i)
        s += QLatin1Char(digits[QRandomGenerator::global()->bounded(int(sizeof digits - 1))]);
    return s;
}

int fsyncFolder(const QByteArray &folder)
{
    Fd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return errno == EACCES ? 0 : errno; // a folder we may write in but not list
    if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != ENOTSUP)
        return errno; // some file systems cannot flush a folder: nothing to do there
    return 0;
}

} // namespace

bool isAtomicTemporaryName(const QString &fileName)
{
    return fileName.startsWith(QLatin1Char('.')) && fileName.indexOf(kTempMark, 1) > 0;
}

AtomicFileWriter::AtomicFileWriter(const QString &path, const AtomicWrite &how)
{
    // The file a link points at is the one replaced, unless links are replaced.
    QString target = path;
    const QFileInfo info(path);
    if (!how.replaceLinks && info.isSymLink()) {
        const QString linked = info.symLinkTarget();
        if (!linked.isEmpty())
            target = linked;
    }
    const QFileInfo t(target);
    m_folder = QFile::encodeName(t.absolutePath());
    m_path = QFile::encodeName(t.absoluteFilePath());
    if (path.isEmpty()) {
        m_error = QStringLiteral("no file name");
        return;
    }

    struct stat old {};
    const bool exists = ::lstat(m_path.constData(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        m_error = errnoText(EISDIR);
        return;
    }

    // A fresh temporary name; O_EXCL makes sure it is a new file of ours.
    const mode_t createMode = how.mode >= 0 ? mode_t(how.mode) & 0600 : 0666;
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        m_temp = m_folder + "/." + QFile::encodeName(t.fileName()) + kTempMark.data() + randomSuffix().toLatin1();
        m_fd = ::open(m_temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode);
        if (m_fd < 0 && errno != EEXIST) {
            m_error = errnoText(errno);
            return;
        }
    }
    if (m_fd < 0) {
        m_error = errnoText(EEXIST);
        return;
    }
    // Held until the temporary file is renamed or removed: the mark that this
    // write is still running.
    ::flock(m_fd, LOCK_EX | LOCK_NB);

    mode_t mode = 0;
    bool setMode = false;
    if (how.mode >= 0) {
        mode = mode_t(how.mode);
        setMode = true;
    } else if (exists && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
        setMode = true;
    }
    if (setMode && ::fchmod(m_fd, mode) != 0)
        abandon(errno);
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (m_fd >= 0)
        abandon(0);
}

void AtomicFileWriter::abandon(int e)
{
    if (e)
        m_error = errnoText(e);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        ::unlink(m_temp.constData());
    }
}

bool AtomicFileWriter::write(QByteArrayView data)
{
    if (m_fd < 0)
        return false;
    if (!writeAll(m_fd, data.data(), data.size())) {
        abandon(errno);
        return false;
    }
    return true;
}

bool AtomicFileWriter::commit(QString *error)
{
    const auto fail = [&] {
        if (error)
            *error = m_error;
        return false;
    };
    if (m_fd < 0)
        return fail();
    if (::fsync(m_fd) != 0 || ::rename(m_temp.constData(), m_path.constData()) != 0) {
        abandon(errno);
        return fail();
    }
    const int fd = m_fd;
    m_fd = -1;
    const bool closed = ::close(fd) == 0;
    const int closeError = errno;
    if (const int e = fsyncFolder(m_folder)) {
        m_error = errnoText(e);
        return fail();
    }
    if (!closed) {
        m_error = errnoText(closeError);
        return fail();
    }
    return true;
}

bool writeFileAtomically(const QString &path, QByteArrayView data, QString *error, const AtomicWrite &how)
{
    return writeFileAtomically(path, {data}, error, how);
}

bool writeFileAtomically(const QString &path, std::initializer_list<QByteArrayView> parts, QString *error,
                         const AtomicWrite &how)
{
    AtomicFileWriter file(path, how);
    for (QByteArrayView data : parts)
        if (!file.write(data))
            break;
    return file.commit(error);
}

bool syncFolder(const QString &folder)
{
    return fsyncFolder(QFile::encodeName(folder)) == 0;
}

int removeStaleTemporaries(const QString &folder)
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    int removed = 0;
    for (const QString &name : names) {
        if (!isAtomicTemporaryName(name))
            continue;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        Fd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (fd.get() < 0)
            continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // its writer is still at work
        if (::unlink(path.constData()) == 0)
            ++removed;
    }
    if (removed)
        syncFolder(folder);
    return removed;
}

} // namespace kvelto
