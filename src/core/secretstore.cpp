// Where the administrator passwords live: the user's keyring, or a small file
// that only the user may read.

#include "core/devicelist.h"

#include "core/atomicfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <map>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvelto {

namespace {

// One "key=value" line per secret, both percent-encoded UTF-8 so that any
// text (line breaks, '=', non-Latin letters) survives. The file is never
// reached through a symbolic link: a link in its place is not read, and the
// next write replaces the link itself.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(QString path) : m_path(std::move(path)) {}

    QString read(const QString &key) override
    {
        Entries entries;
        if (!load(entries))
            return {};
        const auto it = entries.find(encode(key));
        return it == entries.end() ? QString() : decode(it->second);
    }

    bool write(const QString &key, const QString &secret) override
    {
        Entries entries;
        if (!load(entries))
            return false; // a file we cannot read is never replaced by a shorter one
        const QByteArray k = encode(key);
        if (secret.isEmpty()) {
            if (entries.erase(k) == 0)
                return true; // nothing to remove, the file stays as it is
        } else {
            const QByteArray v = encode(secret);
            const auto it = entries.find(k);
            if (it != entries.end() && it->second == v)
                return true;
            entries[k] = v;
        }
        return save(entries);
    }

private:
    using Entries = std::map<QByteArray, QByteArray>;

    static QByteArray encode(const QString &text) { return text.toUtf8().toPercentEncoding("/"); }
    static QString decode(const QByteArray &text) { return QString::fromUtf8(QByteArray::fromPercentEncoding(text)); }

    // False when the file exists but cannot be read; a symbolic link in its
    // place reads as no secrets.
    bool load(Entries &entries) const
    {
        const QByteArray path = QFile::encodeName(m_path);
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            return errno == ENOENT || errno == ELOOP;
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return false;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        // A file that others can read is tightened before it is read.
        if ((st.st_mode & 077) != 0)
            ::fchmod(fd, S_IRUSR | S_IWUSR);
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return false;
        for (QByteArray line : bytes.split('\n')) {
            line = line.trimmed();
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                entries[line.left(eq)] = line.mid(eq + 1);
        }
        return true;
    }

    bool save(const Entries &entries) const
    {
        const QFileInfo info(m_path);
        if (!QDir().mkpath(info.absolutePath()))
            return false;
        QByteArray bytes;
        for (const auto &[k, v] : entries)
            bytes += k + '=' + v + '\n';
        // Owner-only from its creation on; a link in the file's place is
        // replaced, never followed.
        AtomicWrite how;
        how.mode = 0600;
        how.replaceLinks = true;
        return writeFileAtomically(m_path, bytes, nullptr, how);
    }

    QString m_path;
};

// The user's keyring through QtKeychain. Its jobs answer asynchronously; each
// one runs in a local event loop with a time-out. When the keyring does not
// answer, or fails, on its first use, the file store serves the rest of the
// run. Secrets kept in the file on an earlier run without a keyring are still
// found, and a write to the keyring drops such a copy.
//
// Keyring entries belong to one work folder: their keys start with the
// folder's path, so that saving the device list of one folder never replaces
// or removes the passwords of another. An entry of an earlier version, keyed
// without a folder, is still read until the folder's own entry is written.
class KeyringSecretStore final : public SecretStore {
public:
    explicit KeyringSecretStore(const QString &fallbackPath)
        : m_file(makeFileSecretStore(fallbackPath)), m_scope(QFileInfo(fallbackPath).absolutePath() + QLatin1Char('/'))
    {
    }

    QString read(const QString &key) override
    {
        if (m_mode != Mode::File) {
            QString value;
            Outcome outcome = Outcome::NotFound;
            for (const QString &k : {m_scope + key, key}) {
                auto *job = new QKeychain::ReadPasswordJob(Service);
                job->setKey(k);
                outcome = run(job, &value);
                if (outcome != Outcome::NotFound)
                    break;
            }
            switch (outcome) {
            case Outcome::Ok:
                m_mode = Mode::Keyring;
                return value;
            case Outcome::NotFound:
                m_mode = Mode::Keyring;
                return m_file->read(key);
            case Outcome::Failed:
                if (m_mode == Mode::Keyring)
                    return {};
                m_mode = Mode::File;
                break;
            }
        }
        return m_file->read(key);
    }

    bool write(const QString &key, const QString &secret) override
    {
        if (m_mode != Mode::File) {
            QKeychain::Job *job = nullptr;
            if (secret.isEmpty()) {
                job = new QKeychain::DeletePasswordJob(Service);
            } else {
                auto *w = new QKeychain::WritePasswordJob(Service);
                w->setTextData(secret);
                job = w;
            }
            job->setKey(m_scope + key);
            if (run(job, nullptr) != Outcome::Failed) {
                m_mode = Mode::Keyring;
                m_file->write(key, QString());
                return true;
            }
            if (m_mode == Mode::Keyring)
                return false;
            m_mode = Mode::File;
        }
        return m_file->write(key, secret);
    }

private:
    enum class Mode { Unknown, Keyring, File };
    enum class Outcome { Ok, NotFound, Failed };
    static constexpr int TimeoutMs = 3000;
    static inline const QString Service = QStringLiteral("Kvelto");

    // Runs `job` (which deletes itself once finished) and waits for it at most
    // TimeoutMs. A job that does not answer in time is left to finish on its
    // own: the connection below dies with the local loop.
    static Outcome run(QKeychain::Job *job, QString *text)
    {
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        const bool deleting = qobject_cast<QKeychain::DeletePasswordJob *>(job) != nullptr;
        Outcome outcome = Outcome::Failed;
        QEventLoop loop;
        QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *j) {
            const QKeychain::Error e = j->error();
            if (e == QKeychain::NoError) {
                outcome = Outcome::Ok;
                if (text)
                    *text = static_cast<QKeychain::ReadPasswordJob *>(j)->textData();
            } else if (e == QKeychain::EntryNotFound || (deleting && e == QKeychain::CouldNotDeleteEntry)) {
                // Some back ends report removing an absent entry as a failed removal.
                outcome = Outcome::NotFound;
            }
            loop.quit();
        });
        QTimer::singleShot(TimeoutMs, &loop, &QEventLoop::quit);
        job->start();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        return outcome;
    }

    std::unique_ptr<SecretStore> m_file;
    QString m_scope; // the work folder, ending in '/'
    Mode m_mode = Mode::Unknown;
};

} // namespace

std::unique_ptr<SecretStore> makeFileSecretStore(const QString &path)
{
    return std::make_unique<FileSecretStore>(path);
}

std::unique_ptr<SecretStore> makeSecretStore(const QString &fallbackPath)
{
    // The keyring's jobs need an event loop on the application's thread.
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return makeFileSecretStore(fallbackPath);
    return std::make_unique<KeyringSecretStore>(fallbackPath);
}

} // namespace kvelto
