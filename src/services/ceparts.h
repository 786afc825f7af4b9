#pragma once
// The base operations' steps through the CE companion: reading the base,
// the accounting, the tape block directory and a tape from the companion's
// data files (ReadFromKveltoCE with its record and progress handlers), and
// preparing and finishing a base write. Every other step is the program's
// own (ExternalParts).

#include "exchange/celink.h"
#include "services/externalparts.h"

#include <QStringList>
#include <functional>
#include <optional>

namespace kvelto {

class BaseSession;
class OperationHost;

// The operator's choice among the companion's data files.
struct CeFileChoice {
    int index = -1;            // into the date-time texts; -1 = nothing chosen
    bool deleteAfter = false;  // "Удалить файл после обработки"
};
// Shows the date-time texts; none when the operator cancelled.
using CeFileChooser = std::function<std::optional<CeFileChoice>(const QStringList &dateTimes)>;

class CeParts : public ExternalParts {
public:
    // `stopRequested` tells the record handler that "Стоп" was pressed.
    CeParts(CeLink &link, BaseSession &session, OperationHost &host, std::function<bool()> stopRequested);

    // Start-up: connects the link and installs the progress handler; `text`
    // the failure.
    bool connectAtStart(QString &text);

    void setChooser(CeFileChooser chooser) { m_chooser = std::move(chooser); }

    // Automation values replacing the dialog.
    QString CEDateTime;
    int CEDelFileAfterRead = 0;
    // The last failure of a companion read.
    int32_t CeErrorCode = 0;
    QString CeErrorText;

    bool ceRead(TDevice &, BaseTable &, int operation, bool automatic, QString &text) override;
    bool ceReadTape(TDevice &, RowStore<KLInfoRow> &, RowStore<KLRow> &, int operation, int block, bool automatic,
                    QString &text) override;
    bool cePrepareWrite(TDevice &, QString &text) override;
    bool ceBaseWritten(TDevice &) override;

    // ReadFromKveltoCE: true on success or when there was nothing to read.
    // `directory` and `lines` are the tape tables (operations 5 and 6),
    // `block` the directory row (1-based) of a tape read.
    bool ReadFromKveltoCE(QString &text, bool automatic, int operation, RowStore<KLInfoRow> *directory = nullptr,
                          RowStore<KLRow> *lines = nullptr, int block = 0);

    // The data files of the last read, full paths, and their date-time texts.
    const QStringList &files() const { return m_files; }
    const QStringList &dateTimes() const { return m_dateTimes; }

    // A table cannot hold more than this many rows.
    static constexpr int MaxRows = 25000;

private:
    bool fail(QString &text, const QString &message, int32_t code);
    bool failWithLink(QString &text);
    // The record handler: false stops the reading.
    bool onRecord(const uint8_t *record, int type);
    void nextRow();

    CeLink &m_link;
    BaseSession &m_session;
    OperationHost &m_host;
    std::function<bool()> m_stop;
    CeFileChooser m_chooser;
    QStringList m_files;
    QStringList m_dateTimes;

    // State of the running read.
    int m_operation = 0;
    int m_row = 0;   // current row of the base table (0-based)
    RowStore<KLInfoRow> *m_directory = nullptr;
    RowStore<KLRow> *m_lines = nullptr;
    int m_block = 0;
};

} // namespace kvelto
