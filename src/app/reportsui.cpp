/*
 * Links the main window's report and labels menu actions to report building and preview. The
 * report action dispatches on the current tab's caption. It either opens a settings dialog for the
 * base or the tape report, each created on first use, or shows the free-sum report at once. The
 * dialogs call back into the prepare methods, which build rows with the dialog's progress bar,
 * close the dialog on success and show the result through the replaceable showPreview. Template
 * editing opens a TemplateEditor on the template file, or on the kind's default text, with sample
 * data built from the same tables.
 */
#include "app/reportsui.h"

#include "app/basetablemodel.h"
#include "app/mainwindow.h"
#include "app/productgrid.h"
#include "app/reportpreview.h"
#include "app/reppropform.h"
#include "app/templateeditor.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QProgressBar>
#include <QTabWidget>

namespace kvelto {

using namespace reports;

namespace {
constexpr QChar kDecimalSeparator = BaseTableModel::DecimalSeparator;

// The dialog's progress bar, the window kept responsive every few rows.
std::function<void(int)> progressOf(QProgressBar *bar, int maximum)
{
    // The maximum is at least 1, so an empty range still gives a valid bar.
    bar->setRange(0, std::max(maximum, 1));
    return [bar](int done) {
        // The bar is updated and events processed only at every 32nd row (0, 32, 64, ...).
        if (done % 32 == 0) {
            bar->setValue(done);
            QApplication::processEvents();
        }
    };
}
} // namespace

ReportsUi::ReportsUi(TMainForm &window) : QObject(&window), m_window(window)
{
    // showPreview and runEditor are replaceable members; by default they show the preview dialog
    // and run the editor modally.
    showPreview = [this](const PreparedReport &r) { previewReport(&m_window, r, *m_window.messages()); };
    runEditor = [](TemplateEditor &e) { e.exec(); };
    installDefaultTemplates(m_window.workFolder().reportsFolder(), nullptr);
    // The actions are found by object name; an action that is not found stays unconnected.
    if (QAction *a = m_window.findChild<QAction *>(QStringLiteral("ReportMM")))
        connect(a, &QAction::triggered, this, &ReportsUi::PrintMMClick);
    if (QAction *a = m_window.findChild<QAction *>(QStringLiteral("LabelsMM")))
        connect(a, &QAction::triggered, this, &ReportsUi::BarcodeRepMMClick);
}

ReportsUi::~ReportsUi() = default;

QString ReportsUi::tabText() const
{
    QTabWidget *tabs = m_window.tabs();
    return tabs->tabText(tabs->currentIndex());
}

void ReportsUi::PrintMMClick()
{
    // Tabs are matched by exact caption; a tab not listed here does nothing.
    const QString tab = tabText();
    if (tab == QStringLiteral("Таблица базы товаров")) {
        baseDialog()->show();
        baseDialog()->raise();
    } else if (tab == QStringLiteral("Информация о блоках КЛ")) {
        m_window.messages()->info(
            QStringLiteral("Для формирования отчета по контрольной ленте выберите вкладку \"Контрольные ленты\""));
    } else if (tab == QStringLiteral("Контрольные ленты")) {
        tapeDialog()->show();
        tapeDialog()->raise();
    } else if (tab == QStringLiteral("Свободные суммы")) {
        FreeSumReport();
    }
}

TBaseRepPropForm *ReportsUi::baseDialog()
{
    // Created once, parented to the window, and reused on every later call.
    if (!m_baseDialog) {
        m_baseDialog = new TBaseRepPropForm(m_window.ini(), &m_window);
        m_baseDialog->prepare = [this](const ReportSettings &s) { return PrepareReportData(s); };
        m_baseDialog->editTemplate = [this] { editTemplate(ReportKind::Base); };
    }
    return m_baseDialog;
}

TKLRepPropForm *ReportsUi::tapeDialog()
{
    if (!m_tapeDialog) {
        m_tapeDialog = new TKLRepPropForm(m_window.ini(), &m_window);
        m_tapeDialog->prepare = [this](const ReportSettings &s) { return PrepareKLReportData(s); };
        m_tapeDialog->editTemplate = [this] { editTemplate(ReportKind::Tape); };
    }
    return m_tapeDialog;
}

void ReportsUi::refuse(const QString &text) const
{
    m_window.messages()->show({captions::Information, text, MessageIcon::Error, MessageButtons::Ok});
}

Variables ReportsUi::variables(ReportKind kind) const
{
    const auto &t = m_window.tapeOperations().selectedTape();
    // The variables take the selected tape's number, date and sale count, together with the active
    // device's UserString.
    return reportVariables(kind, m_window.activeDevice().UserString, {t.KLNumber, t.KLDate, t.SaleCount});
}

bool ReportsUi::showReport(ReportKind kind, const DataSource &data)
{
    QString message;
    const QString path = templatePath(m_window.workFolder(), m_window.ini(), kind);
    // A template that cannot be made into a report is refused with makeReport's message, and no
    // preview is shown.
    const std::optional<PreparedReport> report = makeReport(path, data, variables(kind), &message);
    if (!report) {
        refuse(message);
        return false;
    }
    showPreview(*report);
    return true;
}

bool ReportsUi::PrepareReportData(const ReportSettings &s)
{
    // A pending grid edit is posted first so the report includes it.
    m_window.postPendingEdit();
    QString error;
    const int first = m_window.rangeBegin(), last = m_window.rangeEnd();
    const auto rows = buildBaseReport(m_window.table(), first, last, s, kDecimalSeparator, &error,
                                      progressOf(baseDialog()->progressBar(), last - first));
    if (!rows) {
        refuse(error);
        return false;
    }
    const auto data = baseReportData(*rows);
    // The dialog closes only when the rows were built; on an error it stays open.
    baseDialog()->close();
    return showReport(ReportKind::Base, data);
}

bool ReportsUi::PrepareKLReportData(const ReportSettings &s)
{
    QString error;
    const std::vector<KLRow> &lines = m_window.klTable()->rows();
    const auto rows = buildTapeReport(lines, s, kDecimalSeparator, &error,
                                      progressOf(tapeDialog()->progressBar(), int(lines.size())));
    if (!rows) {
        refuse(error);
        return false;
    }
    const auto data = tapeReportData(*rows);
    tapeDialog()->close();
    return showReport(ReportKind::Tape, data);
}

void ReportsUi::FreeSumReport()
{
    showReport(ReportKind::FreeSums, freeSumData(m_window.freeSumTable()->rows()));
}

std::vector<int> ReportsUi::selectedRows() const
{
    std::vector<int> rows;
    ProductGrid *grid = m_window.productGrid();
    if (!grid->selectionModel())
        return rows;
    // Each selected index's view row is mapped to its source row.
    for (const QModelIndex &i : grid->selectionModel()->selectedIndexes())
        rows.push_back(grid->baseModel()->sourceRow(i.row()));
    return rows;
}

void ReportsUi::BarcodeRepMMClick()
{
    m_window.postPendingEdit();
    const QString path = templatePath(m_window.workFolder(), m_window.ini(), ReportKind::Labels);
    // The labels template must exist as a file before any labels are built; the message names the
    // path.
    if (!QFileInfo::exists(path)) {
        refuse(QStringLiteral("Не найден файл ") + path);
        return;
    }
    const std::vector<int> rows = selectedRows();
    showReport(ReportKind::Labels, labelData(buildLabels(m_window.table(), rows)));
}

std::unique_ptr<DataSource> ReportsUi::sampleData(ReportKind kind) const
{
    // At most 60 base rows are sampled. With a range of 1 to 200 the end becomes min(200, 1 + 59)
    // = 60. Settings are left empty, and a failed build gives an empty sample.
    constexpr int maxRows = 60;
    switch (kind) {
    case ReportKind::Base: {
        auto rows = buildBaseReport(m_window.table(), m_window.rangeBegin(),
                                    std::min(m_window.rangeEnd(), m_window.rangeBegin() + maxRows - 1), {},
                                    kDecimalSeparator, nullptr);
        return std::make_unique<RowsData<BaseRepRow>>(baseReportData(rows ? *rows : std::vector<BaseRepRow>{}));
    }
    case ReportKind::Tape: {
        const auto rows = buildTapeReport(m_window.klTable()->rows(), {}, kDecimalSeparator, nullptr);
        return std::make_unique<RowsData<KLRepRow>>(tapeReportData(rows ? *rows : std::vector<KLRepRow>{}));
    }
    case ReportKind::FreeSums:
        return std::make_unique<RowsData<FreeSumRow>>(freeSumData(m_window.freeSumTable()->rows()));
    case ReportKind::Labels: {
        std::vector<int> rows = selectedRows();
        // With no selection, up to 12 rows from the start of the range are used, each number
        // lowered by one. A range of 5 to 8 gives rows 4, 5, 6 and 7.
        if (rows.empty())
            for (int n = m_window.rangeBegin(); n < m_window.rangeBegin() + 12 && n <= m_window.rangeEnd(); ++n)
                rows.push_back(n - 1);
        return std::make_unique<RowsData<LabelRow>>(labelData(buildLabels(m_window.table(), rows)));
    }
    }
    return nullptr;
}

void ReportsUi::editTemplate(ReportKind kind, const QString &file)
{
    // With no file given, the template configured for the kind is edited.
    const QString path = file.isEmpty() ? templatePath(m_window.workFolder(), m_window.ini(), kind) : file;
    QByteArray text;
    if (QFileInfo::exists(path)) {
        QFile f(path);
        // An existing file that cannot be read gives an error, and the editor does not open.
        if (!f.open(QIODevice::ReadOnly)) {
            m_window.messages()->error(QStringLiteral("Не удалось прочитать файл %1").arg(path));
            return;
        }
        text = f.readAll();
    } else {
        // A missing file opens the editor on the kind's default text.
        text = defaultTemplate(kind);
    }
    TemplateEditor editor(path, text, sampleData(kind), variables(kind), variableNames(kind), *m_window.messages(),
                          &m_window);
    runEditor(editor);
}

} // namespace kvelto
