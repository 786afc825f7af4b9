/*
 * Runs the emulated serial line in virtual time. A recording device is attached and bytes are
 * written. The line is then moved on with runUntil, runFor or a blocking read, and the device's
 * heard list and the line's trace are checked. Every expected time is a sum of symbol times: 1042
 * µs for an 8N1 character at 9600 baud, or 1146 µs with a ninth bit. The fixture attaches and
 * opens the line in SetUp, so each fixture test starts on an open line at 9600 without parity.
 */
#include "exchange/simline.h"

#include "exchange/clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace kvelto;

namespace {

// A bare device: keeps what it hears and answers what `answer` says.
class Recorder : public SimDevice {
public:
    // The only rate the recorder takes; a character at any other rate is refused and gets no
    // answer.
    int baud = 9600;
    Parity expects = Parity::None; // None: 8N1; Mark or Space: a ninth bit
    // Added to the end of the heard character to give the start time of each answer byte. Answer
    // bytes given the same start time queue behind one another on the line.
    int64_t delayUs = 0;
    // Builds the bytes sent back for each accepted character, all 8N1 at the recorder's own rate.
    std::function<std::vector<uint8_t>(const WireSymbol &)> answer;
    // Lets a test pick its own start time and setting for each byte. It is checked before
    // `answer`, so it wins when both are set.
    std::function<void(const WireSymbol &, SimTransmitter &)> respond; // instead of `answer`
    // Holds every character delivered, in arrival order, whether it was accepted or not.
    std::vector<WireSymbol> heard;

    // A false return appears in the trace as framingError on that character, as the rate cases of
    // the settings test show.
    bool receive(const WireSymbol &s, SimTransmitter &out) override
    {
        heard.push_back(s);
        // Mark and Space both count as "has a ninth bit", so a Space character satisfies a Mark
        // receiver. Example: expects None and s.ninth Mark gives true == false, so the character
        // is refused and gets no answer.
        const bool ok = s.baud == baud && (expects == Parity::None) == (s.ninth == Parity::None);
        if (ok && respond)
            respond(s, out);
        else if (ok && answer)
            for (uint8_t b : answer(s))
                out.transmit(b, Parity::None, baud, s.endUs + delayUs);
        return ok;
    }
    // The trace attaches this name to the characters the device sends toward the host, shown as
    // the trailing "rec" in the formatted trace.
    QString deviceName() const override { return QStringLiteral("rec"); }
};

class SimLineTest : public ::testing::Test {
protected:
    // Tests take t0 from nowUs() instead of relying on this starting value.
    VirtualClock clock{1000000};
    // Opened at 9600, the rate the recorder listens at unless a test changes it.
    SimLine line{clock, 9600};
    Recorder dev;

    void SetUp() override
    {
        // The device must be attached before open. An ASSERT failing in SetUp stops the test
        // before its body runs.
        line.attach(dev);
        ASSERT_TRUE(line.open());
    }

    // Every byte must be taken into the output queue at once. write does not move the clock, which
    // the no-drain cases rely on when they expect nowUs() still at t0.
    void send(std::vector<uint8_t> bytes) { ASSERT_EQ(line.write(bytes), int(bytes.size())); }
};

// Rounds bits × 1000000 / baud to the nearest microsecond. Examples: 10 bits at 10416 give 960.06,
// so 960; 11 bits at 115200 give 95.49, so 95.
TEST(SimLineSymbolTime, BitsTimesMicrosecondsOverBaudRoundedToNearest)
{
    struct Case { Parity p; int baud; int64_t us; } cases[] = {
        {Parity::None, 9600, 1042},   // 10 bits: 1041.67
        {Parity::Mark, 9600, 1146},   // 11 bits: 1145.83
        {Parity::Space, 9600, 1146},
        {Parity::None, 10416, 960},   // 960.06
        {Parity::None, 19200, 521},   // 520.83
        {Parity::Mark, 115200, 95},   // 95.49
        {Parity::None, 4800, 2083},   // 2083.33
    };
    for (const Case &c : cases)
        EXPECT_EQ(symbolTimeUs(c.p, c.baud), c.us) << c.baud << " baud, ninth bit " << int(c.p);
}

TEST_F(SimLineTest, CharactersQueueBehindEachOtherAndArriveWhenTheyHaveEnded)
{
    const int64_t t0 = clock.nowUs();
    ASSERT_TRUE(line.setParity(Parity::Mark));
    send({0x01, 0x02, 0x03});
    ASSERT_TRUE(dev.heard.empty());

    // 1145 is one microsecond short of the 11-bit symbol time at 9600, so nothing may have arrived
    // yet.
    line.runUntil(t0 + 1145);
    EXPECT_TRUE(dev.heard.empty()) << "heard before its stop bit ended";
    line.runUntil(t0 + 1146);
    ASSERT_EQ(dev.heard.size(), 1u);

    line.runUntil(t0 + 10000);
    ASSERT_EQ(dev.heard.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dev.heard[i].byte, i + 1);
        // Each character starts when the previous one ends: 0, 1146 and 2292 after t0.
        EXPECT_EQ(dev.heard[i].startUs, t0 + 1146 * i);
        EXPECT_EQ(dev.heard[i].endUs, t0 + 1146 * (i + 1));
        EXPECT_EQ(dev.heard[i].ninth, Parity::Mark);
        EXPECT_EQ(dev.heard[i].baud, 9600);
    }
}

// The setting of a character is fixed when it starts on the wire: a switch
// without drain catches the characters still queued, not the one already
// going out. setParity() and setBaudRate() wait for the output first.
TEST_F(SimLineTest, SettingsSwitchedWithoutDrainCatchQueuedCharacters)
{
    // `drains` marks a switch that must block until all three queued characters are out. That
    // moves the virtual clock by 3 × 1146.
    struct Case {
        const char *name;
        std::function<void(SimLine &)> change;
        Parity ninthAfter;
        int baudAfter;
        bool drains;
    } cases[] = {
        {"parity, drained", [](SimLine &l) { EXPECT_TRUE(l.setParity(Parity::Space)); }, Parity::Mark, 9600, true},
        {"parity, no drain", [](SimLine &l) { l.setParityNoDrain(Parity::Space); }, Parity::Space, 9600, false},
        {"rate, drained", [](SimLine &l) { EXPECT_TRUE(l.setBaudRate(19200)); }, Parity::Mark, 9600, true},
        {"rate, no drain", [](SimLine &l) { l.setBaudRateNoDrain(19200); }, Parity::Mark, 19200, false},
    };
    dev.expects = Parity::Mark; // a receiver with a ninth bit
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings are restored at the start of every case, because the previous case left
        // Space or 19200 behind. clearTrace then keeps only this case's characters.
        ASSERT_TRUE(line.setBaudRate(9600));
        ASSERT_TRUE(line.setParity(Parity::Mark));
        line.clearTrace();
        const int64_t t0 = clock.nowUs();
        send({0xA1, 0xA2, 0xA3});
        c.change(line);
        EXPECT_EQ(clock.nowUs(), c.drains ? t0 + 3 * 1146 : t0);
        line.runFor(20000);

        const auto sent = line.trace(Direction::ToDevice);
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0].symbol.ninth, Parity::Mark) << "the character on the wire keeps its setting";
        EXPECT_EQ(sent[0].symbol.baud, 9600);
        for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(sent[i].symbol.ninth, c.ninthAfter);
            EXPECT_EQ(sent[i].symbol.baud, c.baudAfter);
            // At 19200 the recorder refuses the character. Space still carries a ninth bit, so the
            // Mark receiver takes it.
            EXPECT_EQ(sent[i].framingError, c.baudAfter != 9600) << "the device listens at 9600 only";
        }
    }
}

TEST_F(SimLineTest, ReadWaitsInVirtualTimeForAnswersAndTimesOutInFull)
{
    dev.delayUs = 300;
    // Echoes the byte and then its complement.
    dev.answer = [](const WireSymbol &s) { return std::vector<uint8_t>{s.byte, uint8_t(~s.byte)}; };
    const int64_t t0 = clock.nowUs();
    send({0x5A});
    // write only queues; nothing arrives until virtual time runs.
    EXPECT_EQ(line.queued(), 0);

    uint8_t buf[2] = {};
    // The read moves virtual time itself until both answer bytes have arrived.
    ASSERT_EQ(line.read(buf), 2);
    EXPECT_EQ(buf[0], 0x5A);
    EXPECT_EQ(buf[1], 0xA5);
    // 1042 out, 300 of thought, two characters back.
    EXPECT_EQ(clock.nowUs(), t0 + 1042 + 300 + 2 * 1042);

    // Nothing comes: 20 ms per byte asked plus 100 ms.
    const int64_t t1 = clock.nowUs();
    uint8_t three[3];
    EXPECT_EQ(line.read(three), 0);
    // With nothing arriving the read lasts its whole time-out: 3 bytes × 20 ms + 100 ms = 160000
    // µs.
    EXPECT_EQ(clock.nowUs(), t1 + 160000);
}

TEST_F(SimLineTest, ReadEndsAtAnIdleGapLongerThanTheInterval)
{
    // Two characters back to back, then a third after a pause of 10 ms.
    dev.respond = [](const WireSymbol &s, SimTransmitter &out) {
        // Both first bytes are given the same start, so 0x11 queues behind 0x10. 0x12 starts 10 ms
        // after 0x11 ends, which is 2 × 1042 after endUs.
        out.transmit(0x10, Parity::None, 9600, s.endUs);
        out.transmit(0x11, Parity::None, 9600, s.endUs);
        out.transmit(0x12, Parity::None, 9600, s.endUs + 2 * 1042 + 10000);
    };
    const int64_t t0 = clock.nowUs();
    send({0x01});

    uint8_t buf[3] = {};
    EXPECT_EQ(line.read(buf), 2) << "back-to-back characters are one answer, the pause ends it";
    EXPECT_EQ(buf[0], 0x10);
    EXPECT_EQ(buf[1], 0x11);
    // Three symbol times pass, one for the request and two for the answer bytes, before the gap
    // limit ends the read.
    EXPECT_EQ(clock.nowUs(), t0 + 3 * 1042 + 1000) << "the read gives up 1 ms into the gap";
    // The byte after the pause still arrives and is taken by a second read.
    EXPECT_EQ(line.read(std::span(buf, 1)), 1);
    EXPECT_EQ(buf[0], 0x12);
}

TEST_F(SimLineTest, HostLosesCharactersAtAnotherRateButIgnoresTheirNinthBit)
{
    dev.answer = [](const WireSymbol &) { return std::vector<uint8_t>{0x42}; };
    ASSERT_TRUE(line.setParity(Parity::Space));
    // The device must expect a ninth bit to accept the Space request, yet it answers in 8N1.
    dev.expects = Parity::Space;
    send({0x01});
    line.runFor(5000);
    EXPECT_EQ(line.queued(), 1) << "an 8N1 answer is read on a line with the ninth bit on";

    dev.baud = 19200;
    ASSERT_TRUE(line.setBaudRate(19200));
    dev.answer = [](const WireSymbol &) { return std::vector<uint8_t>{0x43}; };
    send({0x02});
    ASSERT_TRUE(line.setBaudRate(9600)); // drained: the answer comes while the host listens at 9600
    line.runFor(5000);
    // Still 1: the first answer is unread, and the answer sent at 19200 was lost.
    EXPECT_EQ(line.queued(), 1);
    const auto back = line.trace(Direction::ToHost);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_FALSE(back[0].framingError);
    EXPECT_TRUE(back[1].framingError);
    EXPECT_EQ(back[1].device, QStringLiteral("rec"));
}

TEST_F(SimLineTest, PurgeDropsInputAndUnsentOutputButNotTheCharacterOnTheWire)
{
    dev.answer = [](const WireSymbol &s) { return std::vector<uint8_t>{s.byte}; };
    send({0x01});
    line.runFor(5000);
    ASSERT_EQ(line.queued(), 1);
    send({0x02, 0x03, 0x04});
    // Drops the one queued answer and the unsent 0x03 and 0x04. 0x02 started on the wire when it
    // was written, because the line was idle.
    line.purge();
    EXPECT_EQ(line.queued(), 0);
    line.runFor(10000);
    // Only 0x01 and 0x02 reached the device.
    ASSERT_EQ(dev.heard.size(), 2u);
    EXPECT_EQ(dev.heard[1].byte, 0x02);
    EXPECT_EQ(line.queued(), 1) << "the answer to the character already on the wire still comes";
}

TEST_F(SimLineTest, ClosedLineNeitherSendsNorReceives)
{
    dev.answer = [](const WireSymbol &s) { return std::vector<uint8_t>{s.byte}; };
    send({0x01});
    // Closed while 0x01 is still on the wire, so its answer has nowhere to go.
    line.close();
    EXPECT_FALSE(line.isOpen());
    EXPECT_EQ(line.write(std::vector<uint8_t>{0x02}), 0);
    EXPECT_FALSE(line.setParity(Parity::Mark));
    line.runFor(10000);
    EXPECT_EQ(line.queued(), 0);
    ASSERT_TRUE(line.open());
    EXPECT_EQ(line.queued(), 0) << "what came while closed is gone";
    // A reopened line starts without a ninth bit.
    EXPECT_EQ(line.parity(), Parity::None);
}

TEST_F(SimLineTest, TraceShowsBothDirectionsInTimeOrder)
{
    dev.delayUs = 100;
    dev.answer = [](const WireSymbol &s) { return std::vector<uint8_t>{uint8_t(s.byte + 1)}; };
    const int64_t t0 = clock.nowUs();
    send({0x20, 0x30});
    line.runFor(10000);
    // Each trace line reads start..end, then ">" toward the device or "<" toward the host, the hex
    // byte, the ninth-bit setting, the rate and, on answers, the device name. The first answer
    // starts 100 µs after 0x20 ends: 1042 + 100 = 1142. The second has to wait for both 0x30's end
    // plus 100 and the end of the first answer, and both are 2184.
    const std::string want = std::to_string(t0) + ".." + std::to_string(t0 + 1042) + " > 20 N 9600\n"
        + std::to_string(t0 + 1042) + ".." + std::to_string(t0 + 2084) + " > 30 N 9600\n"
        + std::to_string(t0 + 1142) + ".." + std::to_string(t0 + 2184) + " < 21 N 9600 rec\n"
        + std::to_string(t0 + 2184) + ".." + std::to_string(t0 + 3226) + " < 31 N 9600 rec\n";
    EXPECT_EQ(formatTrace(line.trace()), want);
    // Keeps only the byte values of one direction, in order.
    EXPECT_EQ(line.traceBytes(Direction::ToHost), (std::vector<uint8_t>{0x21, 0x31}));
}

} // namespace
