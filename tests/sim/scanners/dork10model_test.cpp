/*
 * Drives the emulated ДОРК-10 scanner model from a host side written by hand, over an emulated
 * line in virtual time, and checks each answer byte and its timing. Helper functions build command
 * headers and memory-write frames with their checksums. The fixture's exchange purges the line,
 * clears its trace, sends one byte per write, drains the line and then collects answers for a
 * window of milliseconds. The trace's symbol start and end times then show the 500 µs answer delay
 * and the reply windows. Tests cover image encoding, block read and write, accounting, the
 * barcode, memory writes, headers it must ignore, fault switches, state kept in a folder and the
 * registry entry.
 */
#include "sim/scanners/dork10model.h"

#include "exchange/clock.h"
#include "sim/simserver.h"
#include "support/simhost.h"
#include "support/bytes.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace kvelto;
using namespace kvelto::testsupport;

namespace {

// Adds the bytes from index from up to but not including to, stopping at the buffer's end; the
// defaults cover all of it.
unsigned sum(const Bytes &b, size_t from = 0, size_t to = SIZE_MAX)
{
    unsigned s = 0;
    for (size_t i = from; i < std::min(to, b.size()); ++i)
        s += b[i];
    return s;
}

// The host's command header, built the way the link defines it.
Bytes header(uint8_t command, uint16_t parameter, uint16_t address = 0x0012)
{
    // 0xF1, address high, 0xF2, address low, command, parameter low then high, a flag byte 1 for
    // commands 1 and 2 and 0 otherwise, a zero byte; header(3, 8) sums bytes 4 to 8 to 3+8 = 0x0B
    // and ends in 0xFF - 0x0B = 0xF4.
    Bytes h{0xF1, uint8_t(address >> 8), 0xF2, uint8_t(address & 0xFF), command, uint8_t(parameter & 0xFF),
            uint8_t(parameter >> 8), uint8_t(command == 1 || command == 2 ? 1 : 0), 0x00};
    h.push_back(uint8_t(0xFF - (sum(h, 4) & 0xFF)));
    return h;
}

// The host's memory-write frame (without its data).
Bytes memoryFrame(uint16_t memAddress, uint16_t code, uint8_t count = 1)
{
    // Six 0xF0 bytes lead; the checksum covers only the bytes from 0x09 on, with the memory
    // address high byte first and the device code low byte first.
    Bytes f{0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0x09, count, uint8_t(memAddress >> 8), uint8_t(memAddress & 0xFF),
            uint8_t(code & 0xFF), uint8_t(code >> 8)};
    f.push_back(uint8_t(0xFF - (sum(f, 6) & 0xFF)));
    return f;
}

// 0xFFFF minus the 16-bit sum, low byte first.
Bytes check16(const Bytes &b, size_t from = 0)
{
    const unsigned c = 0xFFFF - (sum(b, from) & 0xFFFF);
    return {uint8_t(c & 0xFF), uint8_t(c >> 8)};
}

Dork10Model::Image rawImage(uint8_t seed)
{
    // Each byte is seed plus 7 times its index, modulo 256, so images from different seeds differ
    // and a misplaced slot shows.
    Dork10Model::Image img{};
    for (size_t i = 0; i < img.size(); ++i)
        img[i] = uint8_t(seed + i * 7);
    return img;
}

// A "ДОРК - 10" at address 0x0012 on a line at its rate, in virtual time; the
// host side is written by hand.
class Dork10Test : public ::testing::Test {
protected:
    VirtualClock clock{3000000};
    // Each symbol the model sends is later checked to run at 10416 baud, the rate kBaud sets.
    SimLine line{clock, Dork10Model::kBaud};
    // The same address that header() uses by default.
    Dork10Model dev{{0x00, 0x12}};

    void SetUp() override
    {
        line.attach(dev);
        ASSERT_TRUE(line.open());
    }

    // Sends the bytes one write each, as the driver does.
    void send(const Bytes &bytes)
    {
        for (uint8_t b : bytes)
            line.write(Bytes{b});
    }

    // Everything the host receives within `ms` from now.
    Bytes collect(int ms)
    {
        return kvelto::testsupport::receiveFor(line, ms);
    }

    // Sends, then collects within `ms` of the last byte's end.
    Bytes exchange(const Bytes &bytes, int ms)
    {
        // Purge drops bytes left from an earlier exchange and clearTrace restarts the trace; drain
        // waits for the last byte to leave, so the collect window starts at its end.
        line.purge();
        line.clearTrace();
        send(bytes);
        line.drain();
        return collect(ms);
    }

    int64_t lastSentEndUs() const
    {
        const auto t = line.trace(Direction::ToDevice);
        // -1 when nothing was sent.
        return t.empty() ? -1 : t.back().symbol.endUs;
    }
    int64_t lastAnswerEndUs() const
    {
        const auto t = line.trace(Direction::ToHost);
        // With no answer the value is so large that an upper-bound check against it fails instead
        // of passing.
        return t.empty() ? INT64_MAX / 2 : t.back().symbol.endUs;
    }
    int64_t firstAnswerStartUs() const
    {
        const auto t = line.trace(Direction::ToHost);
        // -1 with no answer, so an equality check on the start time fails.
        return t.empty() ? -1 : t.front().symbol.startUs;
    }
};

TEST_F(Dork10Test, ImagesHoldTheFieldsWhereTheDeviceKeepsThem)
{
    // Code "123", vesi 1, price 1234567 kopecks, a mixed-case name and section 3.
    const Dork10Model::Product p{QStringLiteral("123"), 1, 1234567, QStringLiteral("Хлеб bЁ"), 3};
    const Dork10Model::Image img = Dork10Model::encodeImage(p);
    // 32 bytes: the code right-aligned in 12 '0'-padded digits, the bytes 1 and 9, the price as 10
    // BCD digits, the name uppercased and space-padded to 12, then the section.
    const Bytes expected = cat({Bytes(9, '0'), {'1', '2', '3'}, {1, 9}, {0x00, 0x01, 0x23, 0x45, 0x67},
                                {0x68, 0x6C, 0x65, 0x62, ' ', 'B', 0xA8}, Bytes(5, ' '), {3}});
    EXPECT_EQ(Bytes(img.begin(), img.end()), expected);
    const Dork10Model::Product back = Dork10Model::decodeImage(img);
    EXPECT_EQ(back.code, QStringLiteral("123"));
    // Decoding yields the uppercased, padded name, not the text that was encoded.
    EXPECT_EQ(back.name, QStringLiteral("ХЛЕБ BЁ     "));
    EXPECT_EQ(back.priceKopecks, 1234567);
    EXPECT_EQ(back.vesi, 1);
    EXPECT_EQ(back.section, 3);

    EXPECT_EQ(Dork10Model::decodeImage(Dork10Model::Image{}).code, QString()) << "byte 0 zero: empty slot";
    Dork10Model::Image bad = img;
    // Byte 16 lies in the BCD price; 0x3A has a low nibble above 9, which decodeImage reports as
    // price -1.
    bad[16] = 0x3A;
    EXPECT_EQ(Dork10Model::decodeImage(bad).priceKopecks, -1);
}

TEST_F(Dork10Test, ReadBlockEchoesTheHeaderAndSendsTheFourImages)
{
    for (int slot = 8; slot < 12; ++slot)
        dev.setImage(slot, rawImage(uint8_t(slot)));
    // Slot 12 opens the next four-slot block, so its image must not appear.
    dev.setImage(12, rawImage(0x55)); // the next block stays out of it

    const Bytes h{0xF1, 0x00, 0xF2, 0x12, 0x03, 0x08, 0x00, 0x00, 0x00, 0xF4};
    ASSERT_EQ(header(3, 8), h);
    const Bytes got = exchange(h, 400);

    // A leading 0x00, four 32-byte images and a 16-bit check make 131 bytes, and 132 symbols with
    // the echo.
    Bytes reply{0x00};
    for (int slot = 8; slot < 12; ++slot) {
        const auto img = dev.image(slot);
        reply.insert(reply.end(), img.begin(), img.end());
    }
    reply = cat({reply, check16(reply)});
    ASSERT_EQ(reply.size(), 131u);
    EXPECT_EQ(got, cat({{0xF4}, reply}));
    EXPECT_EQ(dev.headers(Dork10Model::ReadBlock), 1);

    const auto back = line.trace(Direction::ToHost);
    ASSERT_EQ(back.size(), 132u);
    EXPECT_EQ(back.front().symbol.startUs, lastSentEndUs() + 500) << "echo after the answer delay";
    EXPECT_LE(back.back().symbol.endUs - back.front().symbol.endUs, 400000) << "reply within 400 ms of the echo";
    for (const TraceEntry &e : back) {
        EXPECT_EQ(e.symbol.ninth, Parity::None);
        EXPECT_EQ(e.symbol.baud, 10416);
    }
}

TEST_F(Dork10Test, WriteBlockStoresARightBlockOnly)
{
    Bytes data;
    for (int k = 0; k < 4; ++k) {
        const auto img = rawImage(uint8_t(0x30 + k));
        data.insert(data.end(), img.begin(), img.end());
    }
    const Bytes block = cat({data, check16(data)});

    // A write header gets only its echo, so a 5 ms window is enough.
    EXPECT_EQ(exchange(header(4, 4), 5), Bytes{header(4, 4).back()});
    line.clearTrace();
    send(block);
    line.drain();
    // A good block is acknowledged with 0x01, 500 µs after its last byte, and lands in slots 4 to
    // 7 for parameter 4; slots 3 and 8 stay empty.
    EXPECT_EQ(collect(300), Bytes{0x01});
    EXPECT_EQ(firstAnswerStartUs(), lastSentEndUs() + 500);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(dev.image(4 + k), rawImage(uint8_t(0x30 + k))) << k;
    EXPECT_EQ(dev.image(3), Dork10Model::Image{});
    EXPECT_EQ(dev.image(8), Dork10Model::Image{});
    EXPECT_EQ(dev.blocksWritten(), 1);

    // A block with a wrong checksum is answered 0x00 and dropped.
    Bytes spoiled = block;
    // Byte 40 is data, so the 16-bit check no longer matches.
    spoiled[40] ^= 0x01;
    // Parameter 8 this time, so slot 8 would show any stored data.
    exchange(header(4, 8), 5);
    send(spoiled);
    EXPECT_EQ(collect(300), Bytes{0x00});
    EXPECT_EQ(dev.image(8), Dork10Model::Image{});
    EXPECT_EQ(dev.blocksWritten(), 1);
}

// The host that saw the echo of a write header lost or garbled sends its next
// header instead of the block; the device takes it as a header. A block that
// stops halfway is forgotten after a pause.
TEST_F(Dork10Test, AnAbandonedBlockDoesNotSwallowTheNextRequest)
{
    dev.setLastBarCode("77");
    // A write header whose block never comes, followed straight away by the barcode header.
    exchange(header(4, 0), 5);
    // The barcode 77 comes after the echo, left-padded with '0' to 16 digits.
    EXPECT_EQ(exchange(header(5, 0), 200), cat({{header(5, 0).back()}, Bytes(14, '0'), {'7', '7'}}));

    exchange(header(4, 0), 5);
    // Sixty of the 130 block bytes, then a pause of more than 25 ms before the next header.
    send(Bytes(60, 0x31));
    line.drain();
    collect(25);
    EXPECT_EQ(exchange(header(5, 0), 200).size(), 17u);
    EXPECT_EQ(dev.blocksWritten(), 0);
    EXPECT_EQ(dev.image(0), Dork10Model::Image{});
}

TEST_F(Dork10Test, AccountingIsReadAndCleared)
{
    dev.setUchet(5, 12345); // 12.345
    dev.setUchet(6, 99999999);
    // d0, then d1..d4 holding the digits 00012345 from d4 down, then
    // 0xFFFF - 0x69.
    EXPECT_EQ(exchange(header(1, 5), 250), (Bytes{header(1, 5).back(), 0x00, 0x45, 0x23, 0x01, 0x00, 0x96, 0xFF}));
    EXPECT_LE(lastAnswerEndUs() - lastSentEndUs(), 250000);

    // Clearing answers 0x01, with check 0xFFFF - 1 = 0xFFFE low byte first.
    EXPECT_EQ(exchange(header(2, 5), 250), (Bytes{header(2, 5).back(), 0x01, 0xFE, 0xFF}));
    EXPECT_EQ(dev.uchet(5), 0);
    EXPECT_EQ(dev.uchet(6), 99999999) << "only the slot asked for";
    EXPECT_EQ(exchange(header(1, 5), 250), (Bytes{header(1, 5).back(), 0, 0, 0, 0, 0, 0xFF, 0xFF}));

    // 0x0A is not a BCD digit, so uchet(7) has no value, yet a read sends the bytes unchanged with
    // check 0xFFFF - 0x0A = 0xFFF5.
    dev.setUchetBytes(7, {0x00, 0x0A, 0x00, 0x00});
    EXPECT_EQ(dev.uchet(7), std::nullopt);
    EXPECT_EQ(exchange(header(1, 7), 250), (Bytes{header(1, 7).back(), 0, 0, 0x0A, 0, 0, 0xF5, 0xFF}))
        << "sent as stored";
    // Reads of slots 5, 5 and 7, and one clear.
    EXPECT_EQ(dev.headers(Dork10Model::ReadUchet), 3);
    EXPECT_EQ(dev.headers(Dork10Model::ClearUchet), 1);
}

TEST_F(Dork10Test, BarcodeComesAsSixteenCharacters)
{
    // No barcode yet: sixteen '0' digits.
    EXPECT_EQ(exchange(header(5, 0), 200), cat({{header(5, 0).back()}, Bytes(16, '0')}));
    dev.setLastBarCode("4601234567893");
    // Thirteen digits left-padded with '0' to sixteen.
    const QByteArray text("0004601234567893");
    EXPECT_EQ(exchange(header(5, 0), 200), cat({{header(5, 0).back()}, Bytes(text.begin(), text.end())}));
    EXPECT_LE(lastAnswerEndUs() - lastSentEndUs(), 200000);
    EXPECT_EQ(dev.lastBarCode(), QByteArray("4601234567893")) << "reading does not clear it";
}

TEST_F(Dork10Test, MemoryWriteLocksAndUnlocksTheBase)
{
    // The device code in the frame matches this one, so the write is taken.
    dev.setDeviceCode(0x1234);
    const Bytes lock = memoryFrame(Dork10Model::kLockAddress, 0x1234);
    // 0xFF - (0x09 + 0x01 + 0xF7 + 0x18 + 0x34 + 0x12) mod 256
    ASSERT_EQ(lock.back(), 0xA0);
    // The host writes the data as soon as the echo is in.
    EXPECT_EQ(exchange(lock, 3), Bytes{0xA0});
    EXPECT_EQ(firstAnswerStartUs(), lastSentEndUs() + 500);
    EXPECT_EQ(exchange({0x01}, 50), Bytes{0x01}) << "the sum of the data";
    EXPECT_LE(lastAnswerEndUs() - lastSentEndUs(), 50000);
    EXPECT_TRUE(dev.baseLocked());
    // The data byte 1 is also kept at the lock address.
    EXPECT_EQ(dev.memory(Dork10Model::kLockAddress), uint8_t(1));

    EXPECT_EQ(exchange(lock, 3), Bytes{0xA0});
    EXPECT_EQ(exchange({0x00}, 50), Bytes{0x00});
    EXPECT_FALSE(dev.baseLocked());
    // The lock and the unlock made two writes.
    EXPECT_EQ(dev.memoryWrites(), 2);

    // Two data bytes at another address.
    EXPECT_EQ(exchange(memoryFrame(0x0100, 0x1234, 2), 3), Bytes{memoryFrame(0x0100, 0x1234, 2).back()});
    // 0x80 + 0x90 = 0x110 is answered as its low byte 0x10, and the second byte lands at 0x0101.
    EXPECT_EQ(exchange({0x80, 0x90}, 50), Bytes{0x10});
    EXPECT_EQ(dev.memory(0x0101), uint8_t(0x90));

    // Data that comes after a pause belongs to no memory write.
    EXPECT_EQ(exchange(lock, 25), Bytes{0xA0});
    EXPECT_TRUE(exchange({0x01}, 50).empty());
    EXPECT_FALSE(dev.baseLocked());

    // Another device code: no answer, and the data byte is nobody's.
    EXPECT_TRUE(exchange(memoryFrame(Dork10Model::kLockAddress, 0x1235), 3).empty());
    EXPECT_TRUE(exchange({0x01}, 50).empty());
    EXPECT_FALSE(dev.baseLocked());
    // Neither the paused write nor the one with another code was counted.
    EXPECT_EQ(dev.memoryWrites(), 3);
}

TEST_F(Dork10Test, HeadersNotMeantForItGetNoAnswer)
{
    // Sets byte at to v and, when asked, recomputes byte 9 over bytes 4 to 8, so only the chosen
    // field is wrong.
    auto with = [](Bytes h, size_t at, uint8_t v, bool fixChecksum) {
        h[at] = v;
        if (fixChecksum)
            h[9] = uint8_t(0xFF - (sum(h, 4, 9) & 0xFF));
        return h;
    };
    struct Case {
        const char *name;
        Bytes request;
    } cases[] = {
        {"another address", header(5, 0, 0x0013)},
        {"address read as decimal", header(5, 0, 0x000C)},
        {"wrong checksum", with(header(5, 0), 9, uint8_t(header(5, 0)[9] + 1), false)},
        {"wrong second marker", with(header(5, 0), 2, 0xF3, false)},
        {"flag byte 0 for command 1", with(header(1, 0), 7, 0, true)},
        {"flag byte 1 for command 3", with(header(3, 0), 7, 1, true)},
        {"byte 8 not zero", with(header(5, 0), 8, 1, true)},
        {"unknown command", header(6, 0)},
        {"block not on a four-slot boundary", header(3, 2)},
        {"slot beyond the memory", header(1, 4096)},
        {"block beyond the memory", header(3, 4096)},
        {"barcode with a parameter", header(5, 1)},
    };
    // Each bad header gets no answer within 500 ms, and a valid barcode header right after it
    // still gets its 17 bytes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(exchange(c.request, 500).empty());
        EXPECT_EQ(exchange(header(5, 0), 200).size(), 17u) << "and the next header is served";
    }
    // Slot 4095 is the last, and 4092 starts the last four-slot block.
    EXPECT_EQ(exchange(header(1, 4095), 250).size(), 8u) << "the last slot";
    EXPECT_EQ(exchange(header(3, 4092), 400).size(), 132u) << "the last block";
    // Noise before the header does not hide it.
    EXPECT_EQ(exchange(cat({{0xF1, 0x00, 0xF1, 0xF0, 0x33}, header(5, 0)}), 200).size(), 17u);
}

TEST_F(Dork10Test, FaultSwitchesChangeWhatTheHostSees)
{
    dev.setUchet(0, 1500);
    const Bytes request = header(1, 0);
    const uint8_t e = request.back();
    // d0 0x00, then 00001500 with the low digit pair first, then 0xFFFF - 0x15 = 0xFFEA low byte
    // first.
    const Bytes reply{0x00, 0x00, 0x15, 0x00, 0x00, 0xEA, 0xFF};
    const Bytes clean = cat({{e}, reply});
    struct Case {
        const char *name;
        std::function<void(FaultSwitches &)> set;
        Bytes first; // within 250 ms
        Bytes late;  // in the 500 ms after that
    } cases[] = {
        {"none", [](FaultSwitches &) {}, clean, {}},
        {"silence", [](FaultSwitches &f) { f.silence(); }, {}, {}},
        {"late reply", [](FaultSwitches &f) { f.lateReply(300); }, {e}, reply},
        {"short reply", [](FaultSwitches &f) { f.shortReply(3); }, {e, 0x00, 0x00, 0x15, 0x00}, {}},
        {"wrong echo", [](FaultSwitches &f) { f.wrongEcho(); }, cat({{uint8_t(e + 1)}, reply}), {}},
        {"bad checksum", [](FaultSwitches &f) { f.badChecksum(); }, {e, 0x00, 0x00, 0x15, 0x00, 0x00, 0xEA, 0x00}, {}},
        {"trailing garbage", [](FaultSwitches &f) { f.trailingGarbage({0xAA}); }, cat({clean, {0xAA}}), {}},
        {"busy is not part of the link", [](FaultSwitches &f) { f.busy(3); }, clean, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dev.faults().clear();
        c.set(dev.faults());
        // Each case checks the first 250 ms and then the 500 ms after them, where a late reply
        // turns up.
        EXPECT_EQ(exchange(request, 250), c.first);
        EXPECT_EQ(collect(500), c.late);
        dev.faults().silence(0);
        // A fault spoils a single answer: the same request right after it is answered cleanly.
        EXPECT_EQ(exchange(request, 250), clean) << "one answer only";
    }

    // The single-byte answers of the block write and the memory write.
    dev.faults().clear();
    dev.faults().badChecksum();
    exchange(header(4, 0), 5);
    Bytes data(128, 0x20);
    send(cat({data, check16(data)}));
    // With a bad checksum, the block's 0x01 becomes 0xFE.
    EXPECT_EQ(collect(300), Bytes{0xFE});
    dev.faults().wrongEcho();
    const Bytes frame = memoryFrame(Dork10Model::kLockAddress, 0);
    // A wrong echo adds one to the memory frame's echo.
    EXPECT_EQ(exchange(frame, 3), Bytes{uint8_t(frame.back() + 1)});
}

TEST_F(Dork10Test, StateOutlivesTheDevice)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    dev.setStateFolder(dir.path());
    // Loading from an empty folder succeeds.
    ASSERT_TRUE(dev.loadState());
    dev.setDeviceCode(0x0051);
    dev.setUchet(100, 2500);
    dev.setUchet(101, 7);
    dev.setLastBarCode("123");
    dev.setProduct(4095, {QStringLiteral("46"), 0, 990, QStringLiteral("Сыр"), 8});

    Bytes data;
    for (int k = 0; k < 4; ++k) {
        const auto img = rawImage(uint8_t(k));
        data.insert(data.end(), img.begin(), img.end());
    }
    exchange(header(4, 16), 5);
    send(cat({data, check16(data)}));
    EXPECT_EQ(collect(300), Bytes{0x01});
    // Clearing slot 101 takes 4 bytes, and the zero it leaves must be kept.
    EXPECT_EQ(exchange(header(2, 101), 250).size(), 4u);
    exchange(memoryFrame(Dork10Model::kLockAddress, 0x0051), 3);
    EXPECT_EQ(exchange({0x01}, 50), Bytes{0x01});

    // A second model on the same folder must rebuild the first one's state.
    Dork10Model again{{0x00, 0x12}};
    again.setStateFolder(dir.path());
    ASSERT_TRUE(again.loadState());
    for (int slot : {0, 16, 17, 18, 19, 4095})
        EXPECT_EQ(again.image(slot), dev.image(slot)) << slot;
    // The name is kept uppercased and padded to 12.
    EXPECT_EQ(again.product(4095).name, QStringLiteral("СЫР         "));
    EXPECT_EQ(again.uchet(100), 2500);
    EXPECT_EQ(again.uchet(101), 0);
    EXPECT_EQ(again.lastBarCode(), QByteArray("123"));
    EXPECT_EQ(again.deviceCode(), 0x0051);
    EXPECT_TRUE(again.baseLocked());

    QFile slotFile(again.slotsPath());
    ASSERT_TRUE(slotFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A slots file cut short makes loadState fail.
    slotFile.write("short");
    slotFile.close();
    Dork10Model broken{{0x00, 0x12}};
    broken.setStateFolder(dir.path());
    EXPECT_FALSE(broken.loadState());
}

TEST(Dork10Registry, KveltoSimRunsItAtItsOwnRateWithoutANinthBit)
{
    QString why;
    // The address may be written as 0012 or 12, and a baud option does not change the rate: both
    // give dork10:0012 at 10416 baud, not multidrop.
    for (const QString &deviceText : {QStringLiteral("dork10:0012"), QStringLiteral("dork10:12,baud=9600")}) {
        SCOPED_TRACE(deviceText.toStdString());
        const auto m = makeDeviceModel(deviceText, true, &why);
        ASSERT_TRUE(m) << why.toStdString();
        EXPECT_EQ(m->deviceName(), QStringLiteral("dork10:0012"));
        EXPECT_EQ(m->format().baud, 10416);
        EXPECT_FALSE(m->isMultidrop());
    }
}

} // namespace
