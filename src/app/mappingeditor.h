#pragma once
// The editor of one mapping file on the "Импорт/Экспорт" tab of the settings
// dialog: a grid of the file's records whose caption column offers the
// captions as a pick list (the DBF export type column "C", "N", "L"), with
// "Добавить", "Удалить" and "Очистить".

#include "services/exchangefiles.h"

#include <QWidget>

class QPushButton;
class QTableWidget;

namespace kvelto {

class MessageSink;

class TMappingEditor : public QWidget {
    Q_OBJECT
public:
    // `captions` fill the pick list; questions go through `sink`.
    TMappingEditor(MappingKind kind, const QStringList &captions, MessageSink &sink, QWidget *parent = nullptr);

    MappingKind kind() const { return m_kind; }
    QTableWidget *grid() const { return m_grid; }

    // The file's records into the grid (an unreadable file leaves it empty,
    // with its message).
    void load(const QString &path);
    // The grid into the file; an empty grid deletes the file.
    bool save(const QString &path);
    // The grid's rows with their gaps filled as a posted row has them.
    std::vector<MappingRecord> records() const;

    void AddButtonClick();    // appends a row and posts it
    void DeleteButtonClick(); // deletes the current row, renumbers the rest
    void ClearButtonClick();  // after "Очистить таблицу ?", empties the grid

private:
    void setRecord(int row, const MappingRecord &r);
    void renumber();

    MappingKind m_kind;
    MessageSink &m_sink;
    QTableWidget *m_grid;
};

} // namespace kvelto
