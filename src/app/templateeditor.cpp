/*
 * A dialog for editing one report template file, with a preview that follows the edits. The
 * constructor builds the text editor, the list of names to insert, a problem label and a preview
 * label in a three-part splitter. Each edit restarts a 400 ms single-shot timer whose timeout
 * calls refreshPreview, so a burst of typing leads to one parse and render. refreshPreview parses
 * the text, prepares a report over the DataSource given at construction, shows parse errors or
 * unknown names in the problem label, and paints the first page into m_image. save writes the text
 * and clears the document's modified flag, which closeEvent checks before offering to save.
 */
#include "app/templateeditor.h"

#include "core/atomicfile.h"

#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace kvelto {

using namespace reports;

TemplateEditor::TemplateEditor(const QString &path, const QByteArray &text, std::unique_ptr<DataSource> data,
                               Variables variables, QStringList variableNames, MessageSink &sink, QWidget *parent)
    : QDialog(parent), m_path(path), m_data(std::move(data)), m_variables(std::move(variables)), m_sink(sink)
{
    setObjectName(QStringLiteral("TemplateEditor"));
    setWindowTitle(QStringLiteral("Шаблон отчета - %1").arg(QDir::toNativeSeparators(path)));
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("TemplateText"));
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setPlainText(QString::fromUtf8(text));
    // setPlainText marks the document as modified. Clearing the flag here keeps modified() false
    // until the user edits, so closing an untouched template asks nothing.
    m_text->document()->setModified(false);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    m_text->setFont(mono);

    m_names = new QListWidget(this);
    m_names->setObjectName(QStringLiteral("TemplateNames"));
    const QStringList fields = m_data->fieldNames();
    QStringList sums;
    for (const QString &f : fields)
        sums << QStringLiteral("SUM(%1)").arg(f);
    // These are the names the preview check accepts, compared case-insensitively: fields,
    // variables, six built-in names and one SUM(field) per field, so a field "Price" also allows
    // "SUM(Price)".
    m_known = fields + variableNames + QStringList{"PAGE", "PAGES", "LINE", "COUNT", "DATE", "TIME"} + sums;
    for (const QString &f : fields)
        m_names->addItem(f);
    for (const QString &v : variableNames)
        m_names->addItem(v);
    // Engine names that contain '(' are not offered in the list; the sums are listed afterwards in
    // their SUM(field) form.
    for (const QString &b : builtinNames())
        if (!b.contains(QLatin1Char('(')))
            m_names->addItem(b);
    for (const QString &s : sums)
        m_names->addItem(s);
    m_names->setToolTip(QStringLiteral("Двойной щелчок вставляет имя в текст шаблона"));
    connect(m_names, &QListWidget::itemDoubleClicked, this, &TemplateEditor::insertName);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("TemplateProblem"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #a00000"));
    m_preview = new QLabel(this);
    m_preview->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(m_preview);
    scroll->setWidgetResizable(true);

    auto *left = new QWidget(this);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(m_text, 1);
    leftLayout->addWidget(m_problem);
    auto *splitter = new QSplitter(this);
    splitter->addWidget(m_names);
    splitter->addWidget(left);
    splitter->addWidget(scroll);
    // Only the text column (index 1) and the preview (index 2) get stretch factor 2, so extra
    // width goes to them rather than to the names list.
    splitter->setStretchFactor(1, 2);
    splitter->setStretchFactor(2, 2);

    auto *save = new QPushButton(QStringLiteral("Сохранить"), this);
    save->setObjectName(QStringLiteral("SaveButton"));
    auto *close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("CloseButton"));
    connect(save, &QPushButton::clicked, this, &TemplateEditor::save);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);
    resize(1200, 700);

    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(400);
    connect(m_timer, &QTimer::timeout, this, &TemplateEditor::refreshPreview);
    // Every textChanged restarts the single-shot timer, so the preview is rebuilt only once 400 ms
    // pass without an edit.
    connect(m_text, &QPlainTextEdit::textChanged, m_timer, qOverload<>(&QTimer::start));
    // Renders once at construction, so the dialog opens with the problem label and the preview
    // already filled.
    refreshPreview();
}

TemplateEditor::~TemplateEditor() = default;

QString TemplateEditor::problem() const { return m_problem->text(); }

bool TemplateEditor::modified() const { return m_text->document()->isModified(); }

void TemplateEditor::insertName()
{
    // The double-clicked item is the current one; its text goes in at the text cursor, wrapped in
    // square brackets, and focus returns to the editor so typing can go on.
    if (QListWidgetItem *item = m_names->currentItem())
        m_text->insertPlainText(QLatin1Char('[') + item->text() + QLatin1Char(']'));
    m_text->setFocus();
}

void TemplateEditor::refreshPreview()
{
    QString error;
    // The text is parsed as UTF-8 bytes, the same encoding save writes, so the preview checks
    // exactly what would be stored.
    std::optional<ReportTemplate> t = ReportTemplate::parse(m_text->toPlainText().toUtf8(), &error);
    std::optional<PreparedReport> report;
    if (t) {
        QStringList unknown;
        // Each reference missing from m_known is collected once; the duplicate check on `unknown`
        // is case-sensitive, while the check against m_known is not.
        for (const QString &ref : t->references())
            if (!m_known.contains(ref, Qt::CaseInsensitive) && !unknown.contains(ref))
                unknown << ref;
        report = prepareReport(*t, *m_data, m_variables, QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")),
                               QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), &error);
        // Unknown names replace the message only when preparation succeeded; otherwise the
        // preparation error stays in `error`.
        if (report && !unknown.isEmpty())
            error = QStringLiteral("Неизвестные имена: %1").arg(unknown.join(QStringLiteral(", ")));
    }
    // An empty error clears the label, so problem() returns empty only after a clean parse, a
    // successful preparation and no unknown names.
    m_problem->setText(error);
    if (!report)
        return; // the last good preview stays
    const double dpi = 96;
    const QSizeF mm = report->tmpl.pageSize;
    // The page size in millimetres becomes pixels at 96 dpi: a 210 × 297 mm page gives int(793.7)
    // × int(1122.5) = 793 × 1122 pixels.
    m_image = QImage(int(mm.width() / 25.4 * dpi), int(mm.height() / 25.4 * dpi), QImage::Format_RGB32);
    // 96 / 0.0254 = 3779 dots per metre, so the image's stored resolution matches the 96 dpi used
    // for its size.
    m_image.setDotsPerMeterX(int(dpi / 0.0254));
    m_image.setDotsPerMeterY(int(dpi / 0.0254));
    m_image.fill(Qt::white);
    QPainter painter(&m_image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Only page 0 is painted, whatever the number of pages the report holds.
    paintPage(painter, *report, 0);
    painter.end();
    m_preview->setPixmap(QPixmap::fromImage(m_image));
}

bool TemplateEditor::save()
{
    QString why;
    // When the write fails, the modified flag stays set, so a later close asks again.
    if (!writeFileAtomically(m_path, m_text->toPlainText().toUtf8(), &why)) {
        m_sink.error(QStringLiteral("Не удалось записать файл %1 %2").arg(QDir::toNativeSeparators(m_path), why));
        return false;
    }
    m_text->document()->setModified(false);
    return true;
}

void TemplateEditor::closeEvent(QCloseEvent *event)
{
    if (modified()) {
        const MessageAnswer a = m_sink.show({captions::Confirmation, QStringLiteral("Сохранить изменения шаблона?"),
                                             MessageIcon::Question, MessageButtons::YesNo});
        // "No" closes without saving. "Yes" followed by a failed save ignores the event, so the
        // dialog and its unsaved text stay open; save has already reported the error through the
        // sink.
        if (a == MessageAnswer::Yes && !save()) {
            event->ignore();
            return;
        }
    }
    QDialog::closeEvent(event);
}

} // namespace kvelto
