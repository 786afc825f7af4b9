/*
 * Edits one mapping file as a table. `load` pulls records from `loadMapping` into rows through
 * `setRecord`. The user edits those rows with pick-list delegates and the add, delete and clear
 * buttons. `records` turns the rows back into `MappingRecord` values, filling empty cells with
 * defaults, and `save` hands that list to `saveMapping`. The column layout of each kind comes from
 * `columnTitles`, and `setRecord` and `records` must use the same cell order. Row numbers always
 * come from the row position, so column 0 is rewritten after a deletion.
 */
#include "app/mappingeditor.h"

#include "core/messages.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kvelto {

namespace {

// A column whose cells are chosen from a list.
class PickListDelegate : public QStyledItemDelegate {
public:
    // The delegate keeps its own list of choices. It is parented to the grid, so Qt deletes it
    // together with the grid.
    PickListDelegate(QStringList items, QObject *parent) : QStyledItemDelegate(parent), m_items(std::move(items)) {}
    // The combo box is not editable, which is its default, so only listed values can be committed.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        auto *box = new QComboBox(parent);
        box->addItems(m_items);
        return box;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        auto *box = static_cast<QComboBox *>(editor);
        // A cell value that is not in the list gives -1, which falls back to the first item.
        // Opening the editor on an unknown value and committing therefore replaces it with the
        // first choice.
        box->setCurrentIndex(std::max(0, int(m_items.indexOf(index.data().toString()))));
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        model->setData(index, static_cast<QComboBox *>(editor)->currentText());
    }

private:
    QStringList m_items;
};

// Columns of the grid per kind: the record fields in mapping-file order.
QStringList columnTitles(MappingKind kind)
{
    // Any kind other than the two DBF kinds gets only a number and a name column.
    switch (kind) {
    case MappingKind::DbfImp:
        return {QStringLiteral("Номер"), QStringLiteral("Поле таблицы"), QStringLiteral("Поле DBF")};
    case MappingKind::DbfExp:
        return {QStringLiteral("Номер"), QStringLiteral("Поле таблицы"), QStringLiteral("Поле DBF"),
                QStringLiteral("Тип"), QStringLiteral("Длина"), QStringLiteral("Точность")};
    default:
        return {QStringLiteral("Номер"), QStringLiteral("Наименование")};
    }
}

} // namespace

TMappingEditor::TMappingEditor(MappingKind kind, const QStringList &captions, MessageSink &sink, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_sink(sink)
{
    setObjectName(mappingFileName(kind));
    const QStringList titles = columnTitles(kind);
    // The grid starts with no rows, and its column count follows the kind's titles, which
    // `setRecord` and `records` rely on.
    m_grid = new QTableWidget(0, int(titles.size()), this);
    m_grid->setHorizontalHeaderLabels(titles);
    m_grid->verticalHeader()->hide();
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Column 1 picks from the captions for every kind. It holds DestName for DbfImp, SourceName
    // for DbfExp and Name otherwise.
    m_grid->setItemDelegateForColumn(1, new PickListDelegate(captions, m_grid));
    // Only DBF export has a type column, at index 3. Its three choices match the types `records`
    // accepts.
    if (kind == MappingKind::DbfExp)
        m_grid->setItemDelegateForColumn(3, new PickListDelegate({QStringLiteral("C"), QStringLiteral("N"),
                                                                   QStringLiteral("L")}, m_grid));
    auto *add = new QPushButton(QStringLiteral("Добавить"), this);
    auto *remove = new QPushButton(QStringLiteral("Удалить"), this);
    auto *clear = new QPushButton(QStringLiteral("Очистить"), this);
    connect(add, &QPushButton::clicked, this, &TMappingEditor::AddButtonClick);
    connect(remove, &QPushButton::clicked, this, &TMappingEditor::DeleteButtonClick);
    connect(clear, &QPushButton::clicked, this, &TMappingEditor::ClearButtonClick);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addWidget(clear);
    buttons->addStretch();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_grid, 1);
    column->addLayout(buttons);
}

void TMappingEditor::setRecord(int row, const MappingRecord &r)
{
    // Cells follow the `columnTitles` order. The table field is DestName for DbfImp but SourceName
    // for DbfExp, so the direction decides which member sits in column 1.
    QStringList cells = {QString::number(r.Number)};
    switch (m_kind) {
    case MappingKind::DbfImp:
        cells << r.DestName << r.SourceName;
        break;
    case MappingKind::DbfExp:
        cells << r.SourceName << r.DestName << QString(QLatin1Char(r.FieldType)) << QString::number(r.FieldLen)
              << QString::number(r.FieldPrec);
        break;
    default:
        cells << r.Name;
    }
    // New items replace whatever the row held, so the row must already exist.
    for (int c = 0; c < cells.size(); ++c)
        m_grid->setItem(row, c, new QTableWidgetItem(cells[c]));
}

void TMappingEditor::load(const QString &path)
{
    // Clearing first means a failed load leaves an empty grid rather than the previous file.
    m_grid->setRowCount(0);
    const auto records = loadMapping(path, m_kind, &m_sink);
    if (!records)
        return;
    m_grid->setRowCount(int(records->size()));
    for (size_t i = 0; i < records->size(); ++i)
        setRecord(int(i), (*records)[i]);
}

std::vector<MappingRecord> TMappingEditor::records() const
{
    // Gaps are filled the way posting a row fills them.
    const auto cell = [this](int r, int c) {
        // A cell that was never set has no item and reads as empty.
        const QTableWidgetItem *item = m_grid->item(r, c);
        return item ? item->text().trimmed() : QString();
    };
    std::vector<MappingRecord> out;
    for (int r = 0; r < m_grid->rowCount(); ++r) {
        MappingRecord m;
        // Column 0 is ignored, so numbers always run 1, 2, 3… in row order.
        m.Number = r + 1;
        // An empty caption becomes the same default caption that `AddButtonClick` posts.
        const QString caption = cell(r, 1).isEmpty() ? QStringLiteral("Наименование") : cell(r, 1);
        switch (m_kind) {
        case MappingKind::DbfImp:
            m.DestName = caption;
            // An empty DBF field name is built from the row number; for example, the third row
            // gets FIELD3.
            m.SourceName = cell(r, 2).isEmpty() ? QStringLiteral("FIELD%1").arg(m.Number) : cell(r, 2);
            break;
        case MappingKind::DbfExp: {
            m.SourceName = caption;
            m.DestName = cell(r, 2).isEmpty() ? QStringLiteral("FIELD%1").arg(m.Number) : cell(r, 2);
            const QString type = cell(r, 3);
            // Only the first character counts, upper-cased, so "n" gives N. Anything other than N
            // or L, empty included, becomes C.
            const QChar t = type.isEmpty() ? QLatin1Char('C') : type[0].toUpper();
            m.FieldType = t == u'N' ? 'N' : t == u'L' ? 'L' : 'C';
            // An empty length defaults to 34. Non-numeric text makes `toInt` return 0, for both
            // length and precision.
            m.FieldLen = cell(r, 4).isEmpty() ? 34 : cell(r, 4).toInt();
            m.FieldPrec = cell(r, 5).isEmpty() ? 0 : cell(r, 5).toInt();
            break;
        }
        default:
            m.Name = caption;
        }
        out.push_back(m);
    }
    return out;
}

bool TMappingEditor::save(const QString &path)
{
    // What is saved is the defaulted list from `records`, not the raw cell text.
    return saveMapping(path, m_kind, records(), &m_sink);
}

void TMappingEditor::AddButtonClick()
{
    // The new row goes at the end, so its number is the old row count plus one.
    const int row = m_grid->rowCount();
    m_grid->insertRow(row);
    MappingRecord r;
    r.Number = row + 1;
    // These defaults match what `records` fills in. For DbfImp, the second row gets DestName
    // "Наименование" and SourceName FIELD2. For DbfExp, the two members are swapped.
    r.Name = r.DestName = QStringLiteral("Наименование");
    r.SourceName = m_kind == MappingKind::DbfExp ? QStringLiteral("Наименование") : QStringLiteral("FIELD%1").arg(r.Number);
    if (m_kind == MappingKind::DbfExp)
        r.DestName = QStringLiteral("FIELD%1").arg(r.Number);
    setRecord(row, r);
    // The cursor lands on the caption column so the user can pick at once.
    m_grid->setCurrentCell(row, 1);
}

void TMappingEditor::DeleteButtonClick()
{
    const int row = m_grid->currentRow();
    // The current row is -1 when no row is current, and nothing is removed then.
    if (row < 0)
        return;
    m_grid->removeRow(row);
    // Rows below the removed one move up and need their numbers rewritten.
    renumber();
}

void TMappingEditor::ClearButtonClick()
{
    const Message question{captions::Confirmation, QStringLiteral("Очистить таблицу ?"), MessageIcon::Question,
                           MessageButtons::YesNo};
    // Only a Yes answer empties the grid. The file itself changes only on `save`.
    if (m_sink.show(question) == MessageAnswer::Yes)
        m_grid->setRowCount(0);
}

void TMappingEditor::renumber()
{
    // Column 0 of every row gets a fresh item numbered from 1.
    for (int r = 0; r < m_grid->rowCount(); ++r)
        m_grid->setItem(r, 0, new QTableWidgetItem(QString::number(r + 1)));
}

} // namespace kvelto
