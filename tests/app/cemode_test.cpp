// The device list and base properties dialogs in CE mode, and the main
// window reading a CE base through the file choice dialog, offscreen, with
// the fake CE companion library and its handheld folder.

#include "app/basepropertiesdialog.h"
#include "app/cedialogs.h"
#include "app/devicelistdialog.h"
#include "app/mainwindow.h"
#include "core/config.h"
#include "core/devicelist.h"
#include "core/ini.h"
#include "drivers/ce/cefixture.h"
#include "drivers/ce/kveltoce.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "support/guitest.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>

using namespace kvelto;
using namespace kvelto::testsupport;

namespace {

// Reads a UTF-8 literal into a QString, so the Cyrillic texts below compare as written.
QString q(const char *s) { return QString::fromUtf8(s); }

// Builds a used base on port 1 at 9600 whose device and register numbers are both `number`; the
// description is "Base N", e.g. "Base 9" for number 9, which the import test expects to survive
// untouched.
DeviceConfig base(int kind, int number, bool ce)
{
    DeviceConfig d;
    d.Used = true;
    d.Kind = kind;
    d.DeviceNum = d.KKMNum = number;
    d.ComNum = 1;
    d.BaudRate = 9600;
    d.UserString = QStringLiteral("Base %1").arg(number);
    d.CE = ce;
    return d;
}

// Each test gets a work folder from CeFolders with its own secret store and ini; CE mode is on
// only after `connect()`, because only then does `env.ceLink` point at the link, so dialogs must
// be built after it.
class CeModeTest : public ::testing::Test, protected CeFolders {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(installCompanion());
        secrets = makeFileSecretStore(workFile(".secrets"));
        ini = std::make_unique<IniFile>(workFile("Kvelto.ini"));
        env.clock = &clock;
    }
    void connect()
    {
        QString text;
        ASSERT_TRUE(link.Connect(text)) << text.toStdString();
        env.ceLink = &link;
    }
    void writeList(const std::vector<DeviceConfig> &bases)
    {
        DeviceConfigs d{};
        // Bases fill the leading slots in order; the remaining slots stay as the empty initialiser
        // left them.
        std::copy(bases.begin(), bases.end(), d.begin());
        ASSERT_TRUE(SaveDeviceList(d, workFile("Device.ini"), secrets.get(), nullptr));
    }
    std::unique_ptr<TEditBaseForm> listDialog()
    {
        return std::make_unique<TEditBaseForm>(workFile("Device.ini"), *ini, secrets.get(), sink, env);
    }
    // Reads the raw device records straight from the handheld folder, one fixed-size byte array
    // per device.
    std::vector<std::array<uint8_t, handheld::DeviceSize>> companionList() { return handheld::readDevices(handheldPath()); }

    VirtualClock clock;
    // Declared after the clock, so the clock is already constructed when the link receives it.
    TKveltoCE link{work.path(), clock};
    DeviceEnvironment env;
    RecordingSink sink;
    std::unique_ptr<SecretStore> secrets;
    std::unique_ptr<IniFile> ini;
};

TEST_F(CeModeTest, ThePropertiesDialogOffersTheCompanionOnlyInCeMode)
{
    {
        // Built before `connect()`, so the environment has no CE link and both CE controls stay
        // hidden.
        TBasePropForm plain(sink, env);
        EXPECT_FALSE(plain.ceCheck()->isVisibleTo(&plain));
        EXPECT_FALSE(plain.ceOrdersButton()->isVisibleTo(&plain));
    }
    connect();
    TBasePropForm form(sink, env);
    form.setDevice(base(3, 5, false), TBasePropForm::EditMode);
    EXPECT_TRUE(form.ceCheck()->isVisibleTo(&form));
    EXPECT_TRUE(form.ceOrdersButton()->isVisibleTo(&form));
    // The base is not CE yet, so the orders button waits for the CE box to be ticked.
    EXPECT_FALSE(form.ceOrdersButton()->isEnabled());
    form.ceCheck()->click();
    EXPECT_TRUE(form.ceOrdersButton()->isEnabled());

    // Replaces the modal run of the orders dialog: of its six entries it ticks positions 2 and 5,
    // which come back as CE_ReadKL and CE_WriteBase in the flag order compared below.
    form.runOrders = [](TCEOrdersForm &orders) {
        EXPECT_EQ(orders.list()->count(), 6);
        EXPECT_EQ(orders.list()->item(2)->text(), q("Чтение КЛ"));
        orders.list()->item(2)->setCheckState(Qt::Checked);
        orders.list()->item(5)->setCheckState(Qt::Checked);
        return true;
    };
    form.ceOrdersButton()->click();
    const DeviceConfig d = form.device();
    EXPECT_TRUE(d.CE);
    EXPECT_EQ((std::array<bool, 6>{d.CE_ReadBase, d.CE_ReadUchet, d.CE_ReadKL, d.CE_ClearUchet, d.CE_ClearKL,
                                   d.CE_WriteBase}),
              (std::array<bool, 6>{false, false, true, false, false, true}));
}

TEST_F(CeModeTest, TheImportButtonShowsOnlyWhenTheCompanionAnswers)
{
    writeList({base(3, 5, false)});
    connect();
    auto reachable = listDialog();
    EXPECT_TRUE(reachable->readFromCEButton()->isVisibleTo(reachable.get()));

    // With this variable gone the fake companion has no handheld folder, and the test expects the
    // second dialog to report the error and keep the import button hidden.
    qunsetenv("KVELTO_FAKE_CE_HANDHELD");
    auto silent = listDialog();
    EXPECT_FALSE(silent->readFromCEButton()->isVisibleTo(silent.get()));
    ASSERT_FALSE(sink.shown.empty());
    EXPECT_EQ(sink.shown.back().text, q("Ошибка no handheld"));
    EXPECT_EQ(sink.shown.back().caption, q("Информация"));
}

TEST_F(CeModeTest, ImportTakesTheCompanionsDevices)
{
    // Trace: (10, 7) is not yet CE, so it prompts and is replaced; (3, 9) is already CE and is
    // skipped without a prompt; (3, 5) and (8, 2) are appended; (77, 1) is counted as unknown.
    // That gives four rows and two boxes.
    writeList({base(10, 7, false), base(3, 9, true)});
    listDevices({handheld::deviceRecord(3, 5, 19200, {1, 1, 0, 0, 0, 1}, "\xD1\xEA\xEB\xE0\xE4"), // "Склад"
                 handheld::deviceRecord(10, 7, 9600, {0, 0, 1, 0, 0, 0}, "Hall"),
                 handheld::deviceRecord(8, 2, 9600, {}, "Till"),
                 handheld::deviceRecord(3, 9, 4800, {}, "Kept"),
                 handheld::deviceRecord(77, 1, 9600, {}, "Unknown")});
    connect();
    auto dialog = listDialog();
    dialog->ReadFromCEButtonClick();
    const std::vector<DeviceConfig> &rows = dialog->bases();
    ASSERT_EQ(rows.size(), 4u);
    // The row of the same type and number, not yet CE, was replaced on Yes.
    EXPECT_TRUE(rows[0].CE);
    EXPECT_EQ(rows[0].UserString, QStringLiteral("Hall"));
    EXPECT_TRUE(rows[0].CE_ReadKL);
    EXPECT_EQ(rows[1].UserString, QStringLiteral("Base 9")); // already CE: left alone
    EXPECT_EQ(rows[2].Kind, 3);
    EXPECT_EQ(rows[2].DeviceNum, 5);
    EXPECT_EQ(rows[2].KKMNum, 5);
    EXPECT_EQ(rows[2].BaudRate, 19200);
    EXPECT_EQ(rows[2].UserString, q("Склад"));
    EXPECT_TRUE(rows[2].CE && rows[2].CE_ReadBase && rows[2].CE_ReadUchet && rows[2].CE_WriteBase && !rows[2].CE_ClearKL);
    EXPECT_EQ(rows[3].Kind, 8); // code 8 is "ККМ Тирос-11"
    const std::vector<QString> texts = sink.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], q("В списке уже присутствует устройство ДОРК - 52 с номером 7. Заменить\r\nпараметры этого "
                          "устройства параметрами полученными из KveltoCE?"));
    EXPECT_EQ(sink.shown[0].caption, q("Kvelto"));
    EXPECT_EQ(texts[1], q("Устройства Kvelto CE неизвестного типа не добавлены: 1"));
}

TEST_F(CeModeTest, ImportStopsAtSixteenBasesAndSaysHowManyWereLeftOut)
{
    // Eighteen devices of kind 2, numbered 1 to 18, against a list that already holds one base.
    std::vector<std::array<uint8_t, handheld::DeviceSize>> list;
    for (int n = 1; n <= 18; ++n)
        list.push_back(handheld::deviceRecord(2, n, 9600, {}, "x"));
    listDevices(list);
    writeList({base(26, 1, false)});
    connect();
    auto dialog = listDialog();
    dialog->ReadFromCEButtonClick();
    // One existing base plus fifteen imported fills the sixteen slots, so the last row is device
    // 15 and 18 - 15 = 3 devices are reported as left out.
    EXPECT_EQ(dialog->bases().size(), 16u);
    EXPECT_EQ(dialog->bases()[15].DeviceNum, 15);
    EXPECT_EQ(sink.texts().back(), q("Невозможно создать больше 16 баз. Не добавлено устройств Kvelto CE: 3"));
}

TEST_F(CeModeTest, DeleteAndOkKeepTheCompanionsListInStep)
{
    // Two CE bases and one plain base, while the handheld knows only the first CE base.
    writeList({base(3, 5, true), base(10, 7, true), base(2, 1, false)});
    listDevices({handheld::deviceRecord(3, 5, 9600, {}, "a")});
    connect();
    auto dialog = listDialog();
    dialog->setCurrentRow(0);
    dialog->DelButtonClick();
    EXPECT_EQ(link.DeviceCount(), 0); // gone from the companion at once
    ASSERT_TRUE(dialog->OkButtonClick());
    // The CE base the companion lacked was added and the list stored.
    const auto stored = companionList();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0], 10);
    EXPECT_EQ(stored[0][4], 7);
}

TEST_F(CeModeTest, AFailureOfTheCompanionKeepsTheDialogAndTheFile)
{
    writeList({base(3, 5, true)});
    connect();
    // Keeps the list file's bytes so the failed OK can be shown to leave it untouched.
    QFile before(workFile("Device.ini"));
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray bytes = before.readAll();
    before.close();
    auto dialog = listDialog();
    // Accepts the properties dialog as it opens, so Add appends a base without any input.
    dialog->runProperties = [](TBasePropForm &) { return true; };
    dialog->AddButtonClick(); // a second base, so that the file would change
    // From here the fake companion fails its KvtDeviceSaveAll call with the given code, so OK must
    // report it, return false and leave the file unwritten.
    failing("KvtDeviceSaveAll=0x99200004");
    EXPECT_FALSE(dialog->OkButtonClick());
    EXPECT_EQ(sink.texts().back(), q("Ошибка KvtDeviceSaveAll"));
    QFile after(workFile("Device.ini"));
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), bytes);
}

TEST_F(CeModeTest, TheWindowReadsACeBaseThroughTheFileChoice)
{
    writeList({base(3, 5, true)});
    // Turns CE mode on with base 1 active; ConfirmRdB is set to false before the window reads its
    // settings.
    cfg::set(*ini, cfg::KveltoCE, true);
    cfg::set(*ini, cfg::ActiveBase, 1);
    cfg::set(*ini, cfg::ConfirmRdB, false);
    listDevices({handheld::deviceRecord(3, 5, 9600, {}, "a")});
    handheld::DataRecord tea;
    tea.u32(40, 1).text(174, "0042").text(188, "Tea").i64(248, 990);
    // Two data files for base (3, 5) with the same record; the choice lists their names as dates,
    // e.g. "From_0203_1600.dat" as "02.03 16:00", second in the list.
    putOnHandheld(3, 5, "From_0203_1545.dat", handheld::dataFile(1, 1, {tea}));
    putOnHandheld(3, 5, "From_0203_1600.dat", handheld::dataFile(1, 1, {tea}));

    TMainForm window(work.path(), &sink, env);
    ASSERT_NE(window.ceParts(), nullptr);
    EXPECT_TRUE(QFileInfo(workFile("CE")).isDir());
    int shown = 0;
    // Replaces the modal run of the file choice: the first call accepts with nothing selected, the
    // second picks the 16:00 file with deletion ticked.
    window.runCeDialog = [&](TCEDialogForm &dialog) {
        ++shown;
        dialog.show(); // activation clears the check box
        EXPECT_FALSE(dialog.deleteCheck()->isChecked());
        EXPECT_EQ(dialog.listBox()->count(), 2);
        EXPECT_EQ(dialog.listBox()->item(1)->text(), QStringLiteral("02.03 16:00"));
        if (shown == 1)
            return true; // OK without a selection: nothing read
        dialog.listBox()->setCurrentRow(1);
        dialog.deleteCheck()->setChecked(true);
        dialog.hide();
        return true;
    };
    window.ReadBaseButtonClick();
    EXPECT_TRUE(window.session().table().row(0).Name.isEmpty());
    window.ReadBaseButtonClick();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(window.session().table().row(0).Name, QStringLiteral("Tea"));
    // The stored code "0042" comes back as "42".
    EXPECT_EQ(window.session().table().row(0).Code, QStringLiteral("42"));
    // Deletion was ticked only for the file that was read, so its twin stays.
    EXPECT_FALSE(QFile::exists(ceFile(QStringLiteral("From_0203_1600.dat"))));
    EXPECT_TRUE(QFile::exists(ceFile(QStringLiteral("From_0203_1545.dat"))));
}

} // namespace
