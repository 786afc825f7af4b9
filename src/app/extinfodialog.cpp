/*
 * Provides a modal editor for a row's ExtInfo text in which no typed or pasted text can make a
 * line longer than LineLimit characters. The dialog loads the row's text with CR LF and lone CR
 * turned into LF. Its frame caption counts the lines on every change, and Ok writes the lines back
 * joined by CR LF through setCellText. LabelLinesEdit sends printable keys and pasted text through
 * insertLimited, which clips each line; all other keys go to QPlainTextEdit unchanged.
 */
#include "app/extinfodialog.h"

#include "app/basetablemodel.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

namespace kvelto {

LabelLinesEdit::LabelLinesEdit(QWidget *parent)
    : QPlainTextEdit(parent)
{
    // Without wrapping, each text block is exactly one label line, which insertLimited measures.
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

void LabelLinesEdit::insertLimited(const QString &text)
{
    QString t = text;
    // CR LF must be replaced before lone CR, or each pair would become two line breaks.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList pieces = t.split(QLatin1Char('\n'));
    QTextCursor cursor = textCursor();
    // The whole insertion is one undo step.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    for (int i = 0; i < pieces.size(); ++i) {
        // Every piece after the first starts a new block, so the pasted line breaks are kept even
        // when a piece is cut away entirely.
        if (i > 0)
            cursor.insertBlock();
        // block().length() includes one position for the block separator, hence the -1, and text
        // after the cursor counts too. With LineLimit 48 and a 45-character line, room is 3, so
        // pasting "abcdef" inserts "abc"; a full line gets nothing.
        const int room = LineLimit - (cursor.block().length() - 1);
        if (room > 0 && !pieces[i].isEmpty())
            cursor.insertText(pieces[i].left(room));
    }
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

void LabelLinesEdit::keyPressEvent(QKeyEvent *event)
{
    const QString text = event->text();
    bool printable = !text.isEmpty() && !isReadOnly();
    // Every character must be printable; Enter, Tab and Backspace, and every key when read-only,
    // go to the base class.
    for (QChar c : text)
        printable = printable && c.isPrint();
    if (printable) {
        insertLimited(text);
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void LabelLinesEdit::insertFromMimeData(const QMimeData *source)
{
    // Dropped or pasted data without text inserts nothing.
    if (source && source->hasText())
        insertLimited(source->text());
}

ExtInfoDialog::ExtInfoDialog(BaseTableModel *model, int sourceRow, QWidget *parent)
    : QDialog(parent), m_model(model), m_row(sourceRow)
{
    setWindowTitle(QStringLiteral("Дополнительная информация"));
    setModal(true);
    m_frame = new QGroupBox(this);
    m_edit = new LabelLinesEdit(m_frame);
    auto *frameLay = new QVBoxLayout(m_frame);
    frameLay->addWidget(m_edit);

    // Wide enough for a full label line.
    const QFontMetrics fm(m_edit->font());
    // Room for LineLimit + 1 wide characters plus both frame edges, the scroll bar and a margin.
    m_edit->setMinimumWidth(fm.horizontalAdvance(QString(LabelLinesEdit::LineLimit + 1, QLatin1Char('W')))
                            + 2 * m_edit->frameWidth() + m_edit->verticalScrollBar()->sizeHint().width() + 8);
    m_edit->setMinimumHeight(fm.lineSpacing() * 12 + 2 * m_edit->frameWidth() + 8);

    m_ok = new QPushButton(QStringLiteral("Ok"), this);
    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    // No button is default or auto-default, so the dialog has no button that Enter presses.
    m_ok->setDefault(false);
    m_ok->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(m_frame, 1);
    lay->addLayout(buttons);

    if (sourceRow >= 0 && sourceRow < model->table()->rowCount()) {
        QString text = model->table()->row(sourceRow).ExtInfo;
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        m_edit->setPlainText(text);
    }
    connect(m_edit, &QPlainTextEdit::textChanged, this, &ExtInfoDialog::updateCaption);
    connect(m_ok, &QPushButton::clicked, this, &ExtInfoDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    updateCaption();
    m_edit->setFocus();
}

QStringList ExtInfoDialog::lines() const
{
    const QString text = m_edit->toPlainText();
    // An empty editor counts as no lines rather than one empty line.
    if (text.isEmpty())
        return {};
    QStringList result = text.split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b", "" and gives two lines, so a final newline adds no line.
    if (result.last().isEmpty())
        result.removeLast();
    return result;
}

QString ExtInfoDialog::joinedText() const
{
    return lines().join(QLatin1String("\r\n"));
}

void ExtInfoDialog::updateCaption()
{
    m_frame->setTitle(QStringLiteral(" Строк - ") + QString::number(lines().size()) + QLatin1Char(' '));
}

void ExtInfoDialog::accept()
{
    // The stored text has no CR LF after its last line.
    m_model->setCellText(m_row, BaseField::ExtInfo, joinedText());
    QDialog::accept();
}

} // namespace kvelto
