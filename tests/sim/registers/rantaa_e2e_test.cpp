// "ККМ Ранта-А" end to end: the device object, its driver and the emulated
// register on an emulated line, in virtual time. What lands in the
// register's memory is read with the emulator's own record codec; the
// accounting comes from the emulator's journal. Injected faults end after 15
// attempts with error 2, within 15 first-byte time-outs plus the wire time.

#include "sim/registers/rantamodels.h"

#include "core/codepage.h"
#include "exchange/exchangeerror.h"
#include "support/registerline.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kvelto;
using namespace kvelto::testsupport;

namespace {

constexpr int kRegister = 12345678;
constexpr int64_t kMs = 1000;

std::string cp866(const QString &s) { return codepage::toCp866(s).toStdString(); }

class RantaAE2E : public RegisterLineTest<RantaAModel> {
protected:
    // The device list's rate is not used: the register runs at 9600.
    RantaAE2E() : RegisterLineTest(RantaAModel({0x12, 0x34, 0x56, 0x78}), 6, 3, kRegister, 4800) {}

    bool readAll(std::vector<std::pair<int, int>> *progress = nullptr)
    {
        return dev.ReadUchetAll([progress](int max, int pos) {
            if (progress)
                progress->push_back({max, pos});
        });
    }
};

TEST_F(RantaAE2E, WritesAndReadsARangeAcrossBothMemoryAreas)
{
    const TTovar written[] = {
        product("4601234567893", QStringLiteral("Молоко 3,2%"), "89.9", 1, 0),
        product("12345", QStringLiteral("Сыр Российский весовой"), "540", 16, 1),
        product("12A", QStringLiteral("Bread"), "0.01", 3, 0),
        product("", QString(), "167772.15", 2, 0),
    };
    const int numbers[] = {1, 500, 501, 1800};
    for (int i = 0; i < 4; ++i) {
        dev.ProductNo = numbers[i];
        dev.Tovar = written[i];
        ASSERT_TRUE(dev.WriteTovar()) << numbers[i] << " error " << ExchangeError;
    }
    EXPECT_EQ(line->baudRate(), 9600);

    // In the register's memory.
    const auto p1 = decodeRantaARecord(model.record(1));
    ASSERT_TRUE(p1);
    EXPECT_EQ(p1->name, cp866(QStringLiteral("Молоко 3,2%    ")));
    EXPECT_EQ(p1->codeNumber, 460123456789u);
    EXPECT_EQ(p1->lastDigit, 3); // the check digit of the first 12 digits
    EXPECT_EQ(p1->kopecks, 8990u);
    const auto p500 = decodeRantaARecord(model.record(500));
    ASSERT_TRUE(p500);
    EXPECT_EQ(p500->name, cp866(QStringLiteral("Сыр Российский ")));
    EXPECT_EQ(p500->codeNumber, 1234u);
    EXPECT_EQ(p500->lastDigit, 5);
    EXPECT_EQ(p500->section, 16);
    EXPECT_TRUE(p500->weighed);
    EXPECT_EQ(model.mainByte(0x3653), 0x91);                 // product 500 at main 0x3653: "С"
    EXPECT_EQ(model.extendedByte(0), uint8_t('B'));          // product 501 at extended 0
    for (int n : numbers)
        EXPECT_TRUE(rantaARecordSumOk(model.record(n))) << n;
    EXPECT_EQ(decodeRantaARecord(model.record(501))->codeNumber, 0u);
    EXPECT_EQ(decodeRantaARecord(model.record(1800))->kopecks, 0xFFFFFFu);

    // Read back.
    const char *codes[] = {"460123456789", "12345", "0", "0"};
    for (int i = 0; i < 4; ++i) {
        dev.ProductNo = numbers[i];
        dev.Tovar = product("9", QStringLiteral("stale"), "1", 9, 1);
        ASSERT_TRUE(dev.ReadTovar()) << numbers[i];
        TTovar expected = written[i];
        expected.Code = QString::fromLatin1(codes[i]);
        expected.Name = expected.Name.leftJustified(15, QLatin1Char(' '), true);
        EXPECT_EQ(dev.Tovar, expected) << numbers[i];
    }

    // An empty slot.
    dev.ProductNo = 2;
    ASSERT_TRUE(dev.ReadTovar());
    EXPECT_EQ(dev.Tovar, TTovar{});
}

TEST_F(RantaAE2E, RefusesWhatTheRecordCannotHoldBeforeSending)
{
    const int64_t writesBefore = model.writes();
    struct Case {
        TTovar t;
        int error;
    };
    const Case cases[] = {
        {product("1", QString(), "167772.16", 1, 0), 7},
        {product("1", QString(), "-0.01", 1, 0), 7},
        {product("1", QString(), "1", 17, 0), 8},
        {product("1", QString(), "1", 0, 0), 8},
    };
    for (const Case &c : cases) {
        dev.ProductNo = 7;
        dev.Tovar = c.t;
        EXPECT_FALSE(dev.WriteTovar());
        EXPECT_EQ(ExchangeError, c.error);
    }
    dev.ProductNo = 1801;
    EXPECT_FALSE(dev.WriteTovar());
    EXPECT_EQ(ExchangeError, 11);
    EXPECT_EQ(model.writes(), writesBefore);
}

TEST_F(RantaAE2E, ShiftStateVotesOverTheThreeCopies)
{
    struct Case {
        uint8_t a, b, c;
        int state;
    };
    const Case cases[] = {
        {0xAA, 0xAA, 0x00, 1}, {0xAA, 0x00, 0xAA, 1}, {0x00, 0xAA, 0xAA, 1},
        {0x00, 0x00, 0xAA, 0}, {0x55, 0x55, 0x55, 0}, {0xAA, 0xBB, 0xCC, 2},
    };
    for (const Case &c : cases) {
        model.setShiftFlagCopies(c.a, c.b, c.c);
        EXPECT_EQ(dev.ShiftState(), c.state) << int(c.a) << ' ' << int(c.b) << ' ' << int(c.c);
        EXPECT_EQ(ExchangeError, c.state == 2 ? 2 : 0);
    }
}

TEST_F(RantaAE2E, AccountingIsSummedFromTheJournalIncrementally)
{
    model.setRecord(1, encodeRantaARecord({.name = "A", .kopecks = 100}));
    model.setRecord(2, encodeRantaARecord({.name = "B", .kopecks = 100, .weighed = true}));
    model.setRecord(600, encodeRantaARecord({.name = "C", .kopecks = 100}));
    for (int i = 0; i < 50; ++i)
        model.appendJournal({.productNo = 1, .quantity = 1});
    model.appendJournal({.productNo = 2, .quantity = 1500});
    model.appendJournal({.type = 1, .productNo = 1, .quantity = 3});
    model.appendJournal({.productNo = 600, .quantity = 4, .cancelled = true});
    model.appendJournal({.type = 3, .amount = 100000});
    model.appendJournal({.productNo = 0, .quantity = 9});

    std::vector<std::pair<int, int>> progress;
    ASSERT_TRUE(readAll(&progress)) << ExchangeError;
    EXPECT_DOUBLE_EQ(uchet(1), 47);
    EXPECT_DOUBLE_EQ(uchet(2), 1.5);
    EXPECT_DOUBLE_EQ(uchet(600), -4);
    EXPECT_DOUBLE_EQ(uchet(3), 0);
    // 55 records: 2 chunks, 110 entry steps, the date read, the final step.
    const int total = 2 * 55 + 55 / 45 + 1 + 1;
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), std::make_pair(total, 1));
    EXPECT_EQ(progress.back(), std::make_pair(total, total));

    // Two more sales in the same shift: only those two records are read.
    model.appendJournal({.productNo = 1, .quantity = 2});
    model.appendJournal({.productNo = 2, .quantity = 250});
    line->clearTrace();
    ASSERT_TRUE(readAll());
    EXPECT_DOUBLE_EQ(uchet(1), 49);
    EXPECT_DOUBLE_EQ(uchet(2), 1.75);
    // Requests after the shift time: the date again and one chunk of 2 records
    // starting at record 56 (main 0x3A3D + 11 * 55); the flags are known.
    const std::vector<uint8_t> sent = line->traceBytes(Direction::ToDevice);
    const uint16_t chunkAt = 0x3A3D + 11 * 55;
    bool chunkSeen = false;
    for (size_t i = 0; i + 11 <= sent.size(); ++i)
        if (sent[i] == 0x01 && sent[i + 1] == 0x00 && sent[i + 2] == 0 && sent[i + 3] == 22
            && sent[i + 4] == (chunkAt >> 8) && sent[i + 5] == (chunkAt & 0xFF))
            chunkSeen = true;
    EXPECT_TRUE(chunkSeen);
    EXPECT_EQ(sent.size(), size_t(11 * 6)); // status, bitmap, date, time, date, chunk

    // The same count again: nothing more is read from the journal.
    line->clearTrace();
    ASSERT_TRUE(readAll());
    EXPECT_EQ(line->traceBytes(Direction::ToDevice).size(), size_t(11 * 4));
    EXPECT_DOUBLE_EQ(uchet(1), 49);

    // A new shift starts over.
    model.clearJournal();
    model.appendJournal({.productNo = 2, .quantity = 100});
    model.setShift(QDate(2024, 11, 6), QTime(8, 30));
    ASSERT_TRUE(readAll());
    EXPECT_DOUBLE_EQ(uchet(1), 0);
    EXPECT_DOUBLE_EQ(uchet(2), 0.1);
}

TEST_F(RantaAE2E, AJournalThatShrinksInTheSameShiftIsReadAgainInFull)
{
    model.setRecord(1, encodeRantaARecord({.name = "A"}));
    for (int i = 0; i < 3; ++i)
        model.appendJournal({.productNo = 1, .quantity = 1});
    ASSERT_TRUE(readAll());
    EXPECT_DOUBLE_EQ(uchet(1), 3);
    model.clearJournal();
    model.appendJournal({.productNo = 1, .quantity = 5});
    ASSERT_TRUE(readAll());
    EXPECT_DOUBLE_EQ(uchet(1), 5);
}

TEST_F(RantaAE2E, AccountingFailuresLeaveNothingHalfCounted)
{
    model.setRecord(1, encodeRantaARecord({.name = "A"}));
    model.appendJournal({.productNo = 1, .quantity = 1});
    model.appendJournal({.productNo = 7, .quantity = 1}); // slot 7 is empty: the scan fails

    EXPECT_FALSE(readAll());
    EXPECT_EQ(ExchangeError, 2);
    dev.ProductNo = 1;
    EXPECT_FALSE(dev.ReadUchet()); // no bulk read succeeded
    EXPECT_EQ(ExchangeError, 2);

    model.setRecord(7, encodeRantaARecord({.name = "G"}));
    ASSERT_TRUE(readAll());
    EXPECT_DOUBLE_EQ(uchet(1), 1);
    EXPECT_DOUBLE_EQ(uchet(7), 1);

    // The journal locked, or a shift date that is no date.
    model.setJournalStatus(0x00, 0x01, 0x01);
    EXPECT_FALSE(readAll());
    model.setJournalStatus(0x00, 0x00, 0x07);
    model.setShiftBytes({0x31, 0x02, 0x20, 0x24}, {0x10, 0x00});
    EXPECT_FALSE(readAll());
    model.setShiftBytes({0x29, 0x02, 0x20, 0x24}, {0x10, 0x00});
    ASSERT_TRUE(readAll());
    EXPECT_DOUBLE_EQ(uchet(1), 1);
}

TEST_F(RantaAE2E, AccountingOfOneProductNeedsABulkReadOfTheSameRegister)
{
    model.setRecord(1, encodeRantaARecord({.name = "A"}));
    model.appendJournal({.productNo = 1, .quantity = 2});
    dev.ProductNo = 1;
    EXPECT_FALSE(dev.ReadUchet()); // nothing read yet
    EXPECT_EQ(ExchangeError, 2);
    ASSERT_TRUE(readAll());
    EXPECT_DOUBLE_EQ(uchet(1), 2);
    dev.KKMNum = 7;
    EXPECT_FALSE(dev.ReadUchet());
    EXPECT_EQ(ExchangeError, 2);
    dev.KKMNum = kRegister; // back: the instance starts over
    EXPECT_FALSE(dev.ReadUchet());
}

TEST_F(RantaAE2E, AnotherRegisterNumberIsNotAnswered)
{
    dev.KKMNum = 7; // id 70 00 00 00
    dev.ProductNo = 1;
    const int64_t t0 = clock.nowUs();
    EXPECT_FALSE(dev.ReadTovar());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_GE(clock.nowUs() - t0, 15 * 500 * kMs);
    EXPECT_EQ(model.reads(), 0);
}

TEST_F(RantaAE2E, FaultsCostFifteenAttemptsWithinTheTimeBound)
{
    model.setRecord(1, encodeRantaARecord({.name = "A", .kopecks = 100}));
    for (Fault f : {Fault::Silence, Fault::BadChecksum, Fault::ShortReply, Fault::WrongEcho}) {
        for (bool write : {false, true}) {
            switchOn(model.faults(), f);
            dev.ProductNo = 1;
            dev.Tovar = product("5", QStringLiteral("A"), "1", 1);
            // A missing byte costs its time-out (500 ms) in every attempt; a
            // wrong answer only its wire time. Each attempt stays within the
            // time-out and the answer's 37 bytes on the wire.
            const bool waits = f == Fault::Silence || f == Fault::ShortReply;
            expectFailure([&] { return write ? dev.WriteTovar() : dev.ReadTovar(); },
                          [&] { return write ? model.writes() : model.reads(); }, 15, waits ? 15 * 500 : 0,
                          15 * (500 + 100), std::string(faultName(f)) + (write ? " write" : " read"));
        }
    }
    model.faults().clear();
    // One bad answer, then a good one: the second attempt succeeds.
    model.faults().badChecksum(1);
    const int before = model.reads();
    dev.ProductNo = 1;
    ASSERT_TRUE(dev.ReadTovar());
    EXPECT_EQ(model.reads() - before, 2);
    EXPECT_EQ(dev.Tovar.Name.trimmed(), QStringLiteral("A"));
}

TEST_F(RantaAE2E, ATooLongRegisterNumberIsALinkError)
{
    dev.KKMNum = 123456789;
    dev.ProductNo = 1;
    EXPECT_FALSE(dev.ReadTovar());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(dev.ShiftState(), 2);
    EXPECT_TRUE(line->traceBytes(Direction::ToDevice).empty());
}

} // namespace
