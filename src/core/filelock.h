#pragma once
// Exclusive locks between programs (and threads) sharing a work folder.
//
// A lock is held on a small hidden file beside what it guards
// (".<name>.lock" for the file <name>),
// never on the guarded file itself, since that file is replaced whole by
// every atomic write. The lock belongs to the open lock file: a second
// FileLock on the same path is refused (or waits) even in the same process,
// and the system drops the lock when its holder ends, however it ends. Lock
// files are left in place: removing one would let two holders each lock a
// different file of the same name.

#include <QString>

namespace kvelto {

class FileLock {
public:
    explicit FileLock(QString path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Waits for the lock; false when the lock file cannot be opened or
    // locked (errorString() says why).
    bool lock();
    // Takes the lock only when nobody holds it; false at once otherwise
    // (busy() then tells the two failures apart).
    bool tryLock();
    void unlock();

    bool isLocked() const { return m_fd >= 0; }
    // The last tryLock() failed because another holder has the lock.
    bool busy() const { return m_busy; }
    const QString &path() const { return m_path; }
    const QString &errorString() const { return m_error; }

private:
    bool acquire(bool wait);

    QString m_path;
    QString m_error;
    int m_fd = -1;
    bool m_busy = false;
};

// The lock file guarding `file`: ".<name>.lock" in the same folder.
QString lockPathFor(const QString &file);

// Holds the lock of `file` while it lives (waiting for it). When the lock
// file cannot be made (a read-only folder) the guarded write goes ahead
// unguarded and fails or succeeds on its own.
class FileLockGuard {
public:
    explicit FileLockGuard(const QString &file) : m_lock(lockPathFor(file)) { m_lock.lock(); }

private:
    FileLock m_lock;
};

} // namespace kvelto
