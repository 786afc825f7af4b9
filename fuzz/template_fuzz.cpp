// Arbitrary bytes as a report template (laid out over a few label rows and
// exported as CSV, text and HTML) and as the filter lists of the report
// dialogs. Nothing may crash; a parsed template must lay out.
#include "reports/masks.h"
#include "reports/reportdata.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace kvelto;
    using namespace kvelto::reports;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    const QString text = QString::fromUtf8(bytes);
    for (ListKind kind : {ListKind::Integer, ListKind::Money, ListKind::Float}) {
        QString bad;
        if (const auto m = ListMask::parse(text, kind, QLatin1Char(','), &bad)) {
            (void)m->matches(int64_t(5));
            (void)m->matches(Currency::fromRaw(50000));
            (void)m->matches(5.0);
        } else if (bad.isNull()) {
            std::abort(); // a refused list names its item
        }
    }

    QString error;
    const auto t = ReportTemplate::parse(bytes, &error);
    if (!t) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    std::vector<LabelRow> rows;
    for (int i = 0; i < 5; ++i)
        rows.push_back({QStringLiteral("Товар %1").arg(i), Currency::fromRaw(i * 10000), QStringLiteral("46012345678%1").arg(i)});
    ReportTemplate any = *t;
    any.dataset.clear();
    const auto report = prepareReport(any, labelData(rows), reportVariables(ReportKind::Labels, QStringLiteral("Склад"), {}),
                                      QStringLiteral("01.01.2026"), QStringLiteral("00:00:00"), &error);
    if (!report || report->pages.empty())
        std::abort();
    (void)exportCsv(*report);
    (void)exportText(*report);
    (void)exportHtml(*report);
    return 0;
}
