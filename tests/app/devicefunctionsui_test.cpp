// The small device functions in the main window, offscreen: the tab
// "Параметры клавиатуры", the barcode window, the current-weight window and
// the base lock, over a driver that answers from memory.

#include "app/devicefunctionsui.h"
#include "app/mainwindow.h"
#include "app/productgrid.h"
#include "core/config.h"
#include "core/devicelist.h"
#include "core/ini.h"
#include "core/messages.h"
#include "services/baseoperations.h"
#include "services/basesession.h"
#include "services/fakes.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

using namespace kvelto;

namespace {

// Creates the one QApplication on the first call, on the offscreen platform unless QT_QPA_PLATFORM
// is already set; argc and argv are static because QApplication keeps referring to them for its
// whole life.
QApplication &app()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "devicefunctionsui_test";
    static char *argv[] = {name, nullptr};
    static QApplication *a = new QApplication(argc, argv);
    return *a;
}

// Lets the event loop run for `ms` milliseconds (timers fire).
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class Sink : public MessageSink {
public:
    QStringList texts;
    // Records each text; boxes with only OK are answered Ok and all others Yes, so every
    // confirmation goes ahead.
    MessageAnswer show(const Message &m) override
    {
        texts << m.text;
        return m.buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Yes;
    }
};

// Keys, weight, barcode and lock from memory.
class ScaleDriver : public KindDriver {
public:
    // One entry per key, 63 in all, all zero until a test fills them.
    std::vector<uint16_t> keys = std::vector<uint16_t>(63, 0);
    // The weight window is expected to show this as "1.250".
    double kg = 1.25;
    QString barcode = QStringLiteral("4600000000017");
    // Counters the tests check: locks and unlocks per call, and reads to see that polling runs and
    // then stops.
    int locks = 0, unlocks = 0, reads = 0;
    bool writeHotKeys(DriverContext &, const std::vector<uint16_t> &k) override { keys = k; return true; }
    bool readHotKeys(DriverContext &, std::vector<uint16_t> &k) override { k = keys; return true; }
    bool readWeight(DriverContext &, double &v) override { v = kg; return true; }
    bool readBarCode(DriverContext &c) override
    {
        ++reads;
        // Each poll leaves the code on the device record, which the barcode window is then
        // expected to show.
        c.device.LastBarCode = barcode;
        return true;
    }
    bool lockBase(DriverContext &) override { ++locks; return true; }
    bool unlockBase(DriverContext &) override { ++unlocks; return true; }
};

class DeviceFunctionsUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(dir.isValid());
        // Every port and rate gets a NullLine, so opening the port needs no hardware.
        env.lineFactory = [](int, int) -> std::unique_ptr<SerialLine> { return std::make_unique<kvelto::testing::NullLine>(); };
        // Both kinds the tests use, 1 and 7, are served by the same in-memory driver.
        for (int k : {1, 7})
            registerDriver(k, driver);
    }
    void TearDown() override
    {
        // The window goes before the drivers are deregistered, so it closes while its kind still
        // has a driver; the registration is global, so it is removed for later tests.
        window.reset();
        for (int k : {1, 7})
            registerDriver(k, nullptr);
    }

    // Writes a one-base list of the given kind, number 5 on port 1, makes base 1 active and opens
    // the main window on that folder, letting shown-window events run before returning.
    TMainForm &start(int kind)
    {
        DeviceConfigs d{};
        d[0].Used = true;
        d[0].Kind = kind;
        d[0].DeviceNum = 5;
        d[0].ComNum = 1;
        d[0].BaudRate = 9600;
        auto secrets = makeFileSecretStore(dir.filePath(QStringLiteral(".secrets")));
        EXPECT_TRUE(SaveDeviceList(d, dir.filePath(QStringLiteral("Device.ini")), secrets.get(), nullptr));
        IniFile ini(dir.filePath(QStringLiteral("Kvelto.ini")));
        cfg::set(ini, cfg::ActiveBase, 1);
        window = std::make_unique<TMainForm>(dir.path(), &sink, env);
        window->show();
        QApplication::processEvents();
        return *window;
    }
    // Finds a menu action by object name; Qt returns null if the window has none of that name.
    QAction *action(const char *name) { return window->findChild<QAction *>(QString::fromLatin1(name)); }

    QTemporaryDir dir;
    Sink sink;
    DeviceEnvironment env;
    std::shared_ptr<ScaleDriver> driver = std::make_shared<ScaleDriver>();
    std::unique_ptr<TMainForm> window;
};

TEST_F(DeviceFunctionsUiTest, KeyboardTabReadsEditsAndWritesTheKeys)
{
    TMainForm &w = start(7);
    HotKeyModel *model = w.deviceFunctions().hotKeys();
    // Key k holds product 100 + k, so row 0 reads as key 1 with product 100.
    for (int k = 0; k < 63; ++k)
        driver->keys[size_t(k)] = uint16_t(100 + k);
    action("ReadKeybParamMM")->trigger();
    ASSERT_EQ(model->rows().size(), 63u);
    EXPECT_EQ(model->rows()[0], (HotKeyRow{1, 100}));
    EXPECT_EQ(sink.texts.last(), QStringLiteral("Параметры клавиатуры успешно прочитаны"));
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Номер клавиши"));

    // Editing passes the row check: key 70 is key 1, product 1000 is 1.
    ASSERT_TRUE(model->setData(model->index(1, 0), 70));
    ASSERT_TRUE(model->setData(model->index(1, 1), 1000));
    EXPECT_EQ(model->rows()[1], (HotKeyRow{1, 1}));
    // The trailing row takes a new entry.
    ASSERT_TRUE(model->setData(model->index(63, 0), 5));
    // Row 63 was the empty trailing row; writing key 5 there appended a 64th row.
    EXPECT_EQ(model->rows().size(), 64u);

    action("WriteKeybParamMM")->trigger();
    EXPECT_EQ(sink.texts.last(), QStringLiteral("Параметры клавиатуры успешно записаны"));
    EXPECT_EQ(driver->keys[0], 1);   // the edited row came after key 1's own row
    EXPECT_EQ(driver->keys[4], 0);   // the new row: key 5 -> product 0
    // Key 63 was never edited and keeps 100 + 62 = 162.
    EXPECT_EQ(driver->keys[62], 162);
    EXPECT_FALSE(w.operations().busy());
}

TEST_F(DeviceFunctionsUiTest, CurrentWeightIsShownUntilTheWindowCloses)
{
    start(7);
    QString shown;
    // The weight window runs modally inside trigger(), so the check and the close are queued on a
    // timer that fires 50 ms into that loop; closing the window lets trigger() return.
    QTimer::singleShot(50, [&] {
        auto *form = window->findChild<WeightWindow *>(QStringLiteral("WeightForm"));
        ASSERT_NE(form, nullptr);
        shown = form->shownWeight();
        form->findChild<QPushButton *>(QStringLiteral("CloseButton"))->click();
    });
    action("ReadCurrentWeightMM")->trigger();
    EXPECT_EQ(shown, QStringLiteral("1.250"));
    EXPECT_FALSE(window->operations().busy());
    // After the close the operations are idle and the port is closed again.
    EXPECT_FALSE(window->session().activeDevice().Port.isOpen());
}

TEST_F(DeviceFunctionsUiTest, BarcodeCaptureStoresTheCodeInTheCurrentRow)
{
    TMainForm &w = start(1);
    w.SetRange(1, 100);
    w.productGrid()->setCurrentSourceRow(16); // product 17
    action("ReadBarCodeMM")->trigger();
    BarCodeWindow *form = w.deviceFunctions().barCodeWindow();
    ASSERT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Ввод штриховых кодов"));
    // Waits up to 100 × 10 ms for at least three polls.
    for (int i = 0; i < 100 && driver->reads < 3; ++i)
        spin(10);
    EXPECT_GE(driver->reads, 3); // polled while shown
    EXPECT_EQ(form->shownCode(), driver->barcode);
    // The barcode window is not modal, so trigger() has returned while the window still holds the
    // port.
    EXPECT_TRUE(w.operations().busy()); // the port is held

    form->findChild<QPushButton *>(QStringLiteral("RememberButton"))->click();
    // Remember writes the polled code into the current row, row 16, and marks the base modified.
    EXPECT_EQ(w.session().table().row(16).Code, driver->barcode);
    EXPECT_TRUE(w.session().BaseModified);

    form->findChild<QPushButton *>(QStringLiteral("FinishButton"))->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(w.operations().busy());
    EXPECT_FALSE(w.session().activeDevice().Port.isOpen());
    const int reads = driver->reads;
    // 50 ms without a single new read shows the poll timer stopped together with the window.
    spin(50);
    EXPECT_EQ(driver->reads, reads); // polling stopped
}

TEST_F(DeviceFunctionsUiTest, LockAndUnlock)
{
    start(1);
    action("LockBaseMM")->trigger();
    EXPECT_EQ(sink.texts.last(), QStringLiteral("База блокирована"));
    action("UnlockBaseMM")->trigger();
    EXPECT_EQ(sink.texts.last(), QStringLiteral("База разблокирована"));
    // Each action called the driver exactly once.
    EXPECT_EQ(driver->locks, 1);
    EXPECT_EQ(driver->unlocks, 1);
}

} // namespace
