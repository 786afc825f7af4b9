/*
 * Tests the atomic file writing helpers: writeFileAtomically with whole content or a list of
 * pieces, the incremental AtomicFileWriter whose data shows only on commit, and
 * removeStaleTemporaries, which clears temporaries of interrupted writes. Each test works in its
 * own QTemporaryDir and compares the full folder listing afterwards, so any leftover temporary
 * fails it. The helpers read files back raw, read permission bits without following links, and
 * list hidden entries as well. The last test forks writers and kills them at random moments to
 * check that the target is always one of two whole versions.
 */
#include "core/atomicfile.h"

#include "core/basetable.h"
#include "core/recordline.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <random>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kvelto;

namespace {

// On failure a marker text is returned instead of empty bytes, so an unreadable file cannot pass a
// check for empty content.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

unsigned modeOf(const QString &path)
{
    struct stat st {};
    // lstat reports a symlink's own mode. The mask keeps the permission bits, and ~0u on failure
    // never equals a real mode.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode) & 07777u : ~0u;
}

QStringList entries(const QString &folder)
{
    // Hidden entries are listed because the temporaries start with a dot. Sorting makes lists
    // comparable.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

class AtomicFileTest : public ::testing::Test {
protected:
    QString file(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(AtomicFileTest, ReplacesTheWholeFileKeepingItsModeAndLeavesNothingElse)
{
    const QString path = file(QStringLiteral("Kvelto.ini"));
    ASSERT_TRUE(writeFileAtomically(path, "first"));
    EXPECT_EQ(readAll(path), "first");
    // The next write has to keep the mode of the file it replaces: 0640 here.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ASSERT_TRUE(writeFileAtomically(path, "second, longer"));
    EXPECT_EQ(readAll(path), "second, longer");
    EXPECT_EQ(modeOf(path), 0640u);
    // An explicit mode in AtomicWrite wins over the old file's mode. Empty content is still a
    // valid write.
    AtomicWrite ownerOnly;
    ownerOnly.mode = 0600;
    ASSERT_TRUE(writeFileAtomically(path, "", nullptr, ownerOnly));
    EXPECT_EQ(readAll(path), "");
    EXPECT_EQ(modeOf(path), 0600u);
    // No temporary file is left beside the target.
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("Kvelto.ini")});

    QString why;
    // A missing parent folder makes the write fail and fills in the reason.
    EXPECT_FALSE(writeFileAtomically(file(QStringLiteral("none/x")), "x", &why));
    EXPECT_FALSE(why.isEmpty());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // A directory in the way is not replaced.
    EXPECT_FALSE(writeFileAtomically(file(QStringLiteral("folder")), "x"));
    EXPECT_TRUE(QFileInfo(file(QStringLiteral("folder"))).isDir());
    EXPECT_EQ(entries(dir.path()), (QStringList{QStringLiteral("Kvelto.ini"), QStringLiteral("folder")}));
}

TEST_F(AtomicFileTest, APieceByPieceWriteShowsOnlyWhenCommitted)
{
    const QString path = file(QStringLiteral("goods.dbf"));
    put(path, "old");
    {
        AtomicFileWriter writer(path);
        ASSERT_TRUE(writer.write("head"));
        ASSERT_TRUE(writer.write("er"));
        // Until commit, the target keeps its old content.
        EXPECT_EQ(readAll(path), "old");
        // Abandoned: no commit.
    }
    // Leaving the scope without commit discards everything written.
    EXPECT_EQ(readAll(path), "old");
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("goods.dbf")});

    // Pieces are joined in order, and the empty one adds nothing.
    ASSERT_TRUE(writeFileAtomically(path, {"head", "", "er", "\x1a"}));
    EXPECT_EQ(readAll(path), QByteArray("header\x1a"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("goods.dbf")});

    // In a missing folder both write and commit fail, and commit gives a reason.
    AtomicFileWriter nowhere(file(QStringLiteral("none/x")));
    EXPECT_FALSE(nowhere.write("x"));
    QString why;
    EXPECT_FALSE(nowhere.commit(&why));
    EXPECT_FALSE(why.isEmpty());
}

TEST_F(AtomicFileTest, ALinkIsWrittenThroughOrReplacedAsAsked)
{
    const QString target = file(QStringLiteral("target"));
    const QString link = file(QStringLiteral("link"));
    put(target, "old");
    ASSERT_TRUE(QFile::link(target, link));

    // By default the link stays a link and its target gets the content.
    ASSERT_TRUE(writeFileAtomically(link, "through"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(target), "through");

    AtomicWrite replace;
    // With replaceLinks set, the link becomes a regular file and the target keeps its previous
    // content.
    replace.replaceLinks = true;
    ASSERT_TRUE(writeFileAtomically(link, "own", nullptr, replace));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(link), "own");
    EXPECT_EQ(readAll(target), "through");
}

TEST_F(AtomicFileTest, OnlyTheTemporariesOfInterruptedWritesAreRemoved)
{
    // Both temporaries follow the form dot, file name, ".kvtmp.", suffix. The kept names are near
    // misses of that form and must survive.
    const QString stale = QStringLiteral(".Base1.bsd.kvtmp.abc12345");
    const QString running = QStringLiteral(".Kvelto.ini.kvtmp.zzz99999");
    const QStringList kept = {QStringLiteral("Base1.bsd"), QStringLiteral(".secrets"), QStringLiteral("x.kvtmp.1"),
                              QStringLiteral(".kvtmp.")};
    for (const QString &name : kept + QStringList{stale, running})
        put(file(name), "data");
    // A writer at work holds a lock on its temporary file.
    const int fd = ::open(QFile::encodeName(file(running)).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    const pid_t pid = fork(); // locks of another process count
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(removeStaleTemporaries(dir.path()));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Only the stale temporary goes: 1 is removed, and the locked one stays.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const QStringList left = entries(dir.path());
    QStringList want = kept + QStringList{running};
    want.sort();
    EXPECT_EQ(left, want);

    ::close(fd);
    // Once the lock is released, the same file counts as stale.
    EXPECT_EQ(removeStaleTemporaries(dir.path()), 1);
    EXPECT_FALSE(QFile::exists(file(running)));
}

// A child process writes a mirror file again and again, two contents by
// turns, and is killed at a random moment. The file is always one of the
// two, whole, and the temporary file the kill left behind goes at the next
// start.
TEST_F(AtomicFileTest, AMirrorWriteKilledAtRandomLeavesTheOldOrTheNewFile)
{
    const QString path = file(QStringLiteral("Base1.bsd"));
    BaseTable a, b;
    // Every seventh row differs between the two tables, so their files differ.
    for (int i = 0; i < BaseTable::RowCount; i += 7) {
        a.row(i).Name = QStringLiteral("Товар %1").arg(i);
        b.row(i).Name = QStringLiteral("Изменен %1").arg(i);
        b.row(i).Price = Currency::fromUnits(i);
    }
    ASSERT_TRUE(SaveTableToFile(b, path, nullptr));
    const QByteArray bytesB = readAll(path);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(SaveTableToFile(a, path, nullptr));
    // One save is timed to scale the kill delays.
    const auto writeUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const QByteArray bytesA = readAll(path);
    ASSERT_NE(bytesA, bytesB);

    // A fixed seed repeats the same delays in every run.
    std::mt19937 rng(12345);
    // Delays run from 0 to twice the save time, with an upper bound of at least 2000 µs. A 300 µs
    // save gives 0..2000 µs; a 5000 µs save gives 0..10000 µs.
    std::uniform_int_distribution<long> delay(0, 2 * std::max<long>(writeUs.count(), 1000));
    int sawA = 0, sawB = 0, interrupted = 0;
    for (int round = 0; round < 12; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child never leaves the loop. SIGKILL ends it wherever it is, with no cleanup.
            for (;;) {
                SaveTableToFile(b, path, nullptr);
                SaveTableToFile(a, path, nullptr);
            }
        }
        ::usleep(useconds_t(delay(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);

        const QByteArray now = readAll(path);
        // After any kill, the file equals one whole version.
        ASSERT_TRUE(now == bytesA || now == bytesB) << "round " << round << ": " << now.size() << " bytes";
        (now == bytesA ? sawA : sawB)++;
        // Whatever temporary the kill left is removed and counted; the folder then holds only the
        // mirror file.
        interrupted += removeStaleTemporaries(dir.path());
        ASSERT_EQ(entries(dir.path()), QStringList{QStringLiteral("Base1.bsd")}) << "round " << round;
    }
    // How often the kill landed inside a write (not asserted: it is timing).
    RecordProperty("old", sawA);
    RecordProperty("new", sawB);
    RecordProperty("interrupted", interrupted);
}
