#pragma once
// The reports of the main window: "Сформировать отчет" by the active tab
// (base dialog, tape dialog, free sums), "Штрих-этикетки" for the selected
// products, the template editor, and the preview.

#include "reports/reportdata.h"

#include <QObject>
#include <QPointer>
#include <functional>

namespace kvelto {

class TMainForm;
class TBaseRepPropForm;
class TKLRepPropForm;
class TRepPropForm;
class TemplateEditor;

class ReportsUi : public QObject {
    Q_OBJECT
public:
    explicit ReportsUi(TMainForm &window);
    ~ReportsUi() override;

    void PrintMMClick();
    void BarcodeRepMMClick();
    // The dialogs' OK: build the report table, close the dialog, show the
    // report. False (dialog left open) when the table could not be built
    // or the template not loaded.
    bool PrepareReportData(const reports::ReportSettings &s);
    bool PrepareKLReportData(const reports::ReportSettings &s);
    void FreeSumReport();
    // "Шаблон": the template of the report in the editor; `path` instead of
    // the report's own file when given (the settings dialog's label template).
    void editTemplate(reports::ReportKind kind, const QString &path = QString());

    TBaseRepPropForm *baseDialog();
    TKLRepPropForm *tapeDialog();

    // Shows a prepared report; the preview dialog unless replaced (tests).
    std::function<void(const reports::PreparedReport &)> showPreview;
    // Runs the template editor; modal unless replaced (tests).
    std::function<void(TemplateEditor &)> runEditor;

private:
    bool showReport(reports::ReportKind kind, const reports::DataSource &data);
    // A failure: caption "Информация", error icon.
    void refuse(const QString &text) const;
    reports::Variables variables(reports::ReportKind kind) const;
    std::unique_ptr<reports::DataSource> sampleData(reports::ReportKind kind) const;
    std::vector<int> selectedRows() const;
    QString tabText() const;

    TMainForm &m_window;
    QPointer<TBaseRepPropForm> m_baseDialog;
    QPointer<TKLRepPropForm> m_tapeDialog;
};

} // namespace kvelto
