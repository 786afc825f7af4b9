#pragma once
// The report tables as data sources of the engine, the report variables,
// and the template files of "Reports": the defaults shipped with the
// program, written when missing, and loading with the operator's messages.

#include "core/messages.h"
#include "reports/engine.h"
#include "reports/reporttables.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kvelto {
class IniFile;
class WorkFolder;
}

namespace kvelto::reports {

// A table of rows of one report as a data source.
template <class Row>
class RowsData : public DataSource {
public:
    struct Field {
        const char *name;
        Value (*get)(const Row &);
    };
    RowsData(const char *name, std::span<const Field> fields, std::vector<Row> rows)
        : m_name(name), m_fields(fields), m_rows(std::move(rows)) {}

    QString name() const override { return QString::fromLatin1(m_name); }
    QStringList fieldNames() const override
    {
        QStringList out;
        for (const Field &f : m_fields)
            out << QString::fromLatin1(f.name);
        return out;
    }
    int rowCount() const override { return int(m_rows.size()); }
    Value value(int row, int field) const override { return m_fields[size_t(field)].get(m_rows[size_t(row)]); }
    const std::vector<Row> &rows() const { return m_rows; }

private:
    const char *m_name;
    std::span<const Field> m_fields;
    std::vector<Row> m_rows;
};

// BaseRepTable as "BaseRepFrDataSet", KLRepTable as "KLRepfrDataSet",
// FSfrMemTable as "FSfrDataSet", BarCodeRepMT as "BarCodeRepDS".
RowsData<BaseRepRow> baseReportData(std::vector<BaseRepRow> rows);
RowsData<KLRepRow> tapeReportData(std::vector<KLRepRow> rows);
RowsData<FreeSumRow> freeSumData(std::vector<FreeSumRow> rows);
RowsData<LabelRow> labelData(std::vector<LabelRow> rows);
// An empty table of a report: its data-source name and fields.
std::unique_ptr<DataSource> emptyData(ReportKind kind);

// The remembered tape of the last tape read ("KLTitle").
struct TapeTitle {
    QString KLNumber;
    QString KLDate;
    int SaleCount = 0;
};
// "BaseCaption" for every report, "KLTitle" for the tape and free-sum ones.
Variables reportVariables(ReportKind kind, const QString &baseCaption, const TapeTitle &tape);
QStringList variableNames(ReportKind kind);

// "Base.frf", "KL.frf", "FS.frf", "Barcode.frf".
QString templateFileName(ReportKind kind);
// Work folder + "Reports/" + the file name; the labels' template is
// "Common"/"BarcodeRep" when set.
QString templatePath(const WorkFolder &folder, const IniFile &ini, ReportKind kind);
// The template shipped with the program.
QByteArray defaultTemplate(ReportKind kind);
// Writes each default template missing from "Reports" (made when missing);
// a file that is there is never touched. False with `error` when one could
// not be written.
bool installDefaultTemplates(const QString &reportsFolder, QString *error);

// Reads and parses a template file. The message for the operator when it
// cannot: "Не найден файл <name>" for a missing file, or why the file is
// unreadable or not a template.
std::optional<ReportTemplate> loadTemplate(const QString &path, QString *message);

// Loads the template and lays the data out; nullopt with the message.
std::optional<PreparedReport> makeReport(const QString &templatePath, const DataSource &data,
                                         const Variables &variables, QString *message,
                                         const QDateTime &now = QDateTime::currentDateTime());

} // namespace kvelto::reports
