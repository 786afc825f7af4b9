// The exchange-file entries of the main window and the file-defaults window,
// offscreen in a temporary work folder.

#include "app/basetablemodel.h"
#include "app/exchangecommands.h"
#include "app/filesform.h"
#include "app/mappingeditor.h"
#include "app/productgrid.h"
#include "app/mainwindow.h"
#include "core/codepage.h"
#include "core/config.h"
#include "core/devicelist.h"
#include "core/ini.h"
#include "core/messages.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <memory>
#include <vector>

using namespace kvelto;

namespace {

// Tests the exchange-file commands of the main window, the file-defaults form and the mapping
// editor, all run in a temporary work folder. Before it builds TMainForm, the fixture writes a
// device list with one used base and sets base 1 active. It then finds the window's
// ExchangeCommands child and replaces its chooseFile hook, so tests decide the path and filter
// index without opening a dialog. Tests trigger actions by object name and check the files
// written, the ini keys stored and the table rows. A RecordingSink keeps every message box and
// answers it, so confirmations proceed.
QApplication &app()
{
    // QApplication keeps references to argc and argv for its whole life, so both are static. The
    // application is created on the first call and reused by every later test.
    static int argc = 1;
    static char name[] = "exchangecommands_test";
    static char *argv[] = {name, nullptr};
    static QApplication *a = new QApplication(argc, argv);
    return *a;
}

class RecordingSink : public MessageSink {
public:
    // Replies Ok to a box that offers only Ok, and Yes to any other set of buttons, so each
    // confirmation is accepted. Tests read shown.back() for the latest text.
    MessageAnswer show(const Message &m) override
    {
        shown.push_back(m);
        return m.buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Yes;
    }
    std::vector<Message> shown;
};

class ExchangeCommandsTest : public ::testing::Test {
protected:
    // The order matters: the application must exist before any widget, and Device.ini and
    // Kvelto.ini must be written before TMainForm is constructed.
    void SetUp() override
    {
        app();
        ASSERT_TRUE(dir.isValid());
        // Only slot 0 is filled: kind 9, device 1, COM 1, 9600 baud. The other slots stay
        // value-initialised and unused.
        DeviceConfigs d{};
        d[0].Used = true;
        d[0].Kind = 9;
        d[0].DeviceNum = 1;
        d[0].ComNum = 1;
        d[0].BaudRate = 9600;
        auto secrets = makeFileSecretStore(dir.filePath(QStringLiteral(".secrets")));
        ASSERT_TRUE(SaveDeviceList(d, dir.filePath(QStringLiteral("Device.ini")), secrets.get(), nullptr));
        IniFile ini(dir.filePath(QStringLiteral("Kvelto.ini")));
        cfg::set(ini, cfg::ActiveBase, 1);
        // The window is shown and pending events are processed, then FormActivate is called
        // directly. After that the ExchangeCommands child is looked up, and the test fails if it
        // is missing.
        window = std::make_unique<TMainForm>(dir.path(), &sink);
        window->show();
        QApplication::processEvents();
        window->FormActivate();
        commands = window->findChild<ExchangeCommands *>();
        ASSERT_TRUE(commands);
    }
    // Looks up by objectName and returns null when no action has that name. The trigger calls in
    // the tests would then dereference null.
    QAction *action(const char *name) { return window->findChild<QAction *>(QLatin1String(name)); }

    QTemporaryDir dir;
    RecordingSink sink;
    std::unique_ptr<TMainForm> window;
    ExchangeCommands *commands = nullptr;
};

TEST_F(ExchangeCommandsTest, ExportAndImportFromTheMenuAndToolbar)
{
    window->SetRange(1, 3);
    window->table().row(1).Name = QStringLiteral("Молоко");
    const QString file = dir.filePath(QStringLiteral("out"));
    int offered = 0;
    // The hook checks the three filters offered, records the index proposed (1 is expected), picks
    // index 2 and returns the path without an extension. The ".kvt" suffix is then expected to be
    // appended from the chosen filter.
    commands->chooseFile = [&](bool, const QString &filter, int &index) {
        EXPECT_EQ(ExchangeCommands::nameFilters(filter),
                  QStringList({QStringLiteral("Comma separated values (*.csv)"), QStringLiteral("Kvelto file (*.kvt)"),
                               QStringLiteral("dBase III+ file (*.dbf)")}));
        offered = index;
        index = 2; // KVT
        return file;
    };
    action("ExportMM")->trigger();
    EXPECT_EQ(offered, 1);
    // On failure, the latest message text is printed to show why no file was written.
    ASSERT_TRUE(QFile::exists(file + QStringLiteral(".kvt"))) << (sink.shown.empty() ? std::string() : sink.shown.back().text.toStdString());
    // The chosen filter index is remembered under MainForm/ExportSaveDialog.FilterIndex, so the
    // next export proposes it.
    EXPECT_EQ(window->ini().readInteger(QStringLiteral("MainForm"), QStringLiteral("ExportSaveDialog.FilterIndex"), 0), 2);

    // The name is cleared so that a successful import visibly restores "Молоко" in row 1.
    window->table().row(1).Name.clear();
    // An open dialog is requested (save is false). The hook returns the exact file written above,
    // extension included.
    commands->chooseFile = [&](bool save, const QString &, int &index) {
        EXPECT_FALSE(save);
        index = 2;
        return file + QStringLiteral(".kvt");
    };
    action("ImportButton")->trigger();
    EXPECT_EQ(window->table().row(1).Name, QStringLiteral("Молоко"));
    EXPECT_TRUE(window->baseModified());
    EXPECT_TRUE(window->productGrid()->isEnabled());
    EXPECT_TRUE(action("ExportButton")->isEnabled());
}

// A free-sum row with section 2 and a sum of 10 is written as "2;10;0;\r\n": fields separated by
// semicolons, with a trailing separator and a CRLF line end. The field not set here writes as 0.
TEST_F(ExchangeCommandsTest, TapeSavesWriteTheWindowsTables)
{
    FreeSumRow s;
    s.Section = 2;
    s.SaleSum = Currency::fromUnits(10);
    window->freeSumTable()->appendRow(s);
    const QString file = dir.filePath(QStringLiteral("sums.csv"));
    commands->chooseFile = [&](bool save, const QString &filter, int &) {
        EXPECT_TRUE(save);
        EXPECT_EQ(filter, TapeExport::TapeFilter);
        return file;
    };
    commands->SaveFreeSumMMClick();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("2;10;0;\r\n"));
}

// Only the export keys are written beforehand: query off, a fixed name and format 2, which the
// combo shows as "dbf". The import and tape groups therefore open on their defaults, with query
// checked and the name field disabled.
TEST_F(ExchangeCommandsTest, FilesFormLoadsAndWritesTheTwelveKeys)
{
    IniFile ini(dir.filePath(QStringLiteral("Kvelto.ini")));
    cfg::set(ini, cfg::ExpQuery, false);
    cfg::set(ini, cfg::ExpExtFileName, QStringLiteral("/tmp/out"));
    cfg::set(ini, cfg::ExpFormat, 2);
    {
        TFilesForm form(ini);
        EXPECT_TRUE(form.importGroup().query->isChecked());
        EXPECT_FALSE(form.importGroup().fileName->isEnabled());
        EXPECT_TRUE(form.exportGroup().predefined->isChecked());
        EXPECT_TRUE(form.exportGroup().fileName->isEnabled());
        EXPECT_EQ(form.exportGroup().fileName->text(), QStringLiteral("/tmp/out"));
        EXPECT_EQ(form.exportGroup().format->currentText(), QStringLiteral("dbf"));
        // The tape format combo offers two entries. Index 1 is picked below.
        EXPECT_EQ(form.tapeGroup().format->count(), 2);
        form.tapeGroup().predefined->setChecked(true);
        EXPECT_TRUE(form.tapeGroup().format->isEnabled());
        form.tapeGroup().fileName->setText(QStringLiteral("/tmp/tape"));
        form.tapeGroup().format->setCurrentIndex(1);
        form.reject(); // "Отмена" writes nothing
    }
    // After reject, KLQuery still reads true, the same value the form started from, because
    // nothing was written.
    EXPECT_TRUE(cfg::get(ini, cfg::KLQuery));
    TFilesForm form(ini);
    form.tapeGroup().predefined->setChecked(true);
    form.tapeGroup().fileName->setText(QStringLiteral("/tmp/tape"));
    form.tapeGroup().format->setCurrentIndex(1);
    // The second form repeats the same tape edits and accepts them. The assertions then show that
    // the tape keys were written, the export keys kept and the import query left true.
    ASSERT_TRUE(form.OkButtonClick());
    EXPECT_FALSE(cfg::get(ini, cfg::KLQuery));
    EXPECT_TRUE(ini.readBool(QStringLiteral("Импорт/Экспорт"), QStringLiteral("KLDef"), false));
    EXPECT_EQ(cfg::get(ini, cfg::KLExtFileName), QStringLiteral("/tmp/tape"));
    EXPECT_EQ(cfg::get(ini, cfg::KLFormat), 1);
    EXPECT_EQ(cfg::get(ini, cfg::ExpFormat), 2);
    EXPECT_TRUE(cfg::get(ini, cfg::ImpQuery));
}

} // namespace

namespace {

// Three rows are added, and row 2 gets source "Стоимость" with N, 10 and 2 in columns 3 to 5.
// Deleting row 0 leaves two records. The number column is renumbered, so the last row reads "2".
// The former middle row keeps the editor's values: "Наименование", FIELD2, type C, length 34.
TEST_F(ExchangeCommandsTest, MappingEditorFillsGapsRenumbersAndSaves)
{
    TMappingEditor editor(MappingKind::DbfExp, productCaptions(), sink);
    editor.AddButtonClick();
    editor.AddButtonClick();
    editor.AddButtonClick();
    editor.grid()->item(2, 1)->setText(QStringLiteral("Стоимость"));
    editor.grid()->item(2, 3)->setText(QStringLiteral("N"));
    editor.grid()->item(2, 4)->setText(QStringLiteral("10"));
    editor.grid()->item(2, 5)->setText(QStringLiteral("2"));
    editor.grid()->setCurrentCell(0, 0);
    editor.DeleteButtonClick();
    std::vector<MappingRecord> records = editor.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(editor.grid()->item(1, 0)->text(), QStringLiteral("2"));
    EXPECT_EQ(records[0].SourceName, QStringLiteral("Наименование"));
    EXPECT_EQ(records[0].DestName, QStringLiteral("FIELD2"));
    EXPECT_EQ(records[0].FieldType, 'C');
    EXPECT_EQ(records[0].FieldLen, 34);
    EXPECT_EQ(records[1].FieldType, 'N');

    const QString file = dir.filePath(QStringLiteral("DbfExp.ini"));
    ASSERT_TRUE(editor.save(file));
    // A second editor loading the same file must show the same two rows, which checks that save
    // and load round-trip.
    TMappingEditor again(MappingKind::DbfExp, productCaptions(), sink);
    again.load(file);
    ASSERT_EQ(again.grid()->rowCount(), 2);
    EXPECT_EQ(again.grid()->item(1, 1)->text(), QStringLiteral("Стоимость"));

    // Clearing asks "Очистить таблицу ?". The sink answers Yes, so the grid empties, and saving an
    // empty mapping succeeds while leaving no file behind.
    again.ClearButtonClick(); // the sink answers Yes
    EXPECT_EQ(sink.shown.back().text, QStringLiteral("Очистить таблицу ?"));
    EXPECT_EQ(sink.shown.back().caption, QStringLiteral("Подтверждение"));
    EXPECT_EQ(again.grid()->rowCount(), 0);
    ASSERT_TRUE(again.save(file));
    EXPECT_FALSE(QFile::exists(file));
}

} // namespace
