// The reports of the main window offscreen: the two dialogs with their
// settings, key filters and failures, the labels, the free-sum report and
// the template editor. The preview is replaced by a recorder.

#include "app/basetablemodel.h"
#include "app/mainwindow.h"
#include "app/productgrid.h"
#include "app/reportpreview.h"
#include "app/reportsui.h"
#include "app/reppropform.h"
#include "app/settingsdialog.h"
#include "app/templateeditor.h"
#include "core/devicelist.h"
#include "core/ini.h"
#include "services/taperows.h"
#include "support/guitest.h"
#include "support/qtprint.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kvelto;
using namespace kvelto::reports;

namespace {

using testsupport::app;
using testsupport::RecordingSink;

// Each test gets a main window over a fresh temporary folder with one used device and three filled
// product rows. Previews are collected in shown and messages in sink.
class ReportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(dir.isValid());
        DeviceConfigs d{};
        d[0].Used = true;
        d[0].Kind = 3; // "ДОРК - 50"
        d[0].DeviceNum = 1;
        d[0].ComNum = 1;
        d[0].BaudRate = 9600;
        d[0].UserString = QStringLiteral("Склад 7");
        // The device's UserString "Склад 7" is later looked for in the base report.
        ASSERT_TRUE(SaveDeviceList(d, dir.filePath(QStringLiteral("Device.ini")), nullptr, nullptr));
        window = std::make_unique<TMainForm>(dir.path(), &sink);
        window->show();
        QApplication::processEvents();
        window->reports().showPreview = [this](const PreparedReport &r) { shown.push_back(r); };
        // Products 1..3 of the range 1..100.
        const struct { const char *name, *code; int64_t price; int section; } p[] = {
            {"Молоко", "460123456789", 899000, 1}, {"Хлеб", "", 520000, 2}, {"Сахар", "4607001234562", 845000, 3}};
        // Raw prices have four decimal places: 899000, 520000 and 845000 show as 89,90, 52,00 and
        // 84,50. Хлеб has no code, and its sections run 1 to 3 in order.
        for (int i = 0; i < 3; ++i) {
            ProductRow &r = window->table().row(i);
            r.Name = QString::fromUtf8(p[i].name);
            r.Code = QString::fromUtf8(p[i].code);
            r.Price = Currency::fromRaw(p[i].price);
            r.Section = int16_t(p[i].section);
        }
        // The rows were changed directly in the table, so the model is reset to show them.
        window->tableModel()->resetTable();
    }

    void chooseTab(const char *caption)
    {
        QTabWidget *tabs = window->tabs();
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == QString::fromUtf8(caption)) {
                // The tab is made visible first because the current device kind may hide it.
                tabs->setTabVisible(i, true); // whatever the kind shows
                tabs->setCurrentIndex(i);
            }
    }
    template <class T> static T *child(QWidget *w, const char *name)
    {
        // A missing child is recorded as a failure naming the object.
        T *c = w->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    static void type(QWidget *w, const QString &text)
    {
        for (QChar c : text) {
            // Key code 0 is used, so only the text of each press reaches the key filters.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
        }
    }
    // The detail texts of the first page, one list per row.
    static std::vector<QStringList> rows(const PreparedReport &r)
    {
        // Collects the texts of the Detail bands on the first page. Each band's items are the
        // slice firstItem to firstItem+itemCount of the page's items.
        std::vector<QStringList> out;
        for (const PlacedBand &b : r.pages.at(0).bands) {
            if (b.kind != BandKind::Detail)
                continue;
            QStringList texts;
            for (int i = b.firstItem; i < b.firstItem + b.itemCount; ++i)
                texts << r.pages[0].items[size_t(i)].text;
            out.push_back(texts);
        }
        return out;
    }
    static bool contains(const PreparedReport &r, const QString &text)
    {
        for (const PreparedPage &p : r.pages)
            for (const PlacedItem &i : p.items)
                if (i.text == text)
                    return true;
        return false;
    }

    QTemporaryDir dir;
    RecordingSink sink;
    std::unique_ptr<TMainForm> window;
    std::vector<PreparedReport> shown;
};

} // namespace

TEST_F(ReportsTest, TheReportEntryFollowsTheActiveTab)
{
    window->FileMMClick(); // the menu opens: its entries are on
    chooseTab("Информация о блоках КЛ");
    // On the tape information tab the report entry only shows a message and opens no dialog.
    window->findChild<QAction *>(QStringLiteral("ReportMM"))->trigger();
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, QStringLiteral("Для формирования отчета по контрольной ленте выберите вкладку \"Контрольные ленты\""));
    EXPECT_EQ(sink.shown[0].caption, QStringLiteral("Информация"));

    chooseTab("Таблица базы товаров");
    window->findChild<QAction *>(QStringLiteral("ReportMM"))->trigger();
    TBaseRepPropForm *base = window->reports().baseDialog();
    EXPECT_TRUE(base->isVisible());
    // The base dialog is modeless and has no close button; Cancel hides it.
    EXPECT_FALSE(base->isModal());
    EXPECT_EQ(base->windowTitle(), QStringLiteral("Настройка отчета по базе"));
    EXPECT_FALSE(base->windowFlags() & Qt::WindowCloseButtonHint);
    base->CancelButtonClick();
    EXPECT_FALSE(base->isVisible());

    chooseTab("Контрольные ленты");
    window->findChild<QAction *>(QStringLiteral("ReportMM"))->trigger();
    EXPECT_TRUE(window->reports().tapeDialog()->isVisible());
    EXPECT_TRUE(shown.empty());
}

TEST_F(ReportsTest, BaseDialogSavesItsSettingsAndShowsTheFilteredReport)
{
    TBaseRepPropForm *d = window->reports().baseDialog();
    d->show();
    auto *check = child<QCheckBox>(d, "SectionMask");
    auto *edit = child<QLineEdit>(d, "SectionMaskText");
    EXPECT_FALSE(edit->isEnabled());
    check->click();
    EXPECT_TRUE(edit->isEnabled());
    // The key filter: digits, ";" and "-" go in, anything else does not.
    type(edit, QStringLiteral("2a;-3,"));
    EXPECT_EQ(edit->text(), QStringLiteral("2;-3"));
    // setText bypasses the key filter; the range "2-3" is what the report below uses.
    edit->setText(QStringLiteral("2-3"));
    // Decimal lists take the decimal separator too.
    child<QCheckBox>(d, "PriceMask")->click();
    auto *price = child<QLineEdit>(d, "PriceMaskText");
    // In the price list the comma is taken as the decimal separator, so "1,5x" keeps "1,5".
    type(price, QStringLiteral("1,5x"));
    EXPECT_EQ(price->text(), QStringLiteral("1,5"));
    // Unchecking disables the field but keeps its text, which is saved and shown again below.
    child<QCheckBox>(d, "PriceMask")->click();
    EXPECT_FALSE(price->isEnabled());
    child<QCheckBox>(d, "SortMask")->click();
    child<QComboBox>(d, "SortIndex")->setCurrentIndex(0); // by name
    EXPECT_TRUE(child<QRadioButton>(d, "BarCodeMask1")->isChecked());

    child<QPushButton>(d, "OkButton")->click();
    // On failure the first message shown, if any, is printed.
    ASSERT_EQ(shown.size(), 1u) << (sink.shown.empty() ? std::string() : sink.shown[0].text.toStdString());
    EXPECT_FALSE(d->isVisible());
    const auto r = rows(shown[0]);
    ASSERT_EQ(r.size(), 2u); // sections 2 and 3 among the 100 rows (the others are 1), sorted by name
    EXPECT_EQ(r[0].mid(0, 3), (QStringList{"3", "Сахар", "84,50"}));
    EXPECT_EQ(r[1].mid(0, 3), (QStringList{"2", "Хлеб", "52,00"}));
    EXPECT_TRUE(contains(shown[0], QStringLiteral("Склад 7")));
    EXPECT_TRUE(child<QProgressBar>(d, "ProgressBar")->isHidden());

    // The dialog settings are saved under BaseRepProp in Kvelto.ini in the window's folder.
    IniFile ini(dir.filePath(QStringLiteral("Kvelto.ini")));
    EXPECT_EQ(ini.readString(QStringLiteral("BaseRepProp"), QStringLiteral("SectionMaskText")), QStringLiteral("2-3"));
    EXPECT_TRUE(ini.readBool(QStringLiteral("BaseRepProp"), QStringLiteral("SortMask"), false));
    // Opened again, the dialog shows what was saved.
    d->show();
    EXPECT_TRUE(child<QCheckBox>(d, "SectionMask")->isChecked());
    EXPECT_EQ(child<QLineEdit>(d, "SectionMaskText")->text(), QStringLiteral("2-3"));
    EXPECT_FALSE(child<QCheckBox>(d, "PriceMask")->isChecked());
    EXPECT_EQ(child<QLineEdit>(d, "PriceMaskText")->text(), QStringLiteral("1,5"));
}

TEST_F(ReportsTest, AnInvalidListItemIsReportedAndTheDialogStaysUsable)
{
    TBaseRepPropForm *d = window->reports().baseDialog();
    d->show();
    child<QCheckBox>(d, "PriceMask")->click();
    // Pasted text skips the key filter; "1,2,3" is not one number, so OK reports it instead of
    // building a report.
    child<QLineEdit>(d, "PriceMaskText")->setText(QStringLiteral("1,2,3")); // pasted
    auto *ok = child<QPushButton>(d, "OkButton");
    ok->click();
    EXPECT_TRUE(shown.empty());
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, QStringLiteral("Значение \"1,2,3\" в маске стоимости не является числом"));
    EXPECT_EQ(sink.shown[0].icon, MessageIcon::Error);
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_TRUE(child<QPushButton>(d, "CancelButton")->isEnabled());
    // Corrected, the same dialog makes the report.
    child<QLineEdit>(d, "PriceMaskText")->setText(QStringLiteral("52"));
    ok->click();
    ASSERT_EQ(shown.size(), 1u);
    // Price 52 matches only Хлеб at 52,00.
    EXPECT_EQ(rows(shown[0]).size(), 1u);
}

TEST_F(ReportsTest, AMissingTemplateIsNamedForEveryReport)
{
    // The templates exist in Reports, since removing them must succeed. Each of the three reports
    // then names its missing file by full path.
    for (const char *name : {"Base.frf", "FS.frf", "Barcode.frf"})
        ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("Reports/") + QString::fromUtf8(name))));
    TBaseRepPropForm *d = window->reports().baseDialog();
    d->show();
    child<QPushButton>(d, "OkButton")->click();
    window->reports().FreeSumReport();
    window->reports().BarcodeRepMMClick();
    ASSERT_EQ(sink.shown.size(), 3u);
    const char *names[] = {"Base.frf", "FS.frf", "Barcode.frf"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sink.shown[size_t(i)].text, QStringLiteral("Не найден файл ") + dir.filePath(QStringLiteral("Reports/")) + QString::fromUtf8(names[i]));
        EXPECT_EQ(sink.shown[size_t(i)].caption, QStringLiteral("Информация"));
        EXPECT_EQ(sink.shown[size_t(i)].icon, MessageIcon::Error);
    }
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(child<QPushButton>(d, "OkButton")->isEnabled());
}

TEST_F(ReportsTest, LabelsForTheSelectedRowsWithZeroForAMissingCode)
{
    ProductGrid *grid = window->productGrid();
    // With no rows selected, the label report is still shown, with no labels.
    grid->selectionModel()->clearSelection();
    window->reports().BarcodeRepMMClick();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(rows(shown[0]).empty()); // nothing selected: no labels

    // Rows are selected 2 then 1, yet the labels come out in table order, Хлеб first. A missing
    // code prints as "0", and prices carry " руб.".
    for (int row : {2, 1})
        grid->selectionModel()->select(grid->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window->FileMMClick();
    window->findChild<QAction *>(QStringLiteral("LabelsMM"))->trigger();
    ASSERT_EQ(shown.size(), 2u);
    const auto r = rows(shown[1]);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], (QStringList{"Хлеб", "52,00 руб.", "0"}));
    EXPECT_EQ(r[1], (QStringList{"Сахар", "84,50 руб.", "4607001234562"}));
}

TEST_F(ReportsTest, TapeAndFreeSumReportsCarryTheTapeTitle)
{
    KLRow sale;
    sale.NumInBase = 5;
    sale.Name = QStringLiteral("Молоко");
    sale.PrRet = QStringLiteral("Продажа");
    sale.Sum = Currency::fromUnits(90);
    // With PrRetMask on, this row, which has no PrRet, is left out. The sale at tape position 2 is
    // the only row.
    KLRow cash; // a cash movement: no PrRet
    window->klTable()->appendRow(cash);
    window->klTable()->appendRow(sale);
    TKLRepPropForm *d = window->reports().tapeDialog();
    d->show();
    child<QCheckBox>(d, "PrRetMask")->click();
    EXPECT_TRUE(child<QCheckBox>(d, "PrRetMaskValue")->isEnabled());
    child<QPushButton>(d, "OkButton")->click();
    ASSERT_EQ(shown.size(), 1u);
    const auto r = rows(shown[0]);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0], QStringLiteral("2")); // its position in the tape
    // The tape title is built from tape details that are empty here, so the number and date are
    // blank and the purchase count is 0.
    EXPECT_TRUE(contains(shown[0], QStringLiteral("КЛ №     Дата вывода -      Кол-во покупок - 0")));
    EXPECT_TRUE(shown[0].tmpl.fitWidth);

    FreeSumRow fs;
    fs.Section = 4;
    fs.SaleSum = Currency::fromUnits(100);
    window->freeSumTable()->appendRow(fs);
    window->reports().FreeSumReport();
    ASSERT_EQ(shown.size(), 2u);
    // The free-sum row shows its section, its sale sum and a 0,00 for the sum left unset.
    EXPECT_EQ(rows(shown[1]), (std::vector<QStringList>{{"4", "100,00", "0,00"}}));
}

TEST_F(ReportsTest, TheTemplateEditorShowsProblemsPreviewsAndSaves)
{
    TemplateEditor *seen = nullptr;
    // runEditor is replaced so the editor can be inspected in place of being run.
    window->reports().runEditor = [&](TemplateEditor &e) {
        seen = &e;
        EXPECT_TRUE(e.problem().isEmpty()) << e.problem().toStdString();
        EXPECT_FALSE(e.previewImage().isNull());
        QStringList names;
        for (int i = 0; i < e.names()->count(); ++i)
            names << e.names()->item(i)->text();
        EXPECT_TRUE(names.contains(QStringLiteral("Barcode")));
        EXPECT_TRUE(names.contains(QStringLiteral("BaseCaption")));
        // The name list offers the base report's fields and variables but not KLTitle, which
        // belongs to the tape report.
        EXPECT_FALSE(names.contains(QStringLiteral("KLTitle")));

        QString text = e.editor()->toPlainText();
        e.editor()->setPlainText(text.replace(QStringLiteral("[Name]"), QStringLiteral("[Nmae]")));
        e.refreshPreview();
        EXPECT_EQ(e.problem(), QStringLiteral("Неизвестные имена: Nmae"));
        e.editor()->setPlainText(QStringLiteral("<report>"));
        e.refreshPreview();
        EXPECT_TRUE(e.problem().startsWith(QStringLiteral("строка 1:"))) << e.problem().toStdString();
        // QString::replace above changed text in place, so the template saved here holds [Nmae],
        // as the file check below expects.
        e.editor()->setPlainText(text);
        EXPECT_TRUE(e.save());
    };
    TBaseRepPropForm *d = window->reports().baseDialog();
    d->show();
    child<QPushButton>(d, "TemplateButton")->click();
    ASSERT_NE(seen, nullptr);
    QFile f(dir.filePath(QStringLiteral("Reports/Base.frf")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("[Nmae]"));
}

TEST_F(ReportsTest, ThePreviewShowsTheReportWithItsExportEntry)
{
    QString message;
    // The tape report is built from empty data with the device's title.
    const auto report = makeReport(dir.filePath(QStringLiteral("Reports/KL.frf")), tapeReportData({}),
                                   reportVariables(ReportKind::Tape, QStringLiteral("Склад 7"), {}), &message);
    ASSERT_TRUE(report) << message.toStdString();
    bool seen = false;
    // A zero timer fires inside the preview's modal loop. It checks the dialog there and rejects
    // it so previewReport returns.
    QTimer::singleShot(0, window.get(), [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen = true;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Отчет"));
        EXPECT_NE(dialog->findChild<QAction *>(QStringLiteral("ExportAction")), nullptr);
        dialog->reject();
    });
    previewReport(window.get(), *report, sink);
    EXPECT_TRUE(seen);
    // The export of the preview writes by extension; an unknown one is refused.
    EXPECT_TRUE(exportReportFile(*report, dir.filePath(QStringLiteral("kl.csv")), sink));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("kl.csv"))));
    // The file format is chosen by extension; ".doc" is refused with a message and nothing is
    // written.
    EXPECT_FALSE(exportReportFile(*report, dir.filePath(QStringLiteral("kl.doc")), sink));
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_TRUE(sink.shown[0].text.startsWith(QStringLiteral("Неизвестный формат файла")));
}

TEST_F(ReportsTest, TheSettingsDialogOpensTheLabelTemplateInTheEditor)
{
    QString edited;
    window->reports().runEditor = [&](TemplateEditor &e) {
        edited = e.windowTitle();
        EXPECT_TRUE(e.problem().isEmpty()) << e.problem().toStdString();
    };
    // Rather than running the settings dialog, the form is activated and its label-template edit
    // button clicked.
    window->runSettingsDialog = [](TNastrForm &form) {
        form.FormActivate();
        form.findChild<QToolButton *>(QStringLiteral("BarcodeRepEditButton"))->click();
    };
    window->NastrButtonClick();
    // The editor's title ends with the path of the label template it opened.
    EXPECT_TRUE(edited.endsWith(QStringLiteral("Reports/Barcode.frf"))) << edited.toStdString();
}
