#include "exchange/termiosline.h"

#include "core/ini.h"
#include "exchange/clock.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace kvelto;
using Steady = std::chrono::steady_clock;

namespace {

int64_t msSince(Steady::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t).count();
}

// A pseudo-terminal pair: the test holds the master side, the line under
// test opens the slave by its path.
class PtyTest : public ::testing::Test {
protected:
    int master = -1;
    QString slavePath;

    void SetUp() override
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0) << "no pseudo-terminals here";
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        slavePath = QString::fromLocal8Bit(::ptsname(master));
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    void TearDown() override
    {
        if (master >= 0)
            ::close(master);
    }

    void toLine(const std::vector<uint8_t> &bytes) const
    {
        size_t done = 0;
        const auto start = Steady::now();
        while (done < bytes.size() && msSince(start) < 5000) {
            const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += size_t(n);
            else {
                pollfd p{master, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
        ASSERT_EQ(done, bytes.size());
    }
    // Everything the line sent, until `n` bytes came or nothing more comes.
    std::vector<uint8_t> fromLine(size_t n, int quietMs = 1000) const
    {
        std::vector<uint8_t> got;
        uint8_t buf[512];
        for (;;) {
            const ssize_t r = ::read(master, buf, sizeof buf);
            if (r > 0) {
                got.insert(got.end(), buf, buf + r);
                continue;
            }
            if (got.size() >= n)
                break;
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, quietMs) <= 0)
                break;
        }
        return got;
    }
    // What a driver does before it reads: watch the input queue.
    static bool waitQueued(SerialLine &line, int n)
    {
        const auto start = Steady::now();
        while (line.queued() < n) {
            if (msSince(start) > 5000)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
};

std::vector<uint8_t> allBytes()
{
    std::vector<uint8_t> v(256);
    for (int i = 0; i < 256; ++i)
        v[size_t(i)] = uint8_t(i);
    return v;
}

TEST_F(PtyTest, EveryByteCrossesUnalteredBothWays)
{
    TermiosLine line(slavePath, QStringLiteral("COM1"), 9600, RealClock::instance());
    ASSERT_TRUE(line.open());
    EXPECT_TRUE(line.isPseudoTerminal());

    // In order 0x00..0xFF the last flow-control byte the line receives is
    // XOFF (0x13): with software flow control on it would be swallowed and
    // would then stop the line's own output below. CR, LF, the signal and
    // end-of-file characters would be translated, echoed or eaten by a
    // line that is not raw.
    const std::vector<uint8_t> bytes = allBytes();
    toLine(bytes);
    ASSERT_TRUE(waitQueued(line, 256));
    EXPECT_EQ(line.queued(), 256);
    std::vector<uint8_t> in(256);
    ASSERT_EQ(line.read(in), 256);
    EXPECT_EQ(in, bytes);

    EXPECT_EQ(line.write(bytes), 256);
    EXPECT_EQ(fromLine(256, 200), bytes); // nothing echoed, nothing added
}

TEST_F(PtyTest, CustomBaudRatesAreSetAndReadBack)
{
    TermiosLine line(slavePath, QStringLiteral("COM1"), 10416, RealClock::instance());
    ASSERT_TRUE(line.open());
    EXPECT_EQ(line.baudRate(), 10416);

    for (int baud : {28800, 9600, 115200, 10416}) {
        SCOPED_TRACE(baud);
        EXPECT_TRUE(line.setBaudRate(baud));
        EXPECT_EQ(line.baudRate(), baud);
    }
    EXPECT_FALSE(line.setBaudRate(0));
    EXPECT_EQ(line.baudRate(), 10416);

    // A rate set while closed is the rate of the next open.
    line.close();
    EXPECT_TRUE(line.setBaudRate(28800));
    ASSERT_TRUE(line.open());
    EXPECT_EQ(line.baudRate(), 28800);
}

TEST_F(PtyTest, QueuedCountReadsAndPurge)
{
    TermiosLine line(slavePath, QStringLiteral("COM1"), 9600, RealClock::instance());
    ASSERT_TRUE(line.open());
    EXPECT_EQ(line.queued(), 0);

    toLine({1, 2, 3, 4, 5});
    ASSERT_TRUE(waitQueued(line, 5));
    EXPECT_EQ(line.queued(), 5);

    // A read takes no more than it is asked for.
    std::array<uint8_t, 3> three{};
    ASSERT_EQ(line.read(three), 3);
    EXPECT_EQ(three, (std::array<uint8_t, 3>{1, 2, 3}));
    EXPECT_EQ(line.queued(), 2);

    // Purge drops the rest; what comes afterwards is read cleanly.
    line.purge();
    EXPECT_EQ(line.queued(), 0);
    toLine({9});
    ASSERT_TRUE(waitQueued(line, 1));
    std::array<uint8_t, 1> one{};
    ASSERT_EQ(line.read(one), 1);
    EXPECT_EQ(one[0], 9);
}

TEST_F(PtyTest, ReadsEndOnTheirTimeOuts)
{
    TermiosLine line(slavePath, QStringLiteral("COM1"), 9600, RealClock::instance());
    ASSERT_TRUE(line.open());

    // Nothing comes: the read gives up after 20 ms per byte plus 100 ms.
    std::array<uint8_t, 5> five{};
    auto start = Steady::now();
    EXPECT_EQ(line.read(five), 0);
    int64_t took = msSince(start);
    EXPECT_GE(took, 195);
    EXPECT_LT(took, 3000);

    // Some bytes came and no more follow: the gap between bytes ends the
    // read long before its total time-out (2.1 s for 100 bytes).
    toLine({7, 8});
    ASSERT_TRUE(waitQueued(line, 2));
    std::array<uint8_t, 100> many{};
    start = Steady::now();
    EXPECT_EQ(line.read(many), 2);
    EXPECT_LT(msSince(start), 1000);

    // Without the gap limit the total time-out holds.
    line.setTimeouts({.readIntervalMs = 0, .readPerByteMs = 0, .readTotalMs = 300});
    toLine({7, 8});
    ASSERT_TRUE(waitQueued(line, 2));
    start = Steady::now();
    EXPECT_EQ(line.read(many), 2);
    took = msSince(start);
    EXPECT_GE(took, 295);
    EXPECT_LT(took, 3000);
}

TEST_F(PtyTest, WriteGivesUpWhenTheLineDoesNotTakeBytes)
{
    TermiosLine line(slavePath, QStringLiteral("COM1"), 9600, RealClock::instance());
    ASSERT_TRUE(line.open());
    line.setTimeouts({.writePerByteMs = 0, .writeTotalMs = 100});

    // The master never reads, so the pseudo-terminal's buffer fills up.
    const std::vector<uint8_t> lots(1 << 20, 0x55);
    const auto start = Steady::now();
    const int n = line.write(lots);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, int(lots.size()));
    EXPECT_GE(msSince(start), 95);
}

TEST_F(PtyTest, ParitySwitchesWorkOnAPseudoTerminal)
{
    TermiosLine line(slavePath, QStringLiteral("COM1"), 10416, RealClock::instance());
    EXPECT_FALSE(line.setParity(Parity::Mark)); // no line yet
    ASSERT_TRUE(line.open());
    EXPECT_EQ(line.parity(), Parity::None);

    // One addressed exchange: address byte with the ninth bit set, then the
    // frame with it cleared.
    ASSERT_TRUE(line.setParity(Parity::Mark));
    EXPECT_EQ(line.parity(), Parity::Mark);
    const std::array<uint8_t, 1> address{0x12};
    EXPECT_EQ(line.write(address), 1);
    ASSERT_TRUE(line.setParity(Parity::Space));
    EXPECT_EQ(line.parity(), Parity::Space);
    const std::array<uint8_t, 4> frame{1, 12, 0xF2, 0x11};
    EXPECT_EQ(line.write(frame), 4);
    EXPECT_EQ(fromLine(5, 200), (std::vector<uint8_t>{0x12, 1, 12, 0xF2, 0x11}));

    ASSERT_TRUE(line.setParity(Parity::None));
    EXPECT_EQ(line.parity(), Parity::None);
    EXPECT_EQ(line.baudRate(), 10416); // a parity switch leaves the rate alone

    line.close();
    ASSERT_TRUE(line.open());
    EXPECT_EQ(line.parity(), Parity::None);
}

TEST_F(PtyTest, PortIsNotShared)
{
    TermiosLine first(slavePath, QStringLiteral("COM1"), 9600, RealClock::instance());
    TermiosLine second(slavePath, QStringLiteral("COM1"), 9600, RealClock::instance());
    ASSERT_TRUE(first.open());
    EXPECT_FALSE(second.open());
    EXPECT_FALSE(second.isOpen());

    first.close();
    EXPECT_FALSE(first.isOpen());
    EXPECT_TRUE(second.open());
    EXPECT_FALSE(first.open());
}

TEST(TermiosLineTest, OnlyExistingTerminalsOpen)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain"));
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    for (const QString &path : {dir.filePath(QStringLiteral("missing")), plain}) {
        SCOPED_TRACE(path.toStdString());
        TermiosLine line(path, QStringLiteral("COM1"), 9600, RealClock::instance());
        EXPECT_FALSE(line.open());
        EXPECT_FALSE(line.isOpen());
        EXPECT_EQ(line.queued(), 0);
        std::array<uint8_t, 1> b{};
        EXPECT_EQ(line.read(b), 0);
        EXPECT_EQ(line.write(b), 0);
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing"))));
}

TEST(SerialLineTest, PortNamesShownInMessages)
{
    const struct { int num; const char *name; } cases[] = {
        {1, "COM1"},
        {9, "COM9"},
        {10, "\\\\.\\COM10"},
        {12, "\\\\.\\COM12"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(comPortName(c.num), QLatin1String(c.name)) << c.num;
}

TEST_F(PtyTest, PortMapNamesDevicesAndDefaultsToTtyS)
{
    QTemporaryDir dir;
    IniFile ini(dir.filePath(QStringLiteral("Kvelto.ini")));
    ASSERT_TRUE(ini.writeString(QStringLiteral("Ports"), QStringLiteral("COM12"), slavePath));
    ASSERT_TRUE(ini.writeString(QStringLiteral("ports"), QStringLiteral("com4"), QStringLiteral("sim:/tmp/kvelto-sim.sock")));
    ASSERT_TRUE(ini.writeString(QStringLiteral("Ports"), QStringLiteral("COM5"), QString()));

    EXPECT_EQ(resolvePortPath(ini, 12), slavePath);
    EXPECT_EQ(resolvePortPath(ini, 4), QStringLiteral("sim:/tmp/kvelto-sim.sock"));
    EXPECT_EQ(resolvePortPath(ini, 1), QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(resolvePortPath(ini, 5), QStringLiteral("/dev/ttyS4"));
    EXPECT_EQ(resolvePortPath(ini, 11), QStringLiteral("/dev/ttyS10"));

    // A "sim:" entry is a socket line of the emulator program; nothing
    // listens there, so it does not open.
    auto sim = makeSerialLine(ini, 4, 9600, RealClock::instance());
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->name(), QStringLiteral("COM4"));
    EXPECT_FALSE(sim->open());

    auto line = makeSerialLine(ini, 12, 10416, RealClock::instance());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->name(), QStringLiteral("\\\\.\\COM12"));
    ASSERT_TRUE(line->open());
    EXPECT_EQ(line->baudRate(), 10416);
    toLine({0x42});
    ASSERT_TRUE(waitQueued(*line, 1));
}

} // namespace
