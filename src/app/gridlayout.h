#pragma once
// Column layouts of the grids kept in Kvelto.ini.
//
// Key layout: one key per column in the grid's section, named by the
// column's field name (header role FieldNameRole; a model without field
// names gives the column number), value "<visual index>,<width>" with the
// width in pixels, e.g. "Name=2,180". A hidden column keeps the width it
// had. Restoring ignores keys naming no column and values that are not two
// integers with a visual index in range and a positive width; a missing
// section leaves the grid as it is.

#include <QString>

class QTableView;

namespace kvelto {

class IniFile;

void saveGridLayout(const QTableView &view, IniFile &ini, const QString &section);
void restoreGridLayout(QTableView &view, const IniFile &ini, const QString &section);

// Automatic column width ("Импорт/Экспорт"/"AutoWidth"): when on, the
// visible columns are scaled to fill the grid's width whenever it changes.
void setGridAutoWidth(QTableView &view, bool on);

} // namespace kvelto
