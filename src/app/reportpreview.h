#pragma once
// The preview of a prepared report: the print preview with zoom, page
// set-up, printing, and export to PDF, HTML, CSV and plain text.

#include "core/messages.h"
#include "reports/engine.h"

class QWidget;

namespace kvelto {

// Shows the preview modally (title "Отчет"); returns when it is closed.
void previewReport(QWidget *parent, const reports::PreparedReport &report, MessageSink &sink);

// Writes the report to `path` in the format its extension names; failures
// are messages. True when written.
bool exportReportFile(const reports::PreparedReport &report, const QString &path, MessageSink &sink);

} // namespace kvelto
