// "ДОРК - 53" and "ДОРК - 55" through TDevice against the emulated agent:
// the objects asked for, blocks, values byte by byte, and the failures.

#include "sim/snmp/agentharness.h"

#include "core/config.h"
#include "core/ini.h"
#include "exchange/exchangeerror.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>

using namespace kvelto;
using kvelto::test::AgentHarness;
using snmpsim::Bytes;

namespace {

// Every object the tests check is named as this prefix followed by table.index.
const std::string kSub = "1.3.6.1.4.1.32473.20.3.";

// The bytes of the string alone, with no terminator.
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 32-byte image: code, weighed flag, padding count, 5 price bytes, name, section.
Bytes image32(const std::string &code, uint8_t vesi, Bytes price, const Bytes &name, uint8_t section)
{
    // With a 12-character code and a 12-byte name, the parts add up to 12+2+5+12+1 = 32 bytes.
    // Nothing here checks the lengths.
    return cat({text(code), {vesi, 0}, price, name, {section}});
}

// 35-byte image: code, section | weighed << 7, group, 4 price bytes, name (17).
Bytes image35(const std::string &code, uint8_t sectionVesi, uint8_t tg, Bytes price, const std::string &name)
{
    std::string n = name;
    // The name is cut or padded with blanks to 17, so 12+2+4+17 = 35 bytes.
    n.resize(17, ' ');
    return cat({text(code), {sectionVesi, tg}, price, text(n)});
}

std::vector<std::string> oids(const snmpsim::Packet &p)
{
    std::vector<std::string> out;
    for (const auto &b : p.bindings)
        out.push_back(b.oid);
    return out;
}

Currency money(double v) { return Currency::fromDouble(v); }

// Writes products first..last, each filled in from an empty record; the
// number of the first write that fails, or 0.
int writeProducts(TDevice &d, int first, int last, const std::function<void(int n, TTovar &)> &fill)
{
    for (int n = first; n <= last; ++n) {
        d.ProductNo = n;
        // Each product starts from a default record, so fields the fill leaves alone are written
        // as defaults.
        d.Tovar = TTovar{};
        fill(n, d.Tovar);
        if (!d.WriteTovar())
            return n;
    }
    return 0;
}

// A product whose code is its number.
void numbered(int n, TTovar &t) { t.Code = QString::number(n); }

TEST(Dork53, ReadsABlockOf28ProductsPerRequest)
{
    AgentHarness h(11);
    const Bytes koi = {0x6D, 0x6F, 0x6C, 0x6F, 0x6B, 0x6F, ' ', '1', 'L', ' ', ' ', ' '}; // МОЛОКО 1L
    ASSERT_TRUE(h.agent.setImage(29, image32("004600700029", 1, {0x90, 0x00, 0x12, 0x34, 0x56}, koi, 3)));
    TDevice &d = h.device;
    d.ProductNo = 29;
    ASSERT_TRUE(d.ReadTovar());
    // Product 29 is the first of block 1, since (29-1)/28 = 1. The single GET asks for all 28
    // objects of that block, 2.29..2.56.
    ASSERT_EQ(h.agent.requests().size(), 1u);
    const snmpsim::Packet &get = h.agent.requests()[0];
    EXPECT_EQ(get.pduType, snmpsim::kGet);
    // No settings are given, so the default read community is used.
    EXPECT_EQ(get.community, "mivolt");
    ASSERT_EQ(get.bindings.size(), 28u);
    EXPECT_EQ(get.bindings.front().oid, kSub + "2.29");
    EXPECT_EQ(get.bindings.back().oid, kSub + "2.56");
    for (const auto &b : get.bindings)
        EXPECT_EQ(b.type, snmpsim::kNull);
    // The leading zeros of the 12-character code are dropped.
    EXPECT_EQ(d.Tovar.Code, QStringLiteral("4600700029"));
    EXPECT_EQ(d.Tovar.Price, money(1234.56)); // the first price digit is not read back
    EXPECT_EQ(d.Tovar.Name, QStringLiteral("МОЛОКО 1L   "));
    EXPECT_EQ(d.Tovar.Vesi, 1);
    EXPECT_EQ(d.Tovar.Section, 3);
    EXPECT_EQ(d.LoadedBlock, 1);

    // The rest of the block comes from the buffer.
    for (int n = 30; n <= 56; ++n) {
        d.ProductNo = n;
        ASSERT_TRUE(d.ReadTovar());
    }
    EXPECT_EQ(h.agent.requests().size(), 1u);
    EXPECT_EQ(d.Tovar.Code, QString()); // a blank slot: all zeros
    EXPECT_EQ(d.Tovar.Section, 1);

    // The last block holds only products up to 12288.
    d.ProductNo = 12288;
    ASSERT_TRUE(d.ReadTovar());
    const auto last = oids(h.agent.requests().back());
    // (12288-1)/28 = 438, so this block starts at 438*28+1 = 12265 and ends at 12288, which makes
    // 24 objects.
    ASSERT_EQ(last.size(), 24u);
    EXPECT_EQ(last.front(), kSub + "2.12265");
    EXPECT_EQ(last.back(), kSub + "2.12288");

    d.ProductNo = 12289;
    // A product past the last block fails with error 11.
    EXPECT_FALSE(d.ReadTovar());
    EXPECT_EQ(ExchangeError, 11);
}

// The first write reads block 0 with a GET. The 28th write fills the block and sends it in one
// SET, so the closing FlushBlock finds nothing pending and sends nothing.
TEST(Dork53, WritingProducts1To28SendsOneGetAndOneSet)
{
    AgentHarness h(11);
    TDevice &d = h.device;
    d.LoadedBlock = -1;
    ASSERT_EQ(writeProducts(d, 1, 28, [](int n, TTovar &t) {
                  t.Code = n == 1 ? QStringLiteral("123") : QStringLiteral(" 7");
                  t.Name = QStringLiteral("Хлеб b");
                  t.Price = money(12.34);
                  t.Section = 2;
                  t.Vesi = 1;
              }),
              0);
    ASSERT_EQ(h.agent.requests().size(), 2u);
    EXPECT_EQ(h.agent.requests()[0].pduType, snmpsim::kGet);
    const snmpsim::Packet &set = h.agent.requests()[1];
    EXPECT_EQ(set.pduType, snmpsim::kSet);
    // Writes use the default write community, not the read one.
    EXPECT_EQ(set.community, "qorvex");
    ASSERT_EQ(set.bindings.size(), 28u);
    EXPECT_EQ(set.bindings[27].oid, kSub + "2.28");
    const Bytes name = {0x68, 0x6C, 0x65, 0x62, ' ', 'B', ' ', ' ', ' ', ' ', ' ', ' '}; // ХЛЕБ B
    // The code is padded on the left with zeros to 12 characters, and 12.34 goes out as the price
    // bytes 00 00 00 12 34.
    EXPECT_EQ(h.agent.image(1), image32("000000000123", 1, {0x00, 0x00, 0x00, 0x12, 0x34}, name, 2));
    // The code goes as it stands: blanks are not removed; no padding count.
    EXPECT_EQ(h.agent.image(2), image32("0000000000 7", 1, {0x00, 0x00, 0x00, 0x12, 0x34}, name, 2));
    EXPECT_EQ(d.DirtyBlock, -1);
    ASSERT_TRUE(d.FlushBlock());
    EXPECT_EQ(h.agent.requests().size(), 2u);
}

TEST(Dork53, AWriteMovingToAnotherBlockFlushesAndReadsItFirst)
{
    AgentHarness h(11);
    const Bytes blanks(12, ' ');
    for (int n = 29; n <= 56; ++n)
        h.agent.setImage(n, image32("000000000" + std::to_string(100 + n), 0, {0, 0, 0, 0x10, 0}, blanks, 4));
    const Bytes device31 = h.agent.image(31);
    TDevice &d = h.device;
    d.LoadedBlock = -1;
    // Each write first reads the block it falls in, so leaving block 0 for block 1 gives GET 0,
    // SET 0, GET 1, and the final flush sends SET 1.
    ASSERT_EQ(writeProducts(d, 5, 5, numbered), 0);   // block 0 read, slot pending
    ASSERT_EQ(writeProducts(d, 30, 30, numbered), 0); // block 0 written, block 1 read
    ASSERT_TRUE(d.FlushBlock());
    const auto &r = h.agent.requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].pduType, snmpsim::kGet);
    EXPECT_EQ(r[0].bindings[0].oid, kSub + "2.1");
    EXPECT_EQ(r[1].pduType, snmpsim::kSet);
    EXPECT_EQ(r[1].bindings[0].oid, kSub + "2.1");
    EXPECT_EQ(r[2].pduType, snmpsim::kGet);
    EXPECT_EQ(r[2].bindings[0].oid, kSub + "2.29");
    EXPECT_EQ(r[3].pduType, snmpsim::kSet);
    EXPECT_EQ(r[3].bindings[0].oid, kSub + "2.29");
    EXPECT_EQ(h.agent.image(31), device31); // outside the range: the device's value
    EXPECT_EQ(h.agent.image(30)[11], '0');
    EXPECT_EQ(Bytes(h.agent.image(5).begin(), h.agent.image(5).begin() + 12), text("000000000005"));
    EXPECT_EQ(d.DirtyBlock, -1);
}

TEST(Dork53, AccountingReadAndClearedOneByOne)
{
    AgentHarness h(11);
    // On this kind, accounting is read from table 1 in blocks, like products.
    h.agent.setAccounting(3, {0x00, 0x01, 0x23, 0x45}); // 00012.345
    h.agent.setAccounting(4, {0x12, 0x34, 0x56, 0x78});
    TDevice &d = h.device;
    d.ProductNo = 3;
    ASSERT_TRUE(d.ReadUchet());
    EXPECT_DOUBLE_EQ(d.Uchet, 12.345);
    EXPECT_EQ(oids(h.agent.requests()[0]).front(), kSub + "1.1");
    // Products do not come from the accounting buffer.
    ASSERT_TRUE(d.ReadTovar());
    EXPECT_EQ(h.agent.requests().size(), 2u);
    EXPECT_EQ(oids(h.agent.requests()[1]).front(), kSub + "2.1");

    // Clearing on this kind sends one Integer 0 for the single product, not a whole block.
    ASSERT_TRUE(d.ClearUchet());
    const snmpsim::Packet &set = h.agent.requests().back();
    ASSERT_EQ(set.bindings.size(), 1u);
    EXPECT_EQ(set.bindings[0].oid, kSub + "1.3");
    EXPECT_EQ(set.bindings[0].type, snmpsim::kInteger);
    EXPECT_EQ(set.bindings[0].number, 0);
    EXPECT_EQ(h.agent.accounting(3), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    d.ProductNo = 4;
    ASSERT_TRUE(d.ReadUchet());
    // Product 4 is read with the value the device holds, so the clear of product 3 touched nothing
    // else.
    EXPECT_DOUBLE_EQ(d.Uchet, 12345.678);
}

TEST(Dork53, ControlTapeObjects)
{
    AgentHarness h(11);
    std::vector<std::array<uint8_t, 5>> records(5);
    records[4] = {0x80, 0x05, 0x00, 0x12, 0x50};
    h.agent.setTapeBlock(2, {0x29, 0x00, 0x05, 0x11, 0x24, 0x05, 0x00}, records);
    TDevice &d = h.device;
    d.KLBlockNo = 2;
    ASSERT_TRUE(d.ReadKLInfo());
    EXPECT_EQ(d.KLInfo.KLNumber, 41);
    EXPECT_EQ(d.KLInfo.KLDate, QStringLiteral("05.11.24"));
    EXPECT_EQ(d.KLInfo.SaleCount, 5);
    EXPECT_EQ(oids(h.agent.requests().back()), std::vector<std::string>{kSub + "3.2"});

    d.KLRecordNo = 5;
    ASSERT_TRUE(d.ReadKLRecord());
    EXPECT_EQ(oids(h.agent.requests().back()), std::vector<std::string>{kSub + "4.1505"});
    EXPECT_EQ(d.KLRecord.NumInBase, 6);
    EXPECT_EQ(d.KLRecord.PrRet, 1);
    EXPECT_DOUBLE_EQ(d.KLRecord.Kol, 1.25);

    // Block 9 is refused with error 12 before anything is sent.
    d.KLBlockNo = 9;
    const size_t before = h.agent.requests().size();
    EXPECT_FALSE(d.ReadKLInfo());
    EXPECT_EQ(ExchangeError, 12);
    EXPECT_EQ(h.agent.requests().size(), before);

    // No answer: false, the error code stays as it was.
    d.KLBlockNo = 1;
    h.agent.faults().drop = 1;
    ExchangeError = 77;
    EXPECT_FALSE(d.ReadKLInfo());
    EXPECT_EQ(ExchangeError, 77);
    // An answer with an error status is a failure with error 2.
    h.agent.faults().errorStatus = 1;
    EXPECT_FALSE(d.ReadKLInfo());
    EXPECT_EQ(ExchangeError, 2);

    // The whole tape is cleared with a single one-byte octet string sent to 4.1.
    ASSERT_TRUE(d.ClearKL());
    const snmpsim::Packet &set = h.agent.requests().back();
    EXPECT_EQ(set.pduType, snmpsim::kSet);
    ASSERT_EQ(set.bindings.size(), 1u);
    EXPECT_EQ(set.bindings[0].oid, kSub + "4.1");
    EXPECT_EQ(set.bindings[0].type, snmpsim::kOctets);
    EXPECT_EQ(set.bindings[0].data, Bytes{0});
    EXPECT_TRUE(h.agent.tapeCleared());

    // No barcode on this kind: nothing sent.
    const size_t sent = h.agent.requests().size();
    d.LastBarCode = QStringLiteral("keep");
    EXPECT_TRUE(d.ReadBarCode());
    EXPECT_EQ(d.LastBarCode, QStringLiteral("keep"));
    EXPECT_EQ(h.agent.requests().size(), sent);
}

TEST(Dork53, FailuresOfABlockRead)
{
    // Each fault is armed for one exchange only. The first read fails and the second one, started
    // afresh, succeeds.
    const struct {
        const char *what;
        std::function<void(snmpsim::AgentFaults &)> fault;
    } cases[] = {
        {"silence", [](snmpsim::AgentFaults &f) { f.drop = 1; }},
        {"error status", [](snmpsim::AgentFaults &f) { f.errorStatus = 1; }},
        {"short values", [](snmpsim::AgentFaults &f) { f.shortValues = 1; }},
        {"answer after the time-out", [](snmpsim::AgentFaults &f) { f.late = 1, f.lateMs = 6000; }},
    };
    for (const auto &c : cases) {
        AgentHarness h(11);
        c.fault(h.agent.faults());
        TDevice &d = h.device;
        // A marker in the buffer shows that a failed read leaves the previous contents in place.
        d.Block[0].Code = QStringLiteral("kept");
        d.ProductNo = 1;
        EXPECT_FALSE(d.ReadTovar()) << c.what;
        EXPECT_EQ(ExchangeError, 2) << c.what;
        EXPECT_EQ(d.Block[0].Code, QStringLiteral("kept")) << c.what;
        EXPECT_EQ(d.LoadedBlock, -1) << c.what;
        EXPECT_EQ(h.datagramsSent, 1) << c.what; // one attempt
        // A later read starts afresh and succeeds.
        EXPECT_TRUE(d.ReadTovar()) << c.what;
    }
}

TEST(Dork53, AFailedBlockWriteChangesNothingAndStaysPending)
{
    AgentHarness h(11);
    TDevice &d = h.device;
    d.LoadedBlock = -1;
    ASSERT_EQ(writeProducts(d, 1, 27, numbered), 0);
    h.agent.faults().errorStatus = 1;
    // Products 1..27 stay pending. The 28th completes block 0 and its SET gets an error status, so
    // the write of product 28 fails.
    EXPECT_EQ(writeProducts(d, 28, 28, numbered), 28);
    EXPECT_EQ(ExchangeError, 2);
    // The block stays marked dirty and nothing reaches the device, so the FlushBlock below can
    // send it once the one-shot fault is used up.
    EXPECT_EQ(d.DirtyBlock, 0);
    EXPECT_EQ(h.agent.image(1), h.agent.blankImage()); // all or nothing
    ASSERT_TRUE(d.FlushBlock());
    EXPECT_EQ(d.DirtyBlock, -1);
    EXPECT_EQ(Bytes(h.agent.image(28).begin(), h.agent.image(28).begin() + 12), text("000000000028"));
}

TEST(Dork55, ObjectsOfTheThreeProductRanges)
{
    AgentHarness h(18);
    TDevice &d = h.device;
    const struct {
        int n;
        const char *first;
        bool accounting;
    } cases[] = {
        {1, "1.1", false},          {10000, "1.9976", false},  {10001, "7.1", false},  {25000, "8.4976", false},
        {20001, "10.1", true},      {10001, "9.1", true},      {9999, "2.9976", true},
    };
    for (const auto &c : cases) {
        // Forgetting the loaded block makes each case send exactly one request, so requests()[3]
        // is the read of product 25000.
        d.LoadedBlock = -1;
        d.ProductNo = c.n;
        ASSERT_TRUE(c.accounting ? d.ReadUchet() : d.ReadTovar()) << c.n;
        const auto names = oids(h.agent.requests().back());
        ASSERT_EQ(names.size(), 25u) << c.n;
        EXPECT_EQ(names.front(), kSub + c.first) << c.n;
    }
    EXPECT_EQ(oids(h.agent.requests()[3]).back(), kSub + "8.5000");
}

TEST(Dork55, ProductImagesBothWays)
{
    AgentHarness h(18);
    // A piece product priced in kopecks, a weighed one in BCD.
    h.agent.setImage(1, image35("   000001234", 0x03, 7, {0x00, 0x02, 0x49, 0xF0}, "\xD1\xFB\xF0")); // Сыр
    h.agent.setImage(2, image35("000000005678", 0x85, 0, {0x00, 0x00, 0x12, 0x34}, "Apples"));
    TDevice &d = h.device;
    d.ProductNo = 1;
    ASSERT_TRUE(d.ReadTovar());
    // Leading blanks and zeros of the code are dropped.
    EXPECT_EQ(d.Tovar.Code, QStringLiteral("1234"));
    EXPECT_EQ(d.Tovar.Price, money(1500));
    EXPECT_EQ(d.Tovar.Section, 3);
    EXPECT_EQ(d.Tovar.TG, 7);
    EXPECT_EQ(d.Tovar.Name, QStringLiteral("Сыр").leftJustified(17, u' '));
    d.ProductNo = 2;
    ASSERT_TRUE(d.ReadTovar());
    EXPECT_EQ(d.Tovar.Vesi, 1);
    EXPECT_EQ(d.Tovar.Section, 5);
    EXPECT_EQ(d.Tovar.Price, money(12.34));
}

TEST(Dork55, AWriteCheckFailureSendsNothing)
{
    AgentHarness h(18);
    TDevice &d = h.device;
    d.LoadedBlock = -1;
    // Product 3 gets a section of 17, which is refused only when product 25 completes the block.
    // So the write of product 25 fails with error 8 and no SET goes out.
    EXPECT_EQ(writeProducts(d, 1, 25, [](int n, TTovar &t) { t.Section = n == 3 ? 17 : 1; }), 25);
    EXPECT_EQ(ExchangeError, 8);
    ASSERT_EQ(h.agent.requests().size(), 1u); // the block read only
    EXPECT_EQ(h.agent.requests()[0].pduType, snmpsim::kGet);
    EXPECT_EQ(h.agent.image(1), h.agent.blankImage());
}

TEST(Dork55, AFullBlockIsWrittenThenTheBufferEmptied)
{
    AgentHarness h(18);
    TDevice &d = h.device;
    d.LoadedBlock = -1;
    ASSERT_EQ(writeProducts(d, 1, 25, [](int, TTovar &t) {
                  t.Code = QStringLiteral("46007");
                  t.Name = QStringLiteral("Сыр");
                  t.Price = money(1500);
                  t.TG = 3;
                  t.Section = 2;
              }),
              0);
    ASSERT_EQ(h.agent.requests().size(), 2u);
    // Product 7 is an example of the 25 identical slots. With no weighed bit the section byte is
    // just 2, and 1500 goes out as 150000 kopecks.
    EXPECT_EQ(h.agent.image(7), image35("000000046007", 0x02, 3, {0x00, 0x02, 0x49, 0xF0}, "\xD1\xFB\xF0"));
    EXPECT_TRUE(d.Tovar.Code.isEmpty());
    EXPECT_TRUE(d.Block[0].Code.isEmpty());
    EXPECT_TRUE(d.Block[24].Code.isEmpty());
    // The emptied buffer is never taken for the device's products.
    d.ProductNo = 1;
    // After the block is written, the emptied buffer is not used for reads, so reading product 1
    // sends a new GET.
    ASSERT_TRUE(d.ReadTovar());
    EXPECT_EQ(d.Tovar.Code, QStringLiteral("46007"));
    EXPECT_EQ(h.agent.requests().size(), 3u);
}

TEST(Dork55, AccountingBytesBothWays)
{
    AgentHarness h(18);
    h.agent.setAccounting(1, {0x45, 0x23, 0x01, 0x80});
    h.agent.setAccounting(27, {0x00, 0x50, 0x00, 0x00}); // 5.000
    TDevice &d = h.device;
    d.ProductNo = 1;
    ASSERT_TRUE(d.ReadUchet());
    EXPECT_DOUBLE_EQ(d.Uchet, -12.345);

    // Clearing 2..25 writes the block with product 1 as the device holds it.
    d.LoadedBlock = -1;
    // Block 0 covers products 1..25. Product 1 is never cleared, so it goes out with the bytes the
    // device sent.
    for (int n = 2; n <= 25; ++n) {
        d.ProductNo = n;
        ASSERT_TRUE(d.ClearUchet()) << n;
    }
    const snmpsim::Packet &set = h.agent.requests().back();
    ASSERT_EQ(set.pduType, snmpsim::kSet);
    ASSERT_EQ(set.bindings.size(), 25u);
    EXPECT_EQ(set.bindings[0].oid, kSub + "2.1");
    EXPECT_EQ(set.bindings[0].data, (Bytes{0x45, 0x23, 0x01, 0x80}));
    EXPECT_EQ(set.bindings[24].data, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(d.DirtyBlock, -1);

    // A partly cleared block goes out with FlushUchet; the rest keeps the
    // device's values.
    d.ProductNo = 26;
    // Product 26 starts block 1 (26..50). The block is only partly cleared, so it stays pending
    // until FlushUchet, and the second FlushUchet finds nothing left to send.
    ASSERT_TRUE(d.ClearUchet());
    EXPECT_EQ(d.DirtyBlock, 1);
    ASSERT_TRUE(d.FlushUchet());
    EXPECT_EQ(d.DirtyBlock, -1);
    EXPECT_EQ(h.agent.accounting(27), (std::array<uint8_t, 4>{0x00, 0x50, 0x00, 0x00}));
    EXPECT_EQ(h.agent.accounting(26), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    const size_t sent = h.agent.requests().size();
    ASSERT_TRUE(d.FlushUchet());
    EXPECT_EQ(h.agent.requests().size(), sent);
}

TEST(Dork55, PendingProductsGoOutBeforeAccountingIsCleared)
{
    AgentHarness h(18);
    TDevice &d = h.device;
    d.LoadedBlock = -1;
    d.ProductNo = 2;
    d.Tovar.Code = QStringLiteral("77");
    ASSERT_TRUE(d.WriteTovar());
    ASSERT_EQ(d.DirtyBlock, 0);
    d.ProductNo = 5;
    ASSERT_TRUE(d.ClearUchet());
    // The accounting block read, the pending products written before it changes.
    const auto &r = h.agent.requests();
    // The order is: GET of products block 0, GET of accounting block 0 (table 2), then the SET of
    // the pending products on 1.1. Only after that is the accounting changed, and it is left
    // pending.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].pduType, snmpsim::kGet);
    EXPECT_EQ(r[1].bindings[0].oid, kSub + "2.1");
    EXPECT_EQ(r[2].pduType, snmpsim::kSet);
    EXPECT_EQ(r[2].bindings[0].oid, kSub + "1.1");
    EXPECT_EQ(Bytes(h.agent.image(2).begin(), h.agent.image(2).begin() + 12), text("000000000077"));
    EXPECT_EQ(d.DirtyBlock, 0);
    EXPECT_EQ(d.DirtyBuffer, BlockBuffer::Accounting);
}

TEST(Dork55, EachBufferServesOnlyItsOwnBlock)
{
    AgentHarness h(18);
    h.agent.setAccounting(3, {0x00, 0x30, 0x00, 0x00}); // 3.000
    TDevice &d = h.device;
    d.LoadedBlock = -1;
    d.ProductNo = 2;
    d.Tovar.Code = QStringLiteral("77");
    ASSERT_TRUE(d.WriteTovar()); // products of block 0 read, product 2 pending
    d.ProductNo = 30;
    // Reading the accounting of block 1 does not disturb the pending products of block 0.
    ASSERT_TRUE(d.ReadUchet()); // accounting of block 1
    d.ProductNo = 2;
    ASSERT_TRUE(d.ReadTovar()); // from the pending buffer
    EXPECT_EQ(d.Tovar.Code, QStringLiteral("77"));
    EXPECT_EQ(h.agent.requests().size(), 2u);
    d.ProductNo = 3;
    // The accounting buffer holds block 1, so product 3 needs a fresh GET of accounting block 0.
    ASSERT_TRUE(d.ReadUchet()); // block 0 of the accounting is read, not taken from block 1
    EXPECT_DOUBLE_EQ(d.Uchet, 3.0);
    ASSERT_EQ(h.agent.requests().size(), 3u);
    EXPECT_EQ(h.agent.requests()[2].bindings[0].oid, kSub + "2.1");
    ASSERT_TRUE(d.FlushBlock());
    EXPECT_EQ(Bytes(h.agent.image(2).begin(), h.agent.image(2).begin() + 12), text("000000000077"));
}

TEST(Dork55, ReadsRetryOnceWithANewRequest)
{
    const struct {
        const char *what;
        std::function<void(snmpsim::AgentFaults &)> fault;
        int64_t atLeastUs;
    } cases[] = {
        {"silence", [](snmpsim::AgentFaults &f) { f.drop = 1; }, 5'000'000},
        {"error status", [](snmpsim::AgentFaults &f) { f.errorStatus = 1; }, 0},
        {"short values", [](snmpsim::AgentFaults &f) { f.shortValues = 1, f.shortBy = 34; }, 0},
        {"late answer", [](snmpsim::AgentFaults &f) { f.late = 1, f.lateMs = 5000; }, 5'000'000},
        {"stale id first", [](snmpsim::AgentFaults &f) { f.staleId = 1; }, 0},
    };
    for (const auto &c : cases) {
        AgentHarness h(18);
        // Section byte 0x01 has no weighed bit, so the price is in kopecks: 0x0100 = 256, which is
        // 2.56.
        h.agent.setImage(1, image35("000000000042", 0x01, 0, {0, 0, 0x01, 0x00}, "X"));
        c.fault(h.agent.faults());
        TDevice &d = h.device;
        d.ProductNo = 1;
        ASSERT_TRUE(d.ReadTovar()) << c.what;
        EXPECT_EQ(d.Tovar.Code, QStringLiteral("42")) << c.what;
        EXPECT_EQ(d.Tovar.Price, money(2.56)) << c.what;
        EXPECT_GE(h.clock.nowUs(), c.atLeastUs) << c.what;
        // A fault costs at most one retry. Silence and the late answer each spend the 5 s time-out
        // first.
        EXPECT_LE(h.datagramsSent, 2) << c.what;
    }
    AgentHarness h(18);
    h.agent.faults().drop = 2;
    h.device.ProductNo = 1;
    EXPECT_FALSE(h.device.ReadUchet());
    EXPECT_EQ(ExchangeError, 2);
    // Both attempts go unanswered, so exactly two 5 s time-outs pass on the virtual clock.
    EXPECT_EQ(h.clock.nowUs(), 10'000'000);
}

TEST(Dork55, BlockTimeOutAndCommunitiesComeFromTheSettings)
{
    QTemporaryDir dir;
    IniFile ini(dir.filePath(QStringLiteral("Kvelto.ini")));
    cfg::set(ini, cfg::NetTimeOut, 1200);
    cfg::set(ini, cfg::NetReadCommunity, QStringLiteral("склад-r"));
    cfg::set(ini, cfg::NetWriteCommunity, QStringLiteral("склад-w"));
    AgentHarness h(18);
    h.env.ini = &ini;
    // The agent expects the communities from the settings, encoded in code page 1251.
    h.agent.setCommunities("\xF1\xEA\xEB\xE0\xE4-r", "\xF1\xEA\xEB\xE0\xE4-w"); // in code page 1251
    TDevice &d = h.device;
    d.ProductNo = 1;
    ASSERT_TRUE(d.ReadTovar());
    d.ProductNo = 25;
    ASSERT_TRUE(d.WriteTovar());
    EXPECT_EQ(h.agent.requests().back().pduType, snmpsim::kSet);

    // The default communities are refused now: no answer within 1200 ms, twice.
    h.agent.setCommunities("mivolt", "qorvex");
    d.LoadedBlock = -1;
    const int64_t start = h.clock.nowUs();
    EXPECT_FALSE(d.ReadTovar());
    EXPECT_EQ(ExchangeError, 2);
    // The time-out from the settings is 1200 ms, and with the retry the refused read takes 2 ×
    // 1200 ms.
    EXPECT_EQ(h.clock.nowUs() - start, 2'400'000);
}

TEST(Dork55, ControlTapeCountRecordsAndClearing)
{
    AgentHarness h(18);
    std::vector<std::array<uint8_t, 16>> tape(258);
    // An item: check 1, section 1, barcode 4600700001, quantity 2.000, price 89.90.
    tape[0] = {0x00, 0x00, 0x00, 0x46, 0x00, 0x70, 0x00, 0x01, 0x00, 0x20, 0x00, 0x00, 0x00, 0x23, 0x1E, 0x81};
    h.agent.setTape(tape);
    TDevice &d = h.device;
    ASSERT_TRUE(d.ReadKLCount());
    EXPECT_EQ(d.KLCount, 258); // 0x31 0x02
    EXPECT_EQ(oids(h.agent.requests().back()), std::vector<std::string>{kSub + "3"});

    d.KLRecordNo = 0;
    const int64_t start = h.clock.nowUs();
    ASSERT_TRUE(d.ReadKLRecord());
    EXPECT_EQ(oids(h.agent.requests().back()), std::vector<std::string>{kSub + "4.1"});
    // A record read advances the virtual clock by exactly 16 ms in all.
    EXPECT_EQ(h.clock.nowUs() - start, 1000 + 15'000);
    EXPECT_FALSE(d.KLEnd);
    EXPECT_FALSE(d.KLReceipt);
    EXPECT_EQ(d.KLRecord.BarCode, QStringLiteral("4600700001"));
    EXPECT_DOUBLE_EQ(d.KLRecord.Price, 89.90);
    EXPECT_DOUBLE_EQ(d.KLRecord.Kol, 2);

    // Record number 258 equals the count, which sets KLEnd.
    d.KLRecordNo = 258;
    ASSERT_TRUE(d.ReadKLRecord());
    EXPECT_TRUE(d.KLEnd);

    // Both attempts fail: a 500 ms pause after each.
    h.agent.faults().drop = 2;
    const int64_t failStart = h.clock.nowUs();
    EXPECT_FALSE(d.ReadKLRecord());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(h.clock.nowUs() - failStart, 2 * (5'000'000 + 500'000));
    // One failure, then the record.
    h.agent.faults().shortValues = 1;
    d.KLRecordNo = 0;
    ASSERT_TRUE(d.ReadKLRecord());
    EXPECT_EQ(d.KLRecord.BarCode, QStringLiteral("4600700001"));

    ASSERT_TRUE(d.ClearKL());
    const snmpsim::Packet &set = h.agent.requests().back();
    EXPECT_EQ(set.bindings.at(0).oid, kSub + "3");
    EXPECT_EQ(set.bindings.at(0).data, Bytes{0});
    // Clearing sends a one-byte zero to the count object 3 and empties the agent's tape.
    EXPECT_TRUE(h.agent.tape().empty());
}

TEST(Dork55, FreeSumsOfEightSectionsAndTheBarcode)
{
    AgentHarness h(18);
    h.agent.setFreeSums(1, 10000, 0);             // 100.00
    // 4294967296 kopecks is 2^32, so the sum must survive being wider than 32 bits.
    h.agent.setFreeSums(8, 4294967296LL, 1500);   // 42949672.96 and 15.00
    TDevice &d = h.device;
    d.FreeSums[8].Section = 99; // entries 9..16 are not touched
    const int64_t start = h.clock.nowUs();
    ASSERT_TRUE(d.ReadFreeSums());
    ASSERT_EQ(h.agent.requests().size(), 8u);
    EXPECT_EQ(oids(h.agent.requests()[7]), std::vector<std::string>{kSub + "5.8"});
    EXPECT_EQ(d.FreeSums[0].Section, 1);
    EXPECT_EQ(d.FreeSums[0].SaleSum, money(100));
    // The expected value is built from the raw kopeck count scaled to Currency, so no double
    // rounding comes in.
    EXPECT_EQ(d.FreeSums[7].SaleSum, Currency::fromRaw(4294967296LL * (Currency::Scale / 100)));
    EXPECT_EQ(d.FreeSums[7].RetSum, money(15));
    EXPECT_EQ(d.FreeSums[8].Section, 99);
    // The eight sections are read one request each, 5.1..5.8, and each costs 1 ms plus 250 ms on
    // the clock.
    EXPECT_EQ(h.clock.nowUs() - start, 8 * (1000 + 250'000));

    h.agent.clearRequests();
    // Clearing also sends one Integer SET per section.
    ASSERT_TRUE(d.ClearFreeSums());
    ASSERT_EQ(h.agent.requests().size(), 8u);
    for (const auto &p : h.agent.requests()) {
        EXPECT_EQ(p.pduType, snmpsim::kSet);
        EXPECT_EQ(p.bindings.at(0).type, snmpsim::kInteger);
    }
    EXPECT_EQ(h.agent.freeSums(8), (std::array<uint8_t, 16>{}));

    h.agent.setBarcode("4600700001");
    ASSERT_TRUE(d.ReadBarCode());
    EXPECT_EQ(d.LastBarCode, QStringLiteral("4600700001"));
    h.agent.faults().shortValues = 1;
    // A short barcode answer fails with error 2, with no retry that brings it back.
    EXPECT_FALSE(d.ReadBarCode());
    EXPECT_EQ(ExchangeError, 2);
}

TEST(NetScanners, NoAddressNoExchange)
{
    AgentHarness h(11);
    // With the factory removed, the drivers would use real UDP. The empty address below cannot be
    // opened, so the read fails with error 2.
    snmp::setLinkFactory({}); // real UDP: an address that cannot be opened
    h.device.IPAddress.clear();
    h.device.ProductNo = 1;
    EXPECT_FALSE(h.device.ReadTovar());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_TRUE(h.device.Port.Open()); // no line to open for these kinds
}

} // namespace
