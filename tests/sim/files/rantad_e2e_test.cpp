// "ЧПМ Ранта-Д" (kind 23) end to end: the device object, the file-device
// steps and the printer's emulator on an emulated line in virtual time.

#include "sim/files/rantadmodel.h"

#include "core/codepage.h"
#include "drivers/alldrivers.h"
#include "drivers/files/filedevices.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/simline.h"

#include <gtest/gtest.h>

using namespace kvelto;
using namespace kvelto::sim;

namespace {

// Runs kind 23 against RantaDModel over a SimLine timed by a VirtualClock, so waits for replies
// cost no real time. The fixture's line factory gives the driver a SimLine attached to the one
// model each time it opens the port. Each test then drives TDevice or the files:: steps and reads
// back what the model recorded: fragments, block reads and rejected frames. Writes go one product
// per WriteTovar call. The tests call files::locateDevice and then loadProducts or loadJournal
// before productCount, ReadTovar or ReadUchet. check and buy put together journal bytes for
// setJournalFile.
QString q(const char *s) { return QString::fromUtf8(s); }
QByteArray cp(const char *utf8) { return codepage::toCp1251(QString::fromUtf8(utf8)); }

// The journal's tag bytes.
QByteArray check(int type, const QByteArray &buys)
{
    // The type goes in as decimal text, so check(2, ...) adds the single character 2. The
    // purchases go in unchanged between the fixed leading and closing bytes.
    return QByteArray("\x01\x03" "1\x04\x05" "01.02.24\x06\x09") + QByteArray::number(type) + "\x0a" + buys + "\x02";
}
QByteArray buy(const char *code, const char *quantity)
{
    // Every purchase carries the same price text. The code piece and the quantity piece are each
    // added only when their pointer is non-null, which is how the tests build a purchase with no
    // code or with no quantity.
    QByteArray b("\x0d\x0f" "10.00\x10");
    if (code)
        b += QByteArray("\x15") + code + "\x16";
    if (quantity)
        b += QByteArray("\x13") + quantity + "\x14";
    return b + "\x0e";
}

class RantaD : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerAllDrivers();
        env.clock = &clock;
        // The port argument is unused and only the baud reaches SimLine. Every line attaches the
        // same model, so the model's counters cover all opens within a test.
        env.lineFactory = [this](int, int baud) -> std::unique_ptr<SerialLine> {
            auto line = std::make_unique<SimLine>(clock, baud);
            line->attach(model);
            return line;
        };
        dev.Kind = 23;
        dev.DeviceNum = 0x105; // address: the low byte, 5
        dev.Port.BaudRate = 9600;
        ASSERT_TRUE(dev.Port.Open());
    }
    void TearDown() override { files::release(dev); }

    bool write(int n, const TTovar &t)
    {
        dev.ProductNo = n;
        dev.Tovar = t;
        return dev.WriteTovar();
    }
    TTovar read(int n)
    {
        dev.ProductNo = n;
        EXPECT_TRUE(dev.ReadTovar());
        return dev.Tovar;
    }
    double uchet(int n)
    {
        dev.ProductNo = n;
        EXPECT_TRUE(dev.ReadUchet());
        return dev.Uchet;
    }

    VirtualClock clock{10000000};
    DeviceEnvironment env;
    // The model answers at address 0x05, the low byte of the DeviceNum that SetUp gives the
    // device.
    RantaDModel model{{0x05}};
    TDevice dev{env};
};

TEST_F(RantaD, FirmwareBelow102IsRefusedWithItsVersion)
{
    model.setFirmware(QStringLiteral("1.01"));
    EXPECT_FALSE(files::locateDevice(dev));
    // Error 28's text includes the version the model reported, so the message is built for each
    // refusal.
    EXPECT_EQ(ExchangeError, 28);
    EXPECT_EQ(exchangeErrorText(28), q("В ЧПМ обнаружена устаревшая версия ПО 1.01\r\n\r\n"
                                       "Для корректной работы необходима установка версии 1.02 и выше"));
    model.setFirmware(QStringLiteral("1.02"));
    EXPECT_TRUE(files::locateDevice(dev));
    EXPECT_EQ(ExchangeError, 0);

    // With the model silent, locateDevice fails with 2, and the bound below allows one 1000 ms
    // wait plus 100 ms of slack.
    model.faults().silence();
    const int64_t before = clock.nowUs();
    EXPECT_FALSE(files::locateDevice(dev));
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_LE(clock.nowUs() - before, 1100000); // the length byte is awaited 1000 ms
}

TEST_F(RantaD, WritesOneEscapedFragmentPerProduct)
{
    TTovar a;
    a.Code = q("4600000000011");
    a.Name = q("Чай \"Б&Б\"\tчёрный");
    a.Price = Currency::fromRaw(125000);
    a.Section = 2;
    ASSERT_TRUE(write(1, a));
    TTovar b;
    b.Name = q("Соль");
    ASSERT_TRUE(write(2, b));
    // Two writes share one begin: the first WriteTovar starts the session and the second adds to
    // it.
    EXPECT_EQ(model.beginCount(), 1);
    ASSERT_EQ(model.fragments().size(), 2u);
    // Here the tab is dropped, quotes and the ampersand become entities, and raw 125000 prints as
    // 12.50, since raw units carry four decimals.
    EXPECT_EQ(model.fragments()[0], cp("<g><c>1</c><b>4600000000011</b><n>Чай &quot;Б&amp;Б&quot;чёрный</n>"
                                       "<s>2</s><p>12.50</p></g>"));
    // b's unset Section is written as 1, its empty code as an empty b element, and its zero price
    // as 0.00.
    EXPECT_EQ(model.fragments()[1], cp("<g><c>2</c><b></b><n>Соль</n><s>1</s><p>0.00</p></g>"));
    EXPECT_EQ(model.rejectedFrames(), 0);

    // A fragment longer than a frame holds goes nowhere.
    TTovar longName;
    longName.Name = QString(240, QLatin1Char('x'));
    // A 240-character name makes the fragment too long for one frame, so WriteTovar fails with
    // error 16 and the model still holds only the two earlier fragments.
    EXPECT_FALSE(write(3, longName));
    EXPECT_EQ(ExchangeError, 16);
    EXPECT_EQ(model.fragments().size(), 2u);

    // What was written reads back.
    ASSERT_TRUE(files::locateDevice(dev));
    ASSERT_TRUE(files::loadProducts(dev));
    int count = 0;
    ASSERT_TRUE(files::productCount(dev, count));
    EXPECT_EQ(count, 2);
    const TTovar r = read(1);
    EXPECT_EQ(r.Code, a.Code);
    // The name reads back without the tab, because the tab was dropped on write.
    EXPECT_EQ(r.Name, q("Чай \"Б&Б\"чёрный"));
    EXPECT_EQ(r.Price, a.Price);
    EXPECT_EQ(r.Section, 2);
    EXPECT_EQ(read(2).Name, q("Соль"));
}

TEST_F(RantaD, BaseFullNamesTheLastProductWritten)
{
    // With room for 119 products, the 120th write is refused, and error 25's text names 119, the
    // last product accepted.
    model.setCapacity(119);
    TTovar t;
    t.Name = q("Т");
    for (int n = 1; n <= 119; ++n)
        ASSERT_TRUE(write(n, t)) << n;
    EXPECT_FALSE(write(120, t));
    EXPECT_EQ(ExchangeError, 25);
    EXPECT_EQ(exchangeErrorText(25), q("Нет свободного места в базе товаров\r\n\r\nПоследний записанный товар - №119"));
}

TEST_F(RantaD, ReadsTheBaseInBlocksByFirmware)
{
    // 300 bytes: three blocks, cut to size.
    QByteArray base = cp("<g><c>1</c><b>0</b><n>Молоко</n><s>x</s><p>12,50</p></g><g><c>2</c><b>77</b><n>Хлеб</n></g>");
    // Spaces pad the data to exactly 300 bytes ending in CR LF, so the reads come as blocks
    // starting at 0, 128 and 256, with the last one cut to 44 bytes.
    base += QByteArray(300 - base.size() - 2, ' ') + "\r\n";
    ASSERT_EQ(base.size(), 300);
    model.setBaseFile(base);
    int progressMax = -1, progressPos = -1;
    ASSERT_TRUE(files::locateDevice(dev));
    // The callback gets the block count as the maximum and the blocks done as the position, so
    // after the last block both are 3.
    ASSERT_TRUE(files::loadProducts(dev, [&](int m, int p) { progressMax = m; progressPos = p; }));
    EXPECT_EQ(progressMax, 3);
    EXPECT_EQ(progressPos, 3);
    ASSERT_EQ(model.blockReads().size(), 3u);
    // Under the model's default firmware the base blocks are read with command 0x06.
    EXPECT_EQ(model.blockReads()[2].command, 0x06);
    EXPECT_EQ(model.blockReads()[2].address, 256u);
    int count = 0;
    ASSERT_TRUE(files::productCount(dev, count));
    EXPECT_EQ(count, 2);
    TTovar r = read(1);
    // The barcode 0 reads as no code, section x reads as 1, and the price 12,50 with a comma reads
    // as raw 125000.
    EXPECT_EQ(r.Code, QString());
    EXPECT_EQ(r.Name, q("Молоко"));
    EXPECT_EQ(r.Section, 1);
    EXPECT_EQ(r.Price, Currency::fromRaw(125000));
    // Tovar is cleared so that read(2) shows the missing price coming back as zero rather than
    // being left over from product 1.
    dev.Tovar = TTovar{};
    r = read(2);
    EXPECT_EQ(r.Code, q("77"));
    EXPECT_EQ(r.Price, Currency());

    // Firmware 2.00: 32-bit addresses, the base away from low memory.
    model.setFirmware(QStringLiteral("2.00"));
    // With firmware 2.00 and the base at 0x12340, the third block's address is 0x12340 + 256, so
    // block addresses count from the base start.
    model.setBaseStart(0x12340);
    ASSERT_TRUE(files::locateDevice(dev));
    ASSERT_TRUE(files::loadProducts(dev));
    EXPECT_EQ(model.blockReads().back().command, 0x04);
    EXPECT_EQ(model.blockReads().back().address, 0x12340u + 256);
    ASSERT_TRUE(files::productCount(dev, count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(model.rejectedFrames(), 0);
}

TEST_F(RantaD, BrokenBlocksAndFilesFail)
{
    model.setBaseFile(QByteArray("<g><c>1</c><n>") + QByteArray(280, 'x'));
    ASSERT_TRUE(files::locateDevice(dev));
    // badChecksum and then shortReply(1) each make loadProducts fail with error 2. With no base
    // loaded, productCount then reports 26.
    model.faults().badChecksum();
    EXPECT_FALSE(files::loadProducts(dev));
    EXPECT_EQ(ExchangeError, 2);
    model.faults().shortReply(1);
    EXPECT_FALSE(files::loadProducts(dev));
    EXPECT_EQ(ExchangeError, 2);
    int count = 0;
    EXPECT_FALSE(files::productCount(dev, count));
    EXPECT_EQ(ExchangeError, 26);
    // Not XML: the count fails with 26.
    ASSERT_TRUE(files::loadProducts(dev));
    EXPECT_FALSE(files::productCount(dev, count));
    EXPECT_EQ(ExchangeError, 26);
    // ReadTovar over the same loaded bytes fails with 26 as well.
    dev.ProductNo = 1;
    EXPECT_FALSE(dev.ReadTovar());
    EXPECT_EQ(ExchangeError, 26);
}

TEST_F(RantaD, AccountingSumsTheJournal)
{
    // Four checks of types 0, 1, 3 and 2, then two closing bytes. Product 16 appears once with no
    // quantity, and one purchase has no code.
    model.setJournalFile(check(0, buy("15", "3") + buy("16", nullptr)) + check(1, buy("15", "2,5"))
                         + check(3, buy("15", "100")) + check(2, buy("15", "1.5") + buy(nullptr, "4"))
                         + QByteArray("\x1b\x1f"));
    ASSERT_TRUE(files::locateDevice(dev));
    ASSERT_TRUE(files::loadJournal(dev));
    // The journal's first block uses command 0x04, although the base under the same default
    // firmware was read with 0x06.
    EXPECT_EQ(model.blockReads().front().command, 0x04);
    EXPECT_DOUBLE_EQ(uchet(15), 2);   // 3 - 2.5 + 1.5
    EXPECT_DOUBLE_EQ(uchet(16), 1);   // no quantity counts 1
    // Product 17 is in no check, so ReadUchet still succeeds and gives 0.
    EXPECT_DOUBLE_EQ(uchet(17), 0);

    // A check without its type is not a journal the program understands.
    model.setJournalFile(QByteArray("\x01\x0d\x15" "15\x16\x0e\x02"));
    EXPECT_FALSE(files::loadJournal(dev));
    EXPECT_EQ(ExchangeError, 26);
    dev.ProductNo = 15;
    EXPECT_FALSE(dev.ReadUchet());
    EXPECT_EQ(ExchangeError, 26);
}

} // namespace
