// The CE link client against the fake companion library: loading it by
// name, its failures, the device and product records byte by byte, and the
// product write of the device object for CE bases.

#include "drivers/ce/kveltoce.h"
#include "drivers/ce/cefixture.h"

#include "exchange/clock.h"
#include "exchange/device.h"

#include <gtest/gtest.h>

using namespace kvelto;
using namespace kvelto::testsupport;

namespace {

QString q(const char *s) { return QString::fromUtf8(s); }

// Fixture whose link works in the CeFolders work folder and waits on a virtual clock, so a test
// can measure the link's waits without spending real time.
class KveltoCeTest : public ::testing::Test, protected CeFolders {
protected:
    // Calls Connect and keeps its text in error, so a test can check the exact message after a
    // connect that failed or passed.
    bool connect()
    {
        QString text;
        const bool ok = link.Connect(text);
        error = text;
        return ok;
    }
    // Reads a file the fake handheld wrote as raw bytes, for byte-by-byte checks.
    std::vector<uint8_t> handheldFile(const std::filesystem::path &path) { return handheld::readFile(path); }

    VirtualClock clock;
    // Declared after clock because members are built in declaration order and the link is given
    // the clock when it is built.
    TKveltoCE link{work.path(), clock};
    QString error;
};

TEST_F(KveltoCeTest, ConnectFailsWithItsTextsAndNeverCallsAMissingFunction)
{
    // With no companion installed, the first missing library named is KveltoCE.dll; once the fake
    // is installed, the missing one becomes Cedrol.dll.
    EXPECT_FALSE(connect());
    EXPECT_EQ(error, q("Не удается инициализировать работу с Kvelto CE. Не найден файл KveltoCE.dll."));

    ASSERT_TRUE(installCompanion(KVELTO_FAKE_KVELTOCE, false));
    EXPECT_FALSE(connect());
    EXPECT_EQ(error, q("Не удается инициализировать работу с Kvelto CE. Не найден файл Cedrol.dll."));

    // Before a successful load every call fails without reaching the library.
    EXPECT_FALSE(link.RefreshDevices());
    // -1 and 0 are the answers of an unloaded link, and the error text is still set so a caller
    // can see why.
    EXPECT_EQ(link.AddPending(CePendingRec{}), -1);
    EXPECT_EQ(link.DeviceCount(), 0);
    EXPECT_FALSE(link.LastErrorText().isEmpty());
}

TEST_F(KveltoCeTest, ALibraryThatDoesNotLoadOrLacksAFunctionIsRefused)
{
    // Cedrol.dll only has to exist so the check gets as far as loading KveltoCE.dll, which holds
    // text instead of a library.
    ASSERT_TRUE(touch(workFile("Cedrol.dll")));
    QFile junk(workFile("KveltoCE.dll"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a library");
    junk.close();
    EXPECT_FALSE(connect());
    EXPECT_EQ(error, q("Не удается загрузить библиотеку KveltoCE.dll"));

    ASSERT_TRUE(QFile::remove(workFile("KveltoCE.dll")));
    // The partial fake loads but lacks KvtSaveToKpk; the message names that function and the link
    // stays unloaded.
    ASSERT_TRUE(installCompanion(KVELTO_FAKE_KVELTOCE_PARTIAL));
    EXPECT_FALSE(connect());
    EXPECT_EQ(error, q("Не удается загрузить библиотеку KveltoCE.dll. Не найдена процедура KvtSaveToKpk."));
    EXPECT_FALSE(link.loaded());
}

TEST_F(KveltoCeTest, AFailedStartGivesTheLibrarysOwnText)
{
    ASSERT_TRUE(installCompanion());
    // Without this variable the fake reports no handheld at start, and the link passes on the
    // library's own text and code.
    qunsetenv("KVELTO_FAKE_CE_HANDHELD");
    EXPECT_FALSE(connect());
    EXPECT_EQ(error, q("Ошибка no handheld")); // decoded from code page 1251
    EXPECT_EQ(link.LastErrorCode(), int32_t(0x99000001));
}

TEST_F(KveltoCeTest, ConnectWaitsForTheLinkAndKeepsTheLibraryLoaded)
{
    ASSERT_TRUE(installCompanion());
    const int64_t before = clock.nowMs();
    ASSERT_TRUE(connect()) << error.toStdString();
    // A successful connect moves the virtual clock by exactly 8000 ms, the wait for the link.
    EXPECT_EQ(clock.nowMs() - before, 8000);

    CePendingRec rec;
    rec.ProductNo = 7;
    EXPECT_NE(link.AddPending(rec), -1);
    // A second Connect reuses the loaded library instead of reloading it, which the kept pending
    // count of 1 shows.
    ASSERT_TRUE(connect());
    EXPECT_EQ(link.PendingCount(), 1); // the same library, its state kept
    link.RemovePending(1, 10);
    EXPECT_EQ(link.PendingCount(), 0);
}

TEST_F(KveltoCeTest, DeviceRecordsAreBuiltByteByByte)
{
    ASSERT_TRUE(installCompanion());
    ASSERT_TRUE(connect());
    EXPECT_EQ(link.FindDevice(3, 5), -1); // empty list

    // Selected returns a reference, so assigning through it sets the device that AddSelectedDevice
    // then appends.
    CeDevice &d = link.Selected();
    d = CeDevice{3, 5, 9600, {1, 0, 1, 0, 0, 1}, q("Склад №1 и ещё текст длиннее")};
    ASSERT_TRUE(link.AddSelectedDevice());
    d = CeDevice{10, 12, 19200, {0, 1, 0, 1, 1, 0}, q("Касса")};
    ASSERT_TRUE(link.AddSelectedDevice());
    ASSERT_TRUE(link.SaveDevices());

    // Two records of 88 bytes each: 68 bytes of numbers and flags, then a 20-byte name field. The
    // numbers are little-endian 32-bit values, so 9600 = 0x2580 is stored as 0x80, 0x25, 0, 0.
    const std::vector<uint8_t> bytes = handheldFile(handheld::devicesFile(handheldPath()));
    ASSERT_EQ(bytes.size(), 176u);
    std::vector<uint8_t> first = {3, 0, 0, 0, 5, 0, 0, 0, 0x80, 0x25, 0, 0,
                                  8, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                                  1, 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0,
                                  1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    // "Склад №1 и ещё текст" in code page 1251: twenty characters, no terminator.
    const char name[] = "\xD1\xEA\xEB\xE0\xE4 \xB9" "1 \xE8 \xE5\xF9\xB8 \xF2\xE5\xEA\xF1\xF2";
    // The longer name is cut to its first 20 characters, which fill the field, so no terminating
    // zero fits.
    first.insert(first.end(), name, name + 20);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 88), first);
    // "Касса" has 5 characters, so the zero after it lies at offset 88 + 68 + 5, inside the second
    // record.
    EXPECT_EQ(bytes[88 + 68 + 5], 0); // "Касса" is terminated

    ASSERT_TRUE(link.RefreshDevices());
    // After the refresh, device 10/12 is found at index 1 with every field it was saved with.
    EXPECT_EQ(link.FindDevice(10, 12), 1);
    EXPECT_EQ(link.Selected(), (CeDevice{10, 12, 19200, {0, 1, 0, 1, 1, 0}, q("Касса")}));
    // A miss returns -1 but leaves the selection on the last device visited during the search.
    EXPECT_EQ(link.FindDevice(10, 13), -1);
    EXPECT_EQ(link.Selected().DevNum, 12); // the last visited device stays selected
    ASSERT_TRUE(link.SelectDevice(0));
    EXPECT_EQ(link.Selected().DevName, q("Склад №1 и ещё текст"));

    EXPECT_TRUE(link.RemoveDevice(0));
    EXPECT_EQ(link.DeviceCount(), 1);
    // Index 5 is out of range for a one-device list, so the call fails with the library's code.
    EXPECT_FALSE(link.RemoveDevice(5));
    EXPECT_EQ(link.LastErrorCode(), int32_t(0x99200001));
}

TEST_F(KveltoCeTest, TheProgressHandlerGetsTheStages)
{
    ASSERT_TRUE(installCompanion());
    ASSERT_TRUE(connect());
    std::vector<int> stages;
    // The handler collects each stage number the link reports; downloading one file reports stages
    // 4 and 6.
    link.SetProgressHandler([&](int stage) { stages.push_back(stage); });
    // A data file placed for device 3/5 is copied into the CE folder under the same name; a second
    // download finds nothing and fails with the library code.
    putOnHandheld(3, 5, "From3_5_0203_1545.dat", handheld::dataFile(1, 1, {}));
    ASSERT_TRUE(link.DownloadAll(3, 5));
    EXPECT_EQ(stages, (std::vector<int>{4, 6}));
    EXPECT_TRUE(QFile::exists(ceFile(QStringLiteral("From3_5_0203_1545.dat"))));
    EXPECT_FALSE(link.DownloadAll(3, 5)); // nothing left on the handheld
    EXPECT_EQ(link.LastErrorCode(), int32_t(0x99100007));
}

// The device object's product write of a CE base goes to the companion.
class CeWriteTest : public KveltoCeTest {
protected:
    // Each write test starts connected, and env hands the same clock and link to every TDevice
    // that write builds.
    void SetUp() override
    {
        ASSERT_TRUE(installCompanion());
        ASSERT_TRUE(connect());
        env.clock = &clock;
        env.ceLink = &link;
    }
    // Builds a CE device of the given kind and product number and calls WriteTovar, which hands
    // the product to the companion as a pending record.
    bool write(int kind, int number, const TTovar &t)
    {
        TDevice dev(env);
        dev.Kind = kind;
        dev.CE = true;
        dev.ProductNo = number;
        dev.Tovar = t;
        return dev.WriteTovar();
    }
    DeviceEnvironment env;
};

TEST_F(CeWriteTest, ProductsAreCarriedAsPendingRecords)
{
    TTovar t;
    t.Name = q("Молоко пастеризованное");
    t.Code = QStringLiteral("123");
    // Raw 123450 at four decimal places is 12.345; the record holds 1235 kopecks, so the half
    // kopeck is rounded up.
    t.Price = Currency::fromRaw(123450); // 12.345
    t.Section = 3;
    t.TG = 2;
    t.Vesi = 1;
    t.TovarType = 1;
    ASSERT_TRUE(write(2, 4, t));
    EXPECT_EQ(ExchangeError, 0);
    // Kind 10 accepts 9999 and refuses 10000 with ExchangeError 11, so the file holds two records,
    // from the kind 2 and kind 10 writes.
    ASSERT_TRUE(write(10, 9999, t));
    EXPECT_FALSE(write(10, 10000, t)); // the kind's limit, nothing handed over
    EXPECT_EQ(ExchangeError, 11);
    ASSERT_TRUE(link.SendPending(2, 5));

    // Each product takes 152 bytes: number at 0, section at 4, TG at 12, name at 92, zero-padded
    // code at 127, Vesi and TovarType (both 1) at 140 and 141, and the price in kopecks
    // little-endian at 144, 1235 = 0x04D3.
    const std::vector<uint8_t> bytes = handheldFile(handheld::productsFile(handheldPath(), 2, 5));
    ASSERT_EQ(bytes.size(), 2 * 152u);
    std::vector<uint8_t> expect(152, 0);
    expect[0] = 4;
    expect[4] = 3;
    expect[12] = 2;
    const char name[] = "\xCC\xEE\xEB\xEE\xEA\xEE \xEF\xE0\xF1\xF2\xE5\xF0\xE8"; // "Молоко пастер" in 1251
    std::memcpy(expect.data() + 92, name, 12);
    std::memcpy(expect.data() + 127, "000000000123", 12);
    expect[140] = 1;
    expect[141] = 1;
    expect[144] = 0xD3; // 1235 kopecks
    expect[145] = 0x04;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 152), expect);

    // "ДОРК - 52": names of 15 and codes of 13 characters.
    std::vector<uint8_t> wide = expect;
    // 9999 = 0x270F is stored low byte first; kind 10 takes 15 name characters and a 13-digit
    // code, where kind 2 takes 12 and 12.
    wide[0] = 0x0F;
    wide[1] = 0x27;
    std::memcpy(wide.data() + 92, name, 13);
    wide[105] = 0xE8; // "и"
    wide[106] = 0xE7; // "з"
    std::memcpy(wide.data() + 127, "0000000000123", 13);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 152, bytes.end()), wide);
}

TEST_F(CeWriteTest, ARefusedProductIsError14)
{
    // failing makes the fake return this code from KvtSaveAddTovar, and the device then reports
    // ExchangeError 14.
    failing("KvtSaveAddTovar=0x99200009");
    EXPECT_FALSE(write(3, 1, TTovar{}));
    EXPECT_EQ(ExchangeError, 14);
}

} // namespace
