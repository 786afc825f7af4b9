// The main window offscreen, in a temporary work folder, with a message sink
// that records every box and answers as told.

#include "app/aboutdialog.h"
#include "app/basetablemodel.h"
#include "app/devicelistdialog.h"
#include "app/helpwindow.h"
#include "app/mainwindow.h"
#include "app/productgrid.h"
#include "core/config.h"
#include "core/devicekinds.h"
#include "core/devicelist.h"
#include "core/ini.h"
#include "core/messages.h"
#include "core/recordline.h"
#include "services/basesession.h"
#include "services/fakes.h"
#include "support/guitest.h"

#include <gtest/gtest.h>

#include <QClipboard>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <deque>
#include <memory>
#include <vector>

using namespace kvelto;

namespace {

using testsupport::app;
using testsupport::RecordingSink;

QString q(const char *s) { return QString::fromUtf8(s); }

class MainWindowTest : public ::testing::Test {
protected:
    // The application must exist before any widget is made, and the temporary folder must be
    // usable as the work folder.
    void SetUp() override
    {
        app();
        ASSERT_TRUE(dir.isValid());
    }

    QString path(const QString &name) const { return dir.filePath(name); }
    // Each call opens a new IniFile on Kvelto.ini, so reads after close() see what the window
    // wrote.
    IniFile ini() const { return IniFile(path(QStringLiteral("Kvelto.ini"))); }

    // Each write opens its own IniFile, sets one key and lets it go out of scope before the window
    // is started.
    void writeIni(const cfg::IntKey &k, int v) { IniFile f = ini(); cfg::set(f, k, v); }
    void writeIni(const cfg::BoolKey &k, bool v) { IniFile f = ini(); cfg::set(f, k, v); }

    // Device.ini with the given kinds as bases 1..n; descriptions "Base <n>".
    void writeDevices(const std::vector<int> &kinds)
    {
        DeviceConfigs d{};
        for (size_t i = 0; i < kinds.size(); ++i) {
            d[i].Used = true;
            d[i].Kind = kinds[i];
            // Device numbers are 11 + i and KKM numbers are 21 + i. Base n therefore shows device
            // 10 + n and KKM 20 + n; base 3, for example, shows 13 and 23.
            d[i].DeviceNum = int(i) + 11;
            d[i].KKMNum = int(i) + 21;
            d[i].ComNum = 1;
            d[i].BaudRate = 9600;
            d[i].UserString = QStringLiteral("Base %1").arg(i + 1);
        }
        auto secrets = makeFileSecretStore(path(QStringLiteral(".secrets")));
        ASSERT_TRUE(SaveDeviceList(d, path(QStringLiteral("Device.ini")), secrets.get(), nullptr));
    }

    // Constructs, shows (first activation) and lets the start timer run.
    TMainForm &start(DeviceEnvironment *env = nullptr)
    {
        // The overload taking a DeviceEnvironment lets a test supply its own clock and line
        // factory. The new window is built before the assignment destroys any earlier one, so
        // tests can start several times in one folder.
        window = env ? std::make_unique<TMainForm>(dir.path(), &sink, *env)
                     : std::make_unique<TMainForm>(dir.path(), &sink);
        window->show();
        QApplication::processEvents();
        return *window;
    }

    template <class T> T *child(const char *name) const
    {
        // A missing child records a non-fatal failure and returns null, so a caller that
        // dereferences it will still crash.
        T *c = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    QAction *action(const char *name) const { return child<QAction>(name); }

    // Finds the tab by its caption and reports whether it is visible. An unknown caption fails the
    // test and gives false.
    bool tabShown(const char *caption) const
    {
        QTabWidget *tabs = window->tabs();
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == q(caption))
                return tabs->isTabVisible(i);
        ADD_FAILURE() << "no tab " << caption;
        return false;
    }

    QString columnCaption(BaseField f) const
    {
        return window->productGrid()->model()->headerData(BaseTableModel::columnOfField(f), Qt::Horizontal).toString();
    }
    bool columnHidden(BaseField f) const
    {
        return window->productGrid()->isColumnHidden(BaseTableModel::columnOfField(f));
    }

    // Select-all first means the typed text replaces the old contents. Each character is sent as a
    // KeyPress with key code 0 and the character as the event text, which QLineEdit inserts. No
    // key-release is sent.
    static void type(QLineEdit *edit, const QString &text)
    {
        edit->setFocus();
        edit->selectAll();
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &press);
        }
    }
    static void pressEnter(QLineEdit *edit)
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(edit, &press);
    }

    QTemporaryDir dir;
    RecordingSink sink;
    std::unique_ptr<TMainForm> window;
};

// ---------------------------------------------------------------------------
// First start and closing

TEST_F(MainWindowTest, FirstStartCreatesBaseOneAndClosingSavesTheState)
{
    // A first start with no files at all must raise no message. It creates base 1 of kind 26 at
    // 800 × 600 with the range 1 to 100.
    TMainForm &w = start();

    EXPECT_TRUE(sink.shown.empty());
    EXPECT_EQ(w.size(), QSize(800, 600));
    EXPECT_EQ(w.activeBase(), 1);
    EXPECT_EQ(w.activeKind(), 26);
    EXPECT_EQ(w.rangeBegin(), 1);
    EXPECT_EQ(w.rangeEnd(), 100);
    EXPECT_EQ(child<QLineEdit>("FirstEdit")->text(), QStringLiteral("1"));
    EXPECT_EQ(child<QLineEdit>("LastEdit")->text(), QStringLiteral("100"));
    EXPECT_EQ(w.tableModel()->visibleRowCount(), 100);
    // The brackets in the title are empty because the first-start base has no description.
    EXPECT_EQ(w.windowTitle(), q("Менеджер удаленных баз товаров  []"));
    EXPECT_EQ(child<QLabel>("TypePanelValue")->text(), q("ККТ Тирос-13"));
    // Set-range stays disabled until a range box is edited.
    EXPECT_FALSE(child<QPushButton>("SetRangeButton")->isEnabled());
    EXPECT_TRUE(action("ReadBaseButton")->isEnabled());
    // The write of changed products beside the base write, in "Действия" and on the toolbar.
    EXPECT_TRUE(action("WriteChangedButton")->isEnabled());
    EXPECT_EQ(action("WriteChangedButton")->toolTip(), q("Записать изменения"));
    EXPECT_EQ(action("WriteChangedMM")->text(), q("Записать изменения"));
    EXPECT_TRUE(child<QMenu>("ActionsMM")->actions().contains(action("WriteChangedMM")));

    // Device.ini holds exactly the first-start base.
    DeviceConfigs loaded{};
    // Device.ini is read back through the same secrets store the window used. Only slot 0 must be
    // used, and it must equal firstStartDevice().
    auto secrets = makeFileSecretStore(path(QStringLiteral(".secrets")));
    ASSERT_EQ(LoadResult::Loaded, LoadDeviceList(loaded, path(QStringLiteral("Device.ini")), secrets.get(), nullptr));
    EXPECT_EQ(loaded[0], firstStartDevice());
    EXPECT_EQ(deviceKindName(loaded[0].Kind), q("ККТ Тирос-13"));
    EXPECT_FALSE(loaded[1].Used);
    // Mirror files are off: none is made.
    EXPECT_FALSE(QFile::exists(w.workFolder().mirrorPath(1)));

    // Closing asks exactly once. The sink's reply lets the close proceed, and the window's
    // geometry, base, range and column sections are then written to Kvelto.ini.
    ASSERT_TRUE(w.close());
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].caption, q("Kvelto"));
    EXPECT_EQ(sink.shown[0].text, q("Выйти из программы ?"));
    EXPECT_EQ(sink.shown[0].icon, MessageIcon::Question);
    EXPECT_EQ(sink.shown[0].buttons, MessageButtons::YesNo);

    const IniFile saved = ini();
    EXPECT_EQ(saved.readInteger(q("MainForm"), q("Width"), -1), 800);
    EXPECT_EQ(saved.readInteger(q("MainForm"), q("Height"), -1), 600);
    EXPECT_EQ(saved.readInteger(q("MainForm"), q("Left"), -1), w.x());
    EXPECT_EQ(saved.readInteger(q("MainForm"), q("Top"), -1), w.y());
    EXPECT_EQ(saved.readInteger(q("Общие"), q("ActiveBase"), -1), 1);
    EXPECT_EQ(saved.readInteger(q("Общие"), q("Начало диапазона"), -1), 1);
    EXPECT_EQ(saved.readInteger(q("Общие"), q("Конец диапазона"), -1), 100);
    EXPECT_FALSE(saved.keys(q("GridColumn")).isEmpty());
    EXPECT_FALSE(saved.keys(q("KLGridColumn")).isEmpty());
}

TEST_F(MainWindowTest, ALostConfigurationKeepsTheDeviceListAndTheMirrors)
{
    // Base 3 is configured with kind 0. A Base7 mirror is also left in place, even though mirrors
    // are off by default.
    writeDevices({3, 5, 0});
    QDir().mkpath(path(QStringLiteral("Base")));
    const QString mirror7 = path(QStringLiteral("Base/Base7.bsd"));
    ASSERT_TRUE(SaveTableToFile(BaseTable(), mirror7, nullptr));
    // The bytes of Device.ini are captured before start, so the test can prove the file was not
    // rewritten.
    const QByteArray deviceList = [&] {
        QFile f(path(QStringLiteral("Device.ini")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // No "Kvelto.ini" at all: a first start on an existing device list.
    TMainForm &w = start();
    EXPECT_EQ(w.activeBase(), 1);
    EXPECT_EQ(w.activeKind(), 3);
    EXPECT_TRUE(QFile::exists(mirror7));
    QFile f(path(QStringLiteral("Device.ini")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), deviceList);
    EXPECT_TRUE(sink.shown.empty());
}

// Only two bases exist, so an active base of 3 falls back to base 1 with a single explanatory
// message.
TEST_F(MainWindowTest, AnActiveBaseNoBaseHasFallsBackToBaseOneWithAMessage)
{
    writeDevices({3, 5});
    writeIni(cfg::ActiveBase, 3);
    TMainForm &w = start();
    EXPECT_EQ(w.activeBase(), 1);
    EXPECT_EQ(w.activeKind(), 3);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, q("База \"3\" не настроена. Активной стала база 1."));
}

TEST_F(MainWindowTest, AnUnreadableConfigurationStopsTheStartAndChangesNothing)
{
    // A folder named Kvelto.ini makes the configuration unreadable. The window is only
    // constructed, never shown, and must report startFailed with one message. Neither Device.ini
    // nor the Base folder may be created.
    ASSERT_TRUE(QDir().mkdir(path(QStringLiteral("Kvelto.ini"))));
    auto w = std::make_unique<TMainForm>(dir.path(), &sink);
    EXPECT_TRUE(w->session().startFailed());
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, q("Не удается открыть файл ") + path(QStringLiteral("Kvelto.ini")));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Device.ini"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Base"))));
}

// Saved sizes and positions far beyond any screen must be pulled into the available area. The
// exception is a minimum size larger than the screen, which is why each bound uses max.
TEST_F(MainWindowTest, ASavedSizeBeyondTheScreenIsFittedToIt)
{
    writeIni(cfg::MainWidth, 16777215);
    writeIni(cfg::MainHeight, 16777215);
    writeIni(cfg::MainLeft, -2000000000);
    writeIni(cfg::MainTop, 2000000000);
    TMainForm &w = start();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(w.width(), std::max(area.width(), w.minimumWidth()));
    EXPECT_LE(w.height(), std::max(area.height(), w.minimumHeight()));
    EXPECT_GE(w.x(), area.x());
    EXPECT_GE(w.y(), area.y());
    w.repaint(); // painting at that size crashed
    ASSERT_TRUE(w.close());
    // The saved width after close must also be within the screen, so the bad value does not come
    // back on the next start.
    EXPECT_LE(ini().readInteger(q("MainForm"), q("Width"), -1), std::max(area.width(), w.minimumWidth()));
}

TEST_F(MainWindowTest, ClosingAsksAndOnlyYesSaves)
{
    // The clients text uses CRLF line breaks. The box is expected to show it exactly as written
    // here.
    const QString clients = q("К Kvelto подключены программы клиенты. Его закрытие\r\n"
                              "может привести к некорректной работе этих программ.\r\n"
                              "Завершить работу Kvelto ?");
    struct Case { int clients; MessageAnswer answer; const QString text; MessageIcon icon; };
    const Case cases[] = {
        {0, MessageAnswer::No, q("Выйти из программы ?"), MessageIcon::Question},
        {2, MessageAnswer::No, clients, MessageIcon::Information},
        {1, MessageAnswer::Yes, clients, MessageIcon::Information},
    };
    // Each case deletes Kvelto.ini and starts a new window. A case closes the window and writes
    // ActiveBase only when the answer is Yes. With No, the window stays visible and nothing is
    // written. Any positive client count switches to the Information-icon text.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clients);
        QFile::remove(path(QStringLiteral("Kvelto.ini")));
        sink.shown.clear();
        TMainForm &w = start();
        w.automationClientCount = [&c] { return c.clients; };
        sink.answers = {c.answer};

        const bool closed = w.close();
        ASSERT_EQ(sink.shown.size(), 1u);
        EXPECT_EQ(sink.shown[0].caption, q("Kvelto"));
        EXPECT_EQ(sink.shown[0].text, c.text);
        EXPECT_EQ(sink.shown[0].icon, c.icon);
        EXPECT_EQ(closed, c.answer == MessageAnswer::Yes);
        EXPECT_EQ(w.isVisible(), c.answer == MessageAnswer::No);
        EXPECT_EQ(ini().hasKey(q("Общие"), q("ActiveBase")), c.answer == MessageAnswer::Yes);
    }
}

TEST_F(MainWindowTest, ExitEntriesCloseThroughTheQuestion)
{
    TMainForm &w = start();
    // The first question, from ExitMM, is answered No and the second, from ExitButton, Yes. Both
    // entries go through the same quit question.
    sink.answers = {MessageAnswer::No, MessageAnswer::Yes};
    action("ExitMM")->trigger();
    EXPECT_TRUE(w.isVisible());
    action("ExitButton")->trigger();
    EXPECT_FALSE(w.isVisible());
    ASSERT_EQ(sink.shown.size(), 2u);
    EXPECT_EQ(sink.shown[1].text, q("Выйти из программы ?"));
}

TEST_F(MainWindowTest, SavedGeometryIsRestoredWithinTheMinimumSize)
{
    {
        IniFile f = ini();
        cfg::set(f, cfg::MainLeft, 10);
        cfg::set(f, cfg::MainTop, 20);
        // A saved width of 600 comes back as 750, the window's minimum width. The position and the
        // height of 700 are kept.
        cfg::set(f, cfg::MainWidth, 600); // below the minimum width
        cfg::set(f, cfg::MainHeight, 700);
    }
    TMainForm &w = start();
    EXPECT_EQ(w.pos(), QPoint(10, 20));
    EXPECT_EQ(w.size(), QSize(750, 700));
}

// ---------------------------------------------------------------------------
// Range bar

TEST_F(MainWindowTest, RangeBarAppliesGoodRangesAndRestoresBadOnes)
{
    writeDevices({3});
    writeIni(cfg::ActiveBase, 1);
    TMainForm &w = start();
    auto *first = child<QLineEdit>("FirstEdit");
    auto *last = child<QLineEdit>("LastEdit");
    auto *button = child<QPushButton>("SetRangeButton");
    // Each range box accepts at most five characters.
    EXPECT_EQ(first->maxLength(), 5);

    // Typing switches the operations off until the range is applied.
    type(first, QStringLiteral("10"));
    type(last, QStringLiteral("5"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(action("ReadBaseButton")->isEnabled());
    EXPECT_FALSE(child<QMenu>("FileMM")->menuAction()->isEnabled());

    // A first bound of 10 with a last bound of 5 is rejected. Both boxes go back to the last
    // applied range, 1 and 100.
    pressEnter(last);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, q("Недопустимое значение границ диапазона базы"));
    EXPECT_EQ(sink.shown[0].caption, q("Информация"));
    EXPECT_EQ(sink.shown[0].icon, MessageIcon::Information);
    EXPECT_EQ(first->text(), QStringLiteral("1"));
    EXPECT_EQ(last->text(), QStringLiteral("100"));
    EXPECT_EQ(w.rangeBegin(), 1);
    EXPECT_EQ(w.rangeEnd(), 100);

    // Text that is no number reaches the rules too.
    type(first, QStringLiteral("1a"));
    button->click();
    ASSERT_EQ(sink.shown.size(), 2u);
    EXPECT_EQ(sink.shown[1].text, q("Недопустимое значение для начальной границы диапазона базы"));
    EXPECT_EQ(first->text(), QStringLiteral("1"));

    type(first, QStringLiteral("5"));
    type(last, QStringLiteral("50"));
    // Enter in either box applies both. The range 5 to 50 gives 50 − 5 + 1 = 46 visible rows and
    // turns the operations back on.
    pressEnter(first);
    EXPECT_EQ(sink.shown.size(), 2u);
    EXPECT_EQ(w.rangeBegin(), 5);
    EXPECT_EQ(w.rangeEnd(), 50);
    EXPECT_EQ(w.tableModel()->visibleRowCount(), 46);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(action("ReadBaseButton")->isEnabled());
    EXPECT_TRUE(child<QMenu>("FileMM")->menuAction()->isEnabled());

    w.close();
    EXPECT_EQ(ini().readInteger(q("Общие"), q("Начало диапазона"), -1), 5);
    EXPECT_EQ(ini().readInteger(q("Общие"), q("Конец диапазона"), -1), 50);
}

TEST_F(MainWindowTest, RangeThatMustStartAtOneIsCorrectedButNotApplied)
{
    // On the first-start kind the first bound must be 1. Typing 5 corrects the box to 1 with a
    // message, but the range is not applied until Set-range is clicked; that click raises no
    // second message.
    TMainForm &w = start(); // first start: "ККТ Тирос-13"
    auto *first = child<QLineEdit>("FirstEdit");
    type(first, QStringLiteral("5"));
    pressEnter(first);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, q("Недопустимое значение для начальной границы диапазона базы"));
    EXPECT_EQ(first->text(), QStringLiteral("1"));
    EXPECT_EQ(w.rangeBegin(), 1);
    // The corrected box still waits to be applied.
    EXPECT_TRUE(child<QPushButton>("SetRangeButton")->isEnabled());
    EXPECT_FALSE(action("ReadBaseButton")->isEnabled());
    child<QPushButton>("SetRangeButton")->click();
    EXPECT_EQ(sink.shown.size(), 1u);
    EXPECT_TRUE(action("ReadBaseButton")->isEnabled());
}

// With kind 7 and the label format set, the saved RangeEnd of 1000 is not used. The range comes
// out as 1 to 258.
TEST_F(MainWindowTest, LabelScaleRangeComesFromTheLabelFormat)
{
    writeDevices({7});
    writeIni(cfg::ActiveBase, 1);
    {
        IniFile f = ini();
        cfg::set(f, cfg::LabelKind, q("Вид B"));
        cfg::set(f, cfg::LabelLen, q("50")); // 258 products
        cfg::set(f, cfg::RangeEnd, 1000);
    }
    TMainForm &w = start();
    EXPECT_EQ(w.rangeBegin(), 1);
    EXPECT_EQ(w.rangeEnd(), 258);
}

// ---------------------------------------------------------------------------
// Per-kind rules and the base menu

TEST_F(MainWindowTest, SwitchingTheActiveBaseAppliesTheKindRules)
{
    // Base 1 is kind 21 with the range end saved as 3000. Each case then switches base and checks
    // the title, the type, device and KKM panels, which tabs show, the KKM caption and the range
    // end for that kind. The last case returns to base 2 after the scale on base 5.
    writeDevices({21, 12, 5, 24, 7});
    writeIni(cfg::ActiveBase, 1);
    writeIni(cfg::RangeEnd, 3000);
    TMainForm &w = start();

    EXPECT_EQ(w.windowTitle(), q("Менеджер удаленных баз товаров  [Base 1]"));
    EXPECT_EQ(columnCaption(BaseField::Code), q("Код"));
    EXPECT_EQ(columnCaption(BaseField::GroupCode), q("Групповой код"));
    EXPECT_EQ(child<QLabel>("TypePanelValue")->text(), q("Весы Pirn Larm"));
    EXPECT_EQ(w.rangeEnd(), 3000);

    struct Case {
        int base;
        const char *type;
        bool klInfo, kl, freeSums, keyboard, kkmPanel, devicePanel;
        const char *kkmLabel;
        int rangeEnd;
    };
    const Case cases[] = {
        {2, "Olvex L7", false, false, false, false, false, true, "Номер ККМ", 900},
        {3, "ДОРК - 70", true, true, true, false, false, true, "Номер ККМ", 900},
        {4, "ЧПМ Ранта-Е", false, false, false, false, true, false, "Зав. номер ЧПМ", 900},
        {5, "Весы ЛМ-30", false, false, false, true, false, true, "Номер ККМ", 999},
        {2, "Olvex L7", false, false, false, false, false, true, "Номер ККМ", 900},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base);
        w.BasePMClick(c.base);
        EXPECT_EQ(w.activeBase(), c.base);
        EXPECT_EQ(w.windowTitle(), q("Менеджер удаленных баз товаров  [Base %1]").arg(c.base));
        EXPECT_EQ(child<QLabel>("TypePanelValue")->text(), q(c.type));
        EXPECT_EQ(child<QLabel>("DevicePanelValue")->text(), QString::number(10 + c.base));
        EXPECT_EQ(child<QLabel>("KKMPanelValue")->text(), QString::number(20 + c.base));
        EXPECT_TRUE(tabShown("Таблица базы товаров"));
        EXPECT_EQ(tabShown("Информация о блоках КЛ"), c.klInfo);
        EXPECT_EQ(tabShown("Контрольные ленты"), c.kl);
        EXPECT_EQ(tabShown("Свободные суммы"), c.freeSums);
        EXPECT_EQ(tabShown("Параметры клавиатуры"), c.keyboard);
        EXPECT_EQ(child<QWidget>("KKMPanel")->isVisibleTo(&w), c.kkmPanel);
        EXPECT_EQ(child<QWidget>("DevicePanel")->isVisibleTo(&w), c.devicePanel);
        // The KKM panel's caption is taken as the first QLabel found in it. value(0) gives null if
        // there is none.
        QLabel *kkmCaption = child<QWidget>("KKMPanel")->findChildren<QLabel *>().value(0);
        EXPECT_EQ(kkmCaption->text(), q(c.kkmLabel));
        EXPECT_EQ(w.rangeEnd(), c.rangeEnd);
        EXPECT_EQ(child<QLineEdit>("LastEdit")->text(), QString::number(c.rangeEnd));
        EXPECT_EQ(w.tableModel()->kind(), w.activeKind());
    }
    // Back from the network scale: the code column is the barcode again.
    EXPECT_EQ(columnCaption(BaseField::Code), q("Штрих-код"));
    EXPECT_TRUE(columnHidden(BaseField::TG));
    EXPECT_FALSE(columnHidden(BaseField::Code));
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(MainWindowTest, BaseMenuListsTheConfiguredBases)
{
    writeDevices({21, 12});
    writeIni(cfg::ActiveBase, 1);
    TMainForm &w = start();

    // The list is read again when the menu opens.
    writeDevices({21, 12, 3});
    auto *menu = child<QMenu>("BasePM");
    emit menu->aboutToShow();
    QStringList shown;
    for (QAction *a : menu->actions())
        if (a->isVisible())
            shown << a->text();
    EXPECT_EQ(shown, (QStringList{q("База 1   Base 1"), q("База 2   Base 2"), q("База 3   Base 3")}));
    EXPECT_TRUE(menu->font().bold());
    EXPECT_EQ(menu->font().pointSize(), 8);

    // The entry for base 3 switches the window to it, and its kind (3) becomes the active kind.
    action("BasePM3")->trigger();
    EXPECT_EQ(w.activeBase(), 3);
    EXPECT_EQ(w.activeKind(), 3);
}

TEST_F(MainWindowTest, MenusAndButtonsFollowTheKind)
{
    writeDevices({9, 17, 3, 13, 26});
    writeIni(cfg::ActiveBase, 1);
    TMainForm &w = start();

    struct Case {
        int base;
        const char *readKLCaption;
        // Enabled: "Действия" and "Дополнительно" entries, "Файл" save entries, buttons.
        bool readUchet, clearUchet, readKLInfo, freeSums, lock, posFiles, keyboard;
        bool saveKLInfo, saveKL, saveFreeSums;
        bool readUchetButton, clearUchetButton, barcodeButton;
    };
    const Case cases[] = {
        {1, "Читать контрольные ленты", true, true, false, true, false, false, false, false, true, true, true, true, true},
        {2, "Читать контрольные ленты", false, false, true, false, true, true, false, true, true, false, false, false, false},
        {3, "Читать выбранную контрольную ленту", true, true, true, false, false, false, false, true, true, false, true, true, true},
        {4, "Читать выбранную контрольную ленту", false, true, false, false, false, false, false, false, false, false, false, true, true},
        {5, "Читать выбранную контрольную ленту", false, false, false, false, false, false, false, false, false, false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base);
        if (c.base != w.activeBase())
            w.BasePMClick(c.base);
        // Each menu's aboutToShow is emitted before the checks, as opening it would, so the
        // enabled states tested are those a user would see.
        for (const char *menu : {"FileMM", "ActionsMM", "ExtMM"})
            emit child<QMenu>(menu)->aboutToShow();

        EXPECT_TRUE(action("ReadBaseMM")->isEnabled());
        EXPECT_TRUE(action("WriteBaseMM")->isEnabled());
        EXPECT_TRUE(action("WriteChangedMM")->isEnabled());
        EXPECT_TRUE(action("ReportMM")->isEnabled());
        EXPECT_TRUE(action("LabelsMM")->isEnabled());
        EXPECT_EQ(action("ReadKLMM")->text(), q(c.readKLCaption));
        EXPECT_EQ(action("ReadUchetMM")->isEnabled(), c.readUchet);
        EXPECT_EQ(action("ClearUchetMM")->isEnabled(), c.clearUchet);
        EXPECT_EQ(action("ReadKLInfoMM")->isEnabled(), c.readKLInfo);
        EXPECT_EQ(action("FreeSumMM")->isEnabled(), c.freeSums);
        EXPECT_EQ(action("ClearFreeSumMM")->isEnabled(), c.freeSums);
        EXPECT_EQ(action("LockBaseMM")->isEnabled(), c.lock);
        EXPECT_EQ(action("UnlockBaseMM")->isEnabled(), c.lock);
        EXPECT_EQ(action("PosFilesMM")->isEnabled(), c.posFiles);
        EXPECT_EQ(action("WriteKeybParamMM")->isEnabled(), c.keyboard);
        EXPECT_EQ(action("SaveKLInfoMM")->isEnabled(), c.saveKLInfo);
        EXPECT_EQ(action("SaveKLMM")->isEnabled(), c.saveKL);
        EXPECT_EQ(action("SaveFreeSumMM")->isEnabled(), c.saveFreeSums);
        EXPECT_TRUE(action("ReadBaseButton")->isEnabled());
        EXPECT_EQ(action("ReadUchetButton")->isEnabled(), c.readUchetButton);
        EXPECT_EQ(action("ClearUchetButton")->isEnabled(), c.clearUchetButton);
        EXPECT_EQ(action("ReadBarCodeButton")->isEnabled(), c.barcodeButton);
    }
}

TEST_F(MainWindowTest, OperationFrameShowsTheStatusBarAndLocksTheControls)
{
    TMainForm &w = start();
    auto *gauge = child<QWidget>("Gauge");
    auto *stop = child<QPushButton>("StopButton");
    auto *text = child<QLabel>("StatusText");
    EXPECT_FALSE(gauge->isVisible());
    EXPECT_FALSE(stop->isVisible());
    EXPECT_FALSE(text->isVisible());

    // beginOperation shows the gauge, the Stop button and the status text. It disables the
    // actions, menus, range boxes and base selector until endOperation.
    w.beginOperation(q("Чтение базы"), 99);
    EXPECT_TRUE(gauge->isVisible());
    EXPECT_TRUE(stop->isVisible());
    EXPECT_EQ(text->text(), q("Чтение базы"));
    EXPECT_FALSE(action("ReadBaseButton")->isEnabled());
    EXPECT_FALSE(action("ExitButton")->isEnabled());
    EXPECT_FALSE(child<QMenu>("ActionsMM")->menuAction()->isEnabled());
    EXPECT_FALSE(child<QLineEdit>("FirstEdit")->isEnabled());
    EXPECT_FALSE(child<QWidget>("SelectBaseButton")->isEnabled());
    // "Стоп" sits 3 pixels from the right edge with the gauge up to it.
    EXPECT_EQ(stop->parentWidget()->width() - stop->geometry().right() - 1, 3);
    EXPECT_LT(gauge->geometry().right(), stop->geometry().left());
    EXPECT_GT(gauge->geometry().left(), text->geometry().right());

    // Stop only raises stopRequested. The flag is not cleared by the click itself.
    EXPECT_FALSE(w.stopRequested());
    stop->click();
    EXPECT_TRUE(w.stopRequested());

    w.endOperation();
    EXPECT_FALSE(gauge->isVisible());
    EXPECT_FALSE(stop->isVisible());
    EXPECT_FALSE(text->isVisible());
    EXPECT_TRUE(action("ReadBaseButton")->isEnabled());
    EXPECT_TRUE(child<QLineEdit>("FirstEdit")->isEnabled());
}

TEST_F(MainWindowTest, EditBaseButtonOpensTheDeviceList)
{
    TMainForm &w = start();
    // "Параметры баз" opens the device list dialog.
    sink.shown.clear();
    int opened = 0;
    // The hook takes the place of running the dialog. Clicking must call it once, raise no message
    // and leave the base unmodified.
    w.runDeviceListDialog = [&](TEditBaseForm &) { ++opened; };
    child<QPushButton>("EditBaseButton")->click();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(sink.shown.empty());
    EXPECT_FALSE(w.baseModified());
}

TEST_F(MainWindowTest, CopyAndSelectAllWorkOnTheProductGrid)
{
    start();
    action("SelectAllMM")->trigger();
    // The clipboard is cleared first, so any text found afterwards must come from CopyMM.
    QApplication::clipboard()->clear();
    action("CopyMM")->trigger();
    EXPECT_TRUE(sink.shown.empty());
    // The range 1..100: one line per row of the range.
    const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 100);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("1\t")));
    EXPECT_TRUE(lines[99].startsWith(QStringLiteral("100\t")));
}

// ---------------------------------------------------------------------------
// Base operations from the window, against a driver keeping a "ДОРК - 50"'s
// products in memory

// The grids fill their width at 800 × 600 for each kind the window switches to.
TEST_F(MainWindowTest, GridsStayFittedAcrossBaseSwitches)
{
    // Bases 1 and 3 share kind 3, and base 2 is kind 7. Only for base 2 is WorkingLife also
    // required to fit whole.
    writeDevices({3, 7, 3});
    writeIni(cfg::ActiveBase, 1);
    TMainForm &w = start();
    ASSERT_EQ(w.size(), QSize(800, 600));
    w.table().row(0).Code = QStringLiteral("4600070000123");
    w.table().row(0).WorkingLife = QStringLiteral("12.05.09");
    ProductGrid *grid = w.productGrid();
    // The same test as shownWidth in the grid tests: the shown columns fill the viewport exactly
    // with no horizontal scroll range.
    auto fitted = [](QTableView *view) {
        int sum = 0;
        for (int c = 0; c < view->model()->columnCount(); ++c)
            if (!view->isColumnHidden(c))
                sum += view->columnWidth(c);
        return sum == view->viewport()->width() && view->horizontalScrollBar()->maximum() == 0;
    };
    auto whole = [grid](BaseField f) {
        const int c = BaseTableModel::columnOfField(f);
        return static_cast<QAbstractItemView *>(grid)->sizeHintForColumn(c) <= grid->columnWidth(c);
    };
    EXPECT_TRUE(fitted(grid));
    for (int base : {2, 3}) {
        SCOPED_TRACE(base);
        w.BasePMClick(base);
        QApplication::processEvents();
        EXPECT_TRUE(fitted(grid));
        EXPECT_TRUE(whole(BaseField::Code));
        EXPECT_TRUE(whole(BaseField::Price));
        if (base == 2) {
            EXPECT_TRUE(whole(BaseField::WorkingLife));
        }
    }
    // The tape grid refits when its tab is shown.
    w.tabs()->setCurrentIndex(w.tabs()->indexOf(child<QTableView>("KLDBGrid")->parentWidget()));
    QApplication::processEvents();
    EXPECT_TRUE(fitted(child<QTableView>("KLDBGrid")));
}

// Adds a virtual clock and a line factory that makes NullLine objects; both go into env, which
// tests pass to start. A MemoryDriver holding products 1 to 5 is registered for kind 3. Base 1 is
// set to kind 3 with the range 1 to 5.
class WindowOperationTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        env.clock = &clock;
        env.lineFactory = [](int, int) { return std::make_unique<kvelto::testing::NullLine>(); };
        registerDriver(3, driver);
        writeDevices({3});
        writeIni(cfg::ActiveBase, 1);
        writeIni(cfg::RangeEnd, 5);
        for (int n = 1; n <= 5; ++n) {
            TTovar t;
            t.Name = QStringLiteral("Товар %1").arg(n);
            t.Code = QStringLiteral("46000000000%1").arg(n);
            driver->products[n] = t;
        }
    }
    // Unregisters the kind-3 driver after each test so a later test does not reach it.
    void TearDown() override { registerDriver(3, nullptr); }

    // The range starts at 1, so product number n is model row n − 1.
    QString shownName(int number) const { return window->tableModel()->displayText(number - 1, BaseField::Name); }

    VirtualClock clock;
    DeviceEnvironment env;
    std::shared_ptr<kvelto::testing::MemoryDriver> driver = std::make_shared<kvelto::testing::MemoryDriver>();
};

TEST_F(WindowOperationTest, ReadBaseShowsTheGaugeWhileItRunsAndReportsAFailure)
{
    TMainForm &w = start(&env);
    auto *gauge = child<QWidget>("Gauge");
    auto *stop = child<QPushButton>("StopButton");
    auto *status = child<QLabel>("StatusText");
    // Product 4 is set to fail with the given code. The test below expects an error box after rows
    // 1 to 3 have been read.
    driver->failAt[4] = 11;
    struct During { bool gauge, stop, status, readButton, firstEdit, baseButton; QString text; } during{};
    // The trigger returns only after the read ends. This hook therefore captures the window's
    // state during the run, at product 2.
    driver->onProduct = [&](int n) {
        if (n == 2)
            during = {gauge->isVisible(), stop->isVisible(), status->isVisible(),
                      action("ReadBaseButton")->isEnabled(), child<QLineEdit>("FirstEdit")->isEnabled(),
                      child<QPushButton>("EditBaseButton")->isEnabled(), status->text()};
    };

    action("ReadBaseButton")->trigger();

    EXPECT_TRUE(during.gauge);
    EXPECT_TRUE(during.stop);
    EXPECT_TRUE(during.status);
    EXPECT_EQ(during.text, q("Чтение базы"));
    EXPECT_FALSE(during.readButton);
    EXPECT_FALSE(during.firstEdit);
    EXPECT_FALSE(during.baseButton);

    EXPECT_FALSE(gauge->isVisible());
    EXPECT_FALSE(stop->isVisible());
    EXPECT_FALSE(status->isVisible());
    EXPECT_TRUE(action("ReadBaseButton")->isEnabled());
    EXPECT_TRUE(child<QLineEdit>("FirstEdit")->isEnabled());
    EXPECT_EQ(w.trayHint(), QStringLiteral("Kvelto"));
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].caption, q("Информация"));
    EXPECT_EQ(sink.shown[0].text, q("Не верный номер товара"));
    EXPECT_EQ(sink.shown[0].icon, MessageIcon::Error);
    // The grid shows the rows read before the failure.
    EXPECT_EQ(shownName(3), q("Товар 3"));
    // Rows read before the failure are kept and row 4 stays empty. The base counts as modified.
    EXPECT_EQ(shownName(4), QString());
    EXPECT_TRUE(w.baseModified());
}

// A "ДОРК - 50" whose tape has a closed block 41 of two lines and the
// current block of one.
class TapeDriver : public kvelto::testing::MemoryDriver {
public:
    std::function<void()> onRecord;
    bool readKLInfo(DriverContext &c) override
    {
        const int block = c.device.KLBlockNo;
        c.device.KLInfo = block == 1 ? TKLInfo{41, QStringLiteral("04.11.24"), 2} : TKLInfo{0, QString(), 1};
        return true;
    }
    bool readKLRecord(DriverContext &c) override
    {
        if (onRecord)
            onRecord();
        c.device.KLRecord.NumInBase = c.device.KLBlockNo == 1 ? c.device.KLRecordNo : 5;
        c.device.KLRecord.Kol = 1;
        return true;
    }
};

class WindowTapeTest : public WindowOperationTest {
protected:
    void SetUp() override
    {
        WindowOperationTest::SetUp();
        // This replaces the MemoryDriver registered by the base SetUp. The product list is copied
        // so tape lines can show product names such as "Товар 2".
        registerDriver(3, tapeDriver);
        tapeDriver->products = driver->products;
    }
    std::shared_ptr<TapeDriver> tapeDriver = std::make_shared<TapeDriver>();
};

TEST_F(WindowTapeTest, ReadsTheDirectoryAndTheSelectedTape)
{
    TMainForm &w = start(&env);
    auto *directoryGrid = child<QTableView>("KLInfoDBGrid");
    auto *tapeGrid = child<QTableView>("KLDBGrid");

    // Reading a tape before the directory has any row only asks the user to pick one.
    action("ReadKLMM")->trigger(); // nothing to choose from yet
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, q("Во вкладке \"Информация о блоках КЛ\" необходимо выбрать контрольную ленту "));

    action("ReadKLInfoMM")->trigger();
    ASSERT_EQ(w.klInfoTable()->rowCount(), 2);
    // The second directory row stands for the current tape and is shown as "Текущая".
    EXPECT_EQ(w.klInfoTable()->text(1, int(KLInfoField::KLNumber)), q("Текущая"));

    directoryGrid->setCurrentIndex(w.klInfoTable()->index(0, 0));
    bool gridsOffMeanwhile = false;
    // During record reads, both the directory grid and the tape grid must be disabled. The tape
    // grid is enabled again afterwards.
    tapeDriver->onRecord = [&] { gridsOffMeanwhile = !directoryGrid->isEnabled() && !tapeGrid->isEnabled(); };
    action("ReadKLMM")->trigger();
    EXPECT_TRUE(gridsOffMeanwhile);
    EXPECT_TRUE(tapeGrid->isEnabled());
    ASSERT_EQ(w.klTable()->rowCount(), 2);
    EXPECT_EQ(w.klTable()->text(1, int(KLField::Name)), q("Товар 2"));
    EXPECT_EQ(w.tapeOperations().selectedTape().KLNumber, q("41"));
    EXPECT_EQ(sink.shown.size(), 1u);

    // Automation: queued, run from the event loop.
    ASSERT_TRUE(w.OLEReadKL(2, 1));
    EXPECT_EQ(w.klTable()->rowCount(), 2);
    QApplication::processEvents();
    ASSERT_EQ(w.klTable()->rowCount(), 1);
    EXPECT_EQ(w.klTable()->text(0, int(KLField::NumInBase)), q("5"));
}

// "Читать выбранную КЛ" with no block chosen reads the current tape.
TEST_F(WindowTapeTest, WithNoBlockChosenTheCurrentTapeIsRead)
{
    TMainForm &w = start(&env);
    auto *directoryGrid = child<QTableView>("KLInfoDBGrid");
    action("ReadKLInfoMM")->trigger();
    ASSERT_EQ(w.klInfoTable()->rowCount(), 2);
    // The grid's focus makes a row current without choosing it.
    directoryGrid->selectionModel()->setCurrentIndex(w.klInfoTable()->index(0, 0), QItemSelectionModel::NoUpdate);
    EXPECT_EQ(w.chosenBlockRow(), 1);
    action("ReadKLMM")->trigger();
    ASSERT_EQ(w.klTable()->rowCount(), 1);
    EXPECT_EQ(w.klTable()->text(0, int(KLField::NumInBase)), q("5"));
    EXPECT_EQ(w.tapeOperations().selectedTape().KLNumber, q("Текущая"));
    // A chosen row is read, also when another is current.
    directoryGrid->selectionModel()->select(w.klInfoTable()->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(w.chosenBlockRow(), 0);
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(WindowOperationTest, ClosingDuringARunStopsItAndClosesAfterTheFinishingStep)
{
    TMainForm &w = start(&env);
    // The window is closed from inside the read. The quit question appears once, the run stops
    // after two product reads, and only product 1 is stored. ActiveBase is still saved, because
    // the close completes after the operation's last step.
    driver->onProduct = [&](int n) {
        if (n == 2)
            w.close();
    };

    action("ReadBaseMM")->trigger();

    EXPECT_FALSE(w.isVisible());
    ASSERT_EQ(sink.shown.size(), 1u); // the quit question, once
    EXPECT_EQ(sink.shown[0].text, q("Выйти из программы ?"));
    EXPECT_EQ(driver->calls["readTovar"], 2);
    EXPECT_EQ(w.table().row(0).Name, q("Товар 1"));
    EXPECT_EQ(w.table().row(1).Name, QString()); // fetched when the stop came: not stored
    EXPECT_EQ(ini().readInteger(q("Общие"), q("ActiveBase"), -1), 1);
}

TEST_F(WindowOperationTest, AutomationRequestsRunFromTheEventLoopWithoutMessages)
{
    TMainForm &w = start(&env);
    driver->failAt[4] = 2;
    bool gaugeShown = false;
    driver->onProduct = [&](int) { gaugeShown = gaugeShown || child<QWidget>("Gauge")->isVisible(); };

    // OLEReadBase only queues the request. The products are read once events run, with no gauge
    // and no message box. The failure at product 4 shows up only as the automation result, and the
    // window ends idle.
    w.OLEReadBase();
    EXPECT_EQ(driver->calls["readTovar"], 0); // queued, not run inside the call
    QApplication::processEvents();

    EXPECT_EQ(driver->calls["readTovar"], 4);
    EXPECT_FALSE(gaugeShown);
    EXPECT_TRUE(sink.shown.empty());
    EXPECT_EQ(w.operations().state().AutomationResult, AutomationExchangeFailed);
    EXPECT_EQ(w.operations().state().Busy, BusyIdle);
    EXPECT_EQ(shownName(3), q("Товар 3"));
}

// ---------------------------------------------------------------------------
// Mirror files

class MirrorTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // Mirrors are switched on in Kvelto.ini before any start in these tests.
        writeIni(cfg::MirrorFiles, true);
    }
    QString mirror(int n) const { return path(QStringLiteral("Base/Base%1.bsd").arg(n)); }
    static QByteArray bytes(const QString &file)
    {
        QFile f(file);
        // A failed open is not checked, so a missing file gives an empty byte array.
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    static BaseTable load(const QString &file)
    {
        BaseTable t;
        EXPECT_TRUE(LoadTableFromFile(t, file, nullptr));
        return t;
    }
};

// Each mirror written at first start holds BaseTable::RowCount CRLF-terminated lines. Every row
// has its number, the default type, WorkingLife "0", section 1, and Volume and AlcVolume set to
// zero but not null. Name and Code are empty.
TEST_F(MirrorTest, FirstStartCreatesEveryMirrorAsANewFile)
{
    start();
    for (int n = 1; n <= MaxBases; ++n)
        EXPECT_TRUE(QFile::exists(mirror(n))) << n;
    EXPECT_FALSE(QFile::exists(mirror(17)));

    const QByteArray file = bytes(mirror(16));
    EXPECT_EQ(file.count("\r\n"), BaseTable::RowCount);
    const BaseTable t = load(mirror(16));
    ASSERT_EQ(t.rowCount(), BaseTable::RowCount);
    for (int i : {0, 24999}) {
        const ProductRow &r = t.row(i);
        EXPECT_EQ(r.Number, i + 1);
        EXPECT_EQ(r.TovarType, q("вес"));
        EXPECT_EQ(r.WorkingLife, QStringLiteral("0"));
        EXPECT_EQ(r.Section, 1);
        EXPECT_FALSE(r.isNull(BaseField::Volume));
        EXPECT_FALSE(r.isNull(BaseField::AlcVolume));
        EXPECT_EQ(r.Volume, Currency());
        EXPECT_TRUE(r.Name.isEmpty());
        EXPECT_TRUE(r.Code.isEmpty());
    }
    // The active base's mirror was loaded into the table.
    EXPECT_EQ(window->table().row(0).TovarType, q("вес"));
    EXPECT_FALSE(window->baseModified());
}

// Three runs are compared. A close with no edit must leave the file's time and bytes unchanged. An
// edit through the model rewrites only base 1's mirror, and the modified flag is cleared after
// close.
TEST_F(MirrorTest, ClosingRewritesTheMirrorOnlyAfterAnEdit)
{
    start();
    window->close();
    const QByteArray before = bytes(mirror(1));
    const QDateTime mtime = QFileInfo(mirror(1)).lastModified();

    // No edit: the file is left alone.
    start();
    window->close();
    EXPECT_EQ(QFileInfo(mirror(1)).lastModified(), mtime);
    EXPECT_EQ(bytes(mirror(1)), before);

    // One edit: the file is rewritten with it.
    start();
    window->tableModel()->setCellText(4, BaseField::Name, q("Хлеб"));
    EXPECT_TRUE(window->baseModified());
    window->close();
    EXPECT_FALSE(window->baseModified());
    EXPECT_EQ(load(mirror(1)).row(4).Name, q("Хлеб"));
    EXPECT_EQ(load(mirror(2)).row(4).Name, QString());
}

TEST_F(MirrorTest, SwitchingBasesSwapsTheTableThroughTheMirrors)
{
    writeDevices({3, 5});
    writeIni(cfg::ActiveBase, 1);
    // Base 2's mirror is saved in advance with "Молоко" in row 0, so switching to base 2 must load
    // it.
    QDir().mkpath(path(QStringLiteral("Base")));
    {
        BaseTable t;
        t.row(0).Name = q("Молоко");
        ASSERT_TRUE(SaveTableToFile(t, mirror(2), nullptr));
    }
    TMainForm &w = start();
    w.tableModel()->setCellText(0, BaseField::Name, q("Сыр"));

    // Switching base writes the edited base 1 to its mirror, then loads base 2's mirror into the
    // table and leaves it unmodified.
    w.BasePMClick(2);
    EXPECT_EQ(load(mirror(1)).row(0).Name, q("Сыр"));
    EXPECT_EQ(w.table().row(0).Name, q("Молоко"));
    EXPECT_FALSE(w.baseModified());

    // The same base again without edits: nothing is written, the file reloads.
    const QDateTime mtime = QFileInfo(mirror(2)).lastModified();
    // Writing to table() directly bypasses the model, so the base stays unmodified. Switching to
    // the same base then reloads the mirror without writing it, and the change is lost.
    w.table().row(0).Name = q("не сохранено");
    w.BasePMClick(2);
    EXPECT_EQ(QFileInfo(mirror(2)).lastModified(), mtime);
    EXPECT_EQ(w.table().row(0).Name, q("Молоко"));
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(MirrorTest, AFailedWriteKeepsTheTableMarkedModified)
{
    start();
    window->close();
    // The mirror's name is taken by a folder: the file cannot be written.
    ASSERT_TRUE(QFile::remove(mirror(1)));
    // A folder now occupies base 1's mirror path. SaveMirror must report "Не удается создать файл"
    // and leave the base marked modified.
    ASSERT_TRUE(QDir().mkpath(mirror(1)));

    start();
    sink.shown.clear();
    window->tableModel()->setCellText(0, BaseField::Name, q("Чай"));
    window->SaveMirror();
    ASSERT_FALSE(sink.shown.empty());
    EXPECT_TRUE(sink.shown.back().text.startsWith(q("Не удается создать файл ")));
    EXPECT_TRUE(window->baseModified());
}

// Mirrors made while the option was on are deleted at the next start once it is off, for every
// base up to MaxBases.
TEST_F(MirrorTest, SwitchedOffMirrorsAreDeletedAtStart)
{
    start();
    window->close();
    ASSERT_TRUE(QFile::exists(mirror(7)));
    writeIni(cfg::MirrorFiles, false);
    start();
    for (int n = 1; n <= MaxBases; ++n)
        EXPECT_FALSE(QFile::exists(mirror(n))) << n;
}

// ---------------------------------------------------------------------------
// Tray and help

TEST_F(MainWindowTest, TrayStartWithoutASystemTrayMinimisesInstead)
{
    writeIni(cfg::TrayIcon, true);
    TMainForm &w = start();
    // The offscreen platform has no tray: the window must stay reachable.
    EXPECT_TRUE(w.isVisible());
    // With the tray option on but no system tray, the window is minimised instead of hidden. A
    // double-click on the tray icon restores it.
    EXPECT_TRUE(w.isMinimized());
    w.TrayIconDblClick();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
}

TEST_F(MainWindowTest, HelpShowsTheWorkFolderFileOrTheBuiltInPage)
{
    TMainForm &w = start();
    // With no Kvelto.hlp in the work folder, help opens the built-in page, which mentions the
    // range bar and Ctrl+F.
    w.HelpMMClick();
    auto *help = w.findChild<HelpWindow *>();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->source(), HelpWindow::BuiltInPage);
    auto *browser = help->findChild<QTextBrowser *>();
    EXPECT_TRUE(browser->toPlainText().contains(q("Диапазон базы")));
    EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Ctrl+F")));

    QFile file(path(QStringLiteral("Kvelto.hlp")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(q("<html><body><p>Справка магазина</p></body></html>").toUtf8());
    file.close();
    // Once Kvelto.hlp exists, ContentsMM shows that file in the same HelpWindow.
    action("ContentsMM")->trigger();
    EXPECT_EQ(help->source(), path(QStringLiteral("Kvelto.hlp")));
    EXPECT_EQ(browser->toPlainText().trimmed(), q("Справка магазина"));
}

TEST_F(MainWindowTest, AboutBoxShowsTheVersionOfThisBuild)
{
    // The version label is built from the KVELTO_VERSION_STRING macro, and the program label has
    // two line breaks between its lines.
    AboutDialog about;
    EXPECT_EQ(about.findChild<QLabel *>(QStringLiteral("VersionLabel"))->text(),
              q("Версия ") + QStringLiteral(KVELTO_VERSION_STRING));
    EXPECT_EQ(about.findChild<QLabel *>(QStringLiteral("ProgramLabel"))->text(),
              q("Менеджер удаленных баз товаров\n\nKvelto"));
}

} // namespace
