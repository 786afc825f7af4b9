// The small device functions on a session in a temporary work folder, with
// the label scale and the second scale emulated on an emulated line.

#include "core/config.h"
#include "core/devicelist.h"
#include "core/ini.h"
#include "drivers/scales/kvim.h"
#include "drivers/scales/lm30.h"
#include "exchange/simline.h"
#include "services/baseoperations.h"
#include "services/basesession.h"
#include "services/devicefunctions.h"
#include "sim/scales/kvimmodel.h"
#include "sim/scales/lm30model.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace kvelto;

namespace {

// Collects the text of every message shown so tests can check what the operator would read. Each
// message is answered Ok, progress and status calls do nothing, and stopRequested stays false so
// no operation is cut short.
class Host : public OperationHost {
public:
    QStringList texts;
    MessageAnswer showMessage(const Message &m) override
    {
        texts << m.text;
        return MessageAnswer::Ok;
    }
    void progressBegin(int) override {}
    void setProgressMaximum(int) override {}
    void setProgressPosition(int) override {}
    int progressPosition() const override { return 0; }
    int progressMaximum() const override { return 0; }
    void setStatusText(const QString &) override {}
    void hideStatusText() override {}
    void setTrayHint(const QString &) override {}
    void processEvents() override {}
    bool stopRequested() const override { return false; }
};

// checkHotKeyRow corrects a row for the scale kind. For kind 7, keys 70 and -1 and products 1000
// and -1 become 1, while key 0 and product 999 stand. For kind 22, key 55 and product 4000 become
// 1, while key 54 and product 3999 stand. Kind 14 is left untouched.
TEST(HotKeyRows, CheckTableAndArrays)
{
    struct Row { int kind; HotKeyRow in, out; };
    const Row rows[] = {
        {7, {70, 5}, {1, 5}},   {7, {63, 1000}, {63, 1}}, {7, {0, 999}, {0, 999}}, {7, {-1, -1}, {1, 1}},
        {22, {55, 5}, {1, 5}},  {22, {54, 3999}, {54, 3999}}, {22, {3, 4000}, {3, 1}}, {14, {70, 5000}, {70, 5000}},
    };
    for (const Row &r : rows) {
        HotKeyRow row = r.in;
        checkHotKeyRow(r.kind, row);
        EXPECT_EQ(row, r.out) << r.kind << " " << r.in.KeyNum << " " << r.in.TovNum;
    }

    // keysFromRows builds one entry per key, 63 for kind 7. Key 2 puts product 40 at index 1. Keys
    // with no row keep their own number (index 0 holds 1, index 62 holds 63), and the row for key
    // 0 does not reach index 0.
    const std::vector<uint16_t> lm = keysFromRows(7, {{2, 40}, {0, 9}});
    ASSERT_EQ(lm.size(), 63u);
    EXPECT_EQ(lm[0], 1);
    EXPECT_EQ(lm[1], 40);
    EXPECT_EQ(lm[62], 63);
    // Kind 22 has 54 keys. Keys without a row hold 4000, and the row for key 55 lies past the last
    // index.
    const std::vector<uint16_t> kv = keysFromRows(22, {{1, 12}, {55, 3}});
    ASSERT_EQ(kv.size(), 54u);
    EXPECT_EQ(kv[0], 12);
    EXPECT_EQ(kv[53], 4000);

    // rowsFromKeys for kind 22 leaves out every key holding 4000, so only keys 1 and 3 come back.
    // For kind 7 the same call with all keys at 4 yields a row for each of the 63 keys.
    std::vector<uint16_t> held(54, 4000);
    held[0] = 17;
    held[2] = 3;
    EXPECT_EQ(rowsFromKeys(22, held), (std::vector<HotKeyRow>{{1, 17}, {3, 3}}));
    EXPECT_EQ(rowsFromKeys(7, std::vector<uint16_t>(63, 4)).size(), 63u);
}

class DeviceFunctionsTest : public ::testing::Test {
protected:
    // Base 1 is kind 7 with device 5 and base 2 is kind 22 with device 7, both on COM 1, where the
    // factory hands out an emulated line with both models attached. Base 3 repeats base 1 on COM
    // 9, for which the factory returns nullptr, so opening fails. The device list and the active
    // base are written to the work folder before the session is created and activated on it.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        registerLm30Driver();
        registerKvimDriver();
        env.clock = &clock;
        env.lineFactory = [this](int com, int baud) -> std::unique_ptr<SerialLine> {
            if (com != 1)
                return nullptr;
            auto line = std::make_unique<SimLine>(clock, baud);
            line->attach(lm30);
            line->attach(kvim);
            // The returned unique_ptr passes the line to the caller, so these raw pointers are
            // only counted here, to tell whether an operation created a line.
            lines.push_back(line.get());
            return line;
        };
        DeviceConfigs d{};
        const int kinds[] = {7, 22, 7};
        const int numbers[] = {5, 7, 5};
        for (size_t i = 0; i < 3; ++i) {
            d[i].Used = true;
            d[i].Kind = kinds[i];
            d[i].DeviceNum = numbers[i];
            d[i].ComNum = i == 2 ? 9 : 1; // base 3: a port that does not open
            d[i].BaudRate = 9600;
        }
        auto secrets = makeFileSecretStore(dir.filePath(QStringLiteral(".secrets")));
        ASSERT_TRUE(SaveDeviceList(d, dir.filePath(QStringLiteral("Device.ini")), secrets.get(), nullptr));
        IniFile ini(dir.filePath(QStringLiteral("Kvelto.ini")));
        cfg::set(ini, cfg::ActiveBase, 1);
        session = std::make_unique<BaseSession>(dir.path(), nullptr, env);
        session->activate();
        ops = std::make_unique<BaseOperations>(*session, host);
        functions = std::make_unique<DeviceFunctions>(*ops, host);
    }
    // Drops the kind 7 and kind 22 drivers registered in SetUp so they do not stay registered for
    // later tests.
    void TearDown() override
    {
        registerDriver(7, nullptr);
        registerDriver(22, nullptr);
    }

    QTemporaryDir dir;
    VirtualClock clock{1000000};
    DeviceEnvironment env;
    // The numbers 5 and 7 match the DeviceNum values given to the bases in SetUp.
    Lm30Model lm30{{5}, LineFormat{9600, true}};
    KvimModel kvim{{7}, LineFormat{9600, false}};
    std::vector<SimLine *> lines;
    Host host;
    std::unique_ptr<BaseSession> session;
    std::unique_ptr<BaseOperations> ops;
    std::unique_ptr<DeviceFunctions> functions;
};

TEST_F(DeviceFunctionsTest, AnEmptyTableWritesTheScalesDefaultKeys)
{
    // With no rows every key gets its default, so each of the 63 keys of the label scale holds its
    // own number, as keysFromRows gives. Afterwards the port is closed again and the operations
    // are no longer busy.
    EXPECT_EQ(functions->WriteKeybParamMMClick({}), 0);
    for (int k = 1; k <= 63; ++k)
        EXPECT_EQ(lm30.hotKeys()[size_t(k - 1)], k);
    EXPECT_EQ(host.texts, QStringList{QStringLiteral("Параметры клавиатуры успешно записаны")});
    EXPECT_FALSE(session->activeDevice().Port.isOpen());
    EXPECT_FALSE(ops->busy());
}

TEST_F(DeviceFunctionsTest, ReadingTheSecondScaleKeepsTheKeysHoldingAProduct)
{
    session->switchBase(2);
    // Only keys 1 and 3 hold products, so the read replaces the preset row {9,9} with just these
    // two rows, as rowsFromKeys leaves out the rest.
    kvim.setHotKey(1, 100);
    kvim.setHotKey(3, 5);
    std::vector<HotKeyRow> rows{{9, 9}};
    EXPECT_EQ(functions->ReadKeybParamMMClick(rows), 0);
    EXPECT_EQ(rows, (std::vector<HotKeyRow>{{1, 100}, {3, 5}}));
    EXPECT_EQ(host.texts.last(), QStringLiteral("Параметры клавиатуры успешно прочитаны"));
}

TEST_F(DeviceFunctionsTest, FailuresAreMessagesAndChangeNothing)
{
    // With the label scale silent, the read returns 2, reports a link error and leaves the rows as
    // passed in. The weight read also yields nothing, and the busy state is released despite the
    // failure.
    lm30.faults().silence();
    std::vector<HotKeyRow> rows{{9, 9}};
    EXPECT_EQ(functions->ReadKeybParamMMClick(rows), 2);
    EXPECT_EQ(rows, (std::vector<HotKeyRow>{{9, 9}}));
    EXPECT_EQ(host.texts.last(), QStringLiteral("Ошибка связи с удаленной базой"));
    EXPECT_FALSE(functions->readCurrentWeight());
    EXPECT_FALSE(ops->busy());

    // Base 3 sits on COM 9, where the line factory gives no line, so the write returns 1 with a
    // port-open message.
    session->switchBase(3);
    EXPECT_EQ(functions->WriteKeybParamMMClick({}), 1);
    EXPECT_TRUE(host.texts.last().startsWith(QStringLiteral("Неудачная попытка открыть порт COM 9")));
}

TEST_F(DeviceFunctionsTest, TheBusyStateKeepsOthersOffTheLine)
{
    // 2500 g in the model reads back as 2.5 kg.
    lm30.setWeightGrams(2500);
    const auto kg = functions->readCurrentWeight();
    ASSERT_TRUE(kg);
    EXPECT_DOUBLE_EQ(*kg, 2.5);
    EXPECT_FALSE(ops->busy());

    // While a base operation runs, every device function refuses with ResultNotRun or no value.
    // The unchanged count of lines shows that none of them created a line before checking.
    ops->state().Busy = BusyRunning; // a base operation runs
    const size_t linesBefore = lines.size();
    EXPECT_FALSE(functions->readCurrentWeight());
    EXPECT_EQ(functions->WriteKeybParamMMClick({}), ResultNotRun);
    EXPECT_EQ(functions->LockBaseMMClick(), ResultNotRun);
    EXPECT_EQ(lines.size(), linesBefore);
    // Reset by hand, as it was set by hand above.
    ops->state().Busy = BusyIdle;

    // While the barcode window holds the port, the base operations wait.
    ASSERT_EQ(functions->beginBarCodeCapture(), 0);
    // The capture marks the operations busy, so both a button click and a posted automation
    // request are refused until endBarCodeCapture, which releases the state and closes the port.
    EXPECT_TRUE(ops->busy());
    EXPECT_EQ(ops->ReadBaseButtonClick(), ResultNotRun);
    EXPECT_FALSE(ops->postRequest(AutomationRequest::ReadBase));
    EXPECT_FALSE(functions->readBarCode()); // the label scale has no barcode: error 4
    functions->endBarCodeCapture();
    EXPECT_FALSE(ops->busy());
    EXPECT_FALSE(session->activeDevice().Port.isOpen());
}

} // namespace

namespace {

// The label scale's preparation of a base read and write: the format and
// parameters read into "ЛМ30", the range from the capacity, the products
// with their extra lines; and written back from the section.
TEST_F(DeviceFunctionsTest, LabelScaleSettingsTravelThroughTheConfiguration)
{
    lm30.setLabelFormat(1, 50); // "Вид B", 50 mm: 258 PLUs, 4 extra lines
    // Only bytes 0 and 2 of the parameters are checked below: byte 0 comes back as weight-product
    // section 2, and byte 2 as the barcode kind shown as not printed.
    std::array<uint8_t, Lm30Model::kParamsSize> params{};
    params[0] = 2;
    params[2] = 0; // barcode not printed
    params[10] = 'A';
    lm30.setParams(params);
    // Byte 2 of record 1 carries the code that reads back as "42".
    Lm30Model::Record record{};
    record[0] = 1;
    record[2] = 42;
    record[13] = 'X';
    record[37] = 0xFF;
    lm30.setRecord(1, record);
    Lm30Model::Line text;
    text.fill(' ');
    text[0] = 'L';
    lm30.setLine(1, 1, text);
    lm30.setLine(1, 3, text);

    // Reading one product still moves RangeEnd to the 258 products the format allows.
    session->setRange(1, 1);
    ASSERT_EQ(ops->ReadBaseButtonClick(), 0);
    const IniFile &ini = session->ini();
    EXPECT_EQ(cfg::get(ini, cfg::LabelKind), QStringLiteral("Вид B"));
    EXPECT_EQ(cfg::get(ini, cfg::LabelLen), QStringLiteral("50"));
    EXPECT_EQ(cfg::get(ini, cfg::BarCodeKind), QStringLiteral("Вид 0 (не печатается)"));
    EXPECT_EQ(cfg::get(ini, cfg::WeightTovSect), 2);
    EXPECT_EQ(session->RangeEnd, 258);
    const ProductRow &row = session->table().row(0);
    EXPECT_EQ(row.Code, QStringLiteral("42"));
    EXPECT_EQ(row.TovarType, QStringLiteral("шт"));
    const QString line = QStringLiteral("L").leftJustified(48, u' ');
    // Lines 2 and 4 were never written: empty, left out.
    EXPECT_EQ(row.ExtInfo, line + QStringLiteral("\r\n") + line);

    // Writing back maps the section's texts to bytes. "Вид C" with 60 mm becomes format {2, 60},
    // one above the 1 that "Вид B" was read from. The EAN-13 barcode kind becomes parameter byte 2
    // = 5, and the product code reaches record 1 unchanged.
    IniFile &w = session->ini();
    cfg::set(w, cfg::BarCodeKind, QStringLiteral("Вид 5 (EAN-13)"));
    cfg::set(w, cfg::LabelKind, QStringLiteral("Вид C"));
    cfg::set(w, cfg::LabelLen, QStringLiteral("60"));
    session->setRange(1, 1);
    ASSERT_EQ(ops->WriteBaseButtonClick(), 0);
    EXPECT_EQ(lm30.labelFormat(), (std::array<uint8_t, 2>{2, 60}));
    EXPECT_EQ(lm30.params()[2], 5);
    EXPECT_EQ(lm30.record(1)[2], 42);
}

} // namespace

namespace {

// An automation write of the label scale follows the format kept in "ЛМ30"
// without the operator's preparation.
TEST_F(DeviceFunctionsTest, AutomationWritesFollowTheKeptLabelFormat)
{
    IniFile &ini = session->ini();
    cfg::set(ini, cfg::LabelKind, QStringLiteral("Вид B"));
    cfg::set(ini, cfg::LabelLen, QStringLiteral("50"));
    session->setRange(2, 2);
    session->table().row(1).Code = QStringLiteral("77");
    session->table().row(1).ExtInfo = QStringLiteral("one\r\ntwo");
    ops->OLEWriteBase();
    EXPECT_EQ(ops->state().AutomationResult, AutomationOk);
    EXPECT_EQ(lm30.record(2)[2], 77);
    EXPECT_EQ(lm30.line(2, 2)[0], uint8_t('t'));
    EXPECT_EQ(lm30.completed(5), 1 + 4); // the record and four extra lines
}

} // namespace
