/*
 * Shows a prepared report in a modal print preview whose page takes the template's size and
 * orientation, and adds an export action to its toolbar. exportReportFile chooses the format from
 * the file's extension and reports an unknown extension or a failed write through the message
 * sink.
 */
#include "app/reportpreview.h"

#include "core/atomicfile.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QToolBar>

namespace kvelto {

using namespace reports;

bool exportReportFile(const PreparedReport &report, const QString &path, MessageSink &sink)
{
    const std::optional<ExportFormat> format = exportFormatOf(path);
    if (!format) {
        sink.error(QStringLiteral("Неизвестный формат файла %1").arg(QDir::toNativeSeparators(path)));
        return false;
    }
    const QByteArray bytes = exportReport(report, *format);
    QString why;
    // An export that yields no bytes also counts as a failure; the reason from the atomic write is
    // appended to the message.
    if (bytes.isEmpty() || !writeFileAtomically(path, bytes, &why)) {
        sink.error(QStringLiteral("Не удалось записать файл %1 %2").arg(QDir::toNativeSeparators(path), why));
        return false;
    }
    return true;
}

void previewReport(QWidget *parent, const PreparedReport &report, MessageSink &sink)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setFullPage(true);
    const QSizeF size = report.tmpl.pageSize;
    // A page wider than it is tall is landscape. Its size is transposed before it is handed to
    // QPageSize, so 297 x 210 mm becomes a 210 x 297 page in landscape orientation.
    const bool landscape = size.width() > size.height();
    printer.setPageLayout(QPageLayout(QPageSize(landscape ? size.transposed() : size, QPageSize::Millimeter),
                                      landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF()));
    printer.setDocName(report.title());
    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setWindowTitle(report.title());
    // The preview asks for pages again whenever it needs them, for example on page set-up. The
    // report is captured by reference, which holds because exec returns before this function does.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&report](QPrinter *p) { printReport(*p, report); });
    if (auto *toolbar = dialog.findChild<QToolBar *>()) {
        toolbar->addSeparator();
        QAction *exportAction = toolbar->addAction(QStringLiteral("Экспорт"));
        exportAction->setObjectName(QStringLiteral("ExportAction"));
        exportAction->setToolTip(QStringLiteral("Сохранить отчет в файл PDF, HTML, CSV или текстовый"));
        QObject::connect(exportAction, &QAction::triggered, &dialog, [&] {
            QString filter;
            const QString path = QFileDialog::getSaveFileName(
                &dialog, QStringLiteral("Экспорт отчета"), QString(),
                QStringLiteral("Файл PDF (*.pdf);;HTML (*.html);;CSV (*.csv);;Текст (*.txt)"), &filter);
            if (path.isEmpty())
                return;
            QString file = path;
            // A name without a known extension gets the chosen filter's extension. For "Файл PDF
            // (*.pdf)" the text taken runs from after "*" up to ")", which is ".pdf".
            if (!exportFormatOf(file)) {
                const int star = filter.indexOf(QLatin1String("*."));
                file += filter.mid(star + 1, filter.indexOf(QLatin1Char(')'), star) - star - 1);
            }
            exportReportFile(report, file, sink);
        });
    }
    if (report.tmpl.fitWidth) {
        if (auto *widget = dialog.findChild<QPrintPreviewWidget *>())
            widget->fitToWidth();
    }
    dialog.exec();
}

} // namespace kvelto
