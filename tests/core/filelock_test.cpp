/*
 * Checks FileLock through its public calls. Two objects on one path in one process shut each other
 * out, and a blocked lock() call returns once the holder unlocks. A lock file that cannot be
 * created fails without counting as busy.
 */
#include "core/filelock.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <thread>

using kvelto::FileLock;

TEST(FileLock, OneHolderAtATimeEvenInOneProgram)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Base1.lock"));
    FileLock first(path), second(path);
    ASSERT_TRUE(first.tryLock());
    EXPECT_FALSE(second.tryLock());
    EXPECT_TRUE(second.busy());

    // A waiting holder gets the lock once the first lets go.
    std::atomic_bool got{false};
    std::thread waiter([&] { got = second.lock(); });
    EXPECT_FALSE(got);
    first.unlock();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_FALSE(first.tryLock());
    second.unlock();
    EXPECT_TRUE(first.tryLock());
}

TEST(FileLock, ALockFileThatCannotBeMadeIsAFailureNotBusy)
{
    QTemporaryDir dir;
    // The parent folder does not exist, so the lock file can never be made.
    FileLock lock(dir.filePath(QStringLiteral("no-such-folder/x.lock")));
    EXPECT_FALSE(lock.tryLock());
    EXPECT_FALSE(lock.busy());
    EXPECT_FALSE(lock.errorString().isEmpty());
}
