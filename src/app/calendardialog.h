#pragma once
// The shelf-life calendar ("Календарь") of the WorkingLife cell.

#include <QDialog>

class QCalendarWidget;
class QPushButton;

namespace kvelto {

class BaseTableModel;

// On closing (by "Закрыть", a double click on a day, or any other way) the
// chosen date is written as "dd.mm.yy" into WorkingLife of the row and the
// row is posted.
class CalendarDialog : public QDialog {
    Q_OBJECT
public:
    CalendarDialog(BaseTableModel *model, int sourceRow, QWidget *parent = nullptr);

    QCalendarWidget *calendar() const { return m_calendar; }
    QPushButton *closeButton() const { return m_close; }

    // Top at the mouse position and right edge at the mouse position.
    void placeAt(const QPoint &globalMouse);

    void done(int result) override;

private:
    BaseTableModel *m_model;
    int m_row;
    bool m_written = false;
    QCalendarWidget *m_calendar;
    QPushButton *m_close;
};

} // namespace kvelto
