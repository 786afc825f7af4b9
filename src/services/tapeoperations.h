#pragma once
// The control-tape and free-sum operations of the active base: reading the
// block directory, reading a tape into the tape table, reading the free
// sums, clearing tapes and free sums; their operator entries (confirmation,
// frame, messages) and automation entries (queued like the base operations).
//
// The operations share the busy state, the host and the finishing step of
// the base operations and never run beside them.

#include "services/operationhost.h"
#include "services/taperows.h"

#include <QString>

namespace kvelto {

class BaseOperations;
class TDevice;
struct TKLRecord;

class TapeOperations {
public:
    // The stores must outlive the operations; the base operations hand the
    // queued control-tape requests to this object from now on.
    TapeOperations(BaseOperations &operations, RowStore<KLInfoRow> &directory, RowStore<KLRow> &lines,
                   RowStore<FreeSumRow> &freeSums);
    ~TapeOperations();
    TapeOperations(const TapeOperations &) = delete;
    TapeOperations &operator=(const TapeOperations &) = delete;

    // Blocks in the directory of a kind: 8 for kinds 2, 3, 5, 9 and 11, 1 for
    // kind 20, none for the others.
    static int directoryBlocks(int kind);
    // Kinds keeping one running tape read whole (no block directory).
    static bool runningTapeKind(int kind);

    // ---- Operator entries ----
    // Each returns the core's result (0 success), ResultNotRun when nothing
    // ran (busy, No, no block selected), or the failure it reported.
    int ReadKLInfoMMClick();
    // `selectedRow`: the current row of the block directory (0-based; -1
    // when the grid has none, which takes the first).
    int ReadKlMMClick(int selectedRow);
    int ClearKLMMClick();
    int FreeSumMMClick();
    int ClearFreeSumMMClick();

    // ---- Cores ----
    int ReadKLInfoProc(int blocks, bool automatic);
    int ReadKlProc(int block, bool automatic, int lines);
    int ReadFreeSumProc();
    // The clearings without questions or messages: 0, ResultNotRun, 1 (port;
    // 15 for the terminal), 2 (link) or 15 (the terminal's tape file); the
    // text and icon the operator would see go to `failure`. `automatic`:
    // the terminal working with its memory card goes on without its port.
    struct Failure {
        QString text;
        MessageIcon icon = MessageIcon::Information;
    };
    int ClearKLProc(bool automatic, Failure *failure = nullptr);
    int ClearFreeSumProc(Failure *failure = nullptr);

    // ---- Automation (run from the queue of the base operations) ----
    void OLEReadKLInfo(int blocks);
    void OLEReadKL(int block, int lines);
    void OLEReadFreeSumm();

    // ---- Remembered for reports and export ----
    struct SelectedTape {
        QString KLNumber;
        QString KLDate;
        int SaleCount = 0;
    };
    const SelectedTape &selectedTape() const { return m_selected; }
    // Blocks read by the last directory read.
    int blocksRead() const { return m_blocksRead; }

    // The message of a core's result for an operator entry; empty text:
    // nothing is shown.
    Message resultMessage(OperationCode operation, int result) const;

private:
    int readRunningTape(TDevice &dev);
    int readBlockTape(TDevice &dev, int block, int lines);
    KLRow runningTapeRow(const TDevice &dev, int index) const;
    void mergeCheckTotal(const TKLRecord &total);
    QString barcodeOfRow(QString code) const;
    void frameBegin(const QString &statusText, int gaugeMaximum);
    void beginClearing();
    int endClearing(TDevice &dev, int result, const QString &text, MessageIcon icon, Failure *failure);
    void showFailure(const Failure &failure);
    int tapeFinish(int result, int automationCode);

    BaseOperations &m_ops;
    RowStore<KLInfoRow> &m_directory;
    RowStore<KLRow> &m_lines;
    RowStore<FreeSumRow> &m_freeSums;
    SelectedTape m_selected;
    int m_blocksRead = 0;
    bool m_calcEan13 = false;     // "Calc_CRC_EAN13" of the running read
    QString m_dateText;           // the last date line of a running tape
};

} // namespace kvelto
