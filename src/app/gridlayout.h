#pragma once
// Column layouts of the grids kept in Kvelto.ini, and the column widths the
// grids take from their content.
//
// Key layout: one key per column in the grid's section, named by the
// column's field name (header role FieldNameRole; a model without field
// names gives the column number), value "<visual index>,<width>" with the
// width in pixels, e.g. "Name=2,180". A hidden column keeps the width it
// had. Restoring ignores keys naming no column and values that are not two
// integers with a visual index in range and a positive width (a width
// beyond core/windowlayout.h's limit is cut to it); a missing section leaves
// the grid as it is.

#include <QString>
#include <Qt>

class QTableView;

namespace kvelto {

class IniFile;

// Header role giving the widest text a column commonly holds (QString): a
// column is wide enough for it and for its caption. An empty text marks a
// check-box column.
constexpr int SampleTextRole = Qt::UserRole + 2;
// Header role giving how a column yields when a grid fits its columns to a
// narrow window (ColumnFit as int; Normal when the model does not answer).
constexpr int ColumnFitRole = Qt::UserRole + 3;
enum class ColumnFit {
    Whole,   // codes, dates, prices, numbers: shown whole as long as anything else can give
    Normal,  // gives its caption room first, then its content
    Stretch, // long free text: takes the room left over and gives first
};

void saveGridLayout(const QTableView &view, IniFile &ini, const QString &section);
void restoreGridLayout(QTableView &view, const IniFile &ini, const QString &section);

// Every column (hidden ones too) to the width its caption and sample text
// need on one line: the layout of a grid until the operator changes it.
void setContentWidths(QTableView &view);

// Automatic column width ("Импорт/Экспорт"/"AutoWidth"): when on, the
// visible columns fill the grid's width exactly whenever the grid is shown
// or resized, and on fitGridColumns. The widths come from the content: each
// column gets what its caption and sample need, the stretching columns take
// what is left; in a narrow window captions wrap to two lines, then long
// texts and the normal columns give room, and codes, dates and prices last.
void setGridAutoWidth(QTableView &view, bool on);
bool gridAutoWidth(const QTableView &view);
// Fits the visible columns to the viewport now (after a change of the
// visible columns) when automatic width is on and the grid is shown.
void fitGridColumns(QTableView &view);

} // namespace kvelto
