// Where the administrator passwords live: the user's keyring, or a small file
// that only the user may read.

#include "core/devicelist.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <map>

namespace kvelto {

namespace {

constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// One "key=value" line per secret, both percent-encoded UTF-8 so that any
// text (line breaks, '=', non-Latin letters) survives.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(QString path) : m_path(std::move(path)) {}

    QString read(const QString &key) override
    {
        const auto entries = load();
        const auto it = entries.find(encode(key));
        return it == entries.end() ? QString() : decode(it->second);
    }

    bool write(const QString &key, const QString &secret) override
    {
        auto entries = load();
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

    Entries load() const
    {
        Entries entries;
        QFile file(m_path);
        if (!file.exists())
            return entries;
        // A file that others can read is tightened before it is read.
        if ((file.permissions() & ~(OwnerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser)) != 0)
            file.setPermissions(OwnerOnly);
        if (!file.open(QIODevice::ReadOnly))
            return entries;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (QByteArray line : lines) {
            line = line.trimmed();
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                entries[line.left(eq)] = line.mid(eq + 1);
        }
        return entries;
    }

    bool save(const Entries &entries) const
    {
        const QFileInfo info(m_path);
        if (!QDir().mkpath(info.absolutePath()))
            return false;
        QByteArray bytes;
        for (const auto &[k, v] : entries)
            bytes += k + '=' + v + '\n';
        // The temporary file is made owner-only before anything is written to
        // it, and the rename keeps that mode.
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        if (!file.setPermissions(OwnerOnly) || file.write(bytes) != bytes.size()) {
            file.cancelWriting();
            return false;
        }
        return file.commit();
    }

    QString m_path;
};

// The user's keyring through QtKeychain. Its jobs answer asynchronously; each
// one runs in a local event loop with a time-out. When the keyring does not
// answer, or fails, on its first use, the file store serves the rest of the
// run. Secrets kept in the file on an earlier run without a keyring are still
// found, and a write to the keyring drops such a copy.
class KeyringSecretStore final : public SecretStore {
public:
    explicit KeyringSecretStore(const QString &fallbackPath) : m_file(makeFileSecretStore(fallbackPath)) {}

    QString read(const QString &key) override
    {
        if (m_mode != Mode::File) {
            auto *job = new QKeychain::ReadPasswordJob(Service);
            job->setKey(key);
            QString value;
            switch (run(job, &value)) {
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
            job->setKey(key);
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
