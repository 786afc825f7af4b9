// The settings dialog offscreen on a temporary work folder: its keys read
// and written, "Отмена" writing nothing, the password-protected log page,
// the label kinds, the notices, unpacking the log and the mapping files.

#include "app/mainwindow.h"
#include "app/mappingeditor.h"
#include "app/settingsdialog.h"
#include "core/basetable.h"
#include "core/config.h"
#include "core/ini.h"
#include "services/logpassword.h"
#include "services/operationlog.h"
#include "support/guitest.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>

#include <memory>

using namespace kvelto;

namespace {

using testsupport::app;
using testsupport::RecordingSink;

QString q(const char *s) { return QString::fromUtf8(s); }

// Gives an empty array for an unreadable file, so before/after comparisons treat a missing file as
// empty.
QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets a fresh temporary work folder and an IniFile on its ini path. The dialog's
// prompts are replaced by the queued `typed` entries and `unpackTarget`.
class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        // A failed temporary folder stops the test in SetUp before anything is written.
        ASSERT_TRUE(dir.isValid());
        ini = std::make_unique<IniFile>(folder.iniPath());
    }
    // askPassword pops the next queued entry and returns nullopt once the queue is empty, which
    // the dialog sees as a cancelled entry. askUnpackTarget returns unpackTarget; clearing it
    // stands for a cancelled file choice. FormActivate runs before returning, and the tests read
    // the loaded values right after.
    std::unique_ptr<TNastrForm> open(bool ceMode = false)
    {
        auto form = std::make_unique<TNastrForm>(*ini, folder, ceMode, sink);
        form->askPassword = [this]() -> std::optional<QString> {
            if (typed.empty())
                return std::nullopt;
            const QString t = typed.front();
            typed.pop_front();
            return t;
        };
        form->askUnpackTarget = [this] { return unpackTarget; };
        form->FormActivate();
        return form;
    }
    // Looks the widget up by objectName. A missing one is reported with its name and comes back as
    // nullptr.
    template <class W> W *control(TNastrForm &form, const char *name)
    {
        W *w = form.findChild<W *>(q(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Opens the log page with `password` (nothing: the entry is cancelled).
    void enterLogPage(TNastrForm &form, std::optional<QString> password)
    {
        // Clears entries left from an earlier call so that only this password is consumed.
        typed.clear();
        if (password)
            typed.push_back(*password);
        // Switching to the log page is what asks for the password.
        form.pages()->setCurrentIndex(TNastrForm::LogPage);
    }

    QTemporaryDir dir;
    // Declared after dir because members are built in declaration order and the work folder takes
    // dir's path.
    WorkFolder folder{dir.path()};
    RecordingSink sink;
    std::unique_ptr<IniFile> ini;
    std::deque<QString> typed;
    QString unpackTarget;
};

TEST_F(SettingsDialogTest, ControlsLoadTheirKeysAndOkWritesThem)
{
    // The keys are written before open so the dialog loads them from the ini.
    ASSERT_TRUE(cfg::set(*ini, cfg::ConfirmClKL, true));
    ASSERT_TRUE(cfg::set(*ini, cfg::Separator, q("Tab")));
    ASSERT_TRUE(cfg::set(*ini, cfg::CodePage, q("Dos866")));
    ASSERT_TRUE(cfg::set(*ini, cfg::Replace, true));
    ASSERT_TRUE(cfg::set(*ini, cfg::Skip, false));
    ASSERT_TRUE(cfg::set(*ini, cfg::PosZT01CardDir, q("/media/card")));
    ASSERT_TRUE(cfg::set(*ini, cfg::LabelKind, q("Вид C")));
    ASSERT_TRUE(cfg::set(*ini, cfg::LabelLen, q("60")));
    ASSERT_TRUE(cfg::set(*ini, cfg::Rekl1, q("Свежий хлеб")));
    auto form = open();

    EXPECT_EQ(form->pages()->currentIndex(), int(TNastrForm::GeneralPage));
    EXPECT_TRUE(control<QCheckBox>(*form, "ConfirmClKL")->isChecked());
    EXPECT_FALSE(control<QCheckBox>(*form, "ConfirmRdB")->isChecked());
    EXPECT_TRUE(control<QCheckBox>(*form, "AutoWidth")->isChecked()); // its default
    EXPECT_EQ(control<QComboBox>(*form, "Separator")->currentText(), q("Tab"));
    EXPECT_EQ(control<QComboBox>(*form, "CodePage")->currentText(), q("Dos866"));
    EXPECT_TRUE(control<QRadioButton>(*form, "Replace")->isChecked());
    EXPECT_FALSE(control<QLineEdit>(*form, "PosZT01CardDir")->isEnabled()); // card mode off
    EXPECT_EQ(control<QComboBox>(*form, "LabelKind")->currentText(), q("Вид C"));
    EXPECT_EQ(control<QComboBox>(*form, "LabelLen")->currentText(), q("60"));
    EXPECT_EQ(control<QLineEdit>(*form, "Rekl1")->text(), q("Свежий хлеб"));
    EXPECT_EQ(control<QLineEdit>(*form, "BarcodeRep")->text(), folder.reportsFolder() + q("/Barcode.frf"));

    control<QCheckBox>(*form, "ConfirmClKL")->setChecked(false);
    control<QCheckBox>(*form, "ConfirmRdU")->setChecked(true);
    control<QComboBox>(*form, "Separator")->setCurrentIndex(6); // ","
    control<QRadioButton>(*form, "Skip")->setChecked(true);
    control<QCheckBox>(*form, "PosZT01CardMode")->setChecked(true);
    EXPECT_TRUE(control<QLineEdit>(*form, "PosZT01CardDir")->isEnabled());
    control<QSpinBox>(*form, "PieceTovSect")->setValue(12);
    // Index 11 is stored as "Вид 11".
    control<QComboBox>(*form, "BarCodeKind")->setCurrentIndex(11);
    ASSERT_TRUE(form->OkButtonClick());

    IniFile reread(ini->path());
    EXPECT_FALSE(cfg::get(reread, cfg::ConfirmClKL));
    EXPECT_TRUE(cfg::get(reread, cfg::ConfirmRdU));
    EXPECT_EQ(cfg::get(reread, cfg::Separator), q(","));
    EXPECT_TRUE(cfg::get(reread, cfg::Skip));
    EXPECT_FALSE(cfg::get(reread, cfg::Replace));
    EXPECT_EQ(cfg::get(reread, cfg::CodePage), q("Dos866"));
    EXPECT_TRUE(cfg::get(reread, cfg::PosZT01CardMode));
    // The card folder keeps its loaded value: only its enabled state followed the card-mode box.
    EXPECT_EQ(cfg::get(reread, cfg::PosZT01CardDir), q("/media/card"));
    EXPECT_EQ(cfg::get(reread, cfg::PieceTovSect), 12);
    EXPECT_EQ(cfg::get(reread, cfg::BarCodeKind), q("Вид 11"));
    EXPECT_EQ(cfg::get(reread, cfg::LabelLen), q("60"));
    EXPECT_EQ(cfg::get(reread, cfg::Rekl1), q("Свежий хлеб"));
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(SettingsDialogTest, CancelWritesNothingNotEvenTheMappingFiles)
{
    // Editor 3's table is kept in TxtExp.ini; the first OK below creates it with one row.
    const QString mapping = folder.file(q("TxtExp.ini"));
    {
        auto form = open();
        form->mappingEditor(3)->AddButtonClick();
        ASSERT_TRUE(form->OkButtonClick());
    }
    ASSERT_TRUE(QFile::exists(mapping));
    const QByteArray iniBefore = bytesOf(ini->path());
    const QByteArray mappingBefore = bytesOf(mapping);

    auto form = open();
    EXPECT_EQ(form->mappingEditor(3)->grid()->rowCount(), 1);
    form->mappingEditor(3)->AddButtonClick();
    form->mappingEditor(0)->AddButtonClick();
    control<QCheckBox>(*form, "ConfirmWrB")->setChecked(true);
    control<QComboBox>(*form, "LabelKind")->setCurrentIndex(3);
    // Cancel leaves the ini and the mapping file byte-for-byte unchanged. No DbfImp.ini appears
    // either, even with a row added in editor 0.
    form->CancelButtonClick();

    EXPECT_EQ(bytesOf(ini->path()), iniBefore);
    EXPECT_EQ(bytesOf(mapping), mappingBefore);
    EXPECT_FALSE(QFile::exists(folder.file(q("DbfImp.ini"))));

    // An emptied table deletes its file on OK.
    auto again = open();
    // An emptied table removes its file on OK instead of writing an empty one.
    again->mappingEditor(3)->grid()->setRowCount(0);
    ASSERT_TRUE(again->OkButtonClick());
    EXPECT_FALSE(QFile::exists(mapping));
}

TEST_F(SettingsDialogTest, LogPageOpensOnlyWithItsPassword)
{
    // No password: an empty entry opens the page; OK with the box left
    // empty keeps "Init" empty.
    {
        auto form = open();
        // With no password stored, an empty entry opens the page.
        enterLogPage(*form, q(""));
        EXPECT_TRUE(form->logPanelVisible());
        control<QCheckBox>(*form, "Wrb")->setChecked(true);
        ASSERT_TRUE(form->OkButtonClick());
        EXPECT_EQ(cfg::get(*ini, cfg::LogPassword), QString());
        EXPECT_TRUE(cfg::get(*ini, cfg::LogWrb));
    }
    // A password set: the box starts empty and holds no trace of it.
    {
        auto form = open();
        enterLogPage(*form, q(""));
        control<QLineEdit>(*form, "Init")->setText(q("кассир12"));
        ASSERT_TRUE(form->OkButtonClick());
    }
    // The stored value matches the password, yet the raw Init key does not contain it, so what is
    // stored is not the plain text.
    const QString stored = cfg::get(*ini, cfg::LogPassword);
    EXPECT_TRUE(logPasswordMatches(stored, q("кассир12")));
    EXPECT_FALSE(ini->readString(q("Общие"), q("Init")).contains(q("кассир")));

    auto form = open();
    EXPECT_EQ(control<QLineEdit>(*form, "Init")->text(), QString());
    enterLogPage(*form, std::nullopt); // "Отмена"
    EXPECT_FALSE(form->logPanelVisible());
    EXPECT_TRUE(sink.shown.empty());
    form->pages()->setCurrentIndex(TNastrForm::GeneralPage);
    // "кассир" is only a prefix of the password and is refused with "Неверный пароль". The page is
    // switched back to General before each try because setting the index that is already current
    // changes nothing and would not ask again.
    enterLogPage(*form, q("кассир"));
    EXPECT_FALSE(form->logPanelVisible());
    ASSERT_EQ(sink.texts(), std::vector<QString>{q("Неверный пароль")});
    EXPECT_EQ(sink.shown.back().caption, q("Информация"));
    form->pages()->setCurrentIndex(TNastrForm::GeneralPage);
    enterLogPage(*form, q("кассир12"));
    EXPECT_TRUE(form->logPanelVisible());

    // OK without touching the box keeps the password; a cleared box removes it.
    ASSERT_TRUE(form->OkButtonClick());
    EXPECT_TRUE(logPasswordMatches(cfg::get(*ini, cfg::LogPassword), q("кассир12")));
    auto last = open();
    enterLogPage(*last, q("кассир12"));
    control<QLineEdit>(*last, "Init")->clear();
    ASSERT_TRUE(last->OkButtonClick());
    EXPECT_EQ(cfg::get(*ini, cfg::LogPassword), QString());
}

TEST_F(SettingsDialogTest, ScrambledPasswordOfAnEarlierVersionOpensThePage)
{
    // Stores the older scrambled form. Entering "1234" opens the page and at once rewrites the
    // stored value in the new form, before any OK.
    ASSERT_TRUE(cfg::set(*ini, cfg::LogPassword, ScramblePassword(q("1234"), 9)));
    auto form = open();
    enterLogPage(*form, q("1234"));
    EXPECT_TRUE(form->logPanelVisible());
    EXPECT_FALSE(isScrambledPassword(cfg::get(*ini, cfg::LogPassword)));
    // Cancelling the dialog keeps the upgraded hash: it is the same password.
    form->CancelButtonClick();
    EXPECT_TRUE(logPasswordMatches(cfg::get(*ini, cfg::LogPassword), q("1234")));
}

TEST_F(SettingsDialogTest, LabelKindsOfferTheirLengths)
{
    auto form = open();
    auto *kind = control<QComboBox>(*form, "LabelKind");
    auto *len = control<QComboBox>(*form, "LabelLen");
    // Each label kind fills the length list with its own lengths and selects the first. A kind
    // with none empties and disables the list.
    const struct { int index; const char *first; int count; } cases[] = {
        {1, "30", 7}, // "Вид B": 30..90
        {3, "", 0},   // "Вид D": no length
        {0, "40", 6}, // "Вид A": 40..90
        {2, "30", 7}, // "Вид C"
    };
    for (const auto &c : cases) {
        kind->setCurrentIndex(c.index);
        EXPECT_EQ(len->count(), c.count) << c.index;
        EXPECT_EQ(len->currentText(), q(c.first)) << c.index;
        EXPECT_EQ(len->isEnabled(), c.count > 0) << c.index;
    }
    kind->setCurrentIndex(3);
    ASSERT_TRUE(form->OkButtonClick());
    EXPECT_EQ(cfg::get(*ini, cfg::LabelKind), q("Вид D"));
    // The read gives an empty string and not the default "none", so the key is written with an
    // empty value rather than left out.
    EXPECT_EQ(ini->readString(q("ЛМ30"), q("LabelLen"), q("none")), QString());
}

TEST_F(SettingsDialogTest, NoticesOfTheSettingsTakingEffectAtRestart)
{
    {
        auto form = open();
        // Ticking the mirrors box notifies at once, while unticking it is silent.
        control<QCheckBox>(*form, "ЗеркалаБаз")->click();
        ASSERT_EQ(sink.texts(), std::vector<QString>{TNastrForm::MirrorsNotice});
        control<QCheckBox>(*form, "ЗеркалаБаз")->click(); // unticking says nothing
        EXPECT_EQ(sink.shown.size(), 1u);
        control<QCheckBox>(*form, "KveltoCE")->setChecked(true);
        // OK with CE turned on gives the CE notice and then the restart notice, on top of the
        // earlier mirrors notice.
        ASSERT_TRUE(form->OkButtonClick());
        EXPECT_EQ(sink.texts(), (std::vector<QString>{TNastrForm::MirrorsNotice, TNastrForm::CeNotice,
                                                      TNastrForm::RestartNotice}));
        EXPECT_EQ(sink.shown.back().caption, q("Работа с Kvelto CE"));
        EXPECT_TRUE(cfg::get(*ini, cfg::KveltoCE));
    }
    sink.shown.clear();
    // Opened in CE mode, the box starts ticked. Turning it off brings only the restart notice.
    auto form = open(true);
    EXPECT_TRUE(control<QCheckBox>(*form, "KveltoCE")->isChecked());
    control<QCheckBox>(*form, "KveltoCE")->setChecked(false);
    ASSERT_TRUE(form->OkButtonClick());
    EXPECT_EQ(sink.texts(), std::vector<QString>{TNastrForm::RestartNotice});
}

TEST_F(SettingsDialogTest, UnpackingTheLog)
{
    auto form = open();
    enterLogPage(*form, q(""));
    // The target starts with "old" so that any overwrite can be seen.
    unpackTarget = dir.filePath(q("out.txt"));
    {
        QFile old(unpackTarget);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    const auto previous = [this] { return bytesOf(unpackTarget); };

    form->UnLogButtonClick(); // no archive yet
    ASSERT_EQ(sink.texts(), std::vector<QString>{q("Не найден файл Kvelto.log")});
    EXPECT_EQ(sink.shown.back().caption, q("Информация"));

    // A damaged archive: the target stays as it was.
    {
        QFile f(folder.logArchivePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100, 'x'));
    }
    const QByteArray before = previous();
    ASSERT_EQ(before, QByteArray("old"));
    form->UnLogButtonClick();
    EXPECT_EQ(sink.shown.back().icon, MessageIcon::Error);
    EXPECT_EQ(previous(), before);

    QFile::remove(folder.logArchivePath());
    BaseTable table;
    // A real archive is written with OperationLog. Unpacking it shows no message and the target
    // then holds exactly its logText.
    OperationLog log(folder.logArchivePath());
    QString error;
    ASSERT_TRUE(log.write(q("Активная база - касса"), table, 1, 2, error)) << error.toStdString();
    sink.shown.clear();
    form->UnLogButtonClick();
    EXPECT_TRUE(sink.shown.empty());
    QByteArray expected;
    ASSERT_TRUE(OperationLog::logText(folder.logArchivePath(), expected, error));
    EXPECT_EQ(previous(), expected);

    // Cancelling the file choice does nothing.
    unpackTarget.clear();
    form->UnLogButtonClick();
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(SettingsDialogTest, BarcodeTemplateButton)
{
    auto form = open();
    QString edited;
    form->editBarcodeTemplate = [&edited](const QString &file) { edited = file; };
    const QString file = dir.filePath(q("Labels.frf"));
    control<QLineEdit>(*form, "BarcodeRep")->setText(file);
    // With the template file missing, an Error names the path and the editor hook is not called.
    // Once the file exists, the hook receives that path.
    form->BarcodeRepEditButtonClick();
    ASSERT_EQ(sink.texts(), std::vector<QString>{q("Не найден файл ") + file});
    EXPECT_EQ(sink.shown.back().icon, MessageIcon::Error);
    EXPECT_TRUE(edited.isEmpty());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    form->BarcodeRepEditButtonClick();
    EXPECT_EQ(edited, file);
}

TEST_F(SettingsDialogTest, MainWindowOpensItFromMenuAndAppliesItAfterwards)
{
    TMainForm window(dir.path(), &sink);
    int runs = 0;
    // The hook replaces running the dialog, so it loads the controls and presses OK itself.
    window.runSettingsDialog = [&](TNastrForm &form) {
        ++runs;
        form.FormActivate();
        form.findChild<QCheckBox *>(q("AutoWidth"))->setChecked(false);
        form.OkButtonClick();
    };
    QAction *entry = window.findChild<QAction *>(q("SettingsMM"));
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    EXPECT_EQ(runs, 1);
    // The change is read through the window's own session ini, so the dialog wrote to the ini the
    // window uses.
    EXPECT_FALSE(cfg::get(window.session().ini(), cfg::AutoWidth));
    // The toolbar action runs the same dialog as the menu entry.
    window.findChild<QAction *>(q("SettingsButton"))->trigger();
    EXPECT_EQ(runs, 2);
}

} // namespace
