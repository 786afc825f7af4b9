/*
 * Finds text in a table view. CellMatcher compares a cell text with the search text, findCell
 * walks rows and a column list from a start position and asks a callback for each cell's text, and
 * searchColumns lists the visible columns in visual order. TFindForm collects the text, the mode
 * and the case switch and keeps the accepted texts as history. GridSearch owns one dialog, turns
 * the grid's current cell into the start position, reads cells from the product table or from the
 * model's edit-role data, and moves the current cell to the hit.
 */
#include "app/searchdialog.h"

#include "app/basetablemodel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace kvelto {

// ------------------------------------------------------------------ matching

CellMatcher::CellMatcher(const FindParams &params)
    : m_needle(params.matchCase ? params.text : params.text.toUpper()),
      m_mode(params.mode),
      m_upper(!params.matchCase)
{
}

bool CellMatcher::matches(const QString &cell) const
{
    // QString::contains would find an empty needle in every cell, so an Include search with empty
    // text matches nothing, while Whole still matches an empty cell.
    if (m_mode == FindMode::Include && m_needle.isEmpty())
        return false;
    // Compared in place: a search walks every cell of 25000 rows.
    const Qt::CaseSensitivity cs = m_upper ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (m_mode == FindMode::Whole)
        return cell.compare(m_needle, cs) == 0;
    return cell.contains(m_needle, cs);
}

// Example: with startRow 3, startIndex 2 and four columns, row 3 tests entries 2 and 3, then each
// later row tests entries 0 to 3, because the loop step resets first to 0. Negative starts count
// as 0, and a startIndex past the last entry skips the first row.
FindHit findCell(int rowCount, const std::vector<int> &columns, int startRow, int startIndex,
                 const FindParams &params, const CellTextFn &cellText)
{
    const CellMatcher matcher(params);
    const int columnCount = int(columns.size());
    QString cell;
    int first = std::max(0, startIndex);
    for (int row = std::max(0, startRow); row < rowCount; ++row, first = 0) {
        for (int i = first; i < columnCount; ++i) {
            // The callbacks append, so the one reused buffer is cleared before each cell.
            cell.clear();
            cellText(row, columns[size_t(i)], cell);
            if (matcher.matches(cell))
                return {row, i};
        }
    }
    return {};
}

FindHit findInBaseModel(const BaseTableModel &model, const std::vector<int> &columns, int startRow,
                        int startIndex, const FindParams &params)
{
    const BaseTable &table = *model.table();
    return findCell(model.visibleRowCount(), columns, startRow, startIndex, params,
                    [&](int row, int column, QString &out) {
                        // Row is a view row, mapped to the table row through sourceRow, and the
                        // grid column is mapped to its field.
                        table.row(model.sourceRow(row)).appendText(BaseTableModel::fieldOfColumn(column), out);
                    });
}

std::vector<int> searchColumns(const QTableView &grid)
{
    std::vector<int> columns;
    const QHeaderView *h = grid.horizontalHeader();
    const int n = h->count();
    columns.reserve(size_t(n));
    // v runs over visual positions and logicalIndex turns each into a model column, so moved
    // columns are visited in their on-screen order.
    for (int v = 0; v < n; ++v) {
        const int logical = h->logicalIndex(v);
        if (!h->isSectionHidden(logical))
            columns.push_back(logical);
    }
    return columns;
}

// -------------------------------------------------------------------- dialog

TFindForm::TFindForm(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FindForm"));
    setWindowTitle(QStringLiteral("Поиск"));
    setModal(true);

    auto *label = new QLabel(QStringLiteral("Что искать:"), this);
    m_text = new QComboBox(this);
    m_text->setEditable(true);
    m_text->setInsertPolicy(QComboBox::NoInsert); // "Найти" inserts
    m_text->setMinimumContentsLength(30);
    label->setBuddy(m_text);

    auto *modes = new QGroupBox(this);
    m_include = new QRadioButton(QStringLiteral("Включение"), modes);
    m_whole = new QRadioButton(QStringLiteral("Целиком"), modes);
    m_include->setChecked(true);
    auto *modeLayout = new QVBoxLayout(modes);
    modeLayout->addWidget(m_include);
    modeLayout->addWidget(m_whole);

    m_matchCase = new QCheckBox(QStringLiteral("Учитывать регистр"), this);

    m_find = new QPushButton(QStringLiteral("Найти"), this);
    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_find->setDefault(true);
    m_find->setAutoDefault(true);
    connect(m_find, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *textRow = new QHBoxLayout;
    textRow->addWidget(label);
    textRow->addWidget(m_text, 1);
    auto *optionRow = new QHBoxLayout;
    optionRow->addWidget(modes);
    optionRow->addWidget(m_matchCase, 0, Qt::AlignTop);
    optionRow->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_find);
    buttons->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(textRow);
    layout->addLayout(optionRow);
    layout->addLayout(buttons);
    // The dialog keeps its layout's size hint and cannot be resized.
    setFixedSize(sizeHint());
}

FindParams TFindForm::params() const
{
    FindParams p;
    p.text = m_text->currentText();
    p.mode = m_whole->isChecked() ? FindMode::Whole : FindMode::Include;
    p.matchCase = m_matchCase->isChecked();
    return p;
}

void TFindForm::setParams(const FindParams &params)
{
    m_text->setEditText(params.text);
    (params.mode == FindMode::Whole ? m_whole : m_include)->setChecked(true);
    m_matchCase->setChecked(params.matchCase);
}

QStringList TFindForm::history() const
{
    QStringList items;
    for (int i = 0; i < m_text->count(); ++i)
        items << m_text->itemText(i);
    return items;
}

void TFindForm::accept()
{
    const QString text = m_text->currentText();
    if (!text.isEmpty()) {
        // The text is inserted even when the list already holds it. setCurrentIndex keeps the new
        // item as the current text that params reads.
        m_text->insertItem(0, text);
        m_text->setCurrentIndex(0);
    }
    QDialog::accept();
}

void TFindForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Focus and a full selection let typing replace the previous text.
    m_text->setFocus();
    m_text->lineEdit()->selectAll();
}

// -------------------------------------------------------------------- search

GridSearch::GridSearch(QWidget *dialogParent)
    : m_form(new TFindForm(dialogParent))
{
}

GridSearch::~GridSearch()
{
    // The parent may have deleted the dialog already.
    delete m_form.data();
}

bool GridSearch::find(QTableView *grid, MessageSink &sink)
{
    // params are read only after the dialog was accepted, and a cancel leaves the grid unchanged.
    if (!grid || m_form->exec() != QDialog::Accepted)
        return false;
    return search(grid, m_form->params(), sink);
}

bool GridSearch::findNext(QTableView *grid, MessageSink &sink)
{
    if (!grid)
        return false;
    // Reads the dialog without showing it. Before any find its text is empty, and an empty Include
    // search finds nothing.
    return search(grid, m_form->params(), sink);
}

bool GridSearch::search(QTableView *grid, const FindParams &params, MessageSink &sink)
{
    QAbstractItemModel *model = grid ? grid->model() : nullptr;
    if (!model)
        return false;
    const std::vector<int> columns = searchColumns(*grid);

    // Start at the cell after the current one.
    int startRow = 0, startIndex = 0;
    const QModelIndex current = grid->currentIndex();
    if (current.isValid()) {
        startRow = current.row();
        const QHeaderView *h = grid->horizontalHeader();
        const int currentVisual = h->visualIndex(current.column());
        // startIndex becomes the first column entry lying visually right of the current cell. For
        // example, with visible columns at visual positions 0, 2 and 3 and the current cell at 2,
        // startIndex is 2. A current cell in the last visible column gives columns.size(), so the
        // search goes on at the next row.
        while (startIndex < int(columns.size()) && h->visualIndex(columns[size_t(startIndex)]) <= currentVisual)
            ++startIndex;
    }

    FindHit hit;
    // Product models are read through their table fields, and any other model gives its edit-role
    // text for each cell.
    if (auto *base = qobject_cast<const BaseTableModel *>(model)) {
        hit = findInBaseModel(*base, columns, startRow, startIndex, params);
    } else {
        hit = findCell(model->rowCount(), columns, startRow, startIndex, params,
                       [model](int row, int column, QString &out) {
                           out = model->data(model->index(row, column), Qt::EditRole).toString();
                       });
    }

    if (!hit.found()) {
        sink.info(params.text + QStringLiteral(" - не найдено"));
        return false;
    }
    // hit.column is an entry of columns, so it is mapped back to the model column.
    const QModelIndex idx = model->index(hit.row, columns[size_t(hit.column)]);
    grid->setCurrentIndex(idx);
    grid->scrollTo(idx);
    grid->setFocus();
    return true;
}

} // namespace kvelto
