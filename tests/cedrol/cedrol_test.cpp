// Cedrol's exports against the stand-in of the handheld's remote API, whose
// file system is a temporary folder.

#include "cedrol/cedrol.h"

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace {

// Tests the cedrol library's exported Cdr functions against the remote API library named by
// KVELTO_RAPI, whose handheld files live in a temporary folder. The fixture points KVELTO_RAPI at
// that library and loads it itself to reach its control functions through StandIn. It then resets
// the library's root to the device folder, clears the callback and starts the connection. Each
// test creates files on the handheld or computer side, injects failures, attributes or free
// memory, and compares the return values, the error triple read by lastErrors and the resulting
// files. A progress callback records stages and block sizes into globals for the copy tests.
struct Errors {
    uint32_t rapi, system, code;
    bool operator==(const Errors &) const = default;
};

// CdrGetLastError fills 12 bytes holding three little-endian 32-bit values; for example, bytes 05
// 00 00 00 at offset 4 give system = 5. The function's own return value is handed out through any
// when it is asked for.
Errors lastErrors(int32_t *any = nullptr)
{
    uint8_t r[12] = {};
    const int32_t result = CdrGetLastError(r);
    if (any)
        *any = result;
    auto le = [&](int at) { return uint32_t(r[at]) | uint32_t(r[at + 1]) << 8 | uint32_t(r[at + 2]) << 16 | uint32_t(r[at + 3]) << 24; };
    return {le(0), le(4), le(8)};
}

uint32_t code() { return lastErrors().code; }

// The stand-in's test controls.
struct StandIn {
    // The controls act on the library loaded from this path, the same file that KVELTO_RAPI names
    // for cedrol.
    QLibrary lib{QStringLiteral(KVELTO_RAPI_STANDIN)};
    template <class Fn>
    Fn fn(const char *name)
    {
        // A missing symbol is recorded as a non-fatal failure, and null is still returned to the
        // caller.
        auto f = reinterpret_cast<Fn>(lib.resolve(name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    void reset(const QString &root) { fn<void (*)(const char *)>("RapiStandInReset")(root.toUtf8().constData()); }
    void failCall(const char *name, int n) { fn<void (*)(const char *, int)>("RapiStandInFailCall")(name, n); }
    void attributes(const char *path, uint32_t a) { fn<void (*)(const char *, uint32_t)>("RapiStandInSetAttributes")(path, a); }
    void freeMemory(uint32_t bytes) { fn<void (*)(uint32_t)>("RapiStandInSetFreeMemory")(bytes); }
    void holdShutdown(bool on) { fn<void (*)(int)>("RapiStandInHoldShutdown")(on ? 1 : 0); }
    void initResult(int32_t r) { fn<void (*)(int32_t)>("RapiStandInSetInitResult")(r); }
    const char *started(int i) { return fn<const char *(*)(int)>("RapiStandInStarted")(i); }
};

class CedrolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device.isValid() && pc.isValid());
        // Must be set before CdrInitCeEx, since the CedrolStart tests show that the start is what
        // loads the library named here.
        qputenv("KVELTO_RAPI", KVELTO_RAPI_STANDIN);
        ASSERT_TRUE(standIn.lib.load());
        standIn.reset(device.path());
        // Clearing the callback also clears the recorded errors, as
        // SettingTheCallbackClearsTheErrors checks, so each test starts with no error and no
        // progress callback.
        CdrSetCallBack(nullptr);
        ASSERT_EQ(CdrInitCeEx(), 1);
        // Every test starts with an empty Data folder on the handheld.
        QDir(device.path()).mkpath(QStringLiteral("Data"));
    }
    void TearDown() override { standIn.holdShutdown(false); }

    void onDevice(const QString &name, const QByteArray &bytes) { write(device.filePath(name), bytes); }
    void onPc(const QString &name, const QByteArray &bytes) { write(pc.filePath(name), bytes); }
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The computer folder with a trailing slash, the form in which the copy calls here receive it.
    std::string pcFolder() const { return (pc.path() + QLatin1Char('/')).toStdString(); }

    QTemporaryDir device, pc;
    StandIn standIn;
};

// Progress records the callback saw: stage and, per block, the bytes moved.
std::vector<std::pair<uint32_t, uint32_t>> g_seen;
// Stage at which recordProgress returns 0 to cancel; with 0, none of the stages 4 to 6 seen here
// triggers it.
int g_stopAtStage = 0;
int32_t recordProgress(const uint8_t *r, int32_t context)
{
    EXPECT_EQ(context, 77);
    // Byte 44 is the stage; when byte 20 is non-zero, bytes 64 and 65 are read as a little-endian
    // 16-bit count, otherwise the block counts as 0. Returning 1 continues, and 0 cancels.
    const uint32_t stage = r[44], block = r[20] ? uint32_t(r[64] | r[65] << 8) : 0;
    g_seen.emplace_back(stage, block);
    return int(stage) == g_stopAtStage ? 0 : 1;
}

TEST(CedrolStart, AMissingRemoteApiIsReportedAndNothingIsCalled)
{
    // The library cannot be loaded from this path, so the start fails with this triple; later
    // actions must then fail with their own code.
    qputenv("KVELTO_RAPI", "/nonexistent/rapi.dll");
    EXPECT_EQ(CdrInitCeEx(), 0);
    EXPECT_EQ(lastErrors(), (Errors{0x99000002, 0, 0x99000001}));
    // Actions on the handheld before a start fail with a code, never a null call.
    EXPECT_EQ(CdrFindFiles("\\Data\\", "*.*", nullptr, 0, 0), 0);
    EXPECT_EQ(code(), 0x99000005u);
    EXPECT_EQ(CdrCreateDirectory("\\New"), 0);
    EXPECT_EQ(code(), 0x99000005u);
}

TEST(CedrolStart, ALackingFunctionFailsWithItsCode)
{
    QTemporaryDir device;
    // This library lacks the function behind CdrSHCreateShortcut, yet the start succeeds; the gap
    // shows only when that export is called.
    qputenv("KVELTO_RAPI", KVELTO_RAPI_STANDIN_PARTIAL);
    QLibrary partial(QStringLiteral(KVELTO_RAPI_STANDIN_PARTIAL));
    ASSERT_TRUE(partial.load());
    reinterpret_cast<void (*)(const char *)>(partial.resolve("RapiStandInReset"))(device.path().toUtf8().constData());
    ASSERT_EQ(CdrInitCeEx(), 1);
    EXPECT_EQ(CdrSHCreateShortcut("\\Link.lnk", "\\Program.exe"), 0);
    EXPECT_EQ(code(), 0x99000005u);
}

TEST_F(CedrolTest, ARefusedStartIsReported)
{
    // The start's result of -5 appears unchanged, as an unsigned value, in the first slot of the
    // triple; setting the result back to 0 lets the next start succeed.
    standIn.initResult(-5);
    EXPECT_EQ(CdrInitCeEx(), 0);
    EXPECT_EQ(lastErrors(), (Errors{uint32_t(-5), 0, 0x99000006}));
    standIn.initResult(0);
    EXPECT_EQ(CdrInitCeEx(), 1);
}

TEST_F(CedrolTest, SettingTheCallbackClearsTheErrors)
{
    // A mask that matches no file leaves a non-zero code that the next step has to clear.
    CdrFindFiles("\\Data\\", "*.none", nullptr, 0, 0);
    ASSERT_NE(code(), 0u);
    CdrSetCallBack(nullptr);
    int32_t any = -1;
    EXPECT_EQ(lastErrors(&any), (Errors{0, 0, 0}));
    EXPECT_EQ(any, 0);
}

TEST_F(CedrolTest, DirectionComesFromThePaths)
{
    onDevice(QStringLiteral("Data/a.dat"), "alpha");
    onDevice(QStringLiteral("Data/b.dat"), "beta");
    QDir(device.path()).mkpath(QStringLiteral("Data/sub.dat"));
    onDevice(QStringLiteral("Data/t.dat"), "temporary");
    // With attribute 0x100 set, t.dat is expected to stay on the handheld, and the folder named
    // sub.dat must be skipped even though it matches the mask.
    standIn.attributes("\\Data\\t.dat", 0x100);
    EXPECT_EQ(CdrCopyFiles("\\Data\\", pcFolder().c_str(), "*.dat", 0, 0), 1);
    EXPECT_EQ(read(pc.filePath(QStringLiteral("a.dat"))), "alpha");
    EXPECT_EQ(read(pc.filePath(QStringLiteral("b.dat"))), "beta");
    EXPECT_FALSE(QFile::exists(pc.filePath(QStringLiteral("t.dat"))));   // temporary files stay
    EXPECT_FALSE(QFile::exists(pc.filePath(QStringLiteral("sub.dat")))); // folders are not copied

    // A drive path is a path of the computer from its root.
    const std::string drive = "Z:" + QDir::toNativeSeparators(pc.path()).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdString() + "\\";
    EXPECT_EQ(CdrCopyFile("\\Data\\", drive.c_str(), "a.dat", "c.dat", 0, 0), 1);
    EXPECT_EQ(read(pc.filePath(QStringLiteral("c.dat"))), "alpha");

    struct Case {
        const char *src, *dst;
        uint32_t code;
    };
    const std::string folder = pcFolder();
    // A handheld path without a leading backslash fails with one code, and an empty source or
    // destination fails with another.
    const Case cases[] = {{"Data\\", folder.c_str(), 0x99300002}, {"", folder.c_str(), 0x99300003},
                          {"\\Data\\", "", 0x99300003}};
    for (const Case &c : cases) {
        EXPECT_EQ(CdrCopyFiles(c.src, c.dst, "*.dat", 0, 0), 0);
        EXPECT_EQ(code(), c.code) << c.src << " -> " << c.dst;
    }
    EXPECT_EQ(CdrCopyFilesSplit("", pcFolder().c_str(), 0, 0), 0);
    EXPECT_EQ(code(), 0x99300003u);
}

TEST_F(CedrolTest, NamesAndPathsCannotLeaveTheirFolders)
{
    onDevice(QStringLiteral("Data/a.dat"), "alpha");
    // A target name that climbs out of the destination or contains a separator is rejected with
    // the same code.
    for (const char *name : {"..", "..\\a.dat", "sub/a.dat"}) {
        EXPECT_EQ(CdrCopyFile("\\Data\\", pcFolder().c_str(), "a.dat", name, 1, 0), 0);
        EXPECT_EQ(code(), 0x99300002u) << name;
    }
    // A handheld file whose name would lead elsewhere is never listed.
    onDevice(QStringLiteral("Data/..\\outside.dat"), "x");
    EXPECT_EQ(CdrCopyFiles("\\Data\\", pcFolder().c_str(), "*.dat", 1, 0), 1);
    EXPECT_EQ(QDir(pc.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.dat")});
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(pc.path()).dir().filePath(QStringLiteral("outside.dat"))));
    // Two .. steps from Data reach above the handheld root; the call fails, and no folder appears
    // beside the device folder.
    EXPECT_EQ(CdrCreateDirectory("\\Data\\..\\..\\escaped"), 0);
    EXPECT_EQ(code(), 0x9910000Bu);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(device.path()).dir().filePath(QStringLiteral("escaped"))));
    EXPECT_EQ(CdrCreateDirectory("\\Data\\New"), 1);
    EXPECT_TRUE(QFileInfo(device.filePath(QStringLiteral("Data/New"))).isDir());
}

TEST_F(CedrolTest, TheDestinationMustHoldMoreThanIsCopied)
{
    // The files come to 41000 bytes together, so free memory of exactly 41000 is refused with
    // nothing copied, and 41001 is enough.
    onPc(QStringLiteral("a.dat"), QByteArray(40000, 'x'));
    onPc(QStringLiteral("b.dat"), QByteArray(1000, 'y'));
    standIn.freeMemory(41000);
    EXPECT_EQ(CdrCopyFiles(pcFolder().c_str(), "\\Data\\", "*.dat", 0, 0), 0);
    EXPECT_EQ(code(), 0x99100001u);
    EXPECT_FALSE(QFile::exists(device.filePath(QStringLiteral("Data/a.dat"))));

    standIn.freeMemory(41001);
    g_seen.clear();
    g_stopAtStage = 0;
    CdrSetCallBack(recordProgress);
    EXPECT_EQ(CdrCopyFiles(pcFolder().c_str(), "\\Data\\", "*.dat", 0, 77), 1);
    EXPECT_EQ(read(device.filePath(QStringLiteral("Data/a.dat"))), QByteArray(40000, 'x'));
    // Lists, free space, then per file its start and its 16384-byte blocks.
    const std::vector<std::pair<uint32_t, uint32_t>> expect = {{4, 0}, {5, 0}, {6, 0}, {6, 16384}, {6, 16384},
                                                               {6, 7232}, {6, 0}, {6, 1000}};
    EXPECT_EQ(g_seen, expect);
}

TEST_F(CedrolTest, ACancelOnTheListStageCopiesNothing)
{
    onDevice(QStringLiteral("Data/a.dat"), "alpha");
    // Stage 4 is the first one reported, so cancelling there stops the copy before any file is
    // read.
    g_stopAtStage = 4;
    CdrSetCallBack(recordProgress);
    EXPECT_EQ(CdrCopyFiles("\\Data\\", pcFolder().c_str(), "*.dat", 1, 77), 0);
    EXPECT_EQ(code(), 0x99300001u);
    EXPECT_FALSE(QFile::exists(pc.filePath(QStringLiteral("a.dat"))));
    g_stopAtStage = 0;
    CdrSetCallBack(nullptr);
}

TEST_F(CedrolTest, AFailedCopyToTheComputerLeavesTheOldFile)
{
    onDevice(QStringLiteral("Data/a.dat"), QByteArray(20000, 'n'));
    onPc(QStringLiteral("a.dat"), "old");
    // CeReadFile is set to fail with count 2 on a file bigger than one 16384-byte block; the old
    // computer file must survive, and no partial file may remain.
    standIn.failCall("CeReadFile", 2);
    EXPECT_EQ(CdrCopyFiles("\\Data\\", pcFolder().c_str(), "a.dat", 1, 0), 0);
    EXPECT_EQ(code(), 0x99100009u);
    EXPECT_EQ(read(pc.filePath(QStringLiteral("a.dat"))), "old");
    EXPECT_EQ(QDir(pc.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.dat")}); // no leftovers
}

TEST_F(CedrolTest, FindingListsOrSaysThereIsNothing)
{
    // An empty Data folder yields 0 and a code of its own rather than a success with no entries.
    EXPECT_EQ(CdrFindFiles("\\Data\\", "*.dat", nullptr, 0, 0), 0);
    EXPECT_EQ(code(), 0x99100007u);

    onDevice(QStringLiteral("Data/a.dat"), "alpha");
    // Static, so the lambda can use it without captures, because a lambda with captures cannot
    // become the plain function pointer the call takes.
    static std::vector<std::string> found;
    found.clear();
    EXPECT_EQ(CdrFindFilesSplit("\\Data\\*.dat",
                                [](const uint8_t *r, int32_t context) {
                                    EXPECT_EQ(context, 5);
                                    // Bytes 0 and 4 are read as single numbers, and the texts at
                                    // offsets 8 and 268 as the name and the folder.
                                    found.push_back(std::to_string(r[0]) + " " + std::to_string(r[4]) + " "
                                                    + reinterpret_cast<const char *>(r + 8) + " "
                                                    + reinterpret_cast<const char *>(r + 268));
                                },
                                0, 5),
              1);
    EXPECT_EQ(found, std::vector<std::string>{"128 5 a.dat \\Data\\"});
}

TEST_F(CedrolTest, DeletingReportsSuccessEvenWhenAFileStays)
{
    onDevice(QStringLiteral("Data/a.dat"), "a");
    onDevice(QStringLiteral("Data/b.dat"), "b");
    onDevice(QStringLiteral("Data/c.txt"), "c");
    // With attribute 0x01 set, b.dat stays; the call still returns 1, and the triple carries
    // system error 5 with its own code.
    standIn.attributes("\\Data\\b.dat", 0x01);
    EXPECT_EQ(CdrDeleteFileSplit("\\Data\\*.dat", 0, 0), 1);
    EXPECT_EQ(lastErrors(), (Errors{0, 5, 0x99100008}));
    EXPECT_FALSE(QFile::exists(device.filePath(QStringLiteral("Data/a.dat"))));
    EXPECT_TRUE(QFile::exists(device.filePath(QStringLiteral("Data/b.dat"))));
    EXPECT_TRUE(QFile::exists(device.filePath(QStringLiteral("Data/c.txt"))));
}

TEST_F(CedrolTest, AMoveDeletesExactlyWhatItCopied)
{
    onDevice(QStringLiteral("Data/a.dat"), "a");
    onDevice(QStringLiteral("Data/t.dat"), "t");
    standIn.attributes("\\Data\\t.dat", 0x100); // not copied to the computer
    // Only a.dat is deleted from the handheld, since t.dat never reached the computer.
    EXPECT_EQ(CdrMoveFiles("\\Data\\", pcFolder().c_str(), "*.dat", 0, 0), 1);
    EXPECT_EQ(read(pc.filePath(QStringLiteral("a.dat"))), "a");
    EXPECT_FALSE(QFile::exists(device.filePath(QStringLiteral("Data/a.dat"))));
    EXPECT_TRUE(QFile::exists(device.filePath(QStringLiteral("Data/t.dat"))));

    onDevice(QStringLiteral("Data/b.dat"), "b");
    // With CeCreateFile failing, the move must fail with this code and leave the handheld file in
    // place.
    standIn.failCall("CeCreateFile", 1);
    EXPECT_EQ(CdrMoveFileSplit("\\Data\\b.dat", (pcFolder() + "b.dat").c_str(), 0, 0), 0);
    EXPECT_EQ(code(), 0x99100002u);
    EXPECT_TRUE(QFile::exists(device.filePath(QStringLiteral("Data/b.dat"))));
}

TEST_F(CedrolTest, AHangingShutdownIsAbandonedAfterItsTime)
{
    // While the shutdown is held, CdrUnInitCe must give up, returning 0 with its code in well
    // under 5 seconds.
    standIn.holdShutdown(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CdrUnInitCe(), 0);
    EXPECT_EQ(code(), 0x99000003u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    standIn.holdShutdown(false); // the abandoned worker ends by itself

    // A new start after the abandoned stop still works, and a normal stop succeeds; afterwards
    // calls fail with the same code as before any start.
    ASSERT_EQ(CdrInitCeEx(), 1);
    EXPECT_EQ(CdrUnInitCe(), 1);
    EXPECT_EQ(CdrFindFiles("\\Data\\", "*.*", nullptr, 0, 0), 0); // stopped: nothing reaches the handheld
    EXPECT_EQ(code(), 0x99000005u);
}

TEST_F(CedrolTest, ProgramsShortcutsAndSpecialFolders)
{
    onDevice(QStringLiteral("Data/run.exe"), "MZ");
    EXPECT_EQ(CdrExecuteFile("\\Data\\run.exe", 0, 0), 1);
    // started(0) gives the path of the first program the handheld was asked to run.
    EXPECT_STREQ(standIn.started(0), "\\Data\\run.exe");
    EXPECT_EQ(CdrExecuteFile("\\Data\\none.exe", 0, 0), 0);
    EXPECT_EQ(lastErrors(), (Errors{0, 2, 0x99000004}));

    // The shortcut file must contain the target path exactly as given.
    EXPECT_NE(CdrSHCreateShortcut("\\Data\\run.lnk", "\\Data\\run.exe"), 0);
    EXPECT_EQ(read(device.filePath(QStringLiteral("Data/run.lnk"))), "\\Data\\run.exe");

    std::array<char, 300> buffer{};
    buffer.fill('#');
    // With length 8 the result is cut to 7 characters plus the terminator, leaving byte 8
    // untouched; with a large length the full 13-byte path comes back.
    EXPECT_EQ(CdrGetSpecialFolderPath(5, 8, buffer.data()), 7);
    EXPECT_STREQ(buffer.data(), "\\My Doc");
    EXPECT_EQ(buffer[8], '#'); // nothing past the length
    EXPECT_EQ(CdrGetSpecialFolderPath(2, 100000, buffer.data()), 13);
    EXPECT_STREQ(buffer.data(), "\\Windows\\\xCF\xF3\xF1\xEA"); // "Пуск" in code page 1251
}

} // namespace
