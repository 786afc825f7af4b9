#pragma once
// Files replaced whole or not at all, and still there after a power cut.
//
// A write goes to a temporary file in the target's folder, named
// ".<name>.kvtmp.<random>", which is written, flushed to the disk, renamed
// over the target, after which the folder itself is flushed so that the
// rename is on the disk too. The writer holds a lock on its temporary file
// while it works; a temporary file nobody holds a lock on was left by a
// write that was interrupted (a crash, a kill, a power cut) and is removed by
// removeStaleTemporaries at the next start.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <initializer_list>

namespace kvelto {

struct AtomicWrite {
    // Mode of the new file. -1: an existing target's mode is kept, a new
    // file gets 0666 less the umask.
    int mode = -1;
    // A target that is a symbolic link: false writes the file the link
    // points at (the link stays); true replaces the link itself with the new
    // file, never writing anywhere the link leads.
    bool replaceLinks = false;
};

// Writes `data` as the whole content of `path`. On failure the old file is
// as it was, no temporary file is left and `error` (when given) says why.
bool writeFileAtomically(const QString &path, QByteArrayView data, QString *error = nullptr,
                         const AtomicWrite &how = {});
// The same with the content given in parts, written one after another, so a
// large file need not be put together in memory first.
bool writeFileAtomically(const QString &path, std::initializer_list<QByteArrayView> parts,
                         QString *error = nullptr, const AtomicWrite &how = {});

// The same written piece by piece, for files made as they are written:
// nothing shows at `path` until commit; a writer destroyed without commit
// removes its temporary file.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const QString &path, const AtomicWrite &how = {});
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter &) = delete;
    AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;

    // False once anything failed (the reason is kept for commit).
    bool write(QByteArrayView data);
    // Flushes, renames over the target and flushes the folder; false with
    // the reason of the first failure in `error`.
    bool commit(QString *error = nullptr);

private:
    void abandon(int e);

    int m_fd = -1;
    QByteArray m_folder, m_path, m_temp;
    QString m_error;
};

// Flushes a folder's entries (made, renamed or removed files) to the disk.
bool syncFolder(const QString &folder);

// Removes the temporary files of interrupted writes from `folder` (not from
// its subfolders); returns how many were removed. A temporary file whose
// writer still runs is left alone.
int removeStaleTemporaries(const QString &folder);

// Whether `fileName` (a name, not a path) is one of the temporary files above.
bool isAtomicTemporaryName(const QString &fileName);

} // namespace kvelto
