// The automation server's members through the plain C++ server: a session
// whose active base is a "ДОРК - 70" at device number 12, its real driver,
// and the scanner's emulator on an emulated line in virtual time. Queued
// requests run when the test lets the event loop run (runQueued).

#include "automation/automationserver.h"
#include "core/config.h"
#include "drivers/registers/ranta.h"
#include "drivers/scales/lm30.h"
#include "drivers/scanners/familyb.h"
#include "exchange/simline.h"
#include "services/baseoperations.h"
#include "services/basesession.h"
#include "services/tapeoperations.h"
#include "sim/registers/rantamodels.h"
#include "sim/scales/lm30model.h"
#include "sim/scanners/familybmodels.h"
#include "support/quiethost.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace kvelto;
using namespace kvelto::automation;

namespace {

// Exercises the AutomationServer members against a BaseSession built in a temporary directory.
// SetUp registers the drivers, saves a device list with two configured bases, makes base 1 active
// and gives the session a line factory that attaches the fixture's emulator to every SimLine on a
// shared virtual clock. Members return 1 on success and 0 on refusal, and GetBaseError holds the
// code. Members that queue work return at once with the state running, and their effect appears
// only after runQueued drains the queue through BaseOperations. Results are checked through
// server->values, the emulator's stored state, the shared row vectors and the host's recorded
// runs.
QString q(const char *s) { return QString::fromUtf8(s); }
// The raw Currency unit is a hundredth of a hundredth, so money(8990) is raw 899000, and it
// compares equal to what the server reports for 89.90.
Currency money(int64_t hundredths) { return Currency::fromRaw(hundredths * 100); }

// The quiet host, with the frames of the runs the server starts.
class Host : public testsupport::QuietHost {
public:
    // Holds the text of each beginRun call in call order, so a test can check which runs the
    // server started. The two flags are ignored.
    std::vector<QString> runs;
    void beginRun(const QString &text, bool, bool) override { runs.push_back(text); }
};

// A session on one base of `kind` at device number `deviceNum`, the emulator
// `Model` on its line.
template <class Model>
class ServerOn : public ::testing::Test {
protected:
    ServerOn(int kind, int deviceNum, Model m) : m_kind(kind), m_deviceNum(deviceNum), model(std::move(m)) {}
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Drivers are registered for every test, and TearDown unregisters them so that no test
        // sees another test's registry.
        registerFamilyBDrivers();
        registerLm30Driver();
        registerRantaDrivers();
        env.clock = &clock;
        // The port number is ignored. Every line the session opens is a new SimLine at the
        // requested baud with the same model attached, so every configured base talks to the one
        // emulator.
        env.lineFactory = [this](int, int baud) -> std::unique_ptr<SerialLine> {
            auto line = std::make_unique<SimLine>(clock, baud);
            line->attach(model);
            return line;
        };
        DeviceConfigs d{};
        // Index 0 is base 1 and takes the fixture's kind. Index 1 is base 2, fixed at kind 3. Both
        // get the fixture's device number on port 1 at 9600.
        for (auto [base, kind, name] : {std::tuple{0, m_kind, "Склад"}, std::tuple{1, 3, "Зал"}}) {
            DeviceConfig &c = d[size_t(base)];
            c.Used = true;
            c.Kind = kind;
            c.DeviceNum = m_deviceNum;
            c.KKMNum = m_deviceNum;
            c.ComNum = 1;
            c.BaudRate = 9600;
            c.UserString = q(name);
        }
        auto secrets = makeFileSecretStore(dir.filePath(QStringLiteral(".secrets")));
        ASSERT_TRUE(SaveDeviceList(d, dir.filePath(QStringLiteral("Device.ini")), secrets.get(), nullptr));
        IniFile ini(dir.filePath(QStringLiteral("Kvelto.ini")));
        // ActiveBase counts from 1, so the session starts on index 0, the base of the fixture's
        // kind.
        cfg::set(ini, cfg::ActiveBase, 1);
        session = std::make_unique<BaseSession>(dir.path(), nullptr, env);
        session->activate();
        ops = std::make_unique<BaseOperations>(*session, host);
        // Counts the wake callbacks BaseOperations makes, so a test can check how often it was
        // signalled.
        ops->wake = [this] { ++wakes; };
        // The tape operations and the server share the same directory, line and sum vectors, which
        // lets tests read the free sums straight from `sums`.
        tape = std::make_unique<TapeOperations>(*ops, directory, lines, sums);
        server = std::make_unique<AutomationServer>(*ops, *tape, directory, lines, sums);
    }
    void TearDown() override
    {
        // Unregisters by passing nullptr for each kind SetUp registered, the family B kinds and
        // the four listed here.
        for (int k : familyb::Kinds)
            registerDriver(k, nullptr);
        for (int k : {6, 7, 16, 19})
            registerDriver(k, nullptr);
    }

    // Runs every pending request now, in virtual time, which is the only way a queued member
    // finishes.
    void runQueued() { ops->runQueuedRequests(); }
    // Product numbers count from 1 and table rows from 0, so product 1 is row 0.
    ProductRow &row(int number) { return session->table().row(number - 1); }
    void stock(int slot, const char *code, const char *name, int kopecks, int section)
    {
        FamilyBProduct p;
        p.code = code;
        p.name = name;
        // The price becomes a ten-digit string padded with zeros, so 8990 gives "0000008990".
        p.price = QStringLiteral("%1").arg(kopecks, 10, 10, QLatin1Char('0')).toStdString();
        p.section = section;
        ASSERT_TRUE(model.setProduct(slot, p));
    }
    // The kind of base 1 changed in memory, as SetBaseParam does.
    void setKind(int kind)
    {
        // Changes only the kind of base 1. The caption, device number 12, port 1 and 9600 baud
        // stay as SetUp wrote them.
        ASSERT_EQ(server->SetBaseParam(1, 1, kind, q("Склад"), 12, 0, 1, 9600), 1);
    }

    int m_kind, m_deviceNum;
    QTemporaryDir dir;
    VirtualClock clock{10000000};
    DeviceEnvironment env;
    Model model;
    Host host;
    int wakes = 0;
    std::unique_ptr<BaseSession> session;
    std::unique_ptr<BaseOperations> ops;
    RowVector<KLInfoRow> directory;
    RowVector<KLRow> lines;
    RowVector<FreeSumRow> sums;
    std::unique_ptr<TapeOperations> tape;
    std::unique_ptr<AutomationServer> server;
};

// A "ДОРК - 70" at device number 12.
class Server : public ServerOn<Dork70Model> {
protected:
    Server() : ServerOn(5, 12, Dork70Model{{0x12}}) {}
};

// A "Весы ЛМ-30" at scale address 5.
class LabelScaleServer : public ServerOn<Lm30Model> {
protected:
    LabelScaleServer() : ServerOn(7, 5, Lm30Model{{5}, LineFormat{9600, true}}) {}
};

// A "ККМ Ранта-А" of register number 12345678.
class RegisterServer : public ServerOn<RantaAModel> {
protected:
    RegisterServer() : ServerOn(6, 12345678, RantaAModel({0x12, 0x34, 0x56, 0x78})) {}
};

// Every code from 0 through LastCode has a text, and codes outside that range, such as 34 and -1,
// give an empty string.
TEST(AutomationCodes, EveryCodeHasItsText)
{
    EXPECT_EQ(errorText(0), q("Операция завершена успешно"));
    EXPECT_EQ(errorText(1), q("Kvelto недоступен"));
    EXPECT_EQ(errorText(8), q("Достигнут конец таблицы"));
    EXPECT_EQ(errorText(26), q("Ошибка драйвера терминала Терминал-ZT01"));
    EXPECT_EQ(errorText(33), q("Нет ответа от весов на отправленную PLU"));
    for (int code = 0; code <= LastCode; ++code)
        EXPECT_FALSE(errorText(code).isEmpty()) << code;
    EXPECT_TRUE(errorText(34).isEmpty());
    EXPECT_TRUE(errorText(-1).isEmpty());
}

TEST_F(Server, SetRangeFollowsTheLimitsOfTheActiveKind)
{
    // Each case changes the kind, then resets the range to 7..8. A refused SetRange must leave
    // 7..8 in place, and an accepted one replaces it. The limits shown are: kind 0 up to 4096,
    // kind 17 only from 1 and up to 9999, kind 5 up to 11234, kind 23 up to 25000. Kind 7 refuses
    // 1..10, and kind 3 refuses a first of 0 or a first above the last.
    struct Case { int kind, first, last, code; };
    const Case cases[] = {
        {0, 1, 4097, BadRange}, {0, 1, 4096, Ok},     {17, 2, 100, BadRange}, {17, 1, 10000, BadRange},
        {17, 1, 9999, Ok},      {7, 1, 10, BadRange}, {3, 0, 5, BadRange},    {3, 10, 5, BadRange},
        {5, 1, 11234, Ok},      {5, 1, 11235, BadRange}, {23, 1, 25000, Ok},  {23, 1, 25001, BadRange},
    };
    for (const Case &c : cases) {
        setKind(c.kind);
        session->setRange(7, 8);
        EXPECT_EQ(server->SetRange(c.first, c.last), c.code == Ok ? 1 : 0) << c.kind << ' ' << c.last;
        EXPECT_EQ(server->GetBaseError(), c.code) << c.kind << ' ' << c.last;
        EXPECT_EQ(server->BeginBase(), c.code == Ok ? c.first : 7);
        EXPECT_EQ(server->EndBase(), c.code == Ok ? c.last : 8);
    }
}

TEST_F(Server, ReadBaseIsQueuedAndItsRowsWalkedWithTheCursor)
{
    ASSERT_EQ(server->SetRange(1, 2), 1);
    ASSERT_EQ(server->SetTop(0), 1);
    ASSERT_EQ(server->AddTovar(q("MOLOKO"), money(8990), 1, q("460000000001")), 1);
    ASSERT_EQ(server->AddTovar(q("HLEB"), money(5200), 2, q("460000000002")), 1);
    ASSERT_EQ(server->WriteBase(), 1);
    // WriteBase only queues the write, so the table reaches the emulator here. This is what gives
    // ReadBase something to read back.
    runQueued();
    ASSERT_EQ(server->GetBaseError(), Ok);
    // ClearTable empties the rows at once, which the next line shows before anything else runs.
    ASSERT_EQ(server->ClearTable(), 1);
    EXPECT_TRUE(row(1).Code.isEmpty());

    ASSERT_EQ(server->ReadBase(), 1);
    EXPECT_EQ(server->GetBaseError(), Ok);
    // Two wakes have been counted so far, across WriteBase, ClearTable and ReadBase.
    EXPECT_EQ(wakes, 2);
    // Queued: busy from the start, and every member with a busy check refuses.
    EXPECT_EQ(server->BaseStatus(), StateRunning);
    EXPECT_EQ(server->ReadBase(), 0);
    EXPECT_EQ(server->GetBaseError(), Busy);
    EXPECT_EQ(server->GetBaseErrorMsg(), q("Kvelto недоступен"));
    EXPECT_EQ(server->SetPrVes(1, 1), 0);
    EXPECT_EQ(server->SelectBase(2), 0);
    EXPECT_EQ(server->ClearBlockKL(), 0);
    EXPECT_EQ(server->GetNextTovar(), 0);
    EXPECT_EQ(server->GetBaseError(), Busy);
    // The refused members queued nothing, so only the ReadBase request is pending.
    EXPECT_EQ(ops->queuedRequests(), 1);

    runQueued();
    EXPECT_EQ(server->BaseStatus(), StateIdle);
    EXPECT_EQ(server->GetBaseError(), Ok);
    EXPECT_EQ(server->GetPercentDone(), 100);
    EXPECT_TRUE(host.shown.empty());
    // The runs appear in the order their requests were made, and no message was shown to the host.
    EXPECT_EQ(host.runs, (std::vector<QString>{q("Запись базы"), q("Очистка таблицы"), q("Чтение базы")}));

    // SetTop(0) puts the cursor before the first row, so the next GetNextTovar returns product 1.
    ASSERT_EQ(server->SetTop(0), 1);
    ASSERT_EQ(server->GetNextTovar(), 1);
    EXPECT_EQ(server->values.Number, 1);
    EXPECT_EQ(server->values.Sh_Code, q("460000000001"));
    EXPECT_EQ(server->values.Name.trimmed(), q("MOLOKO"));
    EXPECT_EQ(server->values.Price, money(8990));
    ASSERT_EQ(server->GetNextTovar(), 1);
    EXPECT_EQ(server->values.Section, 2);
    // Range 1..2 is exhausted, so the cursor reports EndOfTable instead of wrapping.
    EXPECT_EQ(server->GetNextTovar(), 0);
    EXPECT_EQ(server->GetBaseError(), EndOfTable);
}

TEST_F(Server, WriteChangedSendsOnlyWhatChangedSinceTheLastWrite)
{
    ASSERT_EQ(server->SetRange(1, 3), 1);
    ASSERT_EQ(server->SetTop(0), 1);
    for (const char *code : {"460000000011", "460000000012", "460000000013"})
        ASSERT_EQ(server->AddTovar(q("TOVAR"), money(1000), 1, q(code)), 1);
    EXPECT_EQ(server->GetChangedCount(), 3); // nothing known of the device yet
    ASSERT_EQ(server->WriteBase(), 1);
    runQueued();
    ASSERT_EQ(server->GetBaseError(), Ok);
    // The model's frames(4) count after the full write is the baseline for how much WriteChanged
    // sends.
    const int written = model.frames(4);
    EXPECT_EQ(server->GetChangedCount(), 0);

    // The row is edited directly. GetChangedCount compares the table with what was last written
    // and finds exactly this one row.
    row(2).Price = money(2000);
    EXPECT_EQ(server->GetChangedCount(), 1);
    ASSERT_EQ(server->WriteChanged(), 1);
    EXPECT_EQ(server->GetChangedCount(), -1); // queued: busy
    EXPECT_EQ(server->GetBaseError(), Busy);
    runQueued();
    EXPECT_EQ(server->GetBaseError(), Ok);
    // Only the edited row is sent, which is exactly one frame more than the baseline.
    EXPECT_EQ(model.frames(4) - written, 1);
    EXPECT_EQ(host.runs.back(), q("Запись изменений"));
    EXPECT_EQ(server->GetChangedCount(), 0);

    // A product written alone now differs from the table's row.
    server->values.Number = 1;
    server->values.Sh_Code = q("460000000099");
    server->values.Name = q("OTHER");
    server->values.Price = money(500);
    server->values.Section = 1;
    // WriteTovar sends product 1 directly without queuing. The table row keeps its old contents,
    // so the table now differs from the device in one row.
    ASSERT_EQ(server->WriteTovar(), 1);
    EXPECT_EQ(server->GetChangedCount(), 1);
}

TEST_F(Server, FilledRowsAreWrittenAndReadBackOneByOne)
{
    ASSERT_EQ(server->SetRange(1, 3), 1);
    ASSERT_EQ(server->SetTop(0), 1);
    ASSERT_EQ(server->AddTovar(q("SAHAR"), money(8450), 3, q("460000000003")), 1);
    ASSERT_EQ(server->AddTovar(q("SOL"), money(1990), 4, q("460000000004")), 1);
    ASSERT_EQ(server->WriteBase(), 1);
    runQueued();
    ASSERT_EQ(server->GetBaseError(), Ok);
    // Emulator slots count from 0, so slot 1 holds product 2, the second AddTovar.
    EXPECT_EQ(model.product(1).code, "460000000004");

    // One product at a time through the transfer values.
    server->values.Number = 3;
    server->values.Sh_Code = q("460000000005");
    server->values.Name = q("CHAI");
    server->values.Price = money(12000);
    server->values.Section = 5;
    ASSERT_EQ(server->WriteTovar(), 1);
    EXPECT_EQ(model.product(2).code, "460000000005");
    // The transfer values are cleared so that ReadTovar must fill them from the emulator and not
    // from leftovers.
    server->values = {};
    server->values.Number = 1;
    ASSERT_EQ(server->ReadTovar(), 1);
    EXPECT_EQ(server->values.Name.trimmed(), q("SAHAR"));
    server->values.Number = 2;
    ASSERT_EQ(server->ReadTovar(), 1);
    EXPECT_EQ(server->values.Sh_Code, q("460000000004"));
    EXPECT_EQ(server->values.Price, money(1990));
    EXPECT_EQ(server->values.Section, 4);
    // WriteTovar and ReadTovar finish without queuing, so the state never leaves idle.
    EXPECT_EQ(server->BaseStatus(), StateIdle);
}

TEST_F(Server, RowFillingChecksEachArgumentAndKeepsTheCursor)
{
    ASSERT_EQ(server->SetRange(1, 4), 1);
    ASSERT_EQ(server->SetTop(0), 1);
    ASSERT_EQ(server->AddTovar(q("A"), money(100), 1, q("1")), 1);
    // A refused AddTovar leaves the cursor where it was. That is why "B", after two refusals,
    // still lands in row 2.
    EXPECT_EQ(server->AddTovar(q("B"), money(100), 17, q("2")), 0);
    EXPECT_EQ(server->GetBaseError(), BadSection);
    EXPECT_EQ(server->AddTovar(q("B"), money(1'000'000'000), 1, q("2")), 0);
    EXPECT_EQ(server->GetBaseError(), BadPrice);
    // This is the largest price accepted: 999'999'999 hundredths is 9 999 999.99, and one more
    // digit gives BadPrice. Sections run up to 16.
    ASSERT_EQ(server->AddTovar(q("B"), money(999'999'999), 2, q("2")), 1); // 9 999 999.99
    ASSERT_EQ(server->AddTovar(q("C"), money(100), 16, q("3")), 1);
    EXPECT_EQ(row(2).Name, q("B"));
    EXPECT_EQ(row(2).Price, money(999'999'999));
    EXPECT_EQ(row(3).Section, 16);
    EXPECT_TRUE(session->BaseModified);

    struct ACase { int tg, vesi, type, code; };
    // Group 101, scale flag 2 and product type 2 are each refused with their own code, and 100, 1
    // and 1 are accepted below.
    for (const ACase &c : {ACase{101, 0, 0, BadGroup}, ACase{0, 2, 0, BadScaleFlag}, ACase{0, 0, 2, BadProductType}}) {
        EXPECT_EQ(server->AddTovarA(q("D"), money(1), 1, q("4"), c.tg, c.vesi, c.type), 0);
        EXPECT_EQ(server->GetBaseError(), c.code);
    }
    // AddTovarA takes the group code and the alcohol code from the transfer values. The alcohol
    // code is cut to its first five characters, as row 4 shows.
    server->values.TovCode = 77;
    server->values.AlcCode = q("ABCDEFG");
    ASSERT_EQ(server->AddTovarA(q("D"), money(1), 1, q("4"), 100, 1, 1), 1);
    EXPECT_EQ(row(4).TovarType, kWeighed);
    EXPECT_EQ(row(4).GroupCode, 77);
    EXPECT_EQ(row(4).AlcCode, q("ABCDE"));
    EXPECT_TRUE(row(4).Vesi);
    // The range 1..4 is full, so the next row reports EndOfTable.
    EXPECT_EQ(server->AddTovar(q("E"), money(1), 1, q("5")), 0);
    EXPECT_EQ(server->GetBaseError(), EndOfTable);

    // Product 5 lies outside the range 1..4, so the member is refused with BadProduct.
    EXPECT_EQ(server->SetPrVes(5, 1), 0);
    EXPECT_EQ(server->GetBaseError(), BadProduct);
    EXPECT_EQ(server->SetTovGr(2, 101), 0);
    EXPECT_EQ(server->GetBaseError(), BadGroup);
    ASSERT_EQ(server->SetTovGr(2, 100), 1);
    EXPECT_EQ(row(2).TG, 100);
    EXPECT_EQ(server->cursor(), 2);
}

TEST_F(Server, LabelRowsCheckShelfLifeTareAndPrice)
{
    ASSERT_EQ(server->SetRange(1, 20), 1);
    struct Case { const char *life; double tare; int64_t kopecks; int type; int group; int code; };
    // A shelf life is accepted as a dd.MM.yy date, as a number below 1000, or empty. A one-digit
    // month or a letter suffix is refused. Tare is accepted up to 5.0, price up to 99'999'999
    // hundredths, type only 0 or 1, and the group code must not be negative.
    const Case cases[] = {
        {"12.05.09", 0, 100, 0, 0, Ok},   {"30", 5.0, 99'999'999, 1, 0, Ok},   {"", 0, 100, 0, 0, Ok},
        {"1000", 0, 100, 0, 0, BadShelfLife}, {"12.5.09", 0, 100, 0, 0, BadShelfLife},
        {"3d", 0, 100, 0, 0, BadShelfLife},   {"30", 5.01, 100, 0, 0, BadTare},
        {"30", 0, 100'000'000, 0, 0, BadPrice}, {"30", 0, 100, 2, 0, BadProductType},
        {"30", 0, 100, 0, -1, BadGroupCode},
    };
    for (const Case &c : cases) {
        // Each case starts again at the top, so every accepted case writes row 1.
        ASSERT_EQ(server->SetTop(0), 1);
        EXPECT_EQ(server->AddTovarLm(q("12345"), q("N1"), q("N2"), money(c.kopecks), q(c.life), c.tare, c.group, c.type,
                                     {}),
                  c.code == Ok ? 1 : 0)
            << c.life << ' ' << c.tare;
        EXPECT_EQ(server->GetBaseError(), c.code) << c.life << ' ' << c.tare;
    }
    // A piece product of three lines, read back through both cursors.
    server->values.Section = 2;
    ASSERT_EQ(server->SetTop(0), 1);
    ASSERT_EQ(server->AddTovarLm(q("7"), q("N1"), q("N2"), money(100), q("30"), 0.5, 3, 0,
                                 {q("a"), q("b"), q("c")}),
              1);
    // AddTovarLm's type 0 is stored as kWeighed, the same value AddTovarA stores for type 1.
    // GetNext reports the label numbering (0) and GetNextTovar the table's (1).
    EXPECT_EQ(row(1).TovarType, kWeighed);
    // The lines are stored joined with CRLF and padded to twelve lines: the three given plus nine
    // empty ones, each ending in CRLF.
    EXPECT_EQ(row(1).ExtInfo, q("a\r\nb\r\nc\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"));
    // Only row 1 gets a non-zero Uchet. GetNext visits only such rows, so its second call reaches
    // EndOfTable.
    row(1).Uchet = 1.5;
    ASSERT_EQ(server->SetTop(0), 1);
    ASSERT_EQ(server->GetNext(), 1);
    EXPECT_EQ(server->values.TovarType, 0); // "вес" through GetNext
    EXPECT_EQ(server->values.ExtInfo[2], q("c"));
    EXPECT_EQ(server->values.ExtInfo[3], QString());
    EXPECT_EQ(server->values.Section, 2);
    ASSERT_EQ(server->SetTop(0), 1);
    ASSERT_EQ(server->GetNextTovar(), 1);
    EXPECT_EQ(server->values.TovarType, 1); // and through GetNextTovar
    // Only row 1 has accounting.
    EXPECT_EQ(server->GetNext(), 0);
    EXPECT_EQ(server->GetBaseError(), EndOfTable);

    QStringList fourteen;
    for (int i = 1; i <= 14; ++i)
        fourteen << QString::number(i);
    row(2).ExtInfo = fourteen.join(QStringLiteral("\r\n"));
    ASSERT_EQ(server->SetTop(0), 1);
    ASSERT_EQ(server->GetNextTovar(), 1);
    ASSERT_EQ(server->GetNextTovar(), 1);
    // The table's own ExtInfo may hold more lines. With fourteen lines, the twelfth still reaches
    // index 11 of the transfer values.
    EXPECT_EQ(server->values.ExtInfo[11], q("12"));
}

TEST_F(Server, TapeBlocksAndLinesAreWalkedAfterTheirReads)
{
    stock(0, "460000000001", "MOLOKO", 8990, 1);
    // Block 1 is a closed tape numbered 41, and block 2 is the current one holding a line of
    // quantity 2000.
    model.setBlock(1, {.tapeNumber = 41, .closed = QDate(2024, 11, 4), .lines = {{.product = 1}}});
    model.setBlock(2, {.tapeNumber = BlockTapeBlock::Current, .lines = {{.product = 1, .quantity = 2000}}});
    // No block list has been read yet, so every ReadKL is refused with NoSlot.
    EXPECT_EQ(server->ReadKL(1), 0);
    EXPECT_EQ(server->GetBaseError(), NoSlot);

    ASSERT_EQ(server->ReadBlockKL(), 1);
    runQueued();
    ASSERT_EQ(server->GetBaseError(), Ok);
    EXPECT_EQ(server->SlotKLCount(), 2);
    ASSERT_EQ(server->SetTopBlockKL(), 1);
    ASSERT_EQ(server->GetNextBlockKL(), 1);
    EXPECT_EQ(server->values.KLNumber, 41);
    // The closing date is reported as dd.MM.yy, so 4 Nov 2024 becomes "04.11.24".
    EXPECT_EQ(server->values.KLDate, q("04.11.24"));
    ASSERT_EQ(server->GetNextBlockKL(), 1);
    EXPECT_EQ(server->values.KLNumber, 0); // "Текущая"
    EXPECT_EQ(server->GetNextBlockKL(), 0);
    EXPECT_EQ(server->GetBaseError(), EndOfTable);

    // Valid slots run from 1 to SlotKLCount, which is 2 here, so slots 0 and 3 are refused.
    EXPECT_EQ(server->ReadKL(0), 0);
    EXPECT_EQ(server->GetBaseError(), NoSlot);
    EXPECT_EQ(server->ReadKL(3), 0);
    ASSERT_EQ(server->ReadKL(2), 1);
    runQueued();
    ASSERT_EQ(server->GetBaseError(), Ok);
    ASSERT_EQ(server->SetTopTovarKL(), 1);
    ASSERT_EQ(server->GetNextTovarKL(), 1);
    EXPECT_EQ(server->values.Number, 1);
    // Only the first twelve characters are compared, because the reported code may be longer than
    // the stocked one.
    EXPECT_EQ(server->values.Sh_Code.left(12), q("460000000001"));
    EXPECT_EQ(server->values.PrRet, 0);
    // A quantity of 2000 reads back as an Uchet of 2.0, a thousandth per unit.
    EXPECT_DOUBLE_EQ(server->values.Uchet, 2.0);
    EXPECT_EQ(server->GetNextTovarKL(), 0);
}

TEST_F(Server, FreeSumsNeedTheirReadAndASectionOfTheTable)
{
    // The emulator's sums are in hundredths, matching the money() helper: 123456 is 1234.56 of
    // sales and 700 is 7.00 of returns.
    ASSERT_TRUE(model.setFreeSum(3, 123456, 700));
    ASSERT_TRUE(model.setFreeSum(16, 100, 0));
    EXPECT_EQ(server->GetFreeSumm(3), 0);
    EXPECT_EQ(server->GetBaseError(), NoFreeSums);
    ASSERT_EQ(server->ReadFreeSumm(), 1);
    EXPECT_EQ(server->BaseStatus(), StateRunning);
    runQueued();
    EXPECT_EQ(server->BaseStatus(), StateIdle);
    // One read fills all sixteen sections. Section 17 is refused with BadSection, and before the
    // read every section reports NoFreeSums.
    EXPECT_EQ(sums.size(), 16);
    ASSERT_EQ(server->GetFreeSumm(3), 1);
    EXPECT_EQ(server->values.SaleSumm, money(123456));
    EXPECT_EQ(server->values.RetSumm, money(700));
    ASSERT_EQ(server->GetFreeSumm(16), 1);
    EXPECT_EQ(server->values.SaleSumm, money(100));
    EXPECT_EQ(server->GetFreeSumm(17), 0);
    EXPECT_EQ(server->GetBaseError(), BadSection);
}

TEST_F(Server, MembersTheKindDoesNotOfferAreRefused)
{
    struct Case { int kind; std::function<int()> member; };
    const Case cases[] = {
        {0, [&] { return server->ClearBlockKL(); }},   {3, [&] { return server->ReadFreeSumm(); }},
        {9, [&] { return server->ReadBlockKL(); }},    {5, [&] { return server->BlockKeyboardKKM(1); }},
        {6, [&] { return server->ClearUchet(); }},     {17, [&] { return server->ReadUchet(); }},
        {3, [&] { return server->WrKeybParamLm(); }},  {3, [&] { return server->AddKeybParamLm(1, 1); }},
        {3, [&] { return server->GetFreeSumm(1); }},
    };
    // setKind changes only base 1's kind, so each case tests one member against one kind, and the
    // refusal is NotSupported.
    for (const Case &c : cases) {
        setKind(c.kind);
        EXPECT_EQ(c.member(), 0) << c.kind;
        EXPECT_EQ(server->GetBaseError(), NotSupported) << c.kind;
    }
    // Kind 27 is refused with BadKind, and the base stays as it was.
    EXPECT_EQ(server->SetBaseParam(1, 1, 27, q("x"), 1, 1, 1, 9600), 0);
    EXPECT_EQ(server->GetBaseError(), BadKind);
}

TEST_F(Server, BasesAreSelectedAndDescribed)
{
    // Only bases 1 and 2 are configured. A refused SelectBase leaves base 1 active.
    EXPECT_EQ(server->SelectBase(3), 0); // not configured
    EXPECT_EQ(server->GetBaseError(), BadBase);
    EXPECT_EQ(server->SelectBase(17), 0);
    EXPECT_EQ(server->ActiveBaseNo(), 1);
    ASSERT_EQ(server->SelectBase(2), 1);
    EXPECT_EQ(server->ActiveBaseNo(), 2);
    // Base 2 is kind 3, so its maximum range is 12288.
    EXPECT_EQ(server->GetMaxRange(), 12288);

    EXPECT_EQ(server->GetBaseParam(0), 0);
    EXPECT_EQ(server->GetBaseError(), BadBase);
    ASSERT_EQ(server->GetBaseParam(1), 1);
    // A successful GetBaseParam does not reset the error code, so the BadBase from base 0 stays.
    EXPECT_EQ(server->GetBaseError(), BadBase); // left as it was
    EXPECT_EQ(server->values.bsDeviceType, 5);
    EXPECT_EQ(server->values.bsDeviceNum, 12);
    EXPECT_EQ(server->values.bsCaption, q("Склад"));
    EXPECT_EQ(server->values.bsEnabled, 1);
    // The maximum size reported for kind 5 is the same 11234 that SetRange accepts.
    EXPECT_EQ(server->values.bsMaxSize, 11234);

    // The IP address is not an argument of SetBaseParam and is taken from the transfer values.
    server->values.bsIPAddress = q("10.0.0.7");
    ASSERT_EQ(server->SetBaseParam(3, 1, 13, QString(60, QLatin1Char('x')), 4, 5, 6, 19200), 1);
    // configs() counts from 0 and Devices is indexed by base number, so base 3 is configs()[2] and
    // Devices[3]. The 60-character caption is cut to 50.
    const DeviceConfig &c = session->configs()[2];
    EXPECT_EQ(c.Kind, 13);
    EXPECT_EQ(c.UserString.size(), 50);
    EXPECT_EQ(c.IPAddress, q("10.0.0.7"));
    EXPECT_EQ(session->Devices[3].DeviceNum, 4);
    // Base 3 is now configured and enabled, so the SelectBase refused earlier succeeds.
    ASSERT_EQ(server->SelectBase(3), 1);
}

TEST_F(Server, ThePercentDoneStaysWithinItsBounds)
{
    struct Case { int maximum, position, percent; };
    // The percent is position*100/maximum clamped to 0..100, so 50 of 200 gives 25. With a maximum
    // of 0 it is 0 at position 0 and 100 for any other position.
    for (const Case &c : {Case{0, 0, 0}, Case{0, 3, 100}, Case{200, 50, 25}, Case{10, 15, 100}, Case{10, -2, 0}}) {
        host.maximum = c.maximum;
        host.position = c.position;
        EXPECT_EQ(server->GetPercentDone(), c.percent) << c.maximum << ' ' << c.position;
    }
}

TEST_F(LabelScaleServer, HotKeysCarryAllSixtyThreeKeys)
{
    // Key 64 is past the 63 keys and is refused with BadKey. Product 1000 is refused with
    // BadProduct, while product 500 is accepted.
    EXPECT_EQ(server->AddKeybParamLm(64, 1), 0);
    EXPECT_EQ(server->GetBaseError(), BadKey);
    EXPECT_EQ(server->AddKeybParamLm(3, 1000), 0);
    EXPECT_EQ(server->GetBaseError(), BadProduct);
    ASSERT_EQ(server->AddKeybParamLm(3, 500), 1);
    ASSERT_EQ(server->AddKeybParamLm(63, 7), 1);
    ASSERT_EQ(server->WrKeybParamLm(), 1);
    std::array<uint16_t, 63> sent{};
    // A key that was never set is sent as its own number, so the expected table is 1..63 with keys
    // 3 and 63 replaced.
    for (int k = 1; k <= 63; ++k)
        sent[size_t(k - 1)] = uint16_t(k);
    sent[2] = 500;
    sent[62] = 7;
    EXPECT_EQ(model.hotKeys(), sent);

    sent[10] = 999;
    model.setHotKeys(sent);
    ASSERT_EQ(server->ClearKeybParamLm(), 1);
    // The read replaces the cleared table from the scale without showing any message.
    ASSERT_EQ(server->RdKeybParamLm(), 1);
    EXPECT_TRUE(host.shown.empty());
    ASSERT_EQ(server->ClearKeybParamLm(), 1);
    ASSERT_EQ(server->AddKeybParamLm(0, 0), 1); // key 0 is kept and never sent
    ASSERT_EQ(server->WrKeybParamLm(), 1);
    // After a clear, key 1 goes out as its own number again, and the accepted key 0 changed
    // nothing sent.
    EXPECT_EQ(model.hotKeys()[0], 1);
}

TEST_F(LabelScaleServer, TheRangeFollowsTheLabelFormatAndTheReadIsPrepared)
{
    // The label format is not known yet, so even 1..10 is refused with BadRange.
    EXPECT_EQ(server->SetRange(1, 10), 0);
    EXPECT_EQ(server->GetBaseError(), BadRange);
    // The label format comes from the scale first; a scale that does not
    // answer (none at address 9) is code 4.
    ASSERT_EQ(server->SetBaseParam(1, 1, 7, q("Весы"), 9, 0, 1, 9600), 1);
    // The failure comes before anything is queued. ReadBase returns NoLink at once, nothing is
    // pending, and the state stays idle.
    EXPECT_EQ(server->ReadBase(), 0);
    EXPECT_EQ(server->GetBaseError(), NoLink);
    EXPECT_EQ(server->BaseStatus(), StateIdle);
    EXPECT_EQ(ops->queuedRequests(), 0);
}

TEST_F(RegisterServer, NoBaseIsWrittenWhileTheShiftIsOpen)
{
    model.setShiftOpen(true);
    ASSERT_EQ(server->SetRange(1, 2), 1);
    // An open shift refuses the write at once: nothing is queued, and the host is shown no
    // message.
    EXPECT_EQ(server->WriteBase(), 0);
    EXPECT_EQ(server->GetBaseError(), ShiftOpen);
    EXPECT_EQ(server->GetBaseErrorMsg(), q("На ККМ необходимо закрыть смену"));
    EXPECT_EQ(ops->queuedRequests(), 0);
    EXPECT_TRUE(host.shown.empty());

    model.setShiftOpen(false);
    ASSERT_EQ(server->WriteBase(), 1);
    runQueued();
    EXPECT_EQ(server->GetBaseError(), Ok);
    // Kind 6 does not offer ClearUchet, even with the shift closed after a successful write.
    EXPECT_EQ(server->ClearUchet(), 0);
    EXPECT_EQ(server->GetBaseError(), NotSupported);
}

} // namespace
