// "ДОРК - 10" end to end: the device object, its kind 0 driver and the
// emulated scanner on an emulated line, in virtual time. Products go through
// the four-record block buffer; every injected fault must end after the
// link's attempts with error 2, within the sum of the link's time-outs.

#include "sim/scanners/dork10model.h"

#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/exchangeerror.h"
#include "drivers/scanners/familya.h"
#include "exchange/simline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <vector>

using namespace kvelto;

namespace {

using Bytes = std::vector<uint8_t>;
using Product = Dork10Model::Product;

// Drives a kind 0 device object through its registered driver against an emulated scanner on a
// simulated line, all in virtual time, and checks both the device's fields and the bytes sent. The
// fixture's line factory attaches every newly opened line to one emulator, so the emulator's
// memory outlives each reopen. Between operations, the block fields LoadedBlock, CachedBlock,
// DirtyBlock and Cache carry the four-record buffer. Tests count request headers in the trace to
// prove which block reads and writes took place. A parameterised suite checks attempts, error code
// and elapsed time under each injected fault.
Currency money(const char *text) { return *Currency::parse(QString::fromLatin1(text)); }

// A record the device keeps as it is, apart from the blank padding of the
// name: digits-only code without leading zeros, upper-case name of at most
// 12 characters, section 1..8, weighed flag 0 or 1, whole kopecks.
TTovar record(const QString &code, const QString &name, const char *price, int section, int vesi)
{
    TTovar t;
    t.Code = code;
    t.Name = name;
    t.Price = money(price);
    t.Section = section;
    t.Vesi = vesi;
    return t;
}

// The emulator returns the name padded with blanks to 12 characters, so for "ТОВАР 1" (7
// characters) five spaces are appended; the other fields come back unchanged.
TTovar readBack(TTovar t)
{
    t.Name = t.Name.leftJustified(12, QLatin1Char(' '));
    return t;
}

// Builds the emulator's record for a product. The price field holds whole kopecks, as the pairs
// 770 ↔ 7.70 and 880 ↔ 8.80 used below show, so the price is rounded to two decimals before its
// raw value is scaled down by 100.
Product deviceProduct(const TTovar &t)
{
    return Product{t.Code, uint8_t(t.Vesi), t.Price.rounded(2).raw() / 100, t.Name.leftJustified(12, QLatin1Char(' ')),
                   uint8_t(t.Section)};
}

// Gives the n-th test product with values the device keeps as they are. For n = 1 this is code
// 4600001, name "ТОВАР 1", price 12.5, section 2, weighed 1. For n = 3 it is price 9999999.99 (the
// largest that fits), section 4, weighed 1. Prices repeat every eight products and sections run
// 1..8.
TTovar numbered(int n)
{
    static const char *const prices[] = {"0.01", "12.5", "123.45", "9999999.99", "700", "31.08", "4.2", "86.99"};
    return record(QString::number(4600000 + n), QStringLiteral("ТОВАР %1").arg(n), prices[n % 8], n % 8 + 1, n % 2);
}

// Counts matches of needle in hay. After each hit it moves on by only one position, so overlapping
// matches are counted too.
int occurrences(const Bytes &hay, const Bytes &needle)
{
    int n = 0;
    for (auto it = hay.begin(); (it = std::search(it, hay.end(), needle.begin(), needle.end())) != hay.end(); ++it)
        ++n;
    return n;
}

// The fixture's device is kind 0 with device number 12 and register number 51234. Its emulator
// answers at address {0x00, 0x12} with device code 0x1234.
class Dork10E2E : public ::testing::Test {
protected:
    // Registration, the clock and the line factory must all be in place before reopen(), because
    // Port.Open() calls the factory to build the line.
    void SetUp() override
    {
        registerFamilyADrivers();
        env.clock = &clock;
        // A new SimLine is built on every open, sharing the virtual clock and attached to the same
        // model, so data written before a reopen is still on the device afterwards.
        env.lineFactory = [this](int, int baud) -> std::unique_ptr<SerialLine> {
            auto line = std::make_unique<SimLine>(clock, baud);
            line->attach(model);
            return line;
        };
        // The device code must match what the driver derives from KKMNum. Otherwise the lock frame
        // goes unanswered, as the end of LockAndUnlockWithTheRegisterNumberAsDeviceCode shows.
        model.setDeviceCode(0x1234);
        dev.Kind = 0;
        dev.DeviceNum = 12;
        dev.KKMNum = 51234;
        dev.Port.ComNum = 1;
        dev.Port.BaudRate = familya::BaudRate;
        reopen();
    }
    void TearDown() override
    {
        // Unregistering kind 0 keeps the driver registered here from leaking into other test
        // suites.
        dev.Port.Close();
        registerDriver(0, nullptr);
    }

    // What the operations of a sequence do around it: close, open, and
    // forget the blocks of an earlier sequence.
    void reopen()
    {
        dev.Port.Close();
        ASSERT_TRUE(dev.Port.Open());
        // Only LoadedBlock is reset. DirtyBlock and Cache are kept, so a pending block survives a
        // reopen and is flushed later, as OpeningThePortForgetsTheReadBlockButNotAPendingOne
        // checks.
        dev.LoadedBlock = -1;
    }

    // The static_cast holds because the factory set up in SetUp only ever creates SimLine objects.
    SimLine &line() { return static_cast<SimLine &>(*dev.Port.line()); }
    Bytes sent() { return line().traceBytes(Direction::ToDevice); }
    // Headers are built for address 0x0012, the address the emulator was given, so they match what
    // the driver sends byte for byte.
    Bytes headerOf(uint8_t command, uint16_t parameter)
    {
        const auto h = familya::header(0x0012, command, parameter);
        return Bytes(h.begin(), h.end());
    }
    // Commands of the headers sent since the trace was cleared, in order.
    std::vector<int> commandsSent()
    {
        const Bytes b = sent();
        std::vector<int> out;
        // Scans for the four-byte lead-in that comes before each command byte. The bound i + 4 <
        // size guarantees that a command byte follows the lead-in.
        for (size_t i = 0; i + 4 < b.size(); ++i) {
            if (b[i] == 0xF1 && b[i + 1] == 0x00 && b[i + 2] == 0xF2 && b[i + 3] == 0x12)
                out.push_back(b[i + 4]);
        }
        return out;
    }

    // The device object takes its arguments from the ProductNo and Tovar fields, so these must be
    // set before each call.
    bool write(int productNo, const TTovar &t)
    {
        dev.ProductNo = productNo;
        dev.Tovar = t;
        return dev.WriteTovar();
    }
    bool read(int productNo)
    {
        dev.ProductNo = productNo;
        return dev.ReadTovar();
    }

    VirtualClock clock{1000000};
    Dork10Model model{{0x00, 0x12}};
    DeviceEnvironment env;
    TDevice dev{env};
};

// ---------------------------------------------------------------------------
// Products

TEST_F(Dork10E2E, WritesARangeInBlocksAndReadsItBack)
{
    // Slots 6 and 7 (products 7 and 8) share block 1 with products 5 and 6. Writing 5 and 6 must
    // therefore read block 1 first, or these two records would be overwritten.
    const Product kept7{QStringLiteral("77"), 1, 770, QStringLiteral("СЕМЬ        "), 7};
    const Product kept8{QStringLiteral("88"), 0, 880, QStringLiteral("ВОСЕМЬ      "), 8};
    model.setProduct(6, kept7);
    model.setProduct(7, kept8);

    for (int n = 1; n <= 6; ++n)
        ASSERT_TRUE(write(n, numbered(n))) << "product " << n << ", error " << ExchangeError;
    // Product 1 reads block 0 (command 3). The fourth product fills the block, so it is written at
    // once (4). Product 5 then reads block 1 (3). Products 5 and 6 stay pending until FlushBlock.
    EXPECT_EQ(commandsSent(), (std::vector<int>{3, 4, 3})) << "block 0 read and written at product 4, block 1 read";
    ASSERT_TRUE(dev.FlushBlock()) << ExchangeError;
    EXPECT_EQ(dev.DirtyBlock, -1);
    EXPECT_EQ(model.blocksWritten(), 2);

    for (int n = 1; n <= 6; ++n)
        EXPECT_EQ(model.product(n - 1), deviceProduct(numbered(n))) << "product " << n;
    EXPECT_EQ(model.product(6), kept7);
    EXPECT_EQ(model.product(7), kept8);

    reopen();
    line().clearTrace();
    // Reading products 1..8 sends only two block reads, because each read fills the buffer with
    // four records.
    for (int n = 1; n <= 8; ++n) {
        ASSERT_TRUE(read(n)) << "product " << n << ", error " << ExchangeError;
        if (n <= 6) {
            EXPECT_EQ(dev.Tovar, readBack(numbered(n))) << "product " << n;
        }
    }
    // After the loop, dev.Tovar holds product 8, the record preset as kept8, whose stored 880
    // reads back as 8.80.
    EXPECT_EQ(dev.Tovar, readBack(record(QStringLiteral("88"), QStringLiteral("ВОСЕМЬ"), "8.80", 8, 0)));
    EXPECT_EQ(commandsSent(), (std::vector<int>{3, 3})) << "one block read per four products";
}

TEST_F(Dork10E2E, LastBlockOfTheBase)
{
    // Products 4093..4096 form the last block. Its header parameter is the index of its first
    // record, here 4092, just as block 1 carries 4. Writing the fourth record sends the block at
    // once, so nothing stays pending.
    for (int n = 4093; n <= 4096; ++n)
        ASSERT_TRUE(write(n, numbered(n))) << n;
    EXPECT_EQ(occurrences(sent(), headerOf(familya::WriteBlockCommand, 4092)), 1);
    EXPECT_EQ(dev.DirtyBlock, -1);
    EXPECT_EQ(model.product(4095), deviceProduct(numbered(4096)));

    reopen();
    ASSERT_TRUE(read(4094));
    EXPECT_EQ(dev.Tovar, readBack(numbered(4094)));
}

TEST_F(Dork10E2E, ReadAfterAWrittenBlockComesFromTheDevice)
{
    const Product first{QStringLiteral("1"), 0, 100, QStringLiteral("ПЕРВЫЙ      "), 1};
    model.setProduct(0, first);
    // Products 5..8 fill block 1 entirely, so it is written without a prior read. The buffer then
    // holds block 1, and product 1 has to come from the device.
    for (int n = 5; n <= 8; ++n)
        ASSERT_TRUE(write(n, numbered(n)));
    ASSERT_TRUE(read(1));
    EXPECT_EQ(dev.Tovar, readBack(record(QStringLiteral("1"), QStringLiteral("ПЕРВЫЙ"), "1", 1, 0)));
}

TEST_F(Dork10E2E, ReadWhileABlockIsPendingWritesThePendingBlockFirst)
{
    ASSERT_TRUE(write(1, numbered(1)));
    ASSERT_TRUE(write(2, numbered(2)));
    ASSERT_EQ(dev.DirtyBlock, 0);

    // The pending block itself is served from the buffer.
    line().clearTrace();
    ASSERT_TRUE(read(2));
    // The pending record is returned exactly as it was stored, without the read-back padding,
    // because no device reply is involved.
    EXPECT_EQ(dev.Tovar, numbered(2));
    EXPECT_TRUE(sent().empty());

    // Product 9 lies in block 2. The pending block 0 must be written first (4), and only then is
    // block 2 read (3).
    model.setProduct(8, deviceProduct(numbered(9)));
    ASSERT_TRUE(read(9)) << ExchangeError;
    EXPECT_EQ(commandsSent(), (std::vector<int>{4, 3}));
    EXPECT_EQ(dev.Tovar, readBack(numbered(9)));
    EXPECT_EQ(dev.DirtyBlock, -1);
    EXPECT_EQ(dev.CachedBlock, 2);
    EXPECT_EQ(model.product(0), deviceProduct(numbered(1)));
    EXPECT_EQ(model.product(1), deviceProduct(numbered(2)));
}

TEST_F(Dork10E2E, FailedReadLeavesTheBufferAsItWas)
{
    // Pending block whose write fails: still pending, buffer intact.
    ASSERT_TRUE(write(1, numbered(1)));
    const auto pendingCache = dev.Cache;
    // With the emulator silent, writing pending block 0 fails first, so the read of block 2 is
    // never tried and all buffer fields stay as they were.
    model.faults().silence();
    EXPECT_FALSE(read(9));
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(dev.DirtyBlock, 0);
    EXPECT_EQ(dev.CachedBlock, 0);
    EXPECT_EQ(dev.Cache, pendingCache);

    // The block written, the read of the next one fails: the buffer still
    // holds the written block, and later reads are served from it.
    model.faults().clear();
    // Once block 0 is on the device, a failed read of block 2 still leaves block 0 in the buffer,
    // and reads of products 1..4 keep being served without the line.
    ASSERT_TRUE(dev.FlushBlock()) << ExchangeError;
    EXPECT_EQ(model.product(0), deviceProduct(numbered(1)));
    model.faults().silence();
    EXPECT_FALSE(read(9));
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(dev.DirtyBlock, -1);
    EXPECT_EQ(dev.CachedBlock, 0);
    EXPECT_EQ(dev.Cache, pendingCache);

    model.faults().clear();
    line().clearTrace();
    ASSERT_TRUE(read(1));
    EXPECT_EQ(dev.Tovar, numbered(1));
    EXPECT_TRUE(sent().empty());
}

TEST_F(Dork10E2E, OpeningThePortForgetsTheReadBlockButNotAPendingOne)
{
    // The first read buffers the empty block 0. The emulator is changed afterwards, so the second
    // read returns the stale buffered record until reopen() forgets the loaded block.
    ASSERT_TRUE(read(1));
    model.setProduct(0, deviceProduct(numbered(1)));
    ASSERT_TRUE(read(1));
    EXPECT_NE(dev.Tovar, readBack(numbered(1))) << "served from the buffer";
    reopen();
    ASSERT_TRUE(read(1));
    EXPECT_EQ(dev.Tovar, readBack(numbered(1))) << "read again after the port was opened";

    ASSERT_TRUE(write(2, numbered(2)));
    reopen();
    line().clearTrace();
    ASSERT_TRUE(read(2));
    EXPECT_EQ(dev.Tovar, numbered(2));
    EXPECT_TRUE(sent().empty());
    ASSERT_TRUE(dev.FlushBlock());
    EXPECT_EQ(model.product(1), deviceProduct(numbered(2)));
}

TEST_F(Dork10E2E, PriceThatDoesNotFitReachesNeitherLineNorBuffer)
{
    ASSERT_TRUE(write(1, numbered(1)));
    const auto before = dev.Cache;
    line().clearTrace();
    // 10000000 is one kopeck above the largest price, 9999999.99. The later "-1" is negative. Both
    // are refused with error 7 before anything is sent or buffered, and the pending block 0 stays
    // dirty.
    EXPECT_FALSE(write(2, record(QStringLiteral("2"), QStringLiteral("X"), "10000000", 1, 0)));
    EXPECT_EQ(ExchangeError, 7);
    EXPECT_FALSE(write(9, record(QStringLiteral("2"), QStringLiteral("X"), "-1", 1, 0)));
    EXPECT_EQ(ExchangeError, 7);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(dev.Cache, before);
    EXPECT_EQ(dev.DirtyBlock, 0);
}

// ---------------------------------------------------------------------------
// Accounting, barcode, lock

TEST_F(Dork10E2E, AccountingReadAndCleared)
{
    // Accounting slot index is ProductNo − 1, and the value is in thousandths: 12345 in slot 4
    // reads as 12.345 for product 5, and 99999999 reads as 99999.999.
    model.setUchet(4, 12345);
    model.setUchet(5, 99999999);
    dev.ProductNo = 5;
    ASSERT_TRUE(dev.ReadUchet()) << ExchangeError;
    EXPECT_DOUBLE_EQ(dev.Uchet, 12.345);
    dev.ProductNo = 6;
    ASSERT_TRUE(dev.ReadUchet());
    EXPECT_DOUBLE_EQ(dev.Uchet, 99999.999);

    dev.ProductNo = 5;
    // Clearing product 5 zeroes only slot 4. The neighbouring slot 5 must keep its value.
    ASSERT_TRUE(dev.ClearUchet()) << ExchangeError;
    EXPECT_EQ(model.uchet(4), 0);
    EXPECT_EQ(model.uchet(5), 99999999);
    ASSERT_TRUE(dev.ReadUchet());
    EXPECT_DOUBLE_EQ(dev.Uchet, 0);
}

TEST_F(Dork10E2E, LastBarcodeWithoutItsLeadingZeros)
{
    // Leading zeros are stripped: "0012" becomes "12". An empty scan gives a null QString, and the
    // preset "old" is always overwritten.
    const std::pair<QByteArray, QString> cases[] = {
        {"4601234567890", QStringLiteral("4601234567890")},
        {"0012", QStringLiteral("12")},
        {"", QString()},
    };
    for (const auto &[scanned, expected] : cases) {
        model.setLastBarCode(scanned);
        dev.LastBarCode = QStringLiteral("old");
        ASSERT_TRUE(dev.ReadBarCode()) << ExchangeError;
        EXPECT_EQ(dev.LastBarCode, expected);
    }
}

TEST_F(Dork10E2E, LockAndUnlockWithTheRegisterNumberAsDeviceCode)
{
    ASSERT_TRUE(dev.LockBase()) << ExchangeError;
    EXPECT_TRUE(model.baseLocked());
    ASSERT_TRUE(dev.UnlockBase()) << ExchangeError;
    EXPECT_FALSE(model.baseLocked());
    EXPECT_EQ(model.memory(Dork10Model::kLockAddress), 0);

    // Fewer than four digits: padded with leading zeros.
    model.setDeviceCode(0x0007);
    // With register number 7 the device code is 0x0007, the four-digit form of 7.
    dev.KKMNum = 7;
    ASSERT_TRUE(dev.LockBase()) << ExchangeError;
    EXPECT_TRUE(model.baseLocked());

    // Another device code: the device does not answer.
    dev.KKMNum = 8;
    // Register number 8 no longer matches device code 7, so the device stays silent, the unlock
    // ends with error 2 and the base remains locked.
    EXPECT_FALSE(dev.UnlockBase());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_TRUE(model.baseLocked());
}

// ---------------------------------------------------------------------------
// Faults

enum class Fault { Silence, WrongEcho, BadChecksum, ShortReply };

// The final return covers values outside the enumerators, which the switch does not handle.
const char *faultName(Fault f)
{
    switch (f) {
    case Fault::Silence: return "silence";
    case Fault::WrongEcho: return "wrong echo";
    case Fault::BadChecksum: return "bad checksum";
    case Fault::ShortReply: return "short reply";
    }
    return "";
}

// Example for read block: one attempt may wait 200 ms for the header echo plus 400 ms for the
// reply, 600 ms in all, so five attempts stay within 3000 ms. Under silence each attempt waits at
// least its 200 ms echo. For write block the per-attempt bound is 200 + 300 + 5 = 505.
struct FaultCase {
    const char *operation;
    Fault fault;
    int attempts;       // requests sent
    int minMs;          // at least this long (the waits that must run out)
    int boundMs;        // never longer: the sum of the operation's time-outs and pauses
                        // (plus the wire time of what was sent)
};

// Google Test calls this to describe the parameter in failure messages, instead of dumping the
// struct's raw bytes.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.operation << ", " << faultName(c.fault); }

class Dork10Faults : public Dork10E2E, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Dork10Faults, EndsAfterItsAttemptsWithError2WithinTheTimeOuts)
{
    const FaultCase &c = GetParam();
    const std::string op = c.operation;

    // Preparation, the operation, its request and what must stay as it was.
    std::function<bool()> run;
    Bytes request;
    std::function<void()> unchanged;
    // Used only by the write-block case. The lambda captures it by value so that the later check
    // compares against the same record.
    const TTovar pending = numbered(3);
    if (op == "read block") {
        // Product 5 lies in block 1, so the expected request carries parameter 4, the index of the
        // block's first record.
        run = [this] { return read(5); };
        request = headerOf(familya::ReadBlockCommand, 4);
        unchanged = [this] { EXPECT_EQ(dev.CachedBlock, -1); };
    } else if (op == "write block") {
        // Sets up a pending block 1 by hand so that FlushBlock has something to send. A failed
        // write must leave it dirty with its records intact.
        dev.Cache.fill(pending);
        dev.DirtyBlock = dev.CachedBlock = 1;
        run = [this] { return dev.FlushBlock(); };
        request = headerOf(familya::WriteBlockCommand, 4);
        unchanged = [this, pending] {
            EXPECT_EQ(dev.DirtyBlock, 1);
            EXPECT_EQ(dev.Cache[3], pending);
        };
    } else if (op == "read accounting") {
        model.setUchet(4, 5000);
        // The preset 7.5 must survive a failed read, which shows that the field is assigned only
        // after a valid reply.
        dev.Uchet = 7.5;
        dev.ProductNo = 5;
        run = [this] { return dev.ReadUchet(); };
        request = headerOf(familya::ReadUchetCommand, 4);
        unchanged = [this] { EXPECT_EQ(dev.Uchet, 7.5); };
    } else if (op == "clear accounting") {
        dev.ProductNo = 5;
        run = [this] { return dev.ClearUchet(); };
        request = headerOf(familya::ClearUchetCommand, 4);
        unchanged = [] {};
    } else if (op == "barcode") {
        model.setLastBarCode("4601234567890");
        run = [this] { return dev.ReadBarCode(); };
        request = headerOf(familya::ReadBarCodeCommand, 0);
        // LastBarCode is expected to keep the fixture's initial empty value, because a failed
        // barcode read must not assign it.
        unchanged = [this] { EXPECT_EQ(dev.LastBarCode, QString()); };
    } else {
        ASSERT_EQ(op, "lock");
        run = [this] { return dev.LockBase(); };
        // The lock request is a memory-write frame rather than a header, so attempts are counted
        // by matching this frame in the trace.
        const auto f = familya::memoryWriteFrame(0xF718, 0x1234, 1);
        request = Bytes(f.begin(), f.end());
        unchanged = [] {};
    }

    switch (c.fault) {
    case Fault::Silence: model.faults().silence(); break;
    case Fault::WrongEcho: model.faults().wrongEcho(FaultSwitches::Always); break;
    case Fault::BadChecksum: model.faults().badChecksum(FaultSwitches::Always); break;
    case Fault::ShortReply: model.faults().shortReply(1, FaultSwitches::Always); break;
    }
    // The trace is cleared and ExchangeError reset right before the call, so the counts, the time
    // and the error 2 all belong to this run alone.
    line().clearTrace();
    ExchangeError = 0;
    const int64_t start = clock.nowUs();
    EXPECT_FALSE(run());
    const double elapsedMs = double(clock.nowUs() - start) / 1000.0;

    // The time-outs run from the moment a request has left the line.
    const double wireMs = double(sent().size() * symbolTimeUs(Parity::None, familya::BaudRate)) / 1000.0;

    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(occurrences(sent(), request), c.attempts);
    EXPECT_GE(elapsedMs, c.minMs);
    EXPECT_LE(elapsedMs, c.boundMs + wireMs);
    unchanged();

    // The device serves the next request once the fault is gone and it has
    // finished answering the requests of the failed attempts.
    model.faults().clear();
    // One virtual second lets the emulator finish answering the failed attempts' requests, so the
    // retry is not confused with a late answer.
    clock.sleepMs(1000);
    EXPECT_TRUE(run()) << ExchangeError;
}

// Parameter names may contain only letters, digits and underscores, so "read block" with silence
// becomes "read_block_silence".
std::string faultCaseName(const ::testing::TestParamInfo<FaultCase> &info)
{
    std::string name = std::string(info.param.operation) + "_" + faultName(info.param.fault);
    for (char &ch : name)
        if (ch == ' ')
            ch = '_';
    return name;
}

// Time-outs: header echo 200 ms; block read reply 400; block write answer 300
// and a 5 ms pause after every failed attempt; accounting reply 250; clear
// reply 250 (waited once); barcode 200 (asked once); memory-write echo and
// data answer 50.
INSTANTIATE_TEST_SUITE_P(
    Link, Dork10Faults,
    ::testing::Values(
        FaultCase{"read block", Fault::Silence, 5, 5 * 200, 5 * 600},
        FaultCase{"read block", Fault::WrongEcho, 5, 0, 5 * 600},
        FaultCase{"read block", Fault::BadChecksum, 5, 0, 5 * 600},
        FaultCase{"read block", Fault::ShortReply, 5, 5 * 400, 5 * 600},
        FaultCase{"write block", Fault::Silence, 5, 5 * 205, 5 * 505},
        FaultCase{"write block", Fault::WrongEcho, 5, 5 * 5, 5 * 505},
        FaultCase{"write block", Fault::BadChecksum, 5, 5 * 5, 5 * 505},
        FaultCase{"write block", Fault::ShortReply, 5, 5 * 305, 5 * 505},
        FaultCase{"read accounting", Fault::Silence, 5, 5 * 200, 5 * 450},
        FaultCase{"read accounting", Fault::WrongEcho, 5, 0, 5 * 450},
        FaultCase{"read accounting", Fault::BadChecksum, 5, 0, 5 * 450},
        FaultCase{"read accounting", Fault::ShortReply, 5, 5 * 250, 5 * 450},
        FaultCase{"clear accounting", Fault::Silence, 5, 5 * 200, 5 * 200 + 250},
        FaultCase{"clear accounting", Fault::WrongEcho, 5, 0, 5 * 200 + 250},
        FaultCase{"clear accounting", Fault::ShortReply, 1, 250, 5 * 200 + 250},
        FaultCase{"barcode", Fault::Silence, 1, 200, 400},
        FaultCase{"barcode", Fault::WrongEcho, 1, 0, 400},
        FaultCase{"barcode", Fault::ShortReply, 1, 200, 400},
        FaultCase{"lock", Fault::Silence, 5, 5 * 50, 5 * 50 + 50},
        FaultCase{"lock", Fault::WrongEcho, 5, 0, 5 * 50 + 50},
        FaultCase{"lock", Fault::BadChecksum, 1, 0, 5 * 50 + 50},
        FaultCase{"lock", Fault::ShortReply, 1, 50, 5 * 50 + 50}),
    faultCaseName);

TEST_F(Dork10E2E, OneSpoiledReplyCostsOneMoreAttempt)
{
    // Product 5 is preset so that the successful second attempt can be checked by its contents.
    model.setProduct(4, deviceProduct(numbered(5)));
    for (Fault f : {Fault::BadChecksum, Fault::ShortReply}) {
        reopen();
        // A fault count of 1 spoils only the first reply. The driver retries once, so the
        // block-read request appears exactly twice.
        if (f == Fault::BadChecksum)
            model.faults().badChecksum(1);
        else
            model.faults().shortReply(1, 1);
        line().clearTrace();
        ASSERT_TRUE(read(5)) << faultName(f) << ": error " << ExchangeError;
        EXPECT_EQ(dev.Tovar, readBack(numbered(5))) << faultName(f);
        EXPECT_EQ(occurrences(sent(), headerOf(familya::ReadBlockCommand, 4)), 2) << faultName(f);
    }
}

} // namespace
