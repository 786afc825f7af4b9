#pragma once
// Saving the control-tape tables to files: the block directory, the tape
// lines (CSV through the "KLExp.ini" column list) and the free sums, each as
// CSV or dBASE.

#include "services/exchangefiles.h"
#include "services/taperows.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <span>

namespace kvelto {

class BaseSession;
class DbfTable;
class OperationHost;

// Captions of the tape columns in the order of the settings dialog's pick
// list; index = KLField, -1 for a caption that matches nothing.
const QStringList &tapeCaptions();
int tapeFieldOfCaption(QStringView caption);

class TapeExport {
public:
    TapeExport(BaseSession &session, OperationHost &host);

    // The operator's commands: the file chosen, then written. False when
    // nothing was written.
    bool SaveBlockKLMMClick(const RowStore<KLInfoRow> &rows);
    bool SaveKLMMClick(const RowStore<KLRow> &rows);
    bool SaveFreeSumMMClick(const RowStore<FreeSumRow> &rows);
    // The save dialog (see ProductExchange::chooseFile).
    std::function<QString(bool save, const QString &filter, int &filterIndex)> chooseFile;

    // `format` is Csv or Dbf. False, with a message, when the file could not
    // be written (an existing file is then left as it was).
    bool exportDirectory(const RowStore<KLInfoRow> &rows, const QString &path, ExchangeFormat format);
    bool exportTape(const RowStore<KLRow> &rows, const QString &path, ExchangeFormat format);
    bool exportFreeSums(const RowStore<FreeSumRow> &rows, const QString &path, ExchangeFormat format);

    QDate dbfDate; // date of DBF headers (today unless set)
    static const QString TapeFilter;

    // A DBF field of a tape table and the tape field it holds.
    struct DbfColumn { const char *name; char type; int length, decimals; KLField field; };

private:
    QString choose(ExchangeFormat &format);
    DbfTable dbfTable(std::span<const DbfColumn> columns) const;
    // The frame every tape export shares: one call per row, which appends a
    // DBF record or fills the CSV line (false: stop, nothing written), then
    // the file written in `format`.
    bool writeRows(int count, const QString &path, ExchangeFormat format, const DbfTable &dbf,
                   const std::function<bool(int row, QByteArray &line)> &addRow);
    bool write(const QString &path, const QByteArray &bytes);
    void begin(int rows);
    void end();
    void step(int done);
    bool overflow(int row, const QString &field, const QString &value, const QString &path);

    BaseSession &m_session;
    OperationHost &m_host;
    int m_filterIndex = 1;
};

} // namespace kvelto
