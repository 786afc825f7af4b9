#pragma once
// Select all, copy and "Сохранить выделение как ..." on the grids of the
// main window. The selection is taken as the grid shows it: the selected
// rows in table order, the visible columns in the grid's order, the display
// texts of the cells (check boxes as "True"/"False").

#include "core/messages.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QFileDialog;
class QMimeData;
class QTableView;
class QWidget;

namespace kvelto {

// The cells of a grid's selection.
struct SelectionTable {
    QStringList captions;       // column captions
    std::vector<bool> numeric;  // per column: numbers (integer, money, real)
    std::vector<int> widths;    // per column: width on screen in pixels
    std::vector<QStringList> rows;
};

// Rows with a selected cell, in table order. A grid that selects whole rows
// gives all its visible columns; a grid that selects cells gives the visible
// columns holding a selected cell, with unselected cells left empty. Without
// any selection the current row is taken whole; without that, no row.
SelectionTable selectionTable(const QTableView &view);
// The same cells taken now and turned into texts when the function is
// called (the product grid keeps its rows, cheaply shared, until then).
std::function<SelectionTable()> selectionSnapshot(const QTableView &view);

// The five formats of the save dialog, numbered as its filter list.
enum class SelectionFormat { Text = 1, Csv = 2, Html = 3, Rtf = 4, Xls = 5 };

// "txt", "csv", "htm", "rtf", "xls".
QString selectionFormatExtension(SelectionFormat format);
// The chosen name, with "." and the extension appended when its last three
// characters (compared without regard to case) differ from the extension.
QString selectionFileName(const QString &chosen, SelectionFormat format);

// File contents, captions first:
// - Text: cells separated by tabs, CR LF after each line, code page 1251.
// - Csv: cells separated by ";", a cell quoted with '"' (inner quotes
//   doubled) when it holds ";", '"', CR or LF; CR LF lines; code page 1251.
// - Html: a table in an XHTML page, code page 1251 (declared in the page);
//   characters the code page lacks as numeric character references.
// - Rtf: a table, code page 1251 escapes, other characters as \u.
// - Xls: an XML spreadsheet (SpreadsheetML) in UTF-8, numbers of numeric
//   columns as Number cells.
QByteArray renderSelection(const SelectionTable &table, SelectionFormat format);

// Clipboard forms (no caption row): tab-separated lines joined by '\n', and
// an HTML table.
QString selectionClipboardText(const SelectionTable &table);
QString selectionClipboardHtml(const SelectionTable &table);
QMimeData *selectionMimeData(const SelectionTable &table);

// Writes the file atomically. Returns false with an error text.
bool writeSelectionFile(const QString &path, const SelectionTable &table, SelectionFormat format,
                        QString *error = nullptr);

// ---- Operator entries ----
// Each gives the focus to the grid first.

// "Выделить все": selects every row when the grid allows a multiple selection.
void selectAllRows(QTableView *view);
// "Копировать": the selection to the clipboard as text and HTML.
void copySelection(QTableView *view);

// The save dialog: caption "Сохранение выделения", name "File1", the five
// filters. The overwrite question is left to saveSelection.
std::unique_ptr<QFileDialog> createSelectionSaveDialog(QWidget *parent);
// What follows the dialog: the file name completed with the extension of
// the chosen filter (1..5), the question before replacing an existing file
// (caption "Подтверждение", Yes/No; No writes nothing), the file written;
// a failure shown with caption "Ошибка". Returns true when written.
bool saveSelection(QTableView *view, const QString &chosenName, int filterIndex, MessageSink &sink);
// "Сохранить выделение как ...": the dialog, then saveSelection.
void saveSelectionAs(QWidget *parent, QTableView *view, MessageSink &sink);

} // namespace kvelto
