#pragma once
// kvelto-cli report base|kl|free-sums|labels --out FILE: a report with the
// settings the window saved ("BaseRepProp", "KLRepProp"), through the
// template of "Reports", exported by FILE's extension (.pdf, .html, .csv,
// .txt).
//   base      the rows of the range (--in FILE: a product file loaded first)
//   kl        the tape read now (as read-kl, --block N)
//   free-sums the free sums read now
//   labels    one label per row of the range (--in FILE as for base)

#include <QString>
#include <cstdio>
#include <functional>

namespace kvelto {
class BaseSession;
class MessageSink;
class TapeOperations;
template <class Row> class RowVector;
struct KLRow;
struct FreeSumRow;
}

namespace kvelto::cli {

bool isReportKind(const QString &word);
bool reportTakesIn(const QString &kind);

struct ReportRequest {
    QString kind;    // base, kl, free-sums, labels
    QString out;
    QString in;
};

// `loadInput` loads --in into the table (an exit status, 0 when loaded);
// `readTape` and `readFreeSums` read from the device (a result code).
int runReport(const ReportRequest &request, BaseSession &session, MessageSink &sink, TapeOperations &tape,
              const RowVector<KLRow> &lines, const RowVector<FreeSumRow> &freeSums,
              const std::function<int()> &loadInput, const std::function<int()> &readTape,
              const std::function<int()> &readFreeSums, FILE *err);

} // namespace kvelto::cli
