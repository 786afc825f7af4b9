// Control tapes and free sums end to end: the device object, the scanner
// drivers and the emulated scanners of kinds 2, 3, 5, 9, 10 and 15 on an
// emulated line in virtual time. Block directories and their records, kind 5
// rates, running tapes, free sums and the clearing of both; every injected
// fault must end after the link's attempts, within the link's time-outs, with
// the error code the operation leaves on failure and the results it held.

#include "sim/scanners/familybmodels.h"
#include "sim/scanners/familycdmodels.h"

#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/exchangeerror.h"
#include "drivers/scanners/familyb.h"
#include "drivers/scanners/familycd.h"
#include "exchange/simline.h"
#include "support/taperecordexpect.h"
#include "support/tapesentinel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace kvelto;
using kvelto::testsupport::expectRecord;
using kvelto::testsupport::sentinelRecord;

namespace {

using Bytes = std::vector<uint8_t>;

// run() writes this into ExchangeError before every operation, so an expectation of Unchanged
// after a failure means the operation returned false without writing the error code at all.
constexpr int Unchanged = 9999; // preset into ExchangeError
// Microseconds per millisecond: the clock and every elapsedUs are in microseconds, while the
// Limits and the pauses the expectations name are in milliseconds.
constexpr int64_t kMs = 1000;
constexpr uint8_t kAddressB = 0x12;   // device number 12
// The kind 10 and 15 emulators and device objects use this number; kHi and kLo below are its high
// and low bytes, 300 = 0x012C, and they open each select-link frame.
constexpr int kDeviceNumCD = 300;     // address 0x012C
constexpr uint8_t kHi = 0x01, kLo = 0x2C;

// Multiplying by 100 turns hundredths into Currency's raw unit, so hundredths(150) is the 1.50 the
// free-sum expectations compare raw value for raw value.
Currency hundredths(int64_t h) { return Currency::fromRaw(h * 100); }

// Lets the answers of a device through until a number of characters toward
// the host has gone out; the device is silent after that.
class Cutoff : public SimDevice {
public:
    // Only refers to the emulator, so the emulator must outlive the cut-off; start() builds a new
    // model and a new Cutoff together each time.
    explicit Cutoff(SimDevice &inner) : m_inner(inner) {}
    // Characters still let through; negative: no limit.
    void allow(int characters) { m_left = characters; }

    // Each received symbol gets a fresh Gate over the same m_left, so the count runs across all of
    // the device's answers until allow() is called again; allow(2) lets two characters out and
    // drops every one after them.
    bool receive(const WireSymbol &s, SimTransmitter &out) override
    {
        Gate gate(out, m_left);
        return m_inner.receive(s, gate);
    }
    // Forwarded so the line sees the wrapped emulator's name.
    QString deviceName() const override { return m_inner.deviceName(); }

private:
    // A transmitter placed between the emulator and the line's transmitter; it forwards bytes
    // unchanged while characters remain.
    struct Gate : SimTransmitter {
        Gate(SimTransmitter &o, int &l) : out(o), left(l) {}
        void transmit(uint8_t byte, Parity ninth, int baud, int64_t notBeforeUs) override
        {
            // At zero the byte is dropped and the emulator is not told, so to the host the device
            // simply falls silent and the driver runs into its time-outs.
            if (left == 0)
                return;
            // A negative count is never decremented, so it stays unlimited.
            if (left > 0)
                --left;
            out.transmit(byte, ninth, baud, notBeforeUs);
        }
        SimTransmitter &out;
        // A reference to m_left, not a copy, so the decrement outlives the Gate built for one
        // receive() call.
        int &left;
    };

    SimDevice &m_inner;
    // -1 lets everything through until allow() is called.
    int m_left = -1;
};

// Family B time-outs in milliseconds (address echo, frame echo, reply) and
// attempts of one operation.
struct Limits {
    // address, frame and reply are the waits for the address echo, the frame echo and the reply,
    // in milliseconds; attempts is how many times the operation tries before it gives up.
    int address, frame, reply, attempts;
};

// A failing operation takes at most its attempts, each waiting out its
// time-outs, plus the characters of an attempt on the wire.
int64_t bound(const Limits &l, int charactersPerAttempt)
{
    // Attempts times (the three time-outs, the wire time of the attempt's characters, and 2 ms of
    // slack); for {20, 250, 250, 2} and 43 characters that is 2 x (520 ms + 43 symbol times at
    // 9600 baud + 2 ms).
    return int64_t(l.attempts)
           * (int64_t(l.address + l.frame + l.reply) * kMs
              + charactersPerAttempt * symbolTimeUs(Parity::Mark, 9600) + 2 * kMs);
}

// Everything a tape or free-sum operation may leave in the device object.
struct Results {
    // Copies of the device object's result fields, so a single comparison can show that a failing
    // read changed nothing.
    TKLInfo info;
    TKLRecord record;
    TFreeSums sums;
    TRateTable markups, discounts;
    TTaxRates tax;
    int32_t count;
    bool end, receipt;
    // The defaulted comparison checks every field, rate rows and free sums included.
    bool operator==(const Results &) const = default;
};

// One emulated scanner of a kind, behind a cut-off, on the line of a fresh
// device object.
class TapeE2E : public ::testing::Test {
protected:
    // Handed to the environment below, so every time-out and pause in the drivers and on the line
    // passes in virtual time and the elapsed times are exact.
    VirtualClock clock{10000000};
    DeviceEnvironment env;
    std::unique_ptr<DeviceModel> model;
    std::unique_ptr<Cutoff> gate;
    // Rebuilt by start(), so each case reads from a fresh device object with no state left over
    // from the one before.
    std::unique_ptr<TDevice> device;
    // Set by the line factory when the port creates its line; the line itself is owned elsewhere
    // and is only used here for its trace.
    SimLine *line = nullptr;

    void SetUp() override
    {
        // Both driver families are registered before any device object is built; TearDown removes
        // the same kinds again.
        registerFamilyBDrivers();
        registerFamilyCDDrivers();
        env.clock = &clock;
        // The port number is ignored; each new line runs on the shared clock at the requested baud
        // and is attached to whatever `gate` holds when the factory runs, which is why start()
        // builds the cut-off before opening the port.
        env.lineFactory = [this](int, int baud) -> std::unique_ptr<SerialLine> {
            auto l = std::make_unique<SimLine>(clock, baud);
            l->attach(*gate);
            line = l.get();
            return l;
        };
    }

    void TearDown() override
    {
        // The port is closed before the emulator, the cut-off and the line's owner go away at the
        // fixture's end.
        if (device)
            device->Port.Close();
        // Registering nullptr for each kind SetUp registered leaves no driver behind for the next
        // test.
        for (int k : familyb::Kinds)
            registerDriver(k, nullptr);
        registerDriver(10, nullptr);
        registerDriver(15, nullptr);
    }

    // Kind 10 takes `variant` for its emulator's link; the device object
    // starts with the other variant when `wrongVariant` is set.
    void start(int kind, int variant = 0, bool wrongVariant = false)
    {
        // The previous port is closed first, because the reassignments below destroy the emulator
        // and the cut-off its line is attached to.
        if (device)
            device->Port.Close();
        // Family B emulators are built with the one address byte; kinds 10 and 15 with the high
        // and low bytes of 300.
        const std::vector<uint8_t> b{kAddressB}, cd{kHi, kLo};
        switch (kind) {
        case 2: model = std::make_unique<Dork30Model>(b); break;
        case 3: model = std::make_unique<Dork50Model>(b); break;
        case 5: model = std::make_unique<Dork70Model>(b); break;
        case 9: model = std::make_unique<Dork51Model>(b); break;
        case 10:
            if (variant == 0)
                model = std::make_unique<Dork52V0Model>(cd);
            else
                model = std::make_unique<Dork52V1Model>(cd);
            break;
        case 15: model = std::make_unique<Dork54Model>(cd); break;
        // FAIL() returns from start() with no emulator built, so the calling case goes no further.
        default: FAIL() << "no emulator of kind " << kind;
        }
        // The cut-off wraps the new emulator, and the device object is built on the environment
        // whose factory attaches its line to that cut-off.
        gate = std::make_unique<Cutoff>(*model);
        device = std::make_unique<TDevice>(env);
        dev().Kind = kind;
        // With wrongVariant, 1 - variant starts the device object on the other link (0 becomes 1
        // and 1 becomes 0), so CheckConnection has to find the right one.
        dev().Variant = wrongVariant ? 1 - variant : variant;
        // Kinds 10 and 15 use device number 300, matching their emulators; all other kinds use 12.
        dev().DeviceNum = kind == 10 || kind == 15 ? kDeviceNumCD : 12;
        dev().Port.ComNum = 1;
        dev().Port.BaudRate = 9600;
        ASSERT_TRUE(dev().Port.Open());
    }

    TDevice &dev() { return *device; }
    const TDevice &dev() const { return *device; }
    template <class M>
    M &as()
    {
        // An unchecked cast: M must be the emulator type start() built for the current kind, or a
        // base of it.
        return static_cast<M &>(*model);
    }

    // Free sums of the emulated kind 5 or 9.
    bool setFreeSum(int section, int64_t sales, int64_t returns)
    {
        // Only kinds 5 and 9 are valid here: kind 5 goes to Dork70Model, and every other kind is
        // treated as Dork51Model.
        return dev().Kind == 5 ? as<Dork70Model>().setFreeSum(section, sales, returns)
                               : as<Dork51Model>().setFreeSum(section, sales, returns);
    }
    FreeSumBytes freeSumBytes(int section)
    {
        return dev().Kind == 5 ? as<Dork70Model>().freeSumBytes(section) : as<Dork51Model>().freeSumBytes(section);
    }

    // The select link is kind 10 on variant 0.
    bool selectLink() const { return dev().Kind == 10 && dev().Variant == 0; }
    // Kind 15, and kind 10 on variant 1, use addressed frames; every other kind uses the
    // parity-addressed link.
    bool addressedFrames() const { return dev().Kind == 15 || (dev().Kind == 10 && dev().Variant == 1); }

    // Attempts since the trace was cleared: one address byte each on the
    // parity-addressed link, two on the select link; one frame of
    // `frameLength` bytes each on the addressed-frame link.
    int attempts(int frameLength = 0) const
    {
        // On addressed frames an attempt is one whole request frame, so the bytes toward the
        // device divided by the frame length count the attempts: five 7-byte frames are 35 bytes,
        // giving 5. frameLength must be given here.
        if (addressedFrames())
            return int(line->trace(Direction::ToDevice).size()) / frameLength;
        int marks = 0;
        // Mark parity sets the address bytes apart from the frame bytes, which are sent with space
        // parity.
        for (const TraceEntry &e : line->trace(Direction::ToDevice))
            marks += e.symbol.ninth == Parity::Mark ? 1 : 0;
        // The select link sends two marked bytes per attempt, so 10 marks are 5 attempts; the
        // parity-addressed link sends one, so 3 marks are 3 attempts.
        return selectLink() ? marks / 2 : marks;
    }
    // Counts space-parity bytes, the frame bytes that follow an address; zero shows that no
    // attempt got past its address.
    int frameBytesSent() const
    {
        int n = 0;
        for (const TraceEntry &e : line->trace(Direction::ToDevice))
            n += e.symbol.ninth == Parity::Space ? 1 : 0;
        return n;
    }
    // Only what was sent since the trace was last cleared, which run() does before each operation.
    Bytes sent() const { return line->traceBytes(Direction::ToDevice); }

    struct Run {
        bool ok;
        int64_t elapsedUs;
    };
    Run run(const std::function<bool()> &op)
    {
        // The trace is cleared first, so attempts(), sent() and frameBytesSent() afterward see
        // only this operation.
        line->clearTrace();
        // The error code is preset so that an operation which never writes it can be told apart
        // from one that writes 0 or 2.
        ExchangeError = Unchanged;
        const int64_t t0 = clock.nowUs();
        const bool ok = op();
        // The elapsed time is virtual time, which includes every time-out the operation waited
        // out.
        return {ok, clock.nowUs() - t0};
    }

    Results results() const
    {
        const TDevice &d = *device;
        // The initializer follows the order of the fields of Results.
        return {d.KLInfo,       d.KLRecord, d.FreeSums, d.MarkupRates, d.DiscountRates,
                d.TaxRates,     d.KLCount,  d.KLEnd,    d.KLReceipt};
    }

    // Stale values in every result field.
    void presetResults()
    {
        TDevice &d = dev();
        // Every result field gets a value that none of the reads in these tests produces, so a
        // field a read writes is always seen to change.
        d.KLInfo = {7, QStringLiteral("stale"), 7};
        d.KLRecord = sentinelRecord();
        for (size_t i = 0; i < d.FreeSums.size(); ++i)
            d.FreeSums[i] = {int32_t(90 + i), hundredths(-1), hundredths(-2)};
        for (size_t b = 0; b < 8; ++b) {
            for (size_t k = 0; k < 9; ++k) {
                d.MarkupRates[b][k] = 50 + double(k);
                d.DiscountRates[b][k] = 60 + double(k);
            }
            // All eight blocks are filled, so the rates expectations can show that a read touched
            // only the row of its block.
            d.TaxRates[b] = 70;
        }
        d.KLCount = 5;
        d.KLEnd = true;
        d.KLReceipt = true;
    }
};

// ---------------------------------------------------------------------------
// Block tapes: "ДОРК - 30", "ДОРК - 50", "ДОРК - 70"

TEST_F(TapeE2E, BlockDirectoryUpToTheCurrentTapeAndAnEmptyBlock)
{
    // Kinds 2, 3 and 5 keep the tape in numbered blocks; each block is read by its number through
    // KLBlockNo.
    for (int kind : {2, 3, 5}) {
        SCOPED_TRACE(kind);
        start(kind);
        auto &m = as<BlockTapeModel>();
        // Block 1 holds a closed tape with one line, block 2 a closed tape with two lines, and
        // block 3 the current tape with 300 lines; block 4 is never set.
        ASSERT_TRUE(m.setBlock(1, {.tapeNumber = 41, .closed = QDate(2024, 11, 5), .yearCarry = 1, .lines = {{}}}));
        ASSERT_TRUE(m.setBlock(2, {.tapeNumber = 263, .closed = QDate(2003, 12, 31), .lines = {{}, {}}}));
        ASSERT_TRUE(m.setBlock(3, {.tapeNumber = BlockTapeBlock::Current,
                                   .lines = std::vector<BlockTapeLine>(300)}));
        // The packed date is checked on the emulator's own bytes, before the driver reads them, so
        // a failure here points at the emulator and not at the driver.
        if (kind == 5) {
            const auto &info = m.blockBytes(1).info;
            ASSERT_EQ(Bytes(info.begin() + 2, info.begin() + 5), (Bytes{0x45, 0x11, 0x23})) << "the packed date";
        }
        // Kind 5 shows no date for the current tape and an empty block.
        const QString noDate = kind == 5 ? QString() : QStringLiteral("00.00.00");
        const struct {
            uint8_t block;
            TKLInfo info;
        } cases[] = {
            {1, {41, QStringLiteral("05.11.24"), 1}},
            {2, {263, QStringLiteral("31.12.03"), 2}},
            {3, {0, noDate, 300}},
            {4, {255, noDate, 0}},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(int(c.block));
            dev().KLBlockNo = c.block;
            // Reset before each block so that every read has to write all three fields.
            dev().KLInfo = {7, QStringLiteral("stale"), 7};
            ASSERT_TRUE(dev().ReadKLInfo()) << ExchangeError;
            EXPECT_EQ(ExchangeError, 0);
            EXPECT_EQ(dev().KLInfo.KLNumber, c.info.KLNumber);
            EXPECT_EQ(dev().KLInfo.KLDate.toStdString(), c.info.KLDate.toStdString());
            EXPECT_EQ(dev().KLInfo.SaleCount, c.info.SaleCount);
        }
    }
}

TEST_F(TapeE2E, BlockRecordsOfKinds2And3SetProductReturnAndQuantityOnly)
{
    for (int kind : {2, 3}) {
        SCOPED_TRACE(kind);
        start(kind);
        auto &m = as<BlockTapeModel>();
        ASSERT_TRUE(m.setBlock(1, {.tapeNumber = 5, .closed = QDate(2024, 1, 2), .lines = {{}}}));
        // The 300 default lines are filler; only the first, the second and the last are read back.
        std::vector<BlockTapeLine> lines(300, BlockTapeLine{.product = 2, .quantity = 2000});
        lines[0] = {.product = 6, .isReturn = true, .quantity = 1250};
        lines[1] = {.product = 12288, .quantity = 999999};
        lines[299] = {.product = 300, .isReturn = true, .quantity = 1};
        ASSERT_TRUE(m.setBlock(2, {.tapeNumber = BlockTapeBlock::Current, .lines = lines}));

        const struct {
            int index;
            int numInBase, prRet;
            double kol;
        } cases[] = {{1, 6, 1, 1.25}, {2, 12288, 0, 999.999}, {300, 300, 1, 0.001}};
        dev().KLBlockNo = 2;
        // The expectation starts from the sentinel and changes only the four fields the read
        // writes, so every other field must keep its sentinel value.
        TKLRecord want = sentinelRecord();
        dev().KLRecord = want;
        for (const auto &c : cases) {
            SCOPED_TRACE(c.index);
            dev().KLRecordNo = c.index;
            const Run r = run([&] { return dev().ReadKLRecord(); });
            ASSERT_TRUE(r.ok) << ExchangeError;
            EXPECT_EQ(ExchangeError, 0);
            want.NumInBase = c.numInBase;
            want.PrRet = c.prRet;
            want.Kol = c.kol;
            // Kinds 2 and 3 carry no sum in their records, and the read writes 0.
            want.Sum = 0;
            expectRecord(dev().KLRecord, want);
        }
        // Block, index low and high, and the fixed 1.
        const Bytes last{kAddressB, 5, 6, 2, 0x2C, 0x01, 1, 0xC4};
        EXPECT_EQ(sent(), last);
    }
}

TEST_F(TapeE2E, Kind5RecordsByFirmwareVersion)
{
    // A free-sum line: 12347856 hundredths reads as 123478.56, with NumInBase -1 and PrRet 1
    // because it is a return.
    const BlockTapeLine freeSum{.isReturn = true, .freeSum = true, .sum = 12347856};
    const BlockTapeLine flagged{.product = 11234, .quantity = 2500, .credit = true, .taxed = true, .markup = true,
                                .rateNo = 3};
    struct Flags {
        uint8_t credit, tax, markup, rate;
    };
    const TKLRecord stale = sentinelRecord();
    // Flags a read does not write keep the sentinel's values.
    const Flags keep{stale.Credit, stale.TaxFlag, stale.Markup, stale.RateNo};
    const struct Case {
        const char *name;
        const char *firmware;
        bool asked;              // the version asked before reading
        Flags onFreeSum, onSale; // nothing given: the flags stay
    } cases[] = {
        {"version unknown", "0130", false, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"0140: long records", "0140", true, {0, 0, 0, 0}, {1, 1, 1, 3}},
        {"0150: long records", "0150", true, {0, 0, 0, 0}, {1, 1, 1, 3}},
        {"other version: flags kept", "0130", true, keep, keep},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(5);
        auto &m = as<Dork70Model>();
        ASSERT_TRUE(m.setVersion(c.firmware));
        ASSERT_TRUE(m.setBlock(1, {.tapeNumber = BlockTapeBlock::Current, .lines = {freeSum, flagged}}));
        if (c.asked) {
            // CheckConnection stores the firmware version in Version5, and the record length the
            // driver reads depends on it.
            ASSERT_TRUE(dev().CheckConnection());
            ASSERT_EQ(dev().Version5.toStdString(), c.firmware);
        }
        dev().KLBlockNo = 1;
        dev().KLRecord = stale;

        dev().KLRecordNo = 1;
        ASSERT_TRUE(dev().ReadKLRecord()) << ExchangeError;
        // Built from the stale record for each case; the second record's expectation then starts
        // from the first's.
        TKLRecord want = stale;
        want.NumInBase = -1;
        want.PrRet = 1;
        want.Kol = 0;
        want.Sum = 123478.56;
        want.Credit = c.onFreeSum.credit;
        want.TaxFlag = c.onFreeSum.tax;
        want.Markup = c.onFreeSum.markup;
        want.RateNo = c.onFreeSum.rate;
        expectRecord(dev().KLRecord, want);

        dev().KLRecordNo = 2;
        ASSERT_TRUE(dev().ReadKLRecord()) << ExchangeError;
        want.NumInBase = 11234;
        want.PrRet = 0;
        want.Kol = 2.5;
        want.Sum = 0;
        want.Credit = c.onSale.credit;
        want.TaxFlag = c.onSale.tax;
        want.Markup = c.onSale.markup;
        want.RateNo = c.onSale.rate;
        expectRecord(dev().KLRecord, want);
    }
}

TEST_F(TapeE2E, BlockNumberOutsideOneToEight)
{
    const struct {
        int kind;
        uint8_t block;
    } refused[] = {{2, 9}, {3, 0}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.kind);
        start(c.kind);
        dev().KLBlockNo = c.block;
        dev().KLInfo = {7, QStringLiteral("stale"), 7};
        const Run r = run([&] { return dev().ReadKLInfo(); });
        EXPECT_FALSE(r.ok);
        // Kinds 2 and 3 refuse the block without touching the line: error 12, an empty trace and
        // the block information as it was.
        EXPECT_EQ(ExchangeError, 12);
        EXPECT_TRUE(line->trace().empty());
        EXPECT_EQ(dev().KLInfo, (TKLInfo{7, QStringLiteral("stale"), 7}));
    }

    // Kind 5 asks the device, which does not know the block.
    start(5);
    dev().KLBlockNo = 9;
    const Run r = run([&] { return dev().ReadKLInfo(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ExchangeError, 2);
    // Kind 5 has three attempts for the block information, and each one fails.
    EXPECT_EQ(attempts(), 3);
    const Bytes out = sent();
    ASSERT_GE(out.size(), 5u);
    // Length 2, command 5, block 9, and the checksum 0xFF - (2 + 5 + 9) = 0xEF.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{kAddressB, 2, 5, 9, 0xEF}));
}

TEST_F(TapeE2E, Kind5RatesFillTheRowOfTheBlock)
{
    start(5);
    auto &m = as<Dork70Model>();
    // The rates are given in hundredths: 250 reads as 2.5, 9999 as 99.99 and 1800 as 18.
    ASSERT_TRUE(m.setRates(3, {.markups = {250, 1000, 9999, 0, 0, 0, 0, 1},
                               .discounts = {0, 1550, 0, 0, 0, 0, 0, 9999},
                               .tax = 1800}));
    presetResults();
    Results want = results();

    dev().KLBlockNo = 3;
    const Run r = run([&] { return dev().ReadKLRates(); });
    ASSERT_TRUE(r.ok) << ExchangeError;
    EXPECT_EQ(ExchangeError, 0);
    // Markups (type 1) first, then discounts with the tax (type 0).
    EXPECT_EQ(sent(), (Bytes{kAddressB, 3, 13, 3, 1, 0xEB, kAddressB, 3, 13, 3, 0, 0xEC}));
    // Row 2 is block 3. The eight table values fill elements 1 to 8 of the row, while element 0
    // keeps its preset 50 (60 for the discounts).
    want.markups[2] = {50, 2.5, 10, 99.99, 0, 0, 0, 0, 0.01};
    want.discounts[2] = {60, 0, 15.5, 0, 0, 0, 0, 0, 99.99};
    want.tax[2] = 18;
    for (size_t k = 0; k < 9; ++k) {
        EXPECT_DOUBLE_EQ(dev().MarkupRates[2][k], want.markups[2][k]) << k;
        EXPECT_DOUBLE_EQ(dev().DiscountRates[2][k], want.discounts[2][k]) << k;
    }
    EXPECT_DOUBLE_EQ(dev().TaxRates[2], 18);
    // Nothing but row 3 changed.
    Results got = results();
    got.markups[2] = want.markups[2];
    got.discounts[2] = want.discounts[2];
    got.tax[2] = want.tax[2];
    EXPECT_TRUE(got == want);

    // A block without tax reads 0.
    dev().KLBlockNo = 1;
    ASSERT_TRUE(dev().ReadKLRates());
    EXPECT_EQ(dev().TaxRates[0], 0);
    EXPECT_EQ(dev().MarkupRates[0][8], 0);

    // The discounts fail after the markups came: the markups stay, the rest
    // of the row and the error code are left as they were.
    ASSERT_TRUE(m.setRates(4, {.markups = {100, 200}, .discounts = {300}, .tax = 500}));
    presetResults();
    want = results();
    // 1 + 1 + 35 are the first table's echoes and its reply; the last 2 let the second table's
    // echoes through and cut off its reply, so the driver times out on it.
    gate->allow(1 + 1 + 35 + 2); // the echoes of the second table, not its reply
    dev().KLBlockNo = 4;
    const Run failed = run([&] { return dev().ReadKLRates(); });
    EXPECT_FALSE(failed.ok);
    // A failing rates read leaves the error code as it was.
    EXPECT_EQ(ExchangeError, Unchanged);
    EXPECT_EQ(attempts(), 2) << "once per table";
    EXPECT_LE(failed.elapsedUs, bound({20, 250, 250, 2}, 3 + 5 + 35));
    // Block 4's markups of 100 and 200 read as 1 and 2 in elements 1 and 2; element 0 stays 50,
    // and the rest of the row is 0, since the table had only two values.
    want.markups[3] = {50, 1, 2, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(results() == want);
}

// ---------------------------------------------------------------------------
// Running tape of "ДОРК - 51"

TEST_F(TapeE2E, Kind9RunningTapeUpToTheEndMark)
{
    start(9);
    auto &m = as<Dork51Model>();
    // 1.255 x 123.00 = 154.365: "154.3650", the third decimal 5 adds 0.01.
    ASSERT_TRUE(m.appendTapeItem({.check = 5, .section = 3, .isReturn = true, .barcode = "460123456789",
                                  .quantity = 1255, .price = 12300, .numInBase = 5}));
    ASSERT_TRUE(m.appendTapeItem({.check = 6, .barcode = "7", .quantity = 0, .price = 1234567, .bcdPrice = true}));
    ASSERT_TRUE(m.appendTapeItem({.check = 4096, .section = 8, .price = 15000, .freeSum = true, .numInBase = 63}));
    ASSERT_TRUE(m.appendTapeTotal({.check = 2, .cashier = 3, .shift = 300, .time = QTime(14, 30), .credit = true,
                                   .discountPercent = 10, .totalBefore = 11110, .total = 9999, .itemCount = 2,
                                   .annulled = true}));
    ASSERT_TRUE(m.appendTapeTotal({.check = 3, .cashier = 1, .isReturn = true, .shift = 301, .time = QTime(9, 5),
                                   .discountPercent = 5, .totalBefore = 10000, .total = 10000, .itemCount = 1}));

    // Kind 9 reports how many records it has in one exchange: command 5, and the checksum 0xFF -
    // (1 + 5) = 0xF9.
    const Run count = run([&] { return dev().ReadKLCount(); });
    ASSERT_TRUE(count.ok) << ExchangeError;
    EXPECT_EQ(dev().KLCount, 12288) << "whatever the device counts";
    EXPECT_EQ(sent(), (Bytes{kAddressB, 1, 5, 0xF9}));

    TKLRecord want = sentinelRecord();
    dev().KLRecord = want;
    // The steps build on one another: each one changes only the fields the read of that record
    // writes, and any field it leaves alone must keep its earlier value.
    const std::function<void(TKLRecord &)> steps[] = {
        [](TKLRecord &r) {
            // Item lines read KLNo as 0; the price of 12300 reads as 123.
            r.KLNo = 0;
            r.CheckNo = 5;
            r.Section = 3;
            r.PrRet = 1;
            r.NumInBase = 5;
            r.Price = 123;
            r.BarCode = QStringLiteral("460123456789");
            r.Kol = 1.255;
            r.Sum = 154.37;
        },
        [](TKLRecord &r) {
            r.CheckNo = 6;
            r.Section = 1;
            r.PrRet = 0;
            r.NumInBase = 0;
            // A BCD price of 1234567 reads as 12345.67; with no quantity the sum equals the price.
            r.Price = 12345.67;
            r.BarCode = QStringLiteral("7");
            r.Kol = 1; // no quantity: one piece
            r.Sum = 12345.67;
        },
        [](TKLRecord &r) { // a free-sum line
            r.CheckNo = 4096;
            r.Section = 8;
            r.NumInBase = 63;
            r.BarCode.clear();
            r.Kol = 0;
            r.Sum = 150;
            r.Price = 0;
        },
        [](TKLRecord &r) { // check total: less than before the discount
            // A check total: KLNo takes the shift, DateTime is hh:mm, and NumInBase takes the item
            // count. Discount is -10 because the total of 99.99 is below the 111.10 before the
            // discount.
            r.KLNo = 300;
            r.CheckNo = 2;
            r.CashierNo = 3;
            r.PrRet = 0;
            r.DateTime = QStringLiteral("14:30");
            r.Credit = 1;
            r.Discount = -10;
            r.Sum = 99.99;
            r.NumInBase = 2;
            r.AnnTag = 1;
        },
        [](TKLRecord &r) {
            r.KLNo = 301;
            r.CheckNo = 3;
            r.CashierNo = 1;
            r.PrRet = 1;
            r.DateTime = QStringLiteral("09:05");
            r.Credit = 0;
            // Here the total equals the sum before the discount, and Discount reads +5.
            r.Discount = 5;
            r.Sum = 100;
            r.NumInBase = 1;
            r.AnnTag = 0;
        },
    };
    // Kind 9 numbers its records from 0; KLReceipt is set from index 3, the first of the two check
    // totals.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        dev().KLRecordNo = i;
        ASSERT_TRUE(dev().ReadKLRecord()) << ExchangeError;
        steps[i](want);
        expectRecord(dev().KLRecord, want);
        EXPECT_FALSE(dev().KLEnd);
        EXPECT_EQ(dev().KLReceipt, i >= 3);
    }

    // The end mark changes nothing but the end flag.
    dev().KLRecordNo = 5;
    ASSERT_TRUE(dev().ReadKLRecord()) << ExchangeError;
    EXPECT_EQ(ExchangeError, 0);
    EXPECT_TRUE(dev().KLEnd);
    // KLReceipt keeps the true left by the last total.
    EXPECT_TRUE(dev().KLReceipt);
    expectRecord(dev().KLRecord, want);
}

// ---------------------------------------------------------------------------
// Running tapes of "ДОРК - 52" (both links) and "ДОРК - 54"

struct CdSetup {
    const char *name;
    int kind, variant;
};
// Kind 10 on the select link, kind 10 on addressed frames, and kind 15, which uses addressed
// frames.
const CdSetup kCdSetups[] = {{"Dork52V0", 10, 0}, {"Dork52V1", 10, 1}, {"Dork54", 15, 1}};

// A tape of four records and what each read leaves, starting from the
// sentinel record.
struct CdTapeCase {
    std::vector<CdTapeRecord> records;
    std::vector<std::function<void(TKLRecord &)>> steps;
};

CdTapeCase kind10Tape()
{
    const QDate day(2024, 11, 5);
    // Four records: a sale, a return, cash put in and tare; each step below gives what the read of
    // its record leaves.
    return {
        {
            encodeDork52TapeRecord({.cashier = 3, .section = 16, .annulled = true, .discountMode = 1,
                                    .when = QDateTime(day, QTime(14, 30)), .numInBase = 0x1234, .quantity = 1234,
                                    .thousandths = true, .price = 1235, .sum = 1400, .tax = 1800, .shift = 300,
                                    .barcode = "4601234567893"}),
            encodeDork52TapeRecord({.cashier = 1, .section = 5, .operation = 1, .when = QDateTime(day, QTime(9, 5)),
                                    .numInBase = 7, .quantity = 3, .price = 250, .shift = 12, .barcode = "123"}),
            encodeDork52TapeRecord({.cashier = 2, .section = 4, .operation = 3, .when = QDateTime(day, QTime(9, 10)),
                                    .numInBase = 9, .quantity = 5, .price = 100, .sum = 100000, .tax = 1000,
                                    .shift = 12, .barcode = "55"}),
            encodeDork52TapeRecord({.cashier = 1, .section = 3, .operation = 7, .when = QDateTime(day, QTime(9, 15)),
                                    .numInBase = 11, .quantity = 500, .thousandths = true, .price = 200, .sum = 150,
                                    .tax = 1000, .shift = 12, .barcode = "99"}),
        },
        {
            [](TKLRecord &r) { // sale, 1.234 x 12.35 = 15.24 sold for 14.00
                // 1.234 x 12.35 = 15.2399, which reads as 15.24; the sum of 1400 reads as 14.00,
                // and Discount is 14.00 - 15.24 = -1.24. A tax of 1800 reads as 18, and the shift
                // of 300 goes to KLNo.
                r.CashierNo = 3;
                r.Section = 16;
                r.PrRet = r.Credit = r.AddSumTag = r.SubSumTag = r.TaraTag = 0;
                r.AnnTag = 1;
                r.DateTime = QStringLiteral("05.11.2024  14:30");
                r.KLNo = 300;
                r.NumInBase = 0x1234;
                r.Kol = 1.234;
                r.Price = 12.35;
                r.Sum = 14;
                r.Nalog = 18;
                r.BarCode = QStringLiteral("4601234567893");
                r.Discount = -1.24;
            },
            [](TKLRecord &r) { // return
                r.CashierNo = 1;
                r.Section = 5;
                r.PrRet = 1;
                r.AnnTag = 0;
                r.DateTime = QStringLiteral("05.11.2024  09:05");
                r.KLNo = 12;
                r.NumInBase = 7;
                r.Kol = 3;
                // No sum is given, so Sum is 3 x 2.50 = 7.50.
                r.Price = 2.5;
                r.Sum = 7.5;
                r.Nalog = 0;
                r.BarCode = QStringLiteral("123");
                r.Discount = 0;
            },
            [](TKLRecord &r) { // cash put in
                r.CashierNo = 2;
                // Cash put in reads with section 0 and PrRet -1, although the record gives section
                // 4; the sum of 100000 reads as 1000.
                r.Section = 0;
                r.PrRet = -1;
                r.AddSumTag = 1;
                r.DateTime = QStringLiteral("05.11.2024  09:10");
                r.NumInBase = 0;
                r.Kol = 0;
                r.Price = 0;
                r.Sum = 1000;
                r.Nalog = 0;
                r.BarCode.clear();
            },
            [](TKLRecord &r) { // tare: its section and sum stay
                r.CashierNo = 1;
                // The tare reads its section 3 and its sum of 150 as 1.5; Kol and Price keep the 0
                // of the record before, although the tare gives a quantity and a price.
                r.Section = 3;
                r.AddSumTag = 0;
                r.TaraTag = 1;
                r.DateTime = QStringLiteral("05.11.2024  09:15");
                r.Sum = 1.5;
            },
        },
    };
}

CdTapeCase kind15Tape()
{
    return {
        {
            encodeDork54TapeRecord({.cashier = 2, .when = QDateTime(QDate(2024, 11, 5), QTime(14, 30)), .shift = 7,
                                    .check = 12, .section = 2, .quantity = 1250, .thousandths = true,
                                    .discountPercent = 10, .numInBase = 77, .tax = 20, .accruedTax = 3,
                                    .price = 1235, .barcode = "4601234567893"}),
            encodeDork54TapeRecord({.operation = 2, .cashier = 8, .when = QDateTime(QDate(2024, 2, 29), QTime(23, 59)),
                                    .shift = 8, .check = 65536, .section = 15, .quantity = 2, .numInBase = 1,
                                    .price = 100}),
            // No date: month 0.
            encodeDork54TapeRecord({.operation = 3, .shift = 8, .section = 5, .sum = 100000}),
            encodeDork54TapeRecord({.operation = 8, .when = QDateTime(QDate(2024, 2, 29), QTime(0, 1)), .shift = 8,
                                    .check = 2, .section = 3, .quantity = 500, .thousandths = true,
                                    .discountPercent = 10, .numInBase = 4, .tax = 20, .accruedTax = 3, .price = 200,
                                    .barcode = "12"}),
        },
        {
            [](TKLRecord &r) { // 1.25 x 12.35 = 15.4375 -> 15.44; 10 % of it 1.544 -> 1.54
                r.PrRet = r.Credit = r.AddSumTag = r.SubSumTag = r.TaraTag = 0;
                r.CashierNo = 2;
                // Kind 15 dates carry one space between date and time, where kind 10 has two; tax
                // 20 reads as 20, and accruedTax goes to NN.
                r.DateTime = QStringLiteral("05.11.2024 14:30");
                r.KLNo = 7;
                r.CheckNo = 12;
                r.Section = 2;
                r.Kol = 1.25;
                r.Price = 12.35;
                r.Sum = 15.44;
                r.Discount = 1.54;
                r.Nalog = 20;
                r.NN = 3;
                r.NumInBase = 77;
                r.BarCode = QStringLiteral("4601234567893");
            },
            [](TKLRecord &r) { // paid without cash
                // Operation 2 reads as payment without cash. The check number 65536 needs more
                // than 16 bits.
                r.Credit = 1;
                r.CashierNo = 8;
                r.DateTime = QStringLiteral("29.02.2024 23:59");
                r.KLNo = 8;
                r.CheckNo = 65536;
                r.Section = 15;
                r.Kol = 2;
                r.Price = 1;
                r.Sum = 2;
                r.Discount = 0;
                r.Nalog = 0;
                r.NN = 0;
                r.NumInBase = 1;
                r.BarCode.clear();
            },
            [](TKLRecord &r) { // cash put in, the sum in place of section and quantity
                r.Credit = 0;
                r.AddSumTag = 1;
                r.PrRet = -1;
                r.CashierNo = 1;
                // A month of 0 reads as an empty DateTime.
                r.DateTime.clear();
                r.CheckNo = 1;
                r.Section = 0;
                r.Kol = 0;
                r.Price = 0;
                r.Sum = 1000;
                r.NumInBase = 0;
            },
            [](TKLRecord &r) { // tare: 0.5 x 2.00 stays the sum
                r.AddSumTag = 0;
                r.TaraTag = 1;
                r.DateTime = QStringLiteral("29.02.2024 00:01");
                r.CheckNo = 2;
                r.Section = 3;
                // Discount, Nalog and NN keep the values of the earlier records, although the tare
                // record gives a discount and tax.
                r.Sum = 1;
            },
        },
    };
}

TEST_F(TapeE2E, Kinds10And15CountRecordsAndClearing)
{
    for (const CdSetup &s : kCdSetups) {
        SCOPED_TRACE(s.name);
        // Each setup starts on the wrong variant.
        start(s.kind, s.variant, true);
        // The connection check finds the link of kind 10.
        dev().CheckConnection();
        ASSERT_EQ(ExchangeError, 0);
        if (s.kind == 10) {
            ASSERT_EQ(dev().Variant, s.variant);
        }

        auto &m = as<FamilyCdModel>();
        const CdTapeCase tape = s.kind == 10 ? kind10Tape() : kind15Tape();
        for (const CdTapeRecord &r : tape.records)
            ASSERT_TRUE(m.appendTapeRecord(r));
        // Past index 255 the high byte of the index counts.
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE(m.appendTapeRecord(tape.records[1]));
        ASSERT_TRUE(m.appendTapeRecord(tape.records[0]));

        ASSERT_TRUE(dev().ReadKLCount()) << ExchangeError;
        EXPECT_EQ(ExchangeError, 0);
        // 4 tape records, 256 copies and 1 more copy of record 0: 261.
        EXPECT_EQ(dev().KLCount, 4 + 256 + 1);

        TKLRecord want = sentinelRecord();
        dev().KLRecord = want;
        for (size_t i = 0; i < tape.records.size(); ++i) {
            SCOPED_TRACE(i);
            dev().KLRecordNo = int(i);
            ASSERT_TRUE(dev().ReadKLRecord()) << ExchangeError;
            EXPECT_EQ(ExchangeError, 0);
            tape.steps[i](want);
            expectRecord(dev().KLRecord, want);
        }
        // Index 260 = 4 + 256 is the last copy of record 0, which only the high byte of the index
        // reaches (260 = 0x0104).
        dev().KLRecordNo = 260;
        ASSERT_TRUE(dev().ReadKLRecord());
        // Step 0 sets every field the later steps changed, so it brings the expectation back to
        // record 0.
        tape.steps[0](want);
        expectRecord(dev().KLRecord, want);

        const Run clear = run([&] { return dev().ClearKL(); });
        ASSERT_TRUE(clear.ok) << ExchangeError;
        EXPECT_EQ(ExchangeError, 0);
        // The clearing frame depends on the link: select-link frames begin with the address,
        // addressed frames with another byte first.
        const Bytes frame = s.variant == 0 ? Bytes{kHi, kLo, 5, 3, 0, 0, 8} : Bytes{7, kHi, kLo, 3, 0, 0, 0x37};
        EXPECT_EQ(sent(), frame);
        // Clearing empties the emulator's tape, so a following count reads 0.
        EXPECT_TRUE(m.tapeRecords().empty());
        ASSERT_TRUE(dev().ReadKLCount());
        EXPECT_EQ(dev().KLCount, 0);
    }
}

// The addressed-frame link declares the length of a record reply: one longer
// than the record's bytes (d0..d32 of "ДОРК - 52", d0..d28 of "ДОРК - 54") is
// taken and the rest ignored; a shorter one fails every attempt and keeps
// the record.
TEST_F(TapeE2E, AddressedFrameRecordsLongerThanUsedAreTakenShorterOnesFail)
{
    struct Case {
        int kind, dataBytes;
        bool ok;
    };
    // The record fills 33 data bytes on kind 10 and 29 on kind 15; replies of that length or
    // longer are read, and one byte short fails.
    const Case cases[] = {{10, 33, true}, {10, 40, true}, {10, 32, false},
                          {15, 29, true}, {15, 60, true}, {15, 28, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << ", " << c.dataBytes << " data bytes");
        start(c.kind, 1);
        auto &m = as<AddressedFrameModel>();
        const CdTapeCase tape = c.kind == 10 ? kind10Tape() : kind15Tape();
        ASSERT_TRUE(m.appendTapeRecord(tape.records[0]));
        // Only the length the reply declares changes; the record itself stays the same.
        m.setReplyDataLength(FamilyCdModel::ReadTapeRecord, c.dataBytes);
        dev().KLRecord = sentinelRecord();
        dev().KLRecordNo = 0;
        const Run r = run([&] { return dev().ReadKLRecord(); });
        TKLRecord want = sentinelRecord();
        if (c.ok) {
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(ExchangeError, 0);
            tape.steps[0](want);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(ExchangeError, 2);
            // Every one of the five 7-byte request frames fails with error 2.
            EXPECT_EQ(attempts(7), 5);
        }
        // On success the record is step 0 applied to the sentinel; on failure the sentinel must
        // stay.
        expectRecord(dev().KLRecord, want);
    }
}

TEST_F(TapeE2E, Kind15NegativeDiscountRoundsSymmetrically)
{
    // The tapes' two-decimal rounding rounds the magnitude and restores the
    // sign: 5 % off 15.50 is -0.775, which gives -0.78 as +5 % gives +0.78.
    start(15, 1);
    ASSERT_TRUE(as<FamilyCdModel>().appendTapeRecord(
        encodeDork54TapeRecord({.when = QDateTime(QDate(2024, 3, 1), QTime(10, 0)), .quantity = 1,
                                .discountPercent = -5, .price = 1550})));
    dev().KLRecordNo = 0;
    ASSERT_TRUE(dev().ReadKLRecord()) << ExchangeError;
    // A quantity of 1 without thousandths at 15.50 gives Sum 15.5.
    EXPECT_DOUBLE_EQ(dev().KLRecord.Sum, 15.5);
    EXPECT_DOUBLE_EQ(dev().KLRecord.Discount, -0.78);
}

// ---------------------------------------------------------------------------
// Clearing the tape, free sums

TEST_F(TapeE2E, ClearingTheTapeOfKinds2359)
{
    for (int kind : {2, 3, 5, 9}) {
        SCOPED_TRACE(kind);
        start(kind);
        if (kind == 9) {
            // Kind 9 gets one item and one total, the least a running tape can hold.
            ASSERT_TRUE(as<Dork51Model>().appendTapeItem({.price = 100}));
            ASSERT_TRUE(as<Dork51Model>().appendTapeTotal({.total = 100}));
        } else {
            auto &m = as<BlockTapeModel>();
            ASSERT_TRUE(m.setBlock(1, {.tapeNumber = 8, .closed = QDate(2024, 5, 6), .lines = {{}, {}}}));
            ASSERT_TRUE(m.setBlock(2, {.tapeNumber = BlockTapeBlock::Current, .lines = {{}}}));
        }
        const Run r = run([&] { return dev().ClearKL(); });
        ASSERT_TRUE(r.ok) << ExchangeError;
        EXPECT_EQ(ExchangeError, 0);
        // All four kinds clear with the same frame: command 7 and checksum 0xFF - (1 + 7) = 0xF7.
        EXPECT_EQ(sent(), (Bytes{kAddressB, 1, 7, 0xF7}));

        // Nothing left to read.
        if (kind == 9) {
            dev().KLRecordNo = 0;
            // Once cleared, the first read of kind 9 is already the end mark.
            ASSERT_TRUE(dev().ReadKLRecord());
            EXPECT_TRUE(dev().KLEnd);
        } else {
            dev().KLBlockNo = 1;
            ASSERT_TRUE(dev().ReadKLInfo());
            // Block 1 then reads like the current tape with no sales, and block 2, the current
            // tape before, like a block that was never set.
            EXPECT_EQ(dev().KLInfo.KLNumber, 0);
            EXPECT_EQ(dev().KLInfo.SaleCount, 0);
            dev().KLBlockNo = 2;
            ASSERT_TRUE(dev().ReadKLInfo());
            EXPECT_EQ(dev().KLInfo.KLNumber, 255);
        }
    }
}

TEST_F(TapeE2E, FreeSumsOfKinds5And9AndTheirClearing)
{
    for (int kind : {5, 9}) {
        SCOPED_TRACE(kind);
        start(kind);
        // Every section from 1 to 16 is numbered, even the ones whose sums stay 0.
        TFreeSums want{};
        for (int s = 1; s <= 16; ++s)
            want[size_t(s - 1)].Section = s;
        if (kind == 5) { // BCD
            // Fourteen nines are the largest sum set here for kind 5.
            ASSERT_TRUE(as<Dork70Model>().setFreeSum(1, 12345, 99999999999999));
            ASSERT_TRUE(as<Dork70Model>().setFreeSum(16, 1, 0));
            // Sales not BCD read 0; returns 1.50.
            FreeSumBytes raw{};
            raw[0] = 0x1A;
            raw[8] = 0x50;
            raw[9] = 0x01;
            ASSERT_TRUE(as<Dork70Model>().setFreeSumBytes(2, raw));
            want[0].SaleSum = hundredths(12345);
            want[0].RetSum = hundredths(99999999999999);
            want[1].RetSum = hundredths(150);
            want[15].SaleSum = hundredths(1);
        } else { // 40-bit binary
            ASSERT_TRUE(as<Dork51Model>().setFreeSum(1, 10000, int64_t(1) << 32));
            // (1 << 40) - 1 = 1099511627775 is the largest 40-bit sum, read back in full.
            ASSERT_TRUE(as<Dork51Model>().setFreeSum(16, (int64_t(1) << 40) - 1, 1));
            want[0].SaleSum = hundredths(10000);
            want[0].RetSum = hundredths(int64_t(1) << 32);
            want[15].SaleSum = hundredths((int64_t(1) << 40) - 1);
            want[15].RetSum = hundredths(1);
        }
        presetResults();
        const Run r = run([&] { return dev().ReadFreeSums(); });
        ASSERT_TRUE(r.ok) << ExchangeError;
        EXPECT_EQ(ExchangeError, 0);
        for (size_t i = 0; i < 16; ++i) {
            EXPECT_EQ(dev().FreeSums[i].Section, want[i].Section) << i;
            EXPECT_EQ(dev().FreeSums[i].SaleSum.raw(), want[i].SaleSum.raw()) << i;
            EXPECT_EQ(dev().FreeSums[i].RetSum.raw(), want[i].RetSum.raw()) << i;
        }
        Bytes frames;
        for (uint8_t s = 1; s <= 16; ++s) {
            // One request per section, in turn, with checksum 0xFF - (2 + 10 + s): section 1 gives
            // 0xF2.
            const Bytes f{kAddressB, 2, 10, s, uint8_t(0xFF - 12 - s)};
            frames.insert(frames.end(), f.begin(), f.end());
        }
        EXPECT_EQ(sent(), frames) << "sections 1 to 16 in turn";

        const Run clear = run([&] { return dev().ClearFreeSums(); });
        ASSERT_TRUE(clear.ok) << ExchangeError;
        EXPECT_EQ(ExchangeError, 0);
        EXPECT_EQ(sent(), (Bytes{kAddressB, 1, 11, 0xF3}));
        // The clock must stand 100 to 102 ms past the end of the last character toward the host,
        // so ClearFreeSums waits after the echo before it returns.
        const int64_t echoEnd = line->trace(Direction::ToHost).back().symbol.endUs;
        EXPECT_GE(clock.nowUs() - echoEnd, 100 * kMs) << "a pause after the echo";
        EXPECT_LE(clock.nowUs() - echoEnd, 102 * kMs);
        // Clearing zeroed the emulator's own bytes, and the next read gets 0 in every section.
        EXPECT_EQ(freeSumBytes(1), FreeSumBytes{});
        ASSERT_TRUE(dev().ReadFreeSums());
        for (const TFreeSum &s : dev().FreeSums) {
            EXPECT_EQ(s.SaleSum.raw(), 0);
            EXPECT_EQ(s.RetSum.raw(), 0);
        }
    }
}

TEST_F(TapeE2E, FreeSumReadFailingAtASectionKeepsTheSectionsBefore)
{
    constexpr int kFailing = 6;
    for (int kind : {5, 9}) {
        SCOPED_TRACE(kind);
        start(kind);
        for (int s = 1; s <= 16; ++s)
            ASSERT_TRUE(setFreeSum(s, 100 * s, s));
        presetResults();
        const TFreeSums before = dev().FreeSums;
        // Sections 1..5 whole (echoes and 17 reply bytes), then the echoes of
        // section 6 without its reply.
        gate->allow(19 * (kFailing - 1) + 2);
        const Run r = run([&] { return dev().ReadFreeSums(); });
        EXPECT_FALSE(r.ok);
        // Kind 5 leaves the error code as it was; kind 9 sets 2.
        EXPECT_EQ(ExchangeError, kind == 5 ? Unchanged : 2);
        EXPECT_EQ(attempts(), kFailing) << "each section once, none after the failing one";
        // Six attempts, one per section up to the failing one, each with 3 + 4 + 17 characters.
        EXPECT_LE(r.elapsedUs, bound({20, 200, 200, kFailing}, 3 + 4 + 17));
        for (int s = 1; s <= 16; ++s) {
            SCOPED_TRACE(s);
            const TFreeSum &got = dev().FreeSums[size_t(s - 1)];
            // Sections read before the failure keep their new values; the failing section and all
            // those after it keep what was preset.
            if (s < kFailing) {
                EXPECT_EQ(got.Section, s);
                EXPECT_EQ(got.SaleSum.raw(), hundredths(100 * s).raw());
                EXPECT_EQ(got.RetSum.raw(), hundredths(s).raw());
            } else {
                EXPECT_EQ(got, before[size_t(s - 1)]);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Failures of the parity-addressed link

enum class Fault { Silence, WrongEcho, ShortReply, BadChecksum };

const char *faultName(Fault f)
{
    switch (f) {
    case Fault::Silence: return "silence";
    case Fault::WrongEcho: return "wrong echo";
    case Fault::ShortReply: return "short reply";
    case Fault::BadChecksum: return "bad checksum";
    }
    return "";
}

void inject(DeviceModel &m, Fault f)
{
    // Earlier faults are cleared first, so each run sees only the fault under test.
    m.faults().clear();
    switch (f) {
    case Fault::Silence: m.faults().silence(); break;
    case Fault::WrongEcho: m.faults().wrongEcho(FaultSwitches::Always); break;
    // Every reply is cut short, on every attempt.
    case Fault::ShortReply: m.faults().shortReply(1, FaultSwitches::Always); break;
    case Fault::BadChecksum: m.faults().badChecksum(FaultSwitches::Always); break;
    }
}

// The operations the parity-addressed failure cases can run.
enum class TapeOp { Info, Record, Count, ClearTape, FreeSums, ClearFreeSums, Rates };

TEST_F(TapeE2E, FamilyBFailuresEndAfterTheAttemptsOfTheOperation)
{
    const struct Case {
        const char *name;
        int kind;
        TapeOp op;
        Limits limits;
        int characters; // per attempt, both ways: address, its echo, frame, echo, reply
        bool reply;     // a reply of its own after the frame echo
        int error;      // ExchangeError after the failure
    } cases[] = {
        {"kind 2 block information", 2, TapeOp::Info, {100, 100, 150, 5}, 3 + 4 + 8, true, 2},
        {"kind 5 block information", 5, TapeOp::Info, {100, 100, 150, 3}, 3 + 4 + 8, true, 2},
        {"kind 3 record", 3, TapeOp::Record, {100, 200, 150, 5}, 3 + 7 + 6, true, 2},
        {"kind 5 record", 5, TapeOp::Record, {100, 200, 150, 3}, 3 + 7 + 7, true, 2},
        {"kind 9 record", 9, TapeOp::Record, {100, 500, 500, 3}, 3 + 5 + 17, true, 2},
        {"kind 9 record count", 9, TapeOp::Count, {100, 500, 500, 1}, 3 + 3 + 2, false, 2},
        {"kind 2 clearing the tape", 2, TapeOp::ClearTape, {100, 500, 0, 1}, 3 + 3, false, 2},
        {"kind 9 clearing the tape", 9, TapeOp::ClearTape, {100, 500, 0, 1}, 3 + 3, false, 2},
        {"kind 5 free sums", 5, TapeOp::FreeSums, {20, 200, 200, 1}, 3 + 4 + 17, true, Unchanged},
        {"kind 9 free sums", 9, TapeOp::FreeSums, {20, 200, 200, 1}, 3 + 4 + 17, true, 2},
        {"kind 5 clearing free sums", 5, TapeOp::ClearFreeSums, {20, 200, 0, 1}, 3 + 3, false, Unchanged},
        {"kind 9 clearing free sums", 9, TapeOp::ClearFreeSums, {20, 200, 0, 1}, 3 + 3, false, 2},
        {"kind 5 rates", 5, TapeOp::Rates, {20, 250, 250, 1}, 3 + 5 + 35, true, Unchanged},
    };
    for (const Case &c : cases) {
        // Each case builds a fresh emulator, and its faults then run one after another on the same
        // device object.
        start(c.kind);
        // Data a successful operation would bring or clear.
        if (c.kind == 9) {
            auto &m = as<Dork51Model>();
            ASSERT_TRUE(m.appendTapeItem({.check = 3, .price = 100}));
            ASSERT_TRUE(m.setFreeSum(1, 500, 600));
        } else {
            auto &m = as<BlockTapeModel>();
            ASSERT_TRUE(m.setBlock(1, {.tapeNumber = 12, .closed = QDate(2024, 6, 7), .lines = {{.product = 8}}}));
            if (c.kind == 5) {
                ASSERT_TRUE(as<Dork70Model>().setRates(1, {.markups = {100}, .discounts = {200}, .tax = 300}));
                ASSERT_TRUE(as<Dork70Model>().setFreeSum(1, 500, 600));
                // CheckConnection gives the driver version 0150, so kind 5 expects the long
                // record, with 7 reply characters.
                ASSERT_TRUE(dev().CheckConnection()); // long records of "0150"
            }
        }
        dev().KLBlockNo = 1;
        // Kind 9 numbers records from 0, the block kinds from 1.
        dev().KLRecordNo = c.kind == 9 ? 0 : 1;
        // The lambda captures c, so each case runs its own operation.
        const std::function<bool()> op = [&]() -> bool {
            switch (c.op) {
            case TapeOp::Info: return dev().ReadKLInfo();
            case TapeOp::Record: return dev().ReadKLRecord();
            case TapeOp::Count: return dev().ReadKLCount();
            case TapeOp::ClearTape: return dev().ClearKL();
            case TapeOp::FreeSums: return dev().ReadFreeSums();
            case TapeOp::ClearFreeSums: return dev().ClearFreeSums();
            case TapeOp::Rates: return dev().ReadKLRates();
            }
            return false;
        };

        std::vector<Fault> faults{Fault::Silence, Fault::WrongEcho};
        // Operations without a reply of their own have no reply to cut short or spoil.
        if (c.reply) {
            faults.push_back(Fault::ShortReply);
            faults.push_back(Fault::BadChecksum);
        }
        for (Fault f : faults) {
            SCOPED_TRACE(std::string(c.name) + ", " + faultName(f));
            inject(*model, f);
            presetResults();
            const Results before = results();
            const Run r = run(op);
            EXPECT_FALSE(r.ok);
            // A wrong record checksum ends "ДОРК - 30" and "ДОРК - 50" at once.
            const bool atOnce = f == Fault::BadChecksum && c.op == TapeOp::Record && (c.kind == 2 || c.kind == 3);
            EXPECT_EQ(ExchangeError, atOnce ? Unchanged : c.error);
            EXPECT_EQ(attempts(), atOnce ? 1 : c.limits.attempts);
            EXPECT_LE(r.elapsedUs, bound(c.limits, c.characters));
            if (f == Fault::Silence) {
                // Silence waits out the full address time-out on every attempt: for kind 2 block
                // information that is 5 x 100 ms = 500 ms.
                EXPECT_GE(r.elapsedUs, int64_t(c.limits.attempts) * c.limits.address * kMs);
            }
            if (f == Fault::WrongEcho) {
                EXPECT_EQ(frameBytesSent(), 0) << "a wrong address echo stops the attempt before the frame";
            }
            EXPECT_TRUE(results() == before) << "the results keep what they held";
        }
        auto &m = static_cast<FamilyBModel &>(*model);
        // Counted for the commands 7 and 11, which the clearing frames carry; no fault may let
        // either through.
        EXPECT_EQ(m.frames(7) + m.frames(11), 0) << c.name << ": nothing cleared";
    }
}

TEST_F(TapeE2E, AWrongRecordChecksumEndsKinds2And3AtOnceAndIsRetriedByKinds5And9)
{
    for (int kind : {2, 5, 9}) {
        SCOPED_TRACE(kind);
        start(kind);
        if (kind == 9) {
            ASSERT_TRUE(as<Dork51Model>().appendTapeItem({.barcode = "42", .price = 100}));
        } else {
            ASSERT_TRUE(as<BlockTapeModel>().setBlock(1, {.tapeNumber = 0, .lines = {{.product = 8}}}));
        }
        if (kind == 5) {
            ASSERT_TRUE(dev().CheckConnection()); // the record length of the firmware
        }
        dev().KLBlockNo = 1;
        dev().KLRecordNo = kind == 9 ? 0 : 1;
        dev().KLRecord = sentinelRecord();
        // Kinds 5 and 9 need two attempts below, so the fault spoils one reply.
        model->faults().badChecksum(1);
        const Run r = run([&] { return dev().ReadKLRecord(); });
        if (kind == 2) {
            EXPECT_FALSE(r.ok);
            // Kind 2 gives up at once and leaves both the error code and the record as they were.
            EXPECT_EQ(ExchangeError, Unchanged);
            EXPECT_EQ(attempts(), 1);
            expectRecord(dev().KLRecord, sentinelRecord());
        } else {
            ASSERT_TRUE(r.ok) << ExchangeError;
            EXPECT_EQ(ExchangeError, 0);
            EXPECT_EQ(attempts(), 2);
            // The block tape's line is product 8; the kind 9 item gives no numInBase, which reads
            // as 0.
            EXPECT_EQ(dev().KLRecord.NumInBase, kind == 9 ? 0 : 8);
        }
    }
}

TEST_F(TapeE2E, BcdDigitAboveNineInARecordFailsWithError2)
{
    const struct Case {
        const char *name;
        int kind, variant;
        std::function<void(DeviceModel &)> fill;
    } cases[] = {
        {"kind 2 quantity", 2, 0,
         [](DeviceModel &m) {
             // The record's last bytes hold a nibble above 9 (0x1A) in the quantity.
             ASSERT_TRUE(static_cast<BlockTapeModel &>(m).setBlockBytes(
                 1, {{0xFF, 0x00, 0, 0, 0, 1, 0}, {{0x00, 0x05, 0x00, 0x1A, 0x50}}}));
         }},
        {"kind 5 free-sum line", 5, 0,
         [](DeviceModel &m) {
             auto &k5 = static_cast<Dork70Model &>(m);
             // Version 0130 keeps the short record, which carries the bad nibble in 0x5A.
             ASSERT_TRUE(k5.setVersion("0130")); // the short record of an unknown version
             ASSERT_TRUE(k5.setBlockBytes(1, {{0xFF, 0x00, 0, 0, 0, 1, 0}, {{0x40, 0x12, 0x5A, 0x78, 0x34}}}));
         }},
        {"kind 9 quantity", 9, 0,
         [](DeviceModel &m) {
             // The record has 0x0A in its quantity.
             ASSERT_TRUE(static_cast<Dork51Model &>(m).appendTapeRecord(
                 {0, 0, 0, 0, 0, 0, 0, 0x01, 0x0A, 0x00, 0x00, 0, 0, 0x03, 0xE8, 0x80}));
         }},
        {"kind 10 date", 10, 1,
         [](DeviceModel &m) {
             CdTapeRecord r = encodeDork52TapeRecord({.when = QDateTime(QDate(2024, 11, 5), QTime(14, 30)),
                                                      .quantity = 1, .price = 100});
             // Byte 16 of the encoded record, which the case name calls the date, gets 0x3A.
             r[16] = 0x3A;
             ASSERT_TRUE(static_cast<FamilyCdModel &>(m).appendTapeRecord(r));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.kind, c.variant);
        c.fill(*model);
        dev().KLBlockNo = 1;
        // The block kinds read record 1, the running tapes record 0.
        dev().KLRecordNo = c.kind == 2 || c.kind == 5 ? 1 : 0;
        dev().KLRecord = sentinelRecord();
        const Run r = run([&] { return dev().ReadKLRecord(); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(ExchangeError, 2);
        // The failed read must leave the sentinel record whole.
        expectRecord(dev().KLRecord, sentinelRecord());
    }
}

// ---------------------------------------------------------------------------
// Failures of the select and addressed-frame links

TEST_F(TapeE2E, FamilyCDFailuresEndAfterFiveAttempts)
{
    enum class CdFault { Silence, BadChecksum, RecordWithheld };
    const struct Op {
        const char *name;
        TapeOp op;
        // echoMsC and replyMsC are the select link's echo and reply time-outs in milliseconds;
        // frameLengthD is the request frame length on addressed frames.
        int echoMsC, replyMsC; // select link
        int frameLengthD;
    } ops[] = {
        {"record", TapeOp::Record, 200, 350, 7},
        {"record count", TapeOp::Count, 200, 200, 5},
        {"clearing the tape", TapeOp::ClearTape, 250, 0, 7},
    };
    constexpr int kAttempts = 5, kSelectionMs = 250, kReplyPartMsD = 200;
    // 80 characters at 1200 us each, 96 ms of wire time allowed per attempt.
    constexpr int64_t kWirePerAttemptUs = 80 * 1200;

    for (const CdSetup &s : kCdSetups) {
        for (const Op &o : ops) {
            for (CdFault f : {CdFault::Silence, CdFault::BadChecksum, CdFault::RecordWithheld}) {
                // Only a record read can be withheld.
                if (f == CdFault::RecordWithheld && o.op != TapeOp::Record)
                    continue;
                // On the select link clearing has no reply that could be spoiled.
                if (f == CdFault::BadChecksum && o.op == TapeOp::ClearTape && s.variant == 0)
                    continue; // no reply to spoil
                const char *fault = f == CdFault::Silence       ? "silence"
                                    : f == CdFault::BadChecksum ? "bad checksum"
                                                                : "record withheld";
                SCOPED_TRACE(std::string(s.name) + ", " + o.name + ", " + fault);
                start(s.kind, s.variant);
                auto &m = as<FamilyCdModel>();
                ASSERT_TRUE(m.appendTapeRecord(encodeDork54TapeRecord({.numInBase = 5})));
                switch (f) {
                case CdFault::Silence: m.faults().silence(); break;
                case CdFault::BadChecksum: m.faults().badChecksum(FaultSwitches::Always); break;
                // The emulator holds back record 0 instead of answering with it.
                case CdFault::RecordWithheld: m.failTapeRecordAt(0); break;
                }
                dev().KLRecordNo = 0;
                presetResults();
                const Results before = results();
                const Run r = run([&] {
                    switch (o.op) {
                    case TapeOp::Record: return dev().ReadKLRecord();
                    case TapeOp::Count: return dev().ReadKLCount();
                    default: return dev().ClearKL();
                    }
                });

                // The select link does not check the sum of the count reply.
                if (f == CdFault::BadChecksum && o.op == TapeOp::Count && s.variant == 0) {
                    EXPECT_TRUE(r.ok) << ExchangeError;
                    EXPECT_EQ(dev().KLCount, 1);
                    continue;
                }
                EXPECT_FALSE(r.ok);
                EXPECT_EQ(ExchangeError, 2);
                // On the select link this counts marks, so the frame length is ignored; on
                // addressed frames it divides the request bytes.
                EXPECT_EQ(attempts(o.frameLengthD), kAttempts);
                int64_t upper = 0, lower = 0;
                if (s.variant == 0) {
                    // A select-link record read: 5 x ((250 + 200 + 350) ms + 96 ms) = 4480 ms at
                    // most; silence takes at least 5 x 250 ms = 1250 ms.
                    upper = kAttempts * ((kSelectionMs + o.echoMsC + o.replyMsC) * kMs + kWirePerAttemptUs);
                    lower = kAttempts * kSelectionMs * kMs;
                } else {
                    // On addressed frames: 5 x (2 x 200 ms + 96 ms) = 2480 ms at most, and silence
                    // takes at least 5 x 200 ms = 1000 ms.
                    upper = kAttempts * (2 * kReplyPartMsD * kMs + kWirePerAttemptUs);
                    lower = kAttempts * kReplyPartMsD * kMs;
                }
                EXPECT_LE(r.elapsedUs, upper);
                if (f == CdFault::Silence) {
                    EXPECT_GE(r.elapsedUs, lower);
                }
                EXPECT_TRUE(results() == before) << "the results keep what they held";
                if (s.variant == 0) {
                    // On the select link clearing never reaches the emulator without a selection,
                    // so its one record stays.
                    EXPECT_EQ(m.tapeRecords().size(), 1u) << "no frame without a selection";
                }
            }
        }
    }
}

} // namespace
