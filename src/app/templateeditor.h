#pragma once
// The template editor: the template's text, the names it can use (fields,
// variables and the engine's own; a double click inserts one), the problems
// of the text, and a live preview of its first page over sample rows.

#include "core/messages.h"
#include "reports/engine.h"

#include <QDialog>
#include <functional>
#include <memory>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace kvelto {

class TemplateEditor : public QDialog {
    Q_OBJECT
public:
    // `path` is the template file; `text` what it holds (the default
    // template when it is missing); `data` the rows the preview shows.
    TemplateEditor(const QString &path, const QByteArray &text, std::unique_ptr<reports::DataSource> data,
                   reports::Variables variables, QStringList variableNames, MessageSink &sink,
                   QWidget *parent = nullptr);
    ~TemplateEditor() override;

    QPlainTextEdit *editor() const { return m_text; }
    QListWidget *names() const { return m_names; }
    // The problem shown under the text: a parse error or unknown names;
    // empty when none.
    QString problem() const;
    // Renders the preview now (it otherwise follows edits after a pause).
    void refreshPreview();
    const QImage &previewImage() const { return m_image; }
    bool modified() const;

    bool save();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void insertName();

    QString m_path;
    std::unique_ptr<reports::DataSource> m_data;
    reports::Variables m_variables;
    MessageSink &m_sink;
    QPlainTextEdit *m_text;
    QListWidget *m_names;
    QLabel *m_problem;
    QLabel *m_preview;
    QTimer *m_timer;
    QImage m_image;
    QStringList m_known;
};

} // namespace kvelto
