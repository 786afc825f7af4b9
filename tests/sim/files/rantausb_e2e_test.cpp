// "ЧПМ Ранта-Е" (24) and "ККМ Ранта-Г" (25) end to end: folders stand for
// the registers' drives; the base operations and the device object run the
// real drivers against them.

#include "core/config.h"
#include "drivers/alldrivers.h"
#include "drivers/files/filedevices.h"
#include "exchange/clock.h"
#include "services/baseoperations.h"
#include "services/basesession.h"
#include "sim/files/usbdrive.h"
#include "support/quiethost.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kvelto;
using namespace kvelto::sim;

namespace {

// Runs kinds 24 and 25 against folders that stand for USB drives. The volume lister offers an
// empty folder, a drive made for register 11111111 and one made for register 123. The tests show
// that only the drive matching KKMNum 123 is touched. SetUp saves a one-device list and activates
// a BaseSession, so BaseOperations' WriteBaseProc, ReadBaseProc and ReadUchetProc run the real
// driver, with QuietHost taking progress and stop requests. Results are checked through
// UsbDriveFolder's parsers and raw bytes. Each test runs once per kind, and word() supplies the
// device word the messages use.
QString q(const char *s) { return QString::fromUtf8(s); }

using testsupport::QuietHost;

class RantaDrive : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        registerAllDrivers();
        env.clock = &clock; // the operations' closing pause runs in virtual time
        other = std::make_unique<UsbDriveFolder>(dir.filePath(QStringLiteral("media/OTHER")), 11111111);
        drive = std::make_unique<UsbDriveFolder>(dir.filePath(QStringLiteral("media/RANTA")), 123);
        // An empty journal on each drive carries that drive's register number.
        // FailuresCarryTheirMessages shows that a drive without JOURNAL.XML is not taken as the
        // register's.
        other->writeJournal({});
        drive->writeJournal({});
        // The lister returns volumes when it is called, so tests can change the list after SetUp.
        // TearDown clears it because the lambda captures this.
        files::setVolumeLister([this] { return volumes; });
        volumes = {dir.filePath(QStringLiteral("media/EMPTY")), other->folder(), drive->folder()};
        // The empty volume is a real folder with no register files, which the search has to pass
        // over.
        QDir().mkpath(volumes[0]);

        DeviceConfigs d{};
        d[0].Used = true;
        d[0].Kind = GetParam();
        // This number matches the RANTA drive, not OTHER.
        d[0].KKMNum = 123;
        d[0].UserString = q("Касса");
        auto secrets = makeFileSecretStore(dir.filePath(QStringLiteral(".secrets")));
        ASSERT_TRUE(SaveDeviceList(d, dir.filePath(QStringLiteral("Device.ini")), secrets.get(), nullptr));
        IniFile ini(dir.filePath(QStringLiteral("Kvelto.ini")));
        cfg::set(ini, cfg::ActiveBase, 1);
        session = std::make_unique<BaseSession>(dir.path(), nullptr, env);
        session->activate();
        ops = std::make_unique<BaseOperations>(*session, host);
    }
    void TearDown() override { files::setVolumeLister({}); }

    // Messages name the device as ККМ for kind 25 and ЧПМ for kind 24.
    QString word() const { return GetParam() == 25 ? q("ККМ") : q("ЧПМ"); }
    // Tests number rows from 1; the table numbers them from 0.
    ProductRow &row(int n) { return session->table().row(n - 1); }
    TDevice &device() { return session->activeDevice(); }

    QTemporaryDir dir;
    VirtualClock clock{1000000};
    DeviceEnvironment env;
    QuietHost host;
    QStringList volumes;
    std::unique_ptr<UsbDriveFolder> other, drive;
    std::unique_ptr<BaseSession> session;
    std::unique_ptr<BaseOperations> ops;
};

TEST_P(RantaDrive, WritesTheBaseToTheDriveOfItsRegister)
{
    session->setRange(1, 3);
    row(1).Code = q("4600000000011");
    row(1).Name = q("Чай \"Б&Б\" <к>\tчёрный");
    row(1).Price = Currency::fromRaw(125000);
    row(1).Section = 2;
    row(2).Code.clear();
    row(2).Name = q("Хлеб");
    // Raw 3 is 0.0003, which prints as 0.00.
    row(2).Price = Currency::fromRaw(3);
    row(3).Code = q("7");
    row(3).Name = q("Соль");
    // Both drives get index files so the test can see that only the target drive's files are
    // removed.
    drive->writeIndexFiles();
    other->writeIndexFiles();

    ASSERT_EQ(ops->WriteBaseProc(), 0);

    const auto goods = drive->readGoods();
    ASSERT_TRUE(goods.has_value());
    ASSERT_EQ(goods->size(), 3u);
    EXPECT_EQ((*goods)[0].number, 1);
    EXPECT_EQ((*goods)[0].barcode, q("4600000000011"));
    EXPECT_EQ((*goods)[0].name, q("Чай \"Б&Б\" <к>чёрный")); // the tab is dropped
    EXPECT_EQ((*goods)[0].price, q("12.50"));
    EXPECT_EQ((*goods)[0].section, q("2"));
    EXPECT_FALSE((*goods)[1].hasBarcode); // no code, no BARCODE element
    EXPECT_EQ((*goods)[1].price, q("0.00"));
    EXPECT_EQ((*goods)[2].barcode, q("7"));

    const QByteArray bytes = drive->goodsBytes();
    // The file starts with a windows-1251 XML declaration and a dataroot element, with one GOODS
    // element per line and CR LF line endings.
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<dataroot>\r\n<GOODS><CODE>1</CODE>"));
    EXPECT_TRUE(bytes.endsWith("</GOODS>\r\n</dataroot>\r\n"));
    EXPECT_TRUE(bytes.contains("<GOODS><CODE>2</CODE><PRICE>0.00</PRICE><NAME>\xd5\xeb\xe5\xe1</NAME><SECTION>1</SECTION></GOODS>\r\n"));
    // After the write the drive's index files are gone and no GOODS.NEW remains beside GOODS.XML.
    EXPECT_FALSE(drive->hasIndexFiles());
    EXPECT_TRUE(other->hasIndexFiles()); // the other register's drive is not touched
    EXPECT_FALSE(QFile::exists(other->path("GOODS.XML")));
    EXPECT_FALSE(QFile::exists(drive->path("GOODS.NEW")));
}

TEST_P(RantaDrive, ReadsTheBaseTheRegisterWrote)
{
    // The fields are number, barcode, whether a BARCODE element is present, price, name and
    // section. The rows try a comma price, then a zero barcode with an unreadable price and a
    // blank section, then no barcode element at all.
    drive->writeGoods({{1, q("4600000000011"), true, q("12,50"), q("Молоко & сыр"), q("3")},
                       {2, q("0"), true, q("x"), q("Хлеб"), q("")},
                       {3, {}, false, q("1.5"), q("Соль"), q("4")}});
    session->setRange(1, 100);
    ASSERT_EQ(ops->ReadBaseProc(), 0);
    EXPECT_EQ(session->RangeEnd, 3); // the range becomes the products on the drive
    EXPECT_EQ(row(1).Code, q("4600000000011"));
    EXPECT_EQ(row(1).Name, q("Молоко & сыр"));
    // 12,50 with a comma reads as raw 125000.
    EXPECT_EQ(row(1).Price, Currency::fromRaw(125000));
    EXPECT_EQ(row(1).Section, 3);
    EXPECT_EQ(row(2).Code, QString()); // "0" is no code
    // Price x reads as zero, and the blank section reads as 1.
    EXPECT_EQ(row(2).Price, Currency());
    EXPECT_EQ(row(2).Section, 1);
    EXPECT_EQ(row(3).Name, q("Соль"));
    // 1.5 reads as raw 15000.
    EXPECT_EQ(row(3).Price, Currency::fromRaw(15000));
}

TEST_P(RantaDrive, WrittenFileReadsBackWithItsSections)
{
    session->setRange(1, 2);
    // A < in the name has to survive escaping on write and unescaping on read.
    row(1).Name = q("A<B");
    row(1).Section = 5;
    row(2).Name = q("C");
    row(2).Section = 6;
    ASSERT_EQ(ops->WriteBaseProc(), 0);
    // The name and section are reset so the read must restore both from the file.
    row(1).Name.clear();
    row(1).Section = 1;
    ASSERT_EQ(ops->ReadBaseProc(), 0);
    EXPECT_EQ(row(1).Name, q("A<B"));
    EXPECT_EQ(row(1).Section, 5); // "SECTION" is read when "SECTION_" is absent
    EXPECT_EQ(row(2).Section, 6);
}

TEST_P(RantaDrive, AccountingComesFromTheLastClosedDay)
{
    // Three days: two marked 3 and the open day marked 1. Only the later of the two days marked 3
    // is summed.
    drive->writeJournal({
        {3, {{0, {{q("15"), q("100")}}}}},
        {3, {{0, {{q("15"), q("2,5")}, {q("16"), std::nullopt}, {q("16"), q("x")}}},
             {1, {{q("15"), q("1")}}},
             {2, {{q("16"), q("4")}}},
             {3, {{q("15"), q("50")}}}}},
        {1, {{0, {{q("15"), q("7")}}}}}, // open day: not counted
    });
    session->setRange(14, 16);
    ASSERT_EQ(ops->ReadUchetProc(), 0);
    // Product 14 has no purchase on that day.
    EXPECT_DOUBLE_EQ(row(14).Uchet, 0);
    // 2.5 from type 0 minus 1 from type 1 gives 1.5. The 100 from the earlier day and the 50 from
    // type 3 are not counted.
    EXPECT_DOUBLE_EQ(row(15).Uchet, 1.5);
    EXPECT_DOUBLE_EQ(row(16).Uchet, 5); // missing quantity 1, bad one 0, type 2 adds
}

TEST_P(RantaDrive, FailuresCarryTheirMessages)
{
    // No drive with this register's journal.
    volumes = {other->folder()};
    session->setRange(1, 1);
    // With only the other drive offered, the error text begins with the device's user string.
    EXPECT_EQ(ops->ReadBaseProc(), 27);
    EXPECT_TRUE(exchangeErrorText(27).startsWith(q("Касса не обнаружена!")));

    volumes = {drive->folder()};
    // The right drive holds a journal but no GOODS.XML, which gives 30 and a text with the device
    // word.
    EXPECT_EQ(ops->ReadBaseProc(), 30);
    EXPECT_EQ(exchangeErrorText(30), q("В памяти ") + word() + q(" нет базы товаров"));
    QFile::remove(drive->path("JOURNAL.XML"));
    // Without JOURNAL.XML the drive no longer counts as this register's, so even the accounting
    // read reports 27. The journal is then written back for the steps that follow.
    EXPECT_EQ(ops->ReadUchetProc(), 27);
    drive->writeJournal({});
    {
        QFile f(drive->path("GOODS.XML"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<dataroot><GOODS>");
    }
    // A truncated GOODS.XML gives 26.
    EXPECT_EQ(ops->ReadBaseProc(), 26);
    // A replaced text holds for its own failure only.
    EXPECT_EQ(exchangeErrorText(30), q("Файловая ошибка при чтении базы товаров"));

    // The file cannot be replaced (the register holds it while its shift is open).
    QFile::remove(drive->path("GOODS.XML"));
    // A folder named GOODS.XML cannot be replaced by a file, so the write fails with 29, the index
    // files stay and no GOODS.NEW is left.
    ASSERT_TRUE(QDir().mkpath(drive->path("GOODS.XML") + QStringLiteral("/busy")));
    drive->writeIndexFiles();
    EXPECT_EQ(ops->WriteBaseProc(), 29);
    EXPECT_EQ(exchangeErrorText(29), q("Для записи базы товаров на ") + word() + q(" необходимо закрыть смену"));
    EXPECT_TRUE(drive->hasIndexFiles());
    EXPECT_FALSE(QFile::exists(drive->path("GOODS.NEW")));
}

TEST_P(RantaDrive, StopKeepsTheOldBase)
{
    drive->writeGoods({{1, q("1"), true, q("1.00"), q("Старый"), q("1")}});
    drive->writeIndexFiles();
    const QByteArray before = drive->goodsBytes();
    session->setRange(1, 50);
    for (int n = 1; n <= 50; ++n)
        row(n).Name = q("Новый");
    // QuietHost asks to stop after five events, partway through the 50 products.
    host.stopAfterEvents = 5;
    EXPECT_EQ(ops->WriteBaseProc(), 29);
    EXPECT_EQ(exchangeErrorText(29), q("Запись базы товаров прервана: в ") + word() + q(" осталась прежняя база товаров"));
    // The drive's file stays byte for byte as it was, and its index files remain.
    EXPECT_EQ(drive->goodsBytes(), before);
    EXPECT_TRUE(drive->hasIndexFiles());
}

TEST_P(RantaDrive, DeviceObjectRefusesNumbersOutsideItsRange)
{
    TDevice &dev = device();
    // 25001 is one above MaxProductNo, so WriteTovar refuses it with 11.
    dev.ProductNo = 25001;
    EXPECT_FALSE(dev.WriteTovar());
    EXPECT_EQ(ExchangeError, 11);
    EXPECT_EQ(dev.MaxProductNo(), 25000);
    // Without a loaded document there is nothing to read.
    dev.ProductNo = 1;
    EXPECT_FALSE(dev.ReadTovar());
    EXPECT_EQ(ExchangeError, 26);
}

// Every test runs once for kind 24 and once for kind 25.
INSTANTIATE_TEST_SUITE_P(Kinds, RantaDrive, ::testing::Values(24, 25));

} // namespace
