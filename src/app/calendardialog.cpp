/*
 * A modal date picker for the WorkingLife cell of one source row. It opens on the row's date when
 * that date parses as dd.mm.yy, otherwise on today. The Close button and activating a day both
 * accept the dialog. done writes the selected date back through setCellText as dd.MM.yy, at most
 * once.
 */
#include "app/calendardialog.h"

#include "app/basetablemodel.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kvelto {

namespace {
// "dd.mm.yy" of the row, else today.
QDate startDate(const QString &text)
{
    // Only the exact dd.mm.yy shape is parsed, and the year is read as 2000 plus yy. "31.12.24"
    // gives 31 December 2024. An impossible date such as 31.02 falls back to today.
    if (text.size() == 8 && text.at(2) == QLatin1Char('.') && text.at(5) == QLatin1Char('.')) {
        bool okD, okM, okY;
        const int d = text.left(2).toInt(&okD), m = text.mid(3, 2).toInt(&okM), y = text.mid(6, 2).toInt(&okY);
        const QDate date(2000 + y, m, d);
        if (okD && okM && okY && date.isValid())
            return date;
    }
    return QDate::currentDate();
}
} // namespace

CalendarDialog::CalendarDialog(BaseTableModel *model, int sourceRow, QWidget *parent)
    : QDialog(parent), m_model(model), m_row(sourceRow)
{
    setWindowTitle(QStringLiteral("Календарь"));
    setModal(true);
    m_calendar = new QCalendarWidget(this);
    m_calendar->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    m_calendar->setFirstDayOfWeek(Qt::Monday);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // For a row index outside the table, the calendar keeps its default selection.
    if (sourceRow >= 0 && sourceRow < model->table()->rowCount())
        m_calendar->setSelectedDate(startDate(model->table()->row(sourceRow).WorkingLife));
    m_close = new QPushButton(QStringLiteral("Закрыть"), this);
    m_close->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(m_calendar);
    lay->addLayout(buttons);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_calendar, &QCalendarWidget::activated, this, &QDialog::accept);
    adjustSize();
}

void CalendarDialog::placeAt(const QPoint &globalMouse)
{
    // Puts the right edge at the pointer's x and the top at its y, so the dialog opens to the left
    // of and below the pointer.
    move(globalMouse.x() - width(), globalMouse.y());
}

void CalendarDialog::done(int result)
{
    // done runs on accept and on reject alike, so closing with Escape also writes the date.
    // m_written prevents a second write if done is called again.
    if (!m_written) {
        m_written = true;
        m_model->setCellText(m_row, BaseField::WorkingLife,
                             m_calendar->selectedDate().toString(QStringLiteral("dd.MM.yy")));
    }
    QDialog::done(result);
}

} // namespace kvelto
