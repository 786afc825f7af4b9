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

#include <QByteArrayView>
#include <QString>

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

// Flushes a folder's entries (made, renamed or removed files) to the disk.
bool syncFolder(const QString &folder);

// Removes the temporary files of interrupted writes from `folder` (not from
// its subfolders); returns how many were removed. A temporary file whose
// writer still runs is left alone.
int removeStaleTemporaries(const QString &folder);

// Whether `fileName` (a name, not a path) is one of the temporary files above.
bool isAtomicTemporaryName(const QString &fileName);

} // namespace kvelto
