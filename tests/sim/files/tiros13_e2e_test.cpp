// "ККТ Тирос-13" (26) end to end: a real FTP server on loopback stands for
// the register; the FTP helper, the device object and the base operations
// run the real driver against it, with the server's failures injected.

#include "core/config.h"
#include "core/devicelist.h"
#include "core/ini.h"
#include "drivers/alldrivers.h"
#include "drivers/files/ftphelper.h"
#include "drivers/files/tiros13.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "services/baseoperations.h"
#include "services/basesession.h"
#include "sim/files/tiros13server.h"
#include "support/quiethost.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace kvelto;
using namespace kvelto::files;
using namespace kvelto::sim;

// Runs kind 26 against a Tiros13Server, a real FTP server on loopback that records the commands it
// receives and can answer chosen commands with injected replies or with silence. The tests go in
// three steps: first the FTP helper's download, upload and remove; then the device object, where
// WriteTovar fills a local work file TempDBF.dbf and tiros13::sendProducts uploads it and deletes
// the register's index files; then BaseOperations and the messages QuietHost is shown. FTP waits
// take real time, bounded by kTimeoutMs, while the operations' pauses use the VirtualClock.
// PrintTo makes gtest print QStrings as quoted text.
void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString q(const char *s) { return QString::fromUtf8(s); }

const QString kUser = QStringLiteral("admin");
const QString kPassword = QStringLiteral("p@ss:w0rd/1"); // "@", ":" and "/" must not upset anything
// Short enough to keep the silence cases quick, long enough for a loaded machine.
constexpr int kTimeoutMs = 700;

QString serverUnavailable()
{
    // Static, so the server check runs once and both fixtures share its answer.
    static const QString reason = Tiros13Server::unavailableReason();
    return reason;
}

using testsupport::QuietHost;

class Tiros13 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!serverUnavailable().isEmpty())
            GTEST_SKIP() << serverUnavailable().toStdString();
        ASSERT_TRUE(dir.isValid());
        server = std::make_unique<Tiros13Server>(dir.filePath(QStringLiteral("register")), kUser, kPassword);
        ASSERT_TRUE(server->start());
        registerAllDrivers();
        // The timeout is set through a free function rather than on dev, so TearDown puts back
        // DefaultTimeoutMs for the tests that follow.
        tiros13::setTimeoutMs(kTimeoutMs);
        ini = std::make_unique<IniFile>(dir.filePath(QStringLiteral("Kvelto.ini")));
        env.clock = &clock;
        env.ini = ini.get(); // the work file sits beside it
        dev.Kind = 26;
        dev.IPAddress = server->address();
        dev.TAdminLogin = kUser;
        dev.TAdminPassword = kPassword;
    }
    void TearDown() override { tiros13::setTimeoutMs(tiros13::DefaultTimeoutMs); }

    FtpTarget target(const char *path) const
    {
        // Host and port start empty and 0, and setFtpAddress fills them from the server's address
        // string.
        FtpTarget t{kUser, kPassword, {}, 0, q(path)};
        setFtpAddress(t, server->address());
        return t;
    }
    QString workFile() const { return dir.filePath(QStringLiteral("TempDBF.dbf")); }

    bool write(int n, const TTovar &t)
    {
        dev.ProductNo = n;
        dev.Tovar = t;
        return dev.WriteTovar();
    }
    // Returns the result instead of asserting, because some tests expect the read to fail.
    bool read(int n)
    {
        dev.ProductNo = n;
        return dev.ReadTovar();
    }

    QTemporaryDir dir;
    std::unique_ptr<Tiros13Server> server;
    std::unique_ptr<IniFile> ini;
    VirtualClock clock{1000000};
    DeviceEnvironment env;
    TDevice dev{env};
};

// Price is in raw units with four decimals, so 4995000 is 499.50.
TTovar product(const char *code, const char *name, int64_t price, int section)
{
    TTovar t;
    t.Code = q(code);
    t.Name = q(name);
    t.Price = Currency::fromRaw(price);
    t.Section = section;
    return t;
}

// ---------------------------------------------------------------------------
// The FTP helper against the server

TEST_F(Tiros13, HelperTalksToTheServerAsTheRegisterExpects)
{
    server->writeGoods({{q("1"), q("1"), q("Чай"), q("1.00000"), q("1"), {}, q("0.00000"), q("0.00000")}});
    const FtpResult r = TFtpHelper::download(target("base/goods.dbf"), workFile(), kTimeoutMs);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    // 226 is the FTP reply for a completed transfer, passed through as the result's code.
    EXPECT_EQ(r.code, 226);
    QFile copy(workFile());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    QFile original(server->path(QStringLiteral("goods.dbf")));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), original.readAll());

    // Logged in with the password as it is, then "/" and the path as given.
    const QStringList c = server->commands();
    ASSERT_GE(c.size(), 4);
    EXPECT_EQ(c[0], QStringLiteral("USER admin"));
    // The server logs PASS with the password masked, so only the order USER then PASS is checked
    // here. The successful download shows that the password with @, : and / was accepted as it
    // stands.
    EXPECT_EQ(c[1], QStringLiteral("PASS ****"));
    EXPECT_TRUE(c.contains(QStringLiteral("CWD /")));
    // The helper changes to / before RETR, so the path is taken from the server's root.
    EXPECT_LT(c.indexOf(QStringLiteral("CWD /")), c.indexOf(QStringLiteral("RETR base/goods.dbf")));
    EXPECT_EQ(c.last(), QStringLiteral("QUIT"));

    // A file larger than the caller takes is refused; the old copy stays.
    const FtpResult big = TFtpHelper::download(target("base/goods.dbf"), workFile(), kTimeoutMs, 100);
    EXPECT_FALSE(big.ok);
    EXPECT_EQ(big.code, -1);
    EXPECT_EQ(big.message, q("Файл \"base/goods.dbf\" на FTP-сервере слишком велик"));
    EXPECT_EQ(QFileInfo(workFile()).size(), QFileInfo(server->path(QStringLiteral("goods.dbf"))).size());

    server->clearCommands();
    ASSERT_TRUE(TFtpHelper::upload(workFile(), target("base/copy.dbf"), kTimeoutMs).ok);
    EXPECT_TRUE(QFile::exists(server->path(QStringLiteral("copy.dbf"))));
    ASSERT_TRUE(TFtpHelper::remove(target("base/copy.dbf"), kTimeoutMs).ok);
    EXPECT_FALSE(QFile::exists(server->path(QStringLiteral("copy.dbf"))));
    EXPECT_TRUE(server->commands().contains(QStringLiteral("DELE base/copy.dbf")));
}

TEST_F(Tiros13, EachFtpStepFailsWithItsMessage)
{
    server->writeGoods({});
    enum Op { Get, Put, Del };
    struct Case {
        const char *command;
        const char *reply;
        Op op;
        int code;
        const char *message;
    };
    // Each case injects one reply, or silence, at one command or at the greeting, then runs one
    // operation. A silent step waits kTimeoutMs and reports code 0. The same code gets different
    // texts at different steps, so 421 during login reads unlike 451 on RETR.
    const Case cases[] = {
        {"PASS", "530", Get, 530, "Ошибка при авторизации на FTP-сервере.\r\nНеверное имя пользователя или пароль."},
        {"USER", "421", Put, 421, "Ошибка 421 при авторизации на FTP-сервере."},
        {"GREETING", "421", Del, 421, "Ошибка 421 при авторизации на FTP-сервере."},
        {"GREETING", "silent", Get, 0, "Нет соединения с FTP-сервером.\r\nПроверьте имя сервера и порт."},
        {"PASS", "silent", Put, 0, "Нет соединения с FTP-сервером.\r\nПроверьте имя сервера и порт."},
        {"CWD", "550", Get, 550, "Ошибка 550 при переходе в корневой каталог FTP-сервера"},
        {"CWD", "silent", Del, 0, "FTP-сервер не отвечает"},
        {"RETR", "550", Get, 550, "Файл \"base/goods.dbf\" отсутствует на FTP-сервере"},
        {"RETR", "451", Get, 451, "Ошибка 451 на FTP сервере"},
        {"RETR", "silent", Get, 0, "FTP сервер не отвечает"},
        {"STOR", "552", Put, 552, "Ошибка на FTP сервере - 552"},
        {"STOR", "550", Put, 550, "Ошибка на FTP сервере - 550"},
        {"STOR", "silent", Put, 0, "FTP сервер не отвечает"},
        {"DELE", "550", Del, 550, "Файл \"base/goods.dbf\" отсутствует на FTP-сервере"},
        {"DELE", "521", Del, 521, "Ошибка 521 на FTP сервере"},
        {"DELE", "silent", Del, 0, "FTP сервер не отвечает"},
    };
    // The upload cases need a local source file other than the work file, because the work file
    // must stay absent in every round.
    QFile::copy(server->path(QStringLiteral("goods.dbf")), dir.filePath(QStringLiteral("local.dbf")));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.reply);
        // Injections are cleared each round, so only the current case's reply is in force.
        server->clearInjections();
        server->inject(q(c.command), q(c.reply));
        const FtpTarget t = target("base/goods.dbf");
        const FtpResult r = c.op == Get   ? TFtpHelper::download(t, workFile(), kTimeoutMs)
                            : c.op == Put ? TFtpHelper::upload(dir.filePath(QStringLiteral("local.dbf")), t, kTimeoutMs)
                                          : TFtpHelper::remove(t, kTimeoutMs);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, q(c.message));
        EXPECT_FALSE(QFile::exists(workFile())); // a failed download leaves no partial copy
    }
    EXPECT_TRUE(server->hasGoods()); // no deletion got through

    // A wrong password is the server's own 530; a missing file its own 550.
    server->clearInjections();
    FtpTarget wrong = target("base/goods.dbf");
    wrong.password = QStringLiteral("nope");
    // Without injections, the server's own reply to a wrong password is 530, the same code the
    // injected case used.
    EXPECT_EQ(TFtpHelper::download(wrong, workFile(), kTimeoutMs).code, 530);
    const FtpResult missing = TFtpHelper::download(target("base/none.dbf"), workFile(), kTimeoutMs);
    EXPECT_EQ(missing.code, 550);
    EXPECT_EQ(missing.message, q("Файл \"base/none.dbf\" отсутствует на FTP-сервере"));
}

// ---------------------------------------------------------------------------
// The device object

TEST_F(Tiros13, WrittenProductsReplaceTheTableAndTheIndexesGo)
{
    server->writeGoods({{q("9"), q("9"), q("Старый"), q("1.00000"), q("1"), {}, q("0.00000"), q("0.00000")}});
    server->writeIndexFiles();
    QFile::remove(server->path(QStringLiteral("goodCODE.idx"))); // answered 521 when deleted: done all the same

    // Spaces around the code, name and alcohol code are trimmed on write, as the expected record
    // shows.
    TTovar a = product(" 4600000000011 ", "  Водка \"Столичная\"  ", 4995000, 3);
    a.GroupCode = 1234567890;
    a.AlcCode = q(" 0261 ");
    a.Volume = Currency::fromRaw(5000);
    a.AlcVolume = Currency::fromUnits(40);
    // The name is 80 characters long, and the expected record keeps 72 of them.
    const QString longName = QString(80, QChar(u'Щ'));
    // The 17-digit barcode is cut to 13 characters, giving 4600000000012, and raw -12345 is
    // written as -1.23450.
    TTovar b = product("46000000000123456", "", 1, 8);
    b.Name = longName;
    b.Price = Currency::fromRaw(-12345);
    ASSERT_TRUE(write(1, a));
    // The first write creates the work file locally; nothing is uploaded until sendProducts.
    EXPECT_TRUE(QFile::exists(workFile()));
    ASSERT_TRUE(write(2, b));
    ASSERT_TRUE(write(3, TTovar{}));
    EXPECT_EQ(server->readGoods()->at(0).name, q("Старый")); // nothing reaches the register before the upload
    ASSERT_TRUE(tiros13::sendProducts(dev)) << tiros13::errorDetail(dev).toStdString();
    EXPECT_EQ(ExchangeError, 0);

    // Numbers are written with five decimals, so raw 4995000 becomes 499.50000 and Volume raw 5000
    // becomes 0.50000. An unset GroupCode is written as 0 and an unset Section as 1.
    const std::vector<TirosGoods> expected{
        {q("4600000000011"), q("1234567890"), q("Водка \"Столичная\""), q("499.50000"), q("3"), q("0261"), q("0.50000"),
         q("40.00000")},
        {q("4600000000012"), q("0"), QString(72, QChar(u'Щ')), q("-1.23450"), q("8"), {}, q("0.00000"), q("0.00000")},
        {{}, q("0"), {}, q("0.00000"), q("1"), {}, q("0.00000"), q("0.00000")},
    };
    const auto goods = server->readGoods();
    ASSERT_TRUE(goods.has_value());
    EXPECT_EQ(*goods, expected);
    // Byte for byte as the register's own tables, but for the date of the last update.
    QFile uploaded(server->path(QStringLiteral("goods.dbf")));
    ASSERT_TRUE(uploaded.open(QIODevice::ReadOnly));
    QByteArray got = uploaded.readAll();
    server->writeGoods(expected);
    QFile own(server->path(QStringLiteral("goods.dbf")));
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    QByteArray want = own.readAll();
    ASSERT_EQ(got.size(), want.size());
    // Bytes 1 to 3 are set to zero in both copies before the comparison, so those are the only
    // bytes allowed to differ.
    got.replace(1, 3, "\0\0\0", 3);
    want.replace(1, 3, "\0\0\0", 3);
    EXPECT_EQ(got, want);

    EXPECT_FALSE(server->hasIndexFile(QStringLiteral("goodBARCODE.idx")));
    // After a successful send the work file is gone and both index deletions were issued,
    // including the one for the missing goodCODE.idx.
    EXPECT_FALSE(QFile::exists(workFile()));
    const QStringList c = server->commands();
    EXPECT_TRUE(c.contains(QStringLiteral("STOR base/goods.dbf")));
    EXPECT_TRUE(c.contains(QStringLiteral("DELE base/goodBARCODE.idx")));
    EXPECT_TRUE(c.contains(QStringLiteral("DELE base/goodCODE.idx")));
}

TEST_F(Tiros13, AFailedWriteLeavesTheRegistersBase)
{
    server->writeGoods({{q("9"), q("9"), q("Старый"), q("1.00000"), q("1"), {}, q("0.00000"), q("0.00000")}});
    server->writeIndexFiles();

    // A value its column cannot hold: nothing goes out.
    TTovar wide = product("1", "Широкий", 100, 1);
    // Eleven digits do not fit the CODE column, so WriteTovar gives 29 with a detail that names
    // product 2 and the value.
    wide.GroupCode = 12345678901;
    ASSERT_TRUE(write(1, product("1", "A", 1, 1)));
    EXPECT_FALSE(write(2, wide));
    EXPECT_EQ(ExchangeError, 29);
    EXPECT_EQ(tiros13::errorDetail(dev), q("Товар 2: значение 12345678901 не помещается в поле CODE"));
    TTovar dear = product("1", "Дорогой", 0, 1);
    // 10^14 units do not fit PRICE, and the detail shows the value with five decimals.
    dear.Price = Currency::fromUnits(100000000000000);
    EXPECT_FALSE(write(1, dear));
    EXPECT_EQ(tiros13::errorDetail(dev), q("Товар 1: значение 100000000000000.00000 не помещается в поле PRICE"));
    EXPECT_EQ(server->readGoods()->at(0).name, q("Старый"));

    // The upload refused: the indexes stay, the work file goes, the step is told.
    server->inject(QStringLiteral("STOR"), QStringLiteral("452"));
    ASSERT_TRUE(write(1, product("1", "A", 1, 1)));
    EXPECT_FALSE(tiros13::sendProducts(dev));
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(tiros13::errorDetail(dev), q("Ошибка на FTP сервере - 452"));
    EXPECT_TRUE(server->hasIndexFile(QStringLiteral("goodBARCODE.idx")));
    EXPECT_FALSE(QFile::exists(workFile()));

    // An index the register refuses to delete for another reason than 521.
    server->clearInjections();
    // The injection makes deleting the now missing goodBARCODE.idx answer 550 instead of the
    // tolerated 521, so sendProducts fails with the missing-file text.
    server->inject(QStringLiteral("DELE-MISSING"), QStringLiteral("550"));
    QFile::remove(server->path(QStringLiteral("goodBARCODE.idx")));
    ASSERT_TRUE(write(1, product("1", "A", 1, 1)));
    EXPECT_FALSE(tiros13::sendProducts(dev));
    EXPECT_EQ(tiros13::errorDetail(dev), q("Файл \"base/goodBARCODE.idx\" отсутствует на FTP-сервере"));
    EXPECT_TRUE(server->hasIndexFile(QStringLiteral("goodCODE.idx"))); // the steps stop at the first failure

    // A work file that cannot be replaced.
    QFile::remove(workFile());
    // A folder at the work file's path stops WriteTovar from creating the table, which gives 29
    // and a detail holding the path.
    ASSERT_TRUE(QDir().mkpath(workFile() + QStringLiteral("/held")));
    EXPECT_FALSE(write(1, product("1", "A", 1, 1)));
    EXPECT_EQ(ExchangeError, 29);
    EXPECT_EQ(tiros13::errorDetail(dev), q("Не удается получить доступ к временному файлу\r\n") + workFile());
}

TEST_F(Tiros13, ReadServesTheTableRecordByRecord)
{
    // The second record carries the deleted flag, and the third is blank in every field.
    server->writeGoods({
        {q("4600000000011"), q("9876543210"), q("Молоко"), q("89.90000"), q("2"), q("200"), q("1.00000"), q("0.00000")},
        {q("X"), q("1"), q("Удалённый"), q("1.00000"), q("1"), {}, {}, {}, true},
        {{}, {}, {}, {}, {}, {}, {}, {}},
    });
    int count = 0;
    ASSERT_TRUE(tiros13::fetchProducts(dev, count));
    // The count includes the deleted record.
    EXPECT_EQ(count, 3);

    ASSERT_TRUE(read(1));
    EXPECT_EQ(dev.Tovar.Code, q("4600000000011"));
    // The code column reads into GroupCode, here with a value beyond the 32-bit range.
    EXPECT_EQ(dev.Tovar.GroupCode, 9876543210);
    EXPECT_EQ(dev.Tovar.Name, q("Молоко"));
    // 89.90000 reads back as raw 899000.
    EXPECT_EQ(dev.Tovar.Price, Currency::fromRaw(899000));
    EXPECT_EQ(dev.Tovar.Section, 2);
    EXPECT_EQ(dev.Tovar.AlcCode, q("200"));
    EXPECT_EQ(dev.Tovar.Volume, Currency::fromUnits(1));
    ASSERT_TRUE(read(2));
    EXPECT_EQ(dev.Tovar.Code, QString()); // a record the register deleted is no product
    EXPECT_EQ(dev.Tovar.Section, 1);
    // The work file stays until the last record has been read.
    EXPECT_TRUE(QFile::exists(workFile()));
    ASSERT_TRUE(read(3));
    EXPECT_EQ(dev.Tovar.Name, QString());
    EXPECT_EQ(dev.Tovar.Section, 0); // blank reads as 0
    EXPECT_FALSE(QFile::exists(workFile())); // gone with the last record

    // Without a work file every product reads empty.
    dev.Tovar = product("1", "x", 5, 4);
    dev.Tovar.AlcCode = q("1");
    ASSERT_TRUE(read(1));
    EXPECT_EQ(dev.Tovar.Code, QString());
    EXPECT_EQ(dev.Tovar.AlcCode, QString());
    EXPECT_EQ(dev.Tovar.Price, Currency());
    EXPECT_EQ(dev.Tovar.Section, 1);

    // An empty table: nothing to read, no work file left behind.
    server->writeGoods({});
    ASSERT_TRUE(tiros13::fetchProducts(dev, count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(QFile::exists(workFile()));
}

TEST_F(Tiros13, ReadFailuresCarryTheirDetail)
{
    int count = 0;
    // No goods.dbf exists yet in this test, so the download gets 550 and the result is 2.
    EXPECT_FALSE(tiros13::fetchProducts(dev, count));
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(tiros13::errorDetail(dev), q("Файл \"base/goods.dbf\" отсутствует на FTP-сервере"));

    // An empty file and a 48-byte file both download but cannot be opened as a table, which gives
    // 30.
    for (const QByteArray &bytes : {QByteArray(), QByteArray("\x03\x7d\x06\x01\xff\xff\x00\x00", 8) + QByteArray(40, 'x')}) {
        server->writeGoodsBytes(bytes);
        EXPECT_FALSE(tiros13::fetchProducts(dev, count));
        EXPECT_EQ(ExchangeError, 30);
        EXPECT_TRUE(tiros13::errorDetail(dev).startsWith(q("Не удается открыть таблицу ") + workFile()));
    }

    // 12AB in the code column loads without error; the record read then fails with 30, naming the
    // value and the column.
    server->writeGoods({{q("1"), q("12AB"), q("A"), q("1"), q("1"), {}, {}, {}}});
    ASSERT_TRUE(tiros13::fetchProducts(dev, count));
    EXPECT_FALSE(read(1));
    EXPECT_EQ(ExchangeError, 30);
    EXPECT_EQ(tiros13::errorDetail(dev), q("Значение \"12AB\" поля CODE не является целым числом"));

    // With no login the fetch fails before connecting, as the empty command log shows.
    dev.TAdminLogin.clear();
    server->clearCommands();
    EXPECT_FALSE(tiros13::fetchProducts(dev, count));
    EXPECT_EQ(tiros13::errorDetail(dev), q("В пути к файлу не указано имя пользователя ftp-сервера"));
    EXPECT_TRUE(server->commands().isEmpty()); // no connection made

    // 10001 is above the numbers the device object takes, so ReadTovar gives 11, and ReadUchet
    // gives 4 for this kind.
    dev.ProductNo = 10001;
    EXPECT_FALSE(dev.ReadTovar());
    EXPECT_EQ(ExchangeError, 11);
    EXPECT_FALSE(dev.ReadUchet());
    EXPECT_EQ(ExchangeError, 4);
}

// ---------------------------------------------------------------------------
// The base operations

class Tiros13Operations : public Tiros13 {
protected:
    void SetUp() override
    {
        Tiros13::SetUp();
        // The base SetUp may have skipped or failed fatally and left server unset, so the rest of
        // this SetUp must not run.
        if (IsSkipped() || HasFatalFailure())
            return;
        DeviceConfigs d{};
        d[0].Used = true;
        d[0].Kind = 26;
        d[0].DeviceNum = 1;
        d[0].KKMNum = 1;
        d[0].UserString = q("Касса");
        // The device list carries the same address and credentials as dev, saved through a file
        // secret store in the test folder.
        d[0].IPAddress = server->address();
        d[0].TAdminLogin = kUser;
        d[0].TAdminPassword = kPassword;
        auto secrets = makeFileSecretStore(dir.filePath(QStringLiteral(".secrets")));
        ASSERT_TRUE(SaveDeviceList(d, dir.filePath(QStringLiteral("Device.ini")), secrets.get(), nullptr));
        cfg::set(*ini, cfg::ActiveBase, 1);
        session = std::make_unique<BaseSession>(dir.path(), nullptr, env);
        session->activate();
        ops = std::make_unique<BaseOperations>(*session, host);
    }
    ProductRow &row(int n) { return session->table().row(n - 1); }

    QuietHost host;
    std::unique_ptr<BaseSession> session;
    std::unique_ptr<BaseOperations> ops;
};

TEST_F(Tiros13Operations, WriteThenReadTheBase)
{
    session->setRange(1, 3);
    row(1).Code = q("4600000000011");
    row(1).Name = q("Коньяк");
    // Raw 12345678 is 1234.5678, which is written as 1234.56780.
    row(1).Price = Currency::fromRaw(12345678);
    row(1).Section = 2;
    row(1).GroupCode = 77;
    row(1).AlcCode = q("0200");
    // Volume and strength go in as the text 0.7 and 40 and read back as raw 7000 and 40 units.
    row(1).setText(BaseField::Volume, QStringLiteral("0.7"));
    row(1).setText(BaseField::AlcVolume, QStringLiteral("40"));
    row(2).Name = q("Хлеб");
    row(3).Name = q("Соль");
    server->writeIndexFiles();
    ASSERT_EQ(ops->WriteBaseProc(), 0);
    const auto goods = server->readGoods();
    ASSERT_TRUE(goods.has_value());
    ASSERT_EQ(goods->size(), 3u);
    EXPECT_EQ((*goods)[0].price, q("1234.56780"));
    EXPECT_EQ((*goods)[0].alcoType, q("0200"));
    EXPECT_FALSE(server->hasIndexFile(QStringLiteral("goodCODE.idx")));

    // The rows are emptied so the read has to fill them.
    for (int n = 1; n <= 3; ++n)
        row(n) = ProductRow{};
    session->setRange(1, 100);
    ASSERT_EQ(ops->ReadBaseProc(), 0);
    EXPECT_EQ(session->RangeEnd, 3); // the range becomes the table's records
    EXPECT_EQ(row(1).Code, q("4600000000011"));
    EXPECT_EQ(row(1).Name, q("Коньяк"));
    EXPECT_EQ(row(1).Price, Currency::fromRaw(12345678));
    EXPECT_EQ(row(1).Section, 2);
    EXPECT_EQ(row(1).GroupCode, 77);
    EXPECT_EQ(row(1).AlcCode, q("0200"));
    EXPECT_EQ(row(1).Volume, Currency::fromRaw(7000));
    EXPECT_EQ(row(1).AlcVolume, Currency::fromUnits(40));
    EXPECT_EQ(row(3).Name, q("Соль"));
    // Progress reached its maximum.
    EXPECT_EQ(host.position, host.maximum);
    EXPECT_FALSE(QFile::exists(workFile()));
}

TEST_F(Tiros13Operations, FailuresShowTheStepThatFailed)
{
    server->writeGoods({});
    struct Case {
        const char *command, *reply;
        bool write;
        int result;
        const char *text;
    };
    // Each message is a fixed heading line, a blank line and then the FTP detail. The result is 2
    // whether the operation reads or writes.
    const Case cases[] = {
        {"PASS", "530", false, 2,
         "Ошибка связи с удаленной базой\r\n\r\nОшибка при авторизации на FTP-сервере.\r\nНеверное имя пользователя или пароль."},
        {"RETR", "550", false, 2, "Ошибка связи с удаленной базой\r\n\r\nФайл \"base/goods.dbf\" отсутствует на FTP-сервере"},
        {"STOR", "silent", true, 2, "Ошибка связи с удаленной базой\r\n\r\nFTP сервер не отвечает"},
        {"CWD", "501", true, 2, "Ошибка связи с удаленной базой\r\n\r\nОшибка 501 при переходе в корневой каталог FTP-сервера"},
    };
    session->setRange(1, 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.reply);
        server->clearInjections();
        server->inject(q(c.command), q(c.reply));
        host.shown.clear();
        // Each click must show exactly one message through the host, and that message must not
        // contain the password.
        EXPECT_EQ(c.write ? ops->WriteBaseButtonClick() : ops->ReadBaseButtonClick(), c.result);
        ASSERT_EQ(host.shown.size(), 1u);
        EXPECT_EQ(host.shown[0].text, q(c.text));
        EXPECT_FALSE(host.shown[0].text.contains(kPassword));
    }
    // The accounting is not the register's to give.
    server->clearInjections();
    // With no injection left, ReadUchetProc still returns 4.
    EXPECT_EQ(ops->ReadUchetProc(), 4);
}

TEST_F(Tiros13Operations, StopDuringAWriteKeepsTheRegistersBase)
{
    server->writeGoods({{q("9"), q("9"), q("Старый"), q("1.00000"), q("1"), {}, q("0.00000"), q("0.00000")}});
    server->writeIndexFiles();
    session->setRange(1, 50);
    for (int n = 1; n <= 50; ++n)
        row(n).Name = q("Новый");
    // The stop comes after five progress events, before any upload. The result is 29, and the
    // message pairs the write heading with the stop detail.
    host.stopAfterEvents = 5;
    EXPECT_EQ(ops->WriteBaseButtonClick(), 29);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, q("Файловая ошибка при записи базы товаров\r\n\r\n"
                                    "Запись базы товаров прервана: в ККТ осталась прежняя база товаров"));
    EXPECT_EQ(server->readGoods()->at(0).name, q("Старый"));
    EXPECT_TRUE(server->hasIndexFile(QStringLiteral("goodCODE.idx")));
    // No STOR was sent, and the work file is removed even though the write stopped.
    EXPECT_FALSE(server->commands().contains(QStringLiteral("STOR base/goods.dbf")));
    EXPECT_FALSE(QFile::exists(workFile()));
}

} // namespace
