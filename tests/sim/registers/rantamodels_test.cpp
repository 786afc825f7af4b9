// The "Ranta" emulators on their own: hand-built requests and the answers
// each register gives, byte for byte; what they leave unanswered; their
// state files.

#include "sim/registers/rantamodels.h"

#include "exchange/clock.h"
#include "support/bytes.h"
#include "support/simhost.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kvelto;
using namespace kvelto::testsupport;

namespace {

uint8_t inverted(const Bytes &b) { return uint8_t(0xFF - byteSum(b)); }
Bytes withInverted(Bytes b)
{
    b.push_back(inverted(b));
    return b;
}

class RantaModels : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(line.open()); }
    Bytes ask(DeviceModel &m, const Bytes &request)
    {
        line.attach(m);
        line.write(request);
        Bytes answer = receiveFor(line, 300);
        line.detach(m);
        return answer;
    }

    VirtualClock clock{1000000};
    SimLine line{clock, 9600};
};

TEST_F(RantaModels, RantaAReadsAndWritesItsMemoryAreas)
{
    RantaAModel m({0x12, 0x34, 0x56, 0x78});
    m.setShiftOpen(true);
    // Read the shift flag: header 0x15, the three copies and their sum.
    const Bytes read = withInverted({0x01, 0x00, 0x00, 0x03, 0x37, 0xB1, 0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(ask(m, read),
              cat({withInverted({0x15, 0x01, 0x00, 0x03, 0x37, 0xB1, 0x12, 0x34, 0x56, 0x78}), {0xAA, 0xAA, 0xAA, 0xFE}}));

    // Write two bytes to extended 0: the confirmation frame.
    const Bytes write = cat({withInverted({0x08, 0x01, 0x00, 0x02, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78}), {0x41, 0x42, 0x83}});
    const Bytes confirmation = withInverted({0x2A, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(ask(m, write), confirmation);
    EXPECT_EQ(m.extendedByte(0), 0x41);
    EXPECT_EQ(m.extendedByte(1), 0x42);

    // Not answered: another register, a wrong header or data sum, more than
    // 32 bytes of extended memory.
    Bytes other = read;
    other[9] = 0x79;
    other[10] = inverted(Bytes(other.begin(), other.begin() + 10));
    EXPECT_TRUE(ask(m, other).empty());
    Bytes badHeader = read;
    badHeader[10] ^= 1;
    EXPECT_TRUE(ask(m, badHeader).empty());
    Bytes badData = write;
    badData.back() ^= 1;
    EXPECT_TRUE(ask(m, badData).empty());
    EXPECT_TRUE(ask(m, withInverted({0x08, 0x00, 0x00, 33, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78})).empty());
    EXPECT_EQ(m.writes(), 1);
}

TEST_F(RantaModels, RantaAJournalBitmapMarksFreeRecordsFromBitSeven)
{
    RantaAModel m({0x70});
    EXPECT_EQ(m.registerId(), (std::array<uint8_t, 4>{0x70, 0, 0, 0}));
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(m.appendJournal({.productNo = 1, .quantity = i}));
    EXPECT_EQ(m.mainByte(0x37C1), 0x00);
    EXPECT_EQ(m.mainByte(0x37C2), 0x3F);
    EXPECT_EQ(m.mainByte(0x37C3), 0xFF);
    EXPECT_EQ(m.mainByte(0x37C1 + 314), 0xFF);
    // Record 10 at 0x3A3D + 99: type 0, product 1, quantity 9.
    EXPECT_EQ(m.mainByte(0x3A3D + 99 + 7), 0x01);
    EXPECT_EQ(m.mainByte(0x3A3D + 99 + 9), 0x09);
    // Products: empty slots hold 0xFF; product 500 lies at main 0x3653.
    EXPECT_EQ(m.mainByte(0x0598), 0xFF);
    m.setRecord(500, encodeRantaARecord({.name = "Z"}));
    EXPECT_EQ(m.mainByte(0x3653), uint8_t('Z'));
}

TEST_F(RantaModels, RantaBAnswersInLengthPrefixedFrames)
{
    RantaBModel m({0x0C});
    m.setImage(1, encodeRantaBImage({.name = "A", .code = "5", .kopecks = 1234567, .sectionByte = 2, .type = 1}));
    const Bytes answer = ask(m, Bytes{0x00, 0x05, 0x0C, 0x08, 0x00, 0x01, 0x15});
    ASSERT_EQ(answer.size(), 43u);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 5), (Bytes{0x00, 41, 0x0C, 0x88, 0x01}));
    EXPECT_EQ(Bytes(answer.begin() + 33, answer.begin() + 42), (Bytes{1, 2, 3, 4, 5, 6, 7, 2, 1}));
    EXPECT_EQ(answer.back(), uint8_t(byteSum(Bytes(answer.begin() + 2, answer.end() - 1))));

    // An unknown command gets the error code; another address nothing.
    EXPECT_EQ(ask(m, Bytes{0x00, 0x03, 0x0C, 0x33, 0x3F}), (Bytes{0x00, 0x04, 0x0C, 0xFF, 0x00, 0x0B}));
    EXPECT_TRUE(ask(m, Bytes{0x00, 0x03, 0x0D, 0x0A, 0x17}).empty());
    // The journal count sits in frame bytes 8 and 9.
    m.appendJournal({.productNo = 1, .quantity = 1});
    EXPECT_EQ(ask(m, Bytes{0x00, 0x03, 0x0C, 0x0A, 0x16}), (Bytes{0x00, 0x09, 0x0C, 0x8A, 0, 0, 0, 0, 0x00, 0x01, 0x97}));
}

TEST_F(RantaModels, RantaVEchoesTheHeader)
{
    RantaVModel m({0x0C});
    EXPECT_EQ(m.registerNumber(), 12u);
    m.setShiftByte(0x01);
    const Bytes read = withInverted({0xA1, 0x00, 0x00, 0x01, 0x00, 0xA3, 0x00, 0x00, 0x00, 0x0C});
    EXPECT_EQ(ask(m, read), cat({read, {0x01, 0x01}}));
    const Bytes write = withInverted({0xA1, 0x01, 0x00, 0x02, 0x1A, 0x84, 0x00, 0x00, 0x00, 0x0C});
    EXPECT_EQ(ask(m, cat({write, {0x10, 0x20, 0x30}})), write);
    EXPECT_EQ(m.record(1)[0], 0x10);
    EXPECT_EQ(m.record(1)[2], 0xFF); // the rest of an unwritten record
    EXPECT_TRUE(ask(m, withInverted({0xA1, 0x00, 0x00, 0x01, 0x00, 0xA3, 0x00, 0x00, 0x00, 0x0D})).empty());
}

TEST_F(RantaModels, StateFilesKeepTheMemory)
{
    QTemporaryDir dir;
    {
        RantaAModel a({0x12});
        a.setStateFolder(dir.path());
        a.setRecord(600, encodeRantaARecord({.name = "Q"}));
        a.appendJournal({.productNo = 600, .quantity = 2});
    } // saved when it ends
    RantaAModel back({0x12});
    back.setStateFolder(dir.path());
    ASSERT_TRUE(back.loadState());
    EXPECT_EQ(back.record(600), encodeRantaARecord({.name = "Q"}));
    EXPECT_EQ(back.journalCount(), 1);

    QFile::resize(dir.filePath(QStringLiteral("main.bin")), 10);
    RantaAModel broken({0x12});
    broken.setStateFolder(dir.path());
    EXPECT_FALSE(broken.loadState());
}

} // namespace
