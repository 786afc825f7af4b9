// Reading and writing CE bases end to end: the base operations of a session
// in CE mode, the link client and the fake companion library with its
// handheld folder.

#include "drivers/ce/cefixture.h"

#include "core/config.h"
#include "core/devicelist.h"
#include "core/ini.h"
#include "drivers/ce/kveltoce.h"
#include "exchange/clock.h"
#include "services/baseoperations.h"
#include "services/basesession.h"
#include "services/ceparts.h"
#include "services/tapeoperations.h"

#include <gtest/gtest.h>

using namespace kvelto;
using namespace kvelto::testsupport;

namespace {

QString q(const char *s) { return QString::fromUtf8(s); }

// Records every message and status text shown. It answers Ok to Ok-only messages and Yes to all
// others, so questions asked during an operation go ahead.
class Host : public OperationHost {
public:
    std::vector<Message> shown;
    QStringList statuses;
    int position = 0, maximum = 0, events = 0;
    std::function<void()> onEvents;
    MessageAnswer showMessage(const Message &m) override
    {
        shown.push_back(m);
        return m.buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Yes;
    }
    void progressBegin(int m) override { maximum = m; position = 0; }
    void setProgressMaximum(int m) override { maximum = m; }
    void setProgressPosition(int p) override { position = p; }
    int progressPosition() const override { return position; }
    int progressMaximum() const override { return maximum; }
    void setStatusText(const QString &t) override { statuses << t; }
    void hideStatusText() override {}
    void setTrayHint(const QString &) override {}
    // Counts calls and runs onEvents, giving a test a hook that fires while a long read is under
    // way.
    void processEvents() override
    {
        ++events;
        if (onEvents)
            onEvents();
    }
};

// A product record of a data file.
handheld::DataRecord product(const char *rawCode, const char *rawName, int64_t kopecks, int section, uint8_t type)
{
    // Record type 1 holds a product. The read test shows where each field lands: text at 174
    // becomes the code and text at 188 the name. The i64 at 248 is the price in kopecks, and the
    // u32 at 40 is the section. Byte 149 is the goods type, with byte 148 set whenever that type
    // is nonzero.
    handheld::DataRecord r;
    r.type = 1;
    r.u32(40, uint32_t(section)).u8(148, type ? 1 : 0).u8(149, type).text(174, rawCode).text(188, rawName).i64(248, kopecks);
    return r;
}

// A work folder in CE mode with one CE base, the link and the operations.
class World : public CeFolders {
public:
    // One CE base of `kind`, device number 5; the companion lists `listed`.
    void start(int kind, bool listed = true)
    {
        // Both the KveltoCE.dll copy and the Cedrol.dll file are needed before the link can
        // connect at the end of start.
        ASSERT_TRUE(installCompanion());
        DeviceConfigs d{};
        d[0] = DeviceConfig{};
        d[0].Used = true;
        d[0].Kind = kind;
        d[0].DeviceNum = 5;
        d[0].ComNum = 1;
        d[0].BaudRate = 9600;
        d[0].UserString = q("Склад");
        d[0].CE = true;
        d[0].CE_ReadBase = d[0].CE_WriteBase = true;
        auto secrets = makeFileSecretStore(workFile(".secrets"));
        ASSERT_TRUE(SaveDeviceList(d, workFile("Device.ini"), secrets.get(), nullptr));
        {
            // The block ends the IniFile's life before the session below opens the work folder.
            IniFile ini(workFile("Kvelto.ini"));
            cfg::set(ini, cfg::KveltoCE, true);
            cfg::set(ini, cfg::ActiveBase, 1);
        }
        // When not listed, the companion has no record for device 5. That gives the "absent from
        // the device list" failure, and writing is expected to add the record.
        if (listed)
            listDevices({handheld::deviceRecord(typeOf(kind), 5, 9600, {1, 0, 0, 0, 0, 1}, "x")});
        env.clock = &clock;
        env.ceLink = &link;
        session = std::make_unique<BaseSession>(work.path(), nullptr, env);
        session->activate();
        ops = std::make_unique<BaseOperations>(*session, host);
        // The stop callback reads the member on each call, so a test can set stop from inside
        // host.onEvents while a read runs.
        parts = std::make_unique<CeParts>(link, *session, host, [this] { return stop; });
        // Stores the texts offered to the user and returns choice; an empty optional acts as
        // Cancel.
        parts->setChooser([this](const QStringList &texts) {
            offered = texts;
            return choice;
        });
        ops->setExternalParts(*parts);
        QString text;
        ASSERT_TRUE(parts->connectAtStart(text)) << text.toStdString();
    }
    ProductRow &row(int number) { return session->table().row(number - 1); }
    // Kinds up to 20 are their own type codes; any higher kind is looked up under type code 3.
    static int typeOf(int kind) { return kind <= 20 ? kind : 3; }

    VirtualClock clock;
    TKveltoCE link{work.path(), clock};
    DeviceEnvironment env;
    Host host;
    std::unique_ptr<BaseSession> session;
    std::unique_ptr<BaseOperations> ops;
    std::unique_ptr<CeParts> parts;
    bool stop = false;
    QStringList offered;
    // By default the first offered file is picked and kept after reading.
    std::optional<CeFileChoice> choice = CeFileChoice{0, false};
};

class CeBaseTest : public ::testing::Test, protected World {};

// The file name's "0203_1545" is offered as "02.03 15:45", and From_notes.txt is not offered.
// Leading zeros are stripped from codes and trailing spaces from names. A price of 4550 kopecks
// becomes raw 455000, and -120 becomes -12000. Goods type 0 reads as "шт", and any nonzero type
// reads as "вес" with Vesi set.
TEST_F(CeBaseTest, ReadsTheChosenFileIntoTheTable)
{
    start(10);
    putOnHandheld(10, 5, "From10_5_0203_1545.dat",
                  handheld::dataFile(1, 3, {product("000460123", "Milk  ", 4550, 2, 0),
                                            product("0000000000012", "\xD5\xEB\xE5\xE1", -120, 1, 1), // "Хлеб"
                                            product("7", "Salt", 100, 3, 2)}));
    ASSERT_TRUE(CeFolders::touch(ceFile(QStringLiteral("From_notes.txt"))));
    // Index 0 with the delete flag set, so the file is removed once it has been read.
    choice = CeFileChoice{0, true};

    EXPECT_EQ(ops->ReadBaseButtonClick(), 0);
    EXPECT_EQ(offered, QStringList{QStringLiteral("02.03 15:45")}); // only the companion's data files
    EXPECT_EQ(row(1).Code, QStringLiteral("460123"));
    EXPECT_EQ(row(1).Name, QStringLiteral("Milk"));
    EXPECT_EQ(row(1).Price, Currency::fromRaw(455000));
    EXPECT_EQ(row(1).Section, 2);
    EXPECT_EQ(row(1).TovarType, q("шт"));
    EXPECT_FALSE(row(1).Vesi);
    EXPECT_EQ(row(2).Code, QStringLiteral("12"));
    EXPECT_EQ(row(2).Name, q("Хлеб"));
    EXPECT_EQ(row(2).Price, Currency::fromRaw(-12000));
    EXPECT_EQ(row(2).TovarType, q("вес"));
    EXPECT_TRUE(row(2).Vesi);
    EXPECT_EQ(row(3).TovarType, q("вес"));
    EXPECT_EQ(session->RangeBegin, 1);
    EXPECT_EQ(session->RangeEnd, 3);
    EXPECT_FALSE(QFile::exists(ceFile(QStringLiteral("From10_5_0203_1545.dat")))); // deleted as asked
    EXPECT_TRUE(host.statuses.contains(q("Подготовка списков файлов ...")));
    EXPECT_TRUE(host.statuses.contains(q("Чтение базы")));
}

// The data file's second argument sets the range end. For kind 10, 30000 is cut to 9999. A later
// file with range 2 sets the end to 2 and leaves row 3 untouched.
TEST_F(CeBaseTest, TheRangeIsBoundedByTheKindAndRecordsPastItAreIgnored)
{
    start(10);
    std::vector<handheld::DataRecord> records;
    for (int i = 0; i < 3; ++i)
        records.push_back(product("1", "A", 100 * (i + 1), 1, 0));
    putOnHandheld(10, 5, "From_0101_0000.dat", handheld::dataFile(1, 30000, records));
    ASSERT_EQ(ops->ReadBaseButtonClick(), 0);
    EXPECT_EQ(session->RangeEnd, 9999);

    putOnHandheld(10, 5, "From_0101_0001.dat", handheld::dataFile(1, 2, records));
    // The first file was kept, so two files are offered now, and index 1 picks the range-2 file.
    choice = CeFileChoice{1, false};
    row(3).Price = Currency();
    ASSERT_EQ(ops->ReadBaseButtonClick(), 0);
    EXPECT_EQ(session->RangeEnd, 2);
    EXPECT_EQ(row(2).Price, Currency::fromUnits(2));
    EXPECT_EQ(row(3).Price, Currency()); // the record past the range left alone
}

// The file is written straight into the CE folder rather than onto the handheld. It is still
// offered and read, and it is kept because the default choice does not ask for deletion.
TEST_F(CeBaseTest, NoNewFilesOnTheHandheldReadsTheFilesAlreadyHere)
{
    start(3);
    ASSERT_TRUE(handheld::writeFile(ceFile(QStringLiteral("From3_5_0203_1545.dat")).toStdString(),
                                    handheld::dataFile(1, 1, {product("5", "Tea", 990, 1, 0)})));
    EXPECT_EQ(ops->ReadBaseButtonClick(), 0);
    EXPECT_EQ(row(1).Name, QStringLiteral("Tea"));
    EXPECT_TRUE(QFile::exists(ceFile(QStringLiteral("From3_5_0203_1545.dat")))); // kept unless asked
}

// The two cases are Cancel (an empty optional) and Ok with index -1. Both return 0 without filling
// row 1 or deleting the file.
TEST_F(CeBaseTest, CancelOrOkWithoutASelectionReadsNothing)
{
    start(3);
    putOnHandheld(3, 5, "From_0203_1545.dat", handheld::dataFile(1, 1, {product("5", "Tea", 990, 1, 0)}));
    for (const std::optional<CeFileChoice> &c : {std::optional<CeFileChoice>{}, std::optional(CeFileChoice{-1, true})}) {
        choice = c;
        EXPECT_EQ(ops->ReadBaseButtonClick(), 0);
        EXPECT_TRUE(row(1).Name.isEmpty());
        EXPECT_TRUE(QFile::exists(ceFile(QStringLiteral("From_0203_1545.dat"))));
    }
}

// Each case builds a fresh World, so the fixture clears KVELTO_FAKE_CE_FAIL between cases. Every
// failure returns 14, sets AutomationCeFailed and shows the same text. The error code is that of
// the failing companion call, or 0 when nothing failed in the companion.
TEST(CeBase, FailuresGiveTheirTextsAndAutomationCode25)
{
    struct Case {
        int kind;
        bool listed;
        uint32_t holdsBase;
        const char *fail;
        const char *text;
        int32_t code;
    };
    // The fail string reads "function=code". A holdsBase of 0 writes a file without a product
    // base, and the device names follow the kind: 10 gives "ДОРК-52" and 22 gives "ДОРК 50".
    const Case cases[] = {
        {10, false, 1, nullptr, "В списке устройств Kvelto CE отсутствует прибор ДОРК-52 №5", 0},
        {22, false, 1, nullptr, "В списке устройств Kvelto CE отсутствует прибор ДОРК 50 №5", 0},
        {3, true, 0, nullptr, "В файле за 02.03 15:45 отсутствует база товаров из прибора №5", 0},
        {3, true, 1, "KvtBaseDownloadAll=0x99100009", "Ошибка KvtBaseDownloadAll", int32_t(0x99100009)},
        {3, true, 1, "KvtBaseGetFileInfo=0x99200005", "Ошибка KvtBaseGetFileInfo", int32_t(0x99200005)},
        {3, true, 1, "KvtBaseRead=0x99200006", "Ошибка KvtBaseRead", int32_t(0x99200006)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        World w;
        w.start(c.kind, c.listed);
        w.putOnHandheld(World::typeOf(c.kind), 5, "From_0203_1545.dat", handheld::dataFile(c.holdsBase, 4, {}));
        if (c.fail)
            CeFolders::failing(c.fail);
        EXPECT_EQ(w.ops->ReadBaseButtonClick(), 14);
        EXPECT_EQ(w.ops->state().AutomationResult, AutomationCeFailed);
        EXPECT_EQ(w.ops->state().ResultText, q(c.text));
        EXPECT_EQ(w.parts->CeErrorText, q(c.text));
        EXPECT_EQ(w.parts->CeErrorCode, c.code);
        ASSERT_FALSE(w.host.shown.empty());
        EXPECT_EQ(w.host.shown.back().text, q(c.text));
    }
}

// An automatic read never opens the chooser. It needs a file whose date text matches CEDateTime
// exactly, so 15:46 finds nothing while 15:45 reads. CEDelFileAfterRead = 1 then deletes the file.
TEST_F(CeBaseTest, AutomaticReadsTakeTheFileOfCEDateTime)
{
    start(3);
    putOnHandheld(3, 5, "From3_5_0203_1545.dat", handheld::dataFile(1, 1, {product("5", "Tea", 990, 1, 0)}));
    parts->CEDateTime = QStringLiteral("02.03 15:46");
    EXPECT_EQ(ops->ReadBaseProc(true), 14);
    EXPECT_EQ(parts->CeErrorText, q("Файл не найден"));
    EXPECT_TRUE(offered.isEmpty()); // no dialog

    parts->CEDateTime = QStringLiteral("02.03 15:45");
    parts->CEDelFileAfterRead = 1;
    EXPECT_EQ(ops->ReadBaseProc(true), 0);
    EXPECT_EQ(row(1).Name, QStringLiteral("Tea"));
    EXPECT_FALSE(QFile::exists(ceFile(QStringLiteral("From3_5_0203_1545.dat"))));
}

// Kind 22 is read from the type-3 folder, and its range is cut at 25000 instead of a limit of the
// kind.
TEST_F(CeBaseTest, AKindServedAsDork50IsFoundUnderTypeCode3)
{
    start(22);
    putOnHandheld(3, 5, "From_0203_1545.dat", handheld::dataFile(1, 30000, {product("5", "Tea", 990, 1, 0)}));
    EXPECT_EQ(ops->ReadBaseButtonClick(), 0);
    EXPECT_EQ(row(1).Name, QStringLiteral("Tea"));
    EXPECT_EQ(session->RangeEnd, 25000); // no limit of the kind: the table's
}

// Stop is set once row 2 has a price, so row 3 is never filled. The read returns 14 and the file
// survives despite the delete request.
TEST_F(CeBaseTest, StopEndsTheReadingAndKeepsTheRowsAndTheFile)
{
    start(3);
    std::vector<handheld::DataRecord> records;
    for (int i = 0; i < 5; ++i)
        records.push_back(product("5", "Tea", 100 * (i + 1), 1, 0));
    putOnHandheld(3, 5, "From_0203_1545.dat", handheld::dataFile(1, 5, records));
    choice = CeFileChoice{0, true};
    host.onEvents = [this] { stop = row(2).Price != Currency(); };
    EXPECT_EQ(ops->ReadBaseButtonClick(), 14);
    EXPECT_EQ(row(2).Price, Currency::fromUnits(2));
    EXPECT_EQ(row(3).Price, Currency());
    EXPECT_TRUE(QFile::exists(ceFile(QStringLiteral("From_0203_1545.dat"))));
}

// Record type 2 carries the accounting count as a u32 at 44. Byte 149 = 1 marks weighed goods,
// which are divided by 1000: 1500 becomes 1.5.
TEST_F(CeBaseTest, AccountingOfWeighedGoodsIsInThousandths)
{
    start(10);
    handheld::DataRecord piece, weighed;
    piece.type = weighed.type = 2;
    piece.u32(44, 1500);
    weighed.u32(44, 1500).u8(149, 1);
    putOnHandheld(10, 5, "From_0203_1545.dat", handheld::dataFile(1, 2, {piece, weighed}));
    EXPECT_EQ(ops->ReadUchetButtonClick(), 0);
    EXPECT_EQ(row(1).Uchet, 1500);
    EXPECT_EQ(row(2).Uchet, 1.5);
}

// Block records (type 3) carry a number, a date and a sales count. Block 0xFFFF is left out of the
// directory, so 4 records give 3 rows. The date 150324 reads "15.03.24", and block 0 becomes the
// current block with no date. Tape lines (type 4) take a product index, where 4 means table row 5,
// and the code, the name with its spaces trimmed and the price all come from that row. A quantity
// of 2500 becomes 2.5.
TEST_F(CeBaseTest, BlockDirectoryAndTapeOfADork50)
{
    start(3);
    row(5).Code = QStringLiteral("4600000000005");
    row(5).Name = QStringLiteral("Sugar ");
    row(5).Price = Currency::fromUnits(70);
    auto block = [](uint32_t number, uint32_t date, uint32_t sales) {
        handheld::DataRecord r;
        r.type = 3;
        r.u32(0, number).u32(4, date).u32(8, sales);
        return r;
    };
    auto line = [](uint32_t tape, uint32_t product, uint32_t quantity, bool ret) {
        handheld::DataRecord r;
        r.type = 4;
        r.u32(0, tape).u32(12, product).u32(16, quantity).u32(128, ret ? 1 : 0);
        return r;
    };
    putOnHandheld(3, 5, "From_0203_1545.dat",
                  handheld::dataFile(1, 4, {block(0xFFFF, 0, 0), block(7, 150324, 3), block(8, 10324, 1),
                                            block(0, 0, 2), line(7, 4, 2500, false), line(8, 1, 1000, false),
                                            line(7, 4, 1000, true)}));
    RowVector<KLInfoRow> directory;
    RowVector<KLRow> lines;
    RowVector<FreeSumRow> sums;
    TapeOperations tape(*ops, directory, lines, sums);
    ASSERT_EQ(tape.ReadKLInfoMMClick(), 0);
    ASSERT_EQ(directory.size(), 3);
    EXPECT_EQ(directory.row(0).KLNumber, QStringLiteral("7"));
    EXPECT_EQ(directory.row(0).KLDate, QStringLiteral("15.03.24"));
    EXPECT_EQ(directory.row(0).SaleCount, 3);
    EXPECT_EQ(directory.row(1).KLDate, QStringLiteral("01.03.24")); // five digits, a leading zero
    EXPECT_EQ(directory.row(2).KLNumber, q("Текущая"));
    EXPECT_TRUE(directory.row(2).KLDate.isEmpty());
    EXPECT_EQ(directory.row(2).Number, 3);

    // The tape of block 7 (the file is read again: it stays in the folder).
    ASSERT_EQ(tape.ReadKlMMClick(0), 0);
    ASSERT_EQ(lines.size(), 2);
    const KLRow &r = lines.row(0);
    EXPECT_EQ(r.NumInBase, 5);
    EXPECT_EQ(r.BarCode, QStringLiteral("4600000000005"));
    EXPECT_EQ(r.Name, QStringLiteral("Sugar"));
    EXPECT_EQ(r.Price, Currency::fromUnits(70));
    EXPECT_EQ(r.Kol, 2.5);
    EXPECT_EQ(r.PrRet, q("Продажа"));
    EXPECT_EQ(lines.row(1).PrRet, q("Возврат"));
    EXPECT_EQ(lines.row(1).Number, 2);
}

// Dork-52 tape lines (type 5) carry their own fields. The u32 at 20 is the sum in kopecks (2000
// gives 20), the u32 at 24 is tax in hundredths (150 gives 1.5), and 248 is the price (1500 gives
// 15). Weighed lines divide the quantity by 1000. With the discount flag at 108, the discount is
// the sum minus quantity times price, and a line flagged at 132 and 124 becomes an add-sum row
// with its sale fields cleared.
TEST_F(CeBaseTest, TapeLinesOfADork52)
{
    start(10);
    auto line = [](uint32_t quantity, uint8_t type) {
        handheld::DataRecord r;
        r.type = 5;
        r.u32(0, 3).u32(12, 9).u32(16, quantity).u32(20, 2000).u32(24, 150).u32(32, 2).u32(40, 4);
        r.u8(149, type).i64(248, 1500).text(154, "01.02.2024 10:11:12").text(174, "4601");
        return r;
    };
    handheld::DataRecord discounted = line(2, 0);
    discounted.u32(108, 1);
    handheld::DataRecord addSum = line(1, 0);
    addSum.u32(132, 1).u32(124, 1);
    putOnHandheld(10, 5, "From_0203_1545.dat", handheld::dataFile(1, 4, {line(1500, 1), line(1500, 0), discounted, addSum}));
    RowVector<KLInfoRow> directory;
    RowVector<KLRow> lines;
    RowVector<FreeSumRow> sums;
    TapeOperations tape(*ops, directory, lines, sums);
    ASSERT_EQ(tape.ReadKlMMClick(0), 0);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.row(0).Kol, 1.5);
    EXPECT_EQ(lines.row(1).Kol, 1500);
    const KLRow &r = lines.row(0);
    EXPECT_EQ(r.NumInBase, 9);
    EXPECT_EQ(r.CashierNo, 2);
    EXPECT_EQ(r.Section, 4);
    EXPECT_EQ(r.KLNo, 3);
    EXPECT_EQ(r.Price, Currency::fromUnits(15));
    EXPECT_EQ(r.Sum, Currency::fromUnits(20));
    EXPECT_EQ(r.Nalog, 1.5);
    EXPECT_EQ(r.Date, QStringLiteral("01.02.2024 10:11:12"));
    EXPECT_EQ(r.BarCode, QStringLiteral("4601"));
    EXPECT_EQ(r.Discount, 0);
    EXPECT_EQ(lines.row(2).Discount, -10); // 20.00 - 2 x 15.00
    const KLRow &a = lines.row(3);
    EXPECT_EQ(a.Number, 0);
    EXPECT_TRUE(a.PrRet.isEmpty());
    EXPECT_EQ(a.Kol, 0);
    EXPECT_FALSE(a.Credit);
    EXPECT_EQ(a.Price, Currency());
    EXPECT_TRUE(a.BarCode.isEmpty());
    EXPECT_EQ(a.Section, 0);
    EXPECT_TRUE(a.AddSumTag);
}

// Device 5 is not listed at first, so writing adds its record. Only bytes 0-11 and 44 onward are
// compared. Each product takes ProductSize bytes, with the name space-padded to 12 at 92 and the
// code zero-padded to 12 at 127. The price of 500 kopecks is stored low byte first at 144 as 0xF4
// 0x01. A failing KvtSaveToKpk returns its code as the result.
TEST_F(CeBaseTest, WritingAddsTheDeviceAndCarriesTheRangeToTheHandheld)
{
    start(2, false);
    link.AddPending(CePendingRec{77, 1, 0, {}, {}, 0, 0, 0}); // left from an earlier write
    session->setRange(1, 2);
    row(1).Name = QStringLiteral("Tea");
    row(1).Code = QStringLiteral("42");
    row(1).Price = Currency::fromUnits(5);
    row(2).Name = QStringLiteral("Salt");
    EXPECT_EQ(ops->WriteBaseButtonClick(), 0);

    const auto devices = handheld::readDevices(handheldPath());
    ASSERT_EQ(devices.size(), 1u);
    const auto expect = handheld::deviceRecord(2, 5, 9600, {1, 0, 0, 0, 0, 1}, "\xD1\xEA\xEB\xE0\xE4"); // "Склад"
    EXPECT_TRUE(std::equal(expect.begin(), expect.begin() + 12, devices[0].begin()));
    EXPECT_TRUE(std::equal(expect.begin() + 44, expect.end(), devices[0].begin() + 44));
    const std::vector<uint8_t> carried = handheld::readFile(handheld::productsFile(handheldPath(), 2, 5));
    ASSERT_EQ(carried.size(), 2 * handheld::ProductSize);
    EXPECT_EQ(carried[0], 1);
    EXPECT_EQ(std::string(carried.begin() + 92, carried.begin() + 104), "Tea         ");
    EXPECT_EQ(std::string(carried.begin() + 127, carried.begin() + 139), "000000000042");
    EXPECT_EQ(carried[144], 0xF4); // 500 kopecks
    EXPECT_EQ(carried[145], 0x01);
    EXPECT_EQ(carried[152], 2);

    failing("KvtSaveToKpk=0x99200008");
    EXPECT_EQ(ops->WriteBaseButtonClick(), int(0x99200008));
    EXPECT_EQ(handheld::readDevices(handheldPath()).size(), 1u); // listed now: not added twice
}

} // namespace
