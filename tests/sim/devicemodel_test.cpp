#include "sim/echomodel.h"

#include "exchange/clock.h"
#include "support/simhost.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace kvelto;

namespace {

using Bytes = std::vector<uint8_t>;

// What the echo devices say, worked out by hand from their protocol.
const Bytes kPingFrame{0x01, 0x01, 0xFD};                 // N = 1, ping, 0xFF - 2
const Bytes kPongReply{0x50, 0x4F, 0x4E, 0x47, 0xCB};     // "PONG", 0xFF - 0x34

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Two parity-addressed echo devices (0x12 and 0x13) on one line in virtual time.
class MultidropTest : public ::testing::Test {
protected:
    VirtualClock clock{5000000};
    SimLine line{clock, 9600};
    EchoModel dev12{{0x12}};
    EchoModel dev13{{0x13}};

    void SetUp() override
    {
        line.attach(dev12);
        line.attach(dev13);
        ASSERT_TRUE(line.open());
    }

    // Everything the host receives within `ms` from now.
    Bytes collect(int ms = 250)
    {
        return kvelto::testsupport::receiveFor(line, ms);
    }

    // The driver's side of a ping: address with the ninth bit set, the frame
    // with it clear, parity switched properly (drained) in between; it does
    // not wait for the echoes, so it sees all that comes back.
    Bytes ping(const Bytes &address, Parity addressParity = Parity::Mark, Parity frameParity = Parity::Space)
    {
        line.purge();
        EXPECT_TRUE(line.setParity(addressParity));
        line.write(address);
        EXPECT_TRUE(line.setParity(frameParity));
        line.write(kPingFrame);
        return collect();
    }
};

TEST_F(MultidropTest, OnlyTheAddressedDeviceAnswers)
{
    EXPECT_EQ(ping({0x12}), cat({{0x12}, {0xFD}, kPongReply}));
    for (const TraceEntry &e : line.trace(Direction::ToHost))
        EXPECT_EQ(e.device, QStringLiteral("echo:12"));
    EXPECT_EQ(dev12.pings(), 1);
    EXPECT_EQ(dev13.pings(), 0);

    line.clearTrace();
    EXPECT_EQ(ping({0x13}), cat({{0x13}, {0xFD}, kPongReply}));
    for (const TraceEntry &e : line.trace(Direction::ToHost))
        EXPECT_EQ(e.device, QStringLiteral("echo:13"));
    EXPECT_FALSE(dev12.isSelected()) << "the mark byte of another address deselects";
    EXPECT_EQ(dev12.pings(), 1);
    EXPECT_EQ(dev13.pings(), 1);

    EXPECT_TRUE(ping({0x14}).empty()) << "nobody at 0x14";
}

TEST_F(MultidropTest, WrongNinthBitOrRateIsNotUnderstood)
{
    struct Case {
        const char *name;
        Parity address;
        Parity frame;
        int baud;
        Bytes heard;
        int framingErrors; // of device 0x12
    } cases[] = {
        {"as it should be", Parity::Mark, Parity::Space, 9600, cat({{0x12, 0xFD}, kPongReply}), 0},
        {"address with the ninth bit clear", Parity::Space, Parity::Space, 9600, {}, 0},
        {"frame with the ninth bit set", Parity::Mark, Parity::Mark, 9600, {0x12}, 0},
        {"no ninth bit at all", Parity::None, Parity::None, 9600, {}, 4},
        {"another rate", Parity::Mark, Parity::Space, 19200, {}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int errorsBefore = dev12.framingErrors();
        const int pingsBefore = dev12.pings();
        ASSERT_TRUE(line.setBaudRate(c.baud));
        EXPECT_EQ(ping({0x12}, c.address, c.frame), c.heard);
        ASSERT_TRUE(line.setBaudRate(9600));
        EXPECT_EQ(dev12.framingErrors() - errorsBefore, c.framingErrors);
        EXPECT_EQ(dev12.pings() - pingsBefore, c.heard.size() > 2 ? 1 : 0);
    }
}

// A driver that switches parity without waiting for the output to leave the
// wire: with a one-byte address it gets away with it (the address is already
// on the wire and keeps its ninth bit), with a two-byte address the second
// byte goes out with the ninth bit clear and the device is never selected.
TEST_F(MultidropTest, DriverThatSwitchesParityWithoutDrainingFails)
{
    EchoModel dev000C{{0x00, 0x0C}};
    line.attach(dev000C);
    struct Case { Bytes address; bool drain; Bytes heard; } cases[] = {
        {{0x00, 0x0C}, true, cat({{0x00, 0x0C, 0xFD}, kPongReply})},
        {{0x00, 0x0C}, false, {}},
        {{0x12}, false, cat({{0x12, 0xFD}, kPongReply})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.address.size() << "-byte address, drain " << c.drain);
        line.purge();
        ASSERT_TRUE(line.setParity(Parity::Mark));
        for (uint8_t b : c.address)
            line.write(Bytes{b});
        if (c.drain)
            ASSERT_TRUE(line.setParity(Parity::Space));
        else
            line.setParityNoDrain(Parity::Space);
        line.write(kPingFrame);
        EXPECT_EQ(collect(), c.heard);
    }
}

TEST_F(MultidropTest, EveryFaultSwitchChangesWhatTheHostSees)
{
    const Bytes clean = cat({{0x12, 0xFD}, kPongReply});
    struct Case {
        const char *name;
        std::function<void(FaultSwitches &)> set;
        Bytes first;   // within 250 ms
        Bytes late;    // in the 500 ms after that
        Bytes second;  // the next exchange
    } cases[] = {
        {"none", [](FaultSwitches &) {}, clean, {}, clean},
        {"silence", [](FaultSwitches &f) { f.silence(); }, {}, {}, {}},
        {"late reply", [](FaultSwitches &f) { f.lateReply(300); }, {0x12, 0xFD}, kPongReply, clean},
        {"short reply", [](FaultSwitches &f) { f.shortReply(2); }, {0x12, 0xFD, 0x50, 0x4F, 0x4E}, {}, clean},
        {"wrong echo", [](FaultSwitches &f) { f.wrongEcho(); }, cat({{0x13, 0xFD}, kPongReply}), {}, clean},
        {"bad checksum", [](FaultSwitches &f) { f.badChecksum(); }, {0x12, 0xFD, 0x50, 0x4F, 0x4E, 0x47, 0x34}, {}, clean},
        {"busy once", [](FaultSwitches &f) { f.busy(1); }, {0xFF}, {}, clean},
        {"trailing garbage", [](FaultSwitches &f) { f.trailingGarbage({0xAA, 0xBB}); }, cat({clean, {0xAA, 0xBB}}), {}, clean},
        {"wrong echo twice", [](FaultSwitches &f) { f.wrongEcho(2); }, cat({{0x13, 0xFE}, kPongReply}), {}, clean},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dev12.faults().clear();
        c.set(dev12.faults());
        EXPECT_EQ(ping({0x12}), c.first);
        EXPECT_EQ(collect(500), c.late);
        EXPECT_EQ(ping({0x12}), c.second);
        EXPECT_TRUE(ping({0x13}) == cat({{0x13, 0xFD}, kPongReply})) << "faults are per device";
    }
}

TEST_F(MultidropTest, AnswersFollowTheRequestAfterTheAnswerDelay)
{
    dev12.setAnswerDelayUs(700);
    ping({0x12});
    const auto out = line.trace(Direction::ToDevice);
    const auto back = line.trace(Direction::ToHost);
    ASSERT_EQ(out.size(), 4u);
    ASSERT_EQ(back.size(), 7u);
    // The address echo 700 µs after the address; the checksum echo 700 µs
    // after the frame; the reply right behind the echo.
    EXPECT_EQ(back[0].symbol.startUs, out[0].symbol.endUs + 700);
    EXPECT_EQ(back[1].symbol.startUs, out[3].symbol.endUs + 700);
    for (size_t i = 2; i < back.size(); ++i)
        EXPECT_EQ(back[i].symbol.startUs, back[i - 1].symbol.endUs);
    for (const TraceEntry &e : back) {
        EXPECT_EQ(e.symbol.ninth, Parity::Space) << "a multidrop device sends with the ninth bit clear";
        EXPECT_EQ(e.symbol.endUs - e.symbol.startUs, 1146);
    }
}

// A device without a ninth bit shares the line: it takes the parity-addressed
// traffic as framing errors, and the multidrop devices take its plain frames
// so.
TEST_F(MultidropTest, PlainAndMultidropDevicesShareALine)
{
    EchoModel plain{{0x00, 0x0C}, LineFormat{9600, false}};
    line.attach(plain);
    ping({0x12});
    EXPECT_EQ(plain.framingErrors(), 4);
    EXPECT_EQ(plain.pings(), 0);

    line.purge();
    ASSERT_TRUE(line.setParity(Parity::None));
    line.write(Bytes{0x05, 0x00, 0x0C, 0x01, 0x12});
    // L, address, status 0, "PONG", sum.
    EXPECT_EQ(collect(), (Bytes{0x09, 0x00, 0x0C, 0x00, 0x50, 0x4F, 0x4E, 0x47, 0x49}));
    EXPECT_EQ(plain.pings(), 1);
    EXPECT_EQ(dev12.framingErrors(), 5);
    EXPECT_EQ(dev12.pings(), 1);

    plain.faults().busy(1);
    line.write(Bytes{0x05, 0x00, 0x0C, 0x01, 0x12});
    EXPECT_EQ(collect(), (Bytes{0x05, 0x00, 0x0C, 0xFF, 0x10})) << "busy status";
    line.write(Bytes{0x05, 0x00, 0x0D, 0x01, 0x13});
    EXPECT_TRUE(collect().empty()) << "a frame for another address";
}

} // namespace
