#pragma once
// Import and export of the product table's range as CSV, KVT (record lines
// with the table's fields) and dBASE files, with the mapping files, the
// options of "Импорт/Экспорт", the validation of imported records and the
// operator's choice of the file.

#include "core/basetable.h"
#include "services/exchangefiles.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <array>
#include <initializer_list>
#include <functional>
#include <optional>
#include <vector>

namespace kvelto {

class BaseSession;
class DbfTable;
class OperationHost;
struct OperationState;

// The values a product file's column can hold, named by captions.
enum class ProductValue : int {
    Number, Name, Price, Section, Code, Uchet, TG, Vesi, Name2, TovarType, GroupCode, MassOfCont,
    WorkingLife, Ext1, Ext12 = Ext1 + 11, AlcCode, Volume, AlcVolume, Count, None = -1,
};
constexpr int ProductValueCount = int(ProductValue::Count);
// Captions in the order of the settings dialog's pick list.
const QStringList &productCaptions();
// The value of a caption; None for a caption that matches nothing.
ProductValue productValueOfCaption(QStringView caption);
// The default layout of CSV files (27 columns, no number).
const std::vector<ProductValue> &defaultCsvLayout();

// A product record read from a CSV or DBF file: one text per value.
struct ImportRecord {
    std::array<QString, ProductValueCount> values;
    // The defaults every record starts from.
    void reset();
    // One value back to its default.
    void resetValue(ProductValue v);
    QString &operator[](ProductValue v) { return values[size_t(v)]; }
    const QString &operator[](ProductValue v) const { return values[size_t(v)]; }
};
// Checks every value; a failed check replaces the value by its default.
// True when no check failed. `dbf`: the DBF variants of the checks (empty type
// and tare mass allowed, no accounting).
bool validateImportRecord(ImportRecord &record, bool dbf);
// Fills the row from a valid record (the number stays; accounting only
// when `withUchet`).
void importRecordToRow(const ImportRecord &record, bool withUchet, ProductRow &row);

// The records of a CSV file in the column layout given (None: a column
// that is skipped), texts of Name, Name2 and the extra information decoded
// from 866 when `options.dos866`.
std::vector<ImportRecord> parseCsvRecords(QByteArrayView bytes, const std::vector<ProductValue> &layout,
                                          const ExchangeOptions &options);
// One CSV line as a record.
void csvRecord(QByteArrayView line, const std::vector<ProductValue> &layout, const ExchangeOptions &options,
               ImportRecord &record);
// One KVT line as a row (every field, the number included); false when the
// line names none of the fields. `storage` is scratch space.
bool kvtRow(QByteArrayView line, ProductRow &row, std::vector<QString> &storage);
// The rows of a KVT file. False when a line names none of the fields (not a
// KVT file).
bool parseKvtRows(QByteArrayView bytes, std::vector<ProductRow> &rows);

struct ImportStats {
    int read = 0;     // records read from the file
    int written = 0;  // rows rewritten
    int skipped = 0;  // bad records left out
    int replaced = 0; // bad records written with defaults
};

class ProductExchange {
public:
    // `session` gives the table, range, active kind, options and the mapping
    // files of the work folder; `host` the messages and progress.
    ProductExchange(BaseSession &session, OperationHost &host);

    // The operator's commands: the file chosen (dialog or predefined file),
    // then the export or import. False when nothing was done.
    bool ExportMMClick();
    bool ImportMMClick();
    // The file dialog: `save` or open, the filter and the preset type (1-based,
    // updated with the chosen type). An empty name means cancelled.
    std::function<QString(bool save, const QString &filter, int &filterIndex)> chooseFile;

    // Writes the range's rows to `path`. False, with a message, when the file
    // could not be written (an existing file is left as it was).
    bool exportFile(const QString &path, ExchangeFormat format);
    // Reads `path` into the rows from RangeBegin on. False, with a message,
    // when nothing was imported because the file or mapping is unusable.
    bool importFile(const QString &path, ExchangeFormat format);
    const ImportStats &lastImport() const { return m_stats; }

    // Date written into DBF headers (today unless set).
    QDate dbfDate;
    // Marked busy while a file is read or written, so that no automation
    // request starts meanwhile (may be null).
    OperationState *state = nullptr;

    static const QString ProductFilter; // the CSV/KVT/DBF filter of the dialogs

private:
    std::optional<std::pair<QString, ExchangeFormat>> chooseProductFile(bool save);
    bool exportCsv(const QString &path, const std::vector<int> &rows);
    bool exportKvt(const QString &path, const std::vector<int> &rows);
    bool exportDbf(const QString &path, const std::vector<int> &rows);
    // The file written atomically from its parts; false after the message.
    bool writeFile(const QString &path, std::initializer_list<QByteArrayView> parts);
    void fileError(const QString &path, const QString &reason);
    void step(int done);

    BaseSession &m_session;
    OperationHost &m_host;
    ExchangeOptions m_options;
    ImportStats m_stats;
};

// The DBF layout of a product export: the mapping's records or the default
// layout, built into `table`. False with the reason in `error`.
bool buildProductDbfLayout(const std::vector<MappingRecord> &mapping, DbfTable &table,
                           std::vector<ProductValue> &values, QString *error);

} // namespace kvelto
