// The device list dialog and the base properties dialog offscreen, in a
// temporary work folder, with a message sink that records every box; the
// connection check of "ДОРК - 51" against its emulator on a virtual line.

#include "app/basepropertiesdialog.h"
#include "app/devicelistdialog.h"
#include "app/mainwindow.h"
#include "core/config.h"
#include "core/devicekinds.h"
#include "core/devicelist.h"
#include "core/ini.h"
#include "core/messages.h"
#include "drivers/scanners/familyb.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/drivers.h"
#include "exchange/simline.h"
#include "sim/scanners/familybmodels.h"
#include "support/guitest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <vector>

using namespace kvelto;

namespace {

using testsupport::app;
using testsupport::RecordingSink;

// Reads a UTF-8 literal into a QString.
QString q(const char *s) { return QString::fromUtf8(s); }

// Builds a used base on port 1 at 9600 with the device and register numbers both set to `number`;
// the description is empty unless given.
DeviceConfig base(int kind, int number, const char *description = "")
{
    DeviceConfig d;
    d.Used = true;
    d.Kind = kind;
    d.DeviceNum = number;
    d.KKMNum = number;
    d.ComNum = 1;
    d.BaudRate = 9600;
    d.UserString = q(description);
    return d;
}

// Each test works in its own temporary folder holding Device.ini, Kvelto.ini and the secret store;
// the sink records every box, and `env` is left unset, so CE mode is off.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(dir.isValid());
        secrets = makeFileSecretStore(dir.filePath(QStringLiteral(".secrets")));
        ini = std::make_unique<IniFile>(dir.filePath(QStringLiteral("Kvelto.ini")));
    }

    QString deviceIni() const { return dir.filePath(QStringLiteral("Device.ini")); }
    // Bases go into the leading slots in order; a failed save stops the test.
    void writeList(const std::vector<DeviceConfig> &bases)
    {
        DeviceConfigs d{};
        for (size_t i = 0; i < bases.size(); ++i)
            d[i] = bases[i];
        ASSERT_TRUE(SaveDeviceList(d, deviceIni(), secrets.get(), nullptr));
    }
    // Loads the file back and keeps only the used slots, so an index in the result is the base
    // number minus one.
    std::vector<DeviceConfig> readList()
    {
        DeviceConfigs d{};
        EXPECT_EQ(LoadDeviceList(d, deviceIni(), secrets.get(), nullptr), LoadResult::Loaded);
        std::vector<DeviceConfig> out;
        for (const DeviceConfig &c : d)
            if (c.Used)
                out.push_back(c);
        return out;
    }
    // Empty when the file cannot be opened, e.g. before any list is written.
    QByteArray fileBytes() const
    {
        QFile f(deviceIni());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The dialog is built from whatever Device.ini holds at that moment, so tests write the list
    // first.
    std::unique_ptr<TEditBaseForm> listDialog()
    {
        return std::make_unique<TEditBaseForm>(deviceIni(), *ini, secrets.get(), sink, env);
    }

    QTemporaryDir dir;
    RecordingSink sink;
    DeviceEnvironment env;
    std::unique_ptr<SecretStore> secrets;
    std::unique_ptr<IniFile> ini;
};

// ---------------------------------------------------------------------------
// Per-kind rules of the properties dialog

struct KindRule {
    // Kind number as passed to setKind.
    int kind;
    // Text expected on the number field's label.
    const char *numberLabel;
    // Whether the port box and the rate box are enabled.
    bool port, baud;
    int baudShown;   // 0: the field keeps what it held (57600 here)
    // Whether the IP field is enabled, whether the administrator group is shown, and whether the
    // connection check button and the no-comma box are shown.
    bool ip, admin, check;
};

// Written from the kind tables of the device list, independently of the
// program's own tables.
const KindRule KindRules[] = {
    {0, "Номер ДОРК", true, false, 9600, false, false, false},
    {1, "Номер ДОРК", true, false, 19200, false, false, false},
    {2, "Номер ДОРК", true, true, 0, false, false, false},
    {3, "Номер ДОРК", true, true, 0, false, false, false},
    {4, "Номер ККМ", true, true, 0, false, false, false},
    {5, "Номер ДОРК", true, true, 0, false, false, false},
    {6, "Номер ККМ", true, false, 9600, false, false, false},
    {7, "Номер весов", true, false, 9600, false, false, false},
    {8, "Сет. номер ККМ", true, false, 9600, false, false, false},
    {9, "Номер ДОРК", true, true, 0, false, false, true},
    {10, "Номер ДОРК", true, true, 0, false, false, false},
    {11, "Номер ДОРК", false, false, 0, true, false, false},
    {12, "Номер весов", true, false, 0, false, false, false},
    {13, "Номер терминала", true, true, 115200, false, false, false},
    {14, "Номер весов", true, true, 0, false, false, false},
    {15, "Номер ДОРК", true, true, 0, false, false, false},
    {16, "Номер ККМ", true, false, 9600, false, false, false},
    {17, "Сет.номер терминала", true, true, 0, false, false, false},
    {18, "Номер ДОРК", false, false, 0, true, false, false},
    {19, "Сет. номер ККМ", true, true, 0, false, false, false},
    {20, "Сет. номер ККМ", true, true, 0, false, false, false},
    {21, "Номер весов", true, false, 0, true, false, false},
    {22, "Номер весов", true, false, 9600, false, false, false},
    {23, "Сет. номер ЧПМ", true, true, 0, false, false, false},
    {24, "Зав. номер ЧПМ", false, false, 0, false, false, false},
    {25, "Зав. номер ККМ", false, false, 0, false, false, false},
    {26, "Номер ККТ", false, false, 0, true, true, false},
};

TEST_F(DialogTest, EveryKindOffersItsOwnFields)
{
    TBasePropForm form(sink, env);
    for (const KindRule &r : KindRules) {
        SCOPED_TRACE(r.kind);
        // Set before each kind, so kinds that preset no rate are seen keeping 57600 and the others
        // are seen overwriting it.
        form.baudCombo()->setCurrentText(QStringLiteral("57600"));
        form.setKind(r.kind);
        EXPECT_EQ(form.typeCombo()->currentText(), deviceKindName(r.kind));
        EXPECT_EQ(form.numberLabel()->text(), q(r.numberLabel));
        EXPECT_EQ(form.portEdit()->isEnabled(), r.port);
        EXPECT_EQ(form.baudCombo()->isEnabled(), r.baud);
        EXPECT_EQ(form.baudCombo()->currentText(), QString::number(r.baudShown ? r.baudShown : 57600));
        EXPECT_EQ(form.ipEdit()->isEnabled(), r.ip);
        EXPECT_EQ(!form.adminGroup()->isHidden(), r.admin);
        EXPECT_EQ(!form.checkConnectButton()->isHidden(), r.check);
        EXPECT_EQ(!form.noCommaCheck()->isHidden(), r.check);
        // CE mode is off: its controls never show.
        EXPECT_TRUE(form.ceCheck()->isHidden());
        EXPECT_TRUE(form.ceOrdersButton()->isHidden());
    }
    // The network scale's port note is the only message of the choice.
    const std::vector<QString> expected{
        q("При выборе данной модели весов в параметре \"COM-порт\" необходимо\r\n"
          "устанавливать значение IP-порта (по умолчанию 5000).")};
    EXPECT_EQ(sink.texts(), expected);
}

TEST_F(DialogTest, TypeListIsInTheDialogOrderAndStartsAsTheNetworkRegister)
{
    TBasePropForm form(sink, env);
    QStringList names;
    for (int i = 0; i < form.typeCombo()->count(); ++i)
        names << form.typeCombo()->itemText(i);
    EXPECT_EQ(names.first(), q("ККТ Тирос-13"));
    // The list has one entry per kind; the test pins only its first and last names.
    EXPECT_EQ(names.size(), DeviceKindCount);
    EXPECT_EQ(names.last(), q("Весы Kvim KR6 M2"));
    EXPECT_FALSE(form.typeCombo()->isEditable());
    EXPECT_FALSE(form.baudCombo()->isEditable());
    // A new form starts on kind 26.
    EXPECT_EQ(form.kind(), 26);
    EXPECT_EQ(form.passwordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.passwordEdit()->maxLength(), 20);
    EXPECT_EQ(form.loginEdit()->maxLength(), 20);
    EXPECT_EQ(form.numberEdit()->maximum(), 99999999);
    EXPECT_EQ(form.portEdit()->maximum(), 99999);
}

TEST_F(DialogTest, NetworkRegisterNeedsAddressLoginAndPasswordInThatOrder)
{
    TBasePropForm form(sink, env);
    form.setKind(26);
    // Each step fills one more field, so each OK stops at the next missing one: address first,
    // then login, then password.
    const struct { const char *ip, *login, *password, *message; } steps[] = {
        {"", "", "", "Не указан IP-адрес"},
        {"10.0.0.5", "", "", "Не указан логин технического администратора"},
        {"10.0.0.5", "admin", "", "Не указан пароль технического администратора"},
    };
    for (const auto &s : steps) {
        sink.shown.clear();
        form.ipEdit()->setText(q(s.ip));
        form.loginEdit()->setText(q(s.login));
        form.passwordEdit()->setText(q(s.password));
        form.OkButtonClick();
        ASSERT_EQ(sink.shown.size(), 1u);
        EXPECT_EQ(sink.shown[0].text, q(s.message));
        EXPECT_EQ(sink.shown[0].caption, captions::Information);
        EXPECT_EQ(sink.shown[0].icon, MessageIcon::Error);
        // A refused OK leaves the tag short of Accepted, so a caller that checks the tag treats
        // the edit as refused.
        EXPECT_NE(form.tag(), TBasePropForm::Accepted);
    }
    sink.shown.clear();
    form.passwordEdit()->setText(QStringLiteral("s3cret"));
    form.OkButtonClick();
    EXPECT_TRUE(sink.shown.empty());
    EXPECT_EQ(form.tag(), TBasePropForm::Accepted);
    // The typed password reaches the device record.
    EXPECT_EQ(form.device().TAdminPassword, QStringLiteral("s3cret"));
}

TEST_F(DialogTest, TypeAndNumberMustBeUniquePerKindFamily)
{
    const QString deviceClash = q("В списке баз уже имеется устройство с таким типом и номером!");
    const QString registerClash = q("В списке баз уже имеется ККМ с таким типом и номером!");
    // Each case sets one other base and adds a base; an empty message means OK must accept. By
    // these cases, kinds 10 and 21 clash as devices and kinds 6 and 20 as registers, while kind 15
    // and the pair 9 and 18 never clash.
    const struct { int otherKind, otherNumber, kind, number; QString message; } cases[] = {
        {10, 5, 10, 5, deviceClash},  // two "ДОРК - 52" number 5
        {10, 5, 15, 5, {}},           // "ДОРК - 52" and "ДОРК - 54" number 5
        {15, 5, 15, 5, {}},           // "ДОРК - 54" is not told apart by number
        {10, 5, 10, 6, {}},
        {6, 3, 6, 3, registerClash},  // two "ККМ Ранта-А" number 3
        {20, 7, 20, 7, registerClash},
        {21, 2, 21, 2, deviceClash},
        {9, 1, 18, 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        sink.shown.clear();
        // A fresh form per case, so no earlier tag or other bases carry over.
        TBasePropForm form(sink, env);
        form.setOtherBases({base(c.otherKind, c.otherNumber)});
        form.setDevice(base(c.kind, c.number), TBasePropForm::AddMode);
        form.OkButtonClick();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(sink.shown.empty());
            EXPECT_EQ(form.tag(), TBasePropForm::Accepted);
        } else {
            ASSERT_EQ(sink.shown.size(), 1u);
            EXPECT_EQ(sink.shown[0].text, c.message);
            EXPECT_EQ(sink.shown[0].caption, captions::Information);
            EXPECT_NE(form.tag(), TBasePropForm::Accepted);
        }
    }
}

// ---------------------------------------------------------------------------
// The list dialog

TEST_F(DialogTest, WithoutAListTheDialogHoldsOneDefaultBase)
{
    // No Device.ini exists here, so the dialog falls back to the first-start base, shown as row 0.
    auto dlg = listDialog();
    ASSERT_EQ(dlg->bases().size(), 1u);
    EXPECT_EQ(dlg->bases()[0], firstStartDevice());
    EXPECT_EQ(dlg->grid()->item(0, 1)->text(), q("ККТ Тирос-13"));
    // The environment has no CE link, so import is hidden.
    EXPECT_TRUE(dlg->readFromCEButton()->isHidden());
}

TEST_F(DialogTest, SeventeenthBaseIsRefused)
{
    // Sixteen scanners fill every slot.
    std::vector<DeviceConfig> bases;
    for (int i = 1; i <= 16; ++i)
        bases.push_back(base(9, i));
    writeList(bases);
    auto dlg = listDialog();
    ASSERT_EQ(dlg->bases().size(), 16u);
    int shownProperties = 0;
    // Counts the calls and accepts; the comma operator yields true.
    dlg->runProperties = [&](TBasePropForm &) { return ++shownProperties, true; };
    dlg->AddButtonClick();
    // The limit is checked before the properties dialog would open.
    EXPECT_EQ(shownProperties, 0);
    EXPECT_EQ(dlg->bases().size(), 16u);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, q("Невозможно создать больше 16 баз"));
    EXPECT_EQ(sink.shown[0].caption, captions::Information);
}

TEST_F(DialogTest, AddedBaseIsAppendedWithItsPositionAndNothingIsWrittenBeforeOk)
{
    writeList({base(3, 12, "Склад")});
    const QByteArray before = fileBytes();
    auto dlg = listDialog();
    // Runs instead of the modal properties dialog: a new base opens in add mode on kind 26 with
    // number 1, and is changed to kind 10 number 42 before OK.
    dlg->runProperties = [&](TBasePropForm &form) {
        EXPECT_EQ(form.mode(), TBasePropForm::AddMode);
        EXPECT_EQ(form.kind(), 26);
        EXPECT_EQ(form.numberEdit()->value(), 1);
        form.setKind(10);
        form.numberEdit()->setValue(42);
        form.portEdit()->setValue(3);
        form.baudCombo()->setCurrentText(QStringLiteral("19200"));
        form.descriptionEdit()->setText(q("Зал = 2"));
        form.OkButtonClick();
        return form.tag() == TBasePropForm::Accepted;
    };
    dlg->AddButtonClick();
    ASSERT_EQ(dlg->bases().size(), 2u);
    // Column 0 holds the 1-based position and column 2 the number.
    EXPECT_EQ(dlg->grid()->item(1, 0)->text(), QStringLiteral("2"));
    EXPECT_EQ(dlg->grid()->item(1, 2)->text(), QStringLiteral("42"));
    // Adding changes only the dialog's copy; the file is written on OK alone, and Cancel leaves it
    // as it was.
    EXPECT_EQ(fileBytes(), before);

    dlg->CancelButtonClick();
    EXPECT_EQ(fileBytes(), before);

    // A new dialog reloads the unchanged file, so it again holds one base.
    dlg = listDialog();
    dlg->runProperties = [&](TBasePropForm &form) {
        form.setKind(10);
        form.numberEdit()->setValue(42);
        form.OkButtonClick();
        return form.tag() == TBasePropForm::Accepted;
    };
    dlg->AddButtonClick();
    ASSERT_TRUE(dlg->OkButtonClick());
    const std::vector<DeviceConfig> list = readList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].Kind, 10);
    EXPECT_EQ(list[1].DeviceNum, 42);
    // The register number follows the device number, 42.
    EXPECT_EQ(list[1].KKMNum, 42);
}

TEST_F(DialogTest, DeletingBaseTwoOfFourRenumbersTheRest)
{
    writeList({base(2, 1, "a"), base(3, 2, "b"), base(9, 3, "c"), base(10, 4, "d")});
    auto dlg = listDialog();
    dlg->setCurrentRow(1);
    // The first confirmation is answered No and leaves all four bases; the next one falls back to
    // the sink's default answer.
    sink.answers = {MessageAnswer::No};
    dlg->DelButtonClick();
    EXPECT_EQ(dlg->bases().size(), 4u);
    dlg->DelButtonClick(); // Yes
    // Removing "b" at row 1 leaves "a", "c" and "d", renumbered 1 to 3, with "c" now at row 1.
    ASSERT_EQ(dlg->bases().size(), 3u);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(dlg->grid()->item(r, 0)->text(), QString::number(r + 1));
    EXPECT_EQ(dlg->grid()->item(1, 3)->text(), QStringLiteral("c"));
    EXPECT_EQ(sink.shown.back().text, q("Удалить текущую базу ?"));
    EXPECT_EQ(sink.shown.back().caption, captions::Confirmation);
    ASSERT_TRUE(dlg->OkButtonClick());
    const std::vector<DeviceConfig> list = readList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].UserString, QStringLiteral("c")); // base 3 is base 2 at the next load
    EXPECT_EQ(list[1].Kind, 9);
    // The file itself stores the old base 3 under number 2.
    EXPECT_TRUE(fileBytes().contains("\"Number=2\",\"DeviceType=\xc4\xce\xd0\xca - 51\""));
}

TEST_F(DialogTest, DeletingTheOnlyBaseOrClearingLeavesTheDefaultBase)
{
    writeList({base(5, 7), base(6, 3)});
    auto dlg = listDialog();
    // Clearing asks first; answered Yes, it leaves one default record, not an empty list.
    dlg->ClearButtonClick();
    EXPECT_EQ(sink.shown.back().text, q("Очистить список баз ?"));
    ASSERT_EQ(dlg->bases().size(), 1u);
    EXPECT_EQ(dlg->bases()[0], TEditBaseForm::defaultRecord());

    writeList({base(5, 7)});
    dlg = listDialog();
    // Deleting the only base likewise leaves the default record in its place.
    dlg->DelButtonClick();
    ASSERT_EQ(dlg->bases().size(), 1u);
    EXPECT_EQ(dlg->bases()[0], TEditBaseForm::defaultRecord());
}

TEST_F(DialogTest, EditingARegisterWithoutChangeIsAccepted)
{
    writeList({base(6, 3, "касса 1"), base(6, 4, "касса 2")});
    auto dlg = listDialog();
    dlg->setCurrentRow(0);
    dlg->runProperties = [&](TBasePropForm &form) {
        EXPECT_EQ(form.mode(), TBasePropForm::EditMode);
        // Edit mode opens on the chosen base's number.
        EXPECT_EQ(form.numberEdit()->value(), 3);
        form.OkButtonClick();
        return form.tag() == TBasePropForm::Accepted;
    };
    dlg->EditButtonClick();
    // The base is not compared with itself, so an unchanged number raises no box.
    EXPECT_TRUE(sink.shown.empty());
    // Changing it to the other register's number is refused.
    dlg->runProperties = [&](TBasePropForm &form) {
        form.numberEdit()->setValue(4);
        form.OkButtonClick();
        return form.tag() == TBasePropForm::Accepted;
    };
    dlg->EditButtonClick();
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, q("В списке баз уже имеется ККМ с таким типом и номером!"));
    // The refused edit leaves the base with its old number.
    EXPECT_EQ(dlg->bases()[0].DeviceNum, 3);
}

TEST_F(DialogTest, AdministratorPasswordIsNeverShownNorWrittenToTheList)
{
    DeviceConfig kkt = base(26, 1);
    kkt.IPAddress = QStringLiteral("192.168.0.9");
    kkt.TAdminLogin = QStringLiteral("admin");
    kkt.TAdminPassword = QStringLiteral("Pa$$w0rd");
    writeList({base(9, 1), kkt});
    auto dlg = listDialog();
    dlg->setCurrentRow(1);
    // Edited without touching the password: it stays.
    dlg->runProperties = [&](TBasePropForm &form) {
        // An empty field on OK keeps the stored password, as the reload below shows.
        EXPECT_TRUE(form.passwordEdit()->text().isEmpty());
        form.descriptionEdit()->setText(QStringLiteral("KKT"));
        form.OkButtonClick();
        return form.tag() == TBasePropForm::Accepted;
    };
    dlg->EditButtonClick();
    EXPECT_TRUE(sink.shown.empty());
    // The first base goes: the register becomes base 1, password and all.
    dlg->setCurrentRow(0);
    dlg->DelButtonClick();
    ASSERT_TRUE(dlg->OkButtonClick());
    // The password is absent from the list file yet comes back on load, through the secret store
    // passed to both save and load.
    EXPECT_FALSE(fileBytes().contains("Pa$$w0rd"));
    const std::vector<DeviceConfig> list = readList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].TAdminPassword, QStringLiteral("Pa$$w0rd"));
    EXPECT_EQ(list[0].UserString, QStringLiteral("KKT"));
}

TEST_F(DialogTest, FixedRateKindsKeepThePresetRate)
{
    writeList({base(0, 1)}); // the device object runs it at 10416
    auto dlg = listDialog();
    // The dialog shows the stored 9600, and the file keeps it after OK.
    EXPECT_EQ(dlg->bases()[0].BaudRate, 9600);
    ASSERT_TRUE(dlg->OkButtonClick());
    EXPECT_TRUE(fileBytes().contains("\"BaudRate=9600\""));
}

// ---------------------------------------------------------------------------
// Connection check of "ДОРК - 51"

// Every character the host sends, as a device on the line hears it.
class LineRecorder : public SimDevice {
public:
    // Records every symbol and accepts it; the transmitter is left unused, so the recorder never
    // answers.
    bool receive(const WireSymbol &s, SimTransmitter &) override
    {
        heard.push_back(s);
        return true;
    }
    QString deviceName() const override { return QStringLiteral("recorder"); }
    // Keeps only the bytes sent with mark parity on the ninth bit; the tests compare these with
    // device numbers.
    std::vector<uint8_t> markBytes() const
    {
        std::vector<uint8_t> out;
        for (const WireSymbol &s : heard)
            if (s.ninth == Parity::Mark)
                out.push_back(s.byte);
        return out;
    }
    // Every symbol heard, in order.
    std::vector<WireSymbol> heard;
};

class ConnectionCheck : public DialogTest {
protected:
    // Registers the family-B drivers and gives every port a simulated line on the shared virtual
    // clock at the requested rate; the recorder hears every line, and the scanner model is
    // attached only when a test has set one, so without it nothing answers.
    void SetUp() override
    {
        DialogTest::SetUp();
        registerFamilyBDrivers();
        env.clock = &clock;
        env.lineFactory = [this](int, int baud) -> std::unique_ptr<SerialLine> {
            auto line = std::make_unique<SimLine>(clock, baud);
            line->attach(recorder);
            if (model)
                line->attach(*model);
            return line;
        };
    }
    void TearDown() override
    {
        // The registrations are global, so each family-B kind is cleared for later tests.
        for (int k : familyb::Kinds)
            registerDriver(k, nullptr);
    }
    // Runs the connection check for kind 9 at 9600 with the given number; any boxes land in the
    // sink.
    void check(int number)
    {
        TBasePropForm form(sink, env);
        form.setKind(9);
        form.numberEdit()->setValue(number);
        form.baudCombo()->setCurrentText(QStringLiteral("9600"));
        form.CheckConnectButtonClick();
    }
    // Numbers 1 to `last`, each as two decimal digits in one byte with the tens in the high
    // nibble: 37 gives (3 << 4) | 7 = 0x37, and 10 gives 0x10.
    static std::vector<uint8_t> searchBytes(int last)
    {
        std::vector<uint8_t> out;
        for (int n = 1; n <= last; ++n)
            out.push_back(uint8_t((n / 10) << 4 | n % 10));
        return out;
    }

    VirtualClock clock{10000000};
    LineRecorder recorder;
    std::unique_ptr<Dork51Model> model;
};

TEST_F(ConnectionCheck, AnsweringScannerReportsItsVersion)
{
    // The scanner answers at 0x37, the packed form of 37.
    model = std::make_unique<Dork51Model>(std::vector<uint8_t>{0x37});
    check(37);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, q("Связь установлена!\r\nВерсия ПО - 1.50"));
    EXPECT_EQ(sink.shown[0].caption, captions::Program);
    EXPECT_EQ(sink.shown[0].icon, MessageIcon::Information);
}

TEST_F(ConnectionCheck, SearchFindsTheScannerAtItsNumber)
{
    model = std::make_unique<Dork51Model>(std::vector<uint8_t>{0x37});
    check(5);
    // The first attempt at number 5 fails, the sink's default answer confirms the search, and the
    // search stops at 37 with the second box.
    ASSERT_EQ(sink.shown.size(), 2u);
    EXPECT_EQ(sink.shown[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(sink.shown[0].text, q("Связь не установлена!\r\nВозможно введен не верный номер прибора. Попытаться\r\n"
                                    "установить связь с ДОРК путем перебора всех номеров?"));
    EXPECT_EQ(sink.shown[1].text, q("Связь установлена! Номер ДОРК - 37"));
    const std::vector<uint8_t> marks = recorder.markBytes();
    const std::vector<uint8_t> expected = searchBytes(37);
    ASSERT_GE(marks.size(), expected.size());
    // The last 37 mark bytes are the search from 1 to 37 in order.
    EXPECT_EQ(std::vector<uint8_t>(marks.end() - qsizetype(expected.size()), marks.end()), expected);
    // Before the search only the entered number was addressed.
    for (size_t i = 0; i + expected.size() < marks.size(); ++i)
        EXPECT_EQ(marks[i], 0x05);
}

TEST_F(ConnectionCheck, SearchWithoutAnswerTriesEveryNumberOnce)
{
    // No model is attached, so neither the first attempt nor any search number gets an answer.
    check(5);
    ASSERT_EQ(sink.shown.size(), 2u);
    EXPECT_EQ(sink.shown[1].text, q("Связь не установлена"));
    EXPECT_EQ(sink.shown[1].icon, MessageIcon::Error);
    const std::vector<uint8_t> marks = recorder.markBytes();
    const std::vector<uint8_t> expected = searchBytes(99); // 0x01..0x09, 0x10..0x19, ..., 0x90..0x99
    ASSERT_EQ(expected.size(), 99u);
    ASSERT_GE(marks.size(), expected.size());
    // The tail holds each of the 99 numbers exactly once, in order.
    EXPECT_EQ(std::vector<uint8_t>(marks.end() - qsizetype(expected.size()), marks.end()), expected);
}

TEST_F(ConnectionCheck, DeclinedSearchSendsNothingMore)
{
    // Declining the search leaves the failed first attempt's question as the only box.
    sink.answers = {MessageAnswer::No};
    check(5);
    ASSERT_EQ(sink.shown.size(), 1u);
    for (uint8_t b : recorder.markBytes())
        EXPECT_EQ(b, 0x05);
}

TEST_F(ConnectionCheck, PortThatDoesNotOpenIsReported)
{
    // Without a line factory the port cannot open, and the failure is reported by one error box.
    env.lineFactory = nullptr;
    check(5);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, q("Связь не установлена"));
    EXPECT_EQ(sink.shown[0].caption, captions::Program);
    EXPECT_EQ(sink.shown[0].icon, MessageIcon::Error);
}

// ---------------------------------------------------------------------------
// "Параметры баз" in the main window

TEST_F(DialogTest, MainWindowAppliesTheEditedList)
{
    // Two bases, with base 2 made active before the window is built.
    writeList({base(3, 12, "Склад"), base(9, 5, "Зал")});
    {
        IniFile kvelto(dir.filePath(QStringLiteral("Kvelto.ini")));
        cfg::set(kvelto, cfg::ActiveBase, 2);
    }
    // Built without an environment; after FormActivate the test expects base 2 to be active.
    TMainForm window(dir.path(), &sink);
    window.FormActivate();
    ASSERT_EQ(window.session().activeBase(), 2);
    // Replaces the modal device list dialog: it deletes base 2, turns base 1 into a label scale of
    // kind 7 number 3, and accepts.
    window.runDeviceListDialog = [&](TEditBaseForm &dlg) {
        dlg.setCurrentRow(1);
        dlg.DelButtonClick();
        dlg.runProperties = [](TBasePropForm &form) {
            form.setKind(7);
            form.numberEdit()->setValue(3);
            form.OkButtonClick();
            return form.tag() == TBasePropForm::Accepted;
        };
        dlg.setCurrentRow(0);
        dlg.EditButtonClick();
        // OK must succeed for the window to apply the edited list.
        EXPECT_TRUE(dlg.OkButtonClick());
    };
    window.EditBaseButtonClick();
    // Base 2 is gone: base 1, now the label scale, is active.
    EXPECT_EQ(window.session().activeBase(), 1);
    EXPECT_EQ(window.session().activeKind(), 7);
    // The second slot is now unused, while the Devices entry at index 1 holds the edited scale.
    EXPECT_FALSE(window.session().configs()[1].Used);
    EXPECT_EQ(window.session().Devices[1].Kind, 7);
    EXPECT_EQ(window.session().Devices[1].DeviceNum, 3);
    auto *typeValue = window.findChild<QLabel *>(QStringLiteral("TypePanelValue"));
    ASSERT_NE(typeValue, nullptr);
    // The type panel follows the active base's new kind.
    EXPECT_EQ(typeValue->text(), q("Весы ЛМ-30"));
}

} // namespace
