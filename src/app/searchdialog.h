#pragma once
// Text search in the product grid: the search dialog (TFindForm) with its
// history, the matching of cell texts and the walk over the grid from the
// cell after the current one. The walk itself (findCell, findInBaseModel)
// needs no widgets.

#include "core/messages.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;
class QTableView;

namespace kvelto {

class BaseTableModel;

// "Включение": the text occurs in the cell; "Целиком": the cell equals it.
enum class FindMode { Include, Whole };

struct FindParams {
    QString text;
    FindMode mode = FindMode::Include;
    bool matchCase = false; // "Учитывать регистр"
};

// Matches cell texts against the search text. Without matchCase both sides
// are upper-cased first. An empty search text is contained in no cell; it
// equals an empty cell.
class CellMatcher {
public:
    explicit CellMatcher(const FindParams &params);
    bool matches(const QString &cell) const;

private:
    QString m_needle;
    FindMode m_mode;
    bool m_upper;
};

struct FindHit {
    int row = -1;    // row of the hit, -1 when none
    int column = -1; // the column's entry of the column list
    bool found() const { return row >= 0; }
};

// Appends the text of (row, column) to `out` (which is empty on entry).
using CellTextFn = std::function<void(int row, int column, QString &out)>;

// Walks the rows startRow..rowCount-1 in order. In each row the columns are
// taken in the order of `columns`, beginning at entry `startIndex` in the
// first row and at entry 0 in every later row. Returns the first matching
// cell; the walk never wraps to the rows before startRow.
FindHit findCell(int rowCount, const std::vector<int> &columns, int startRow, int startIndex,
                 const FindParams &params, const CellTextFn &cellText);

// The same over the rows of a product model (view rows of the applied
// range), comparing the fields' own texts (no display format: "True"/"False"
// for Vesi, numbers without fixed decimals).
FindHit findInBaseModel(const BaseTableModel &model, const std::vector<int> &columns, int startRow,
                        int startIndex, const FindParams &params);

// The grid columns a search visits, in the grid's (visual) order, hidden
// columns left out.
std::vector<int> searchColumns(const QTableView &grid);

// The search dialog: caption "Поиск", the text with its drop-down history
// (newest first, kept for the program's run), the match mode and the case
// switch. "Найти" accepts, "Отмена" and Escape reject; Enter clicks "Найти".
class TFindForm : public QDialog {
    Q_OBJECT
public:
    explicit TFindForm(QWidget *parent = nullptr);

    // The dialog's current text and settings.
    FindParams params() const;
    void setParams(const FindParams &params);
    QStringList history() const;

    QComboBox *textBox() const { return m_text; }
    QPushButton *findButton() const { return m_find; }

    // "Найти": a non-empty text becomes the first item of the list (repeats
    // are kept), then the dialog closes with Accepted.
    void accept() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QComboBox *m_text;
    QRadioButton *m_include;
    QRadioButton *m_whole;
    QCheckBox *m_matchCase;
    QPushButton *m_find;
    QPushButton *m_cancel;
};

// The two search entries of the product grid. The window calls them only
// while the product tab is active. The dialog lives as long as this object,
// and with it the history and the settings.
class GridSearch {
public:
    explicit GridSearch(QWidget *dialogParent = nullptr);
    ~GridSearch();

    TFindForm &form() { return *m_form; }

    // "Поиск в таблице базы товаров": the dialog, then the search unless the
    // dialog was cancelled. Returns true on a hit.
    bool find(QTableView *grid, MessageSink &sink);
    // "Найти далее": the search again with the dialog's current text and
    // settings, without showing it.
    bool findNext(QTableView *grid, MessageSink &sink);

    // The search itself: from the cell after the grid's current cell (the
    // first cell when there is none) to the last row. A hit becomes the
    // current cell; without one the current cell stays and the text followed
    // by " - не найдено" is shown.
    static bool search(QTableView *grid, const FindParams &params, MessageSink &sink);

private:
    QPointer<TFindForm> m_form;
};

} // namespace kvelto
