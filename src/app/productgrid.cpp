/*
 * Puts the product table of BaseTableModel in a table view with per-field cell editors, an
 * ellipsis button on the WorkingLife and ExtInfo cells, and the Number column pinned at the left
 * edge. It also supplies the context menu that several grids can share. A click on the ellipsis,
 * whether on the painted button or on the editor's tool button, queues a call by name to
 * editWorkingLife or editExtInfo. Those slots commit and close any open editor, then open a modal
 * dialog on the current source row. The pinned column is a second view sharing the model and the
 * selection model, and it is re-placed after every geometry update, resize and Number width
 * change.
 */
#include "app/productgrid.h"

#include "app/basetablemodel.h"
#include "app/calendardialog.h"
#include "app/extinfodialog.h"
#include "app/gridlayout.h"
#include "core/devicekinds.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>

namespace kvelto {

// ---------------------------------------------------------------- popup menu

GridPopupMenu::GridPopupMenu(QWidget *parent)
    : QMenu(parent)
{
    m_copy = addAction(QStringLiteral("Копировать"));
    m_selectAll = addAction(QStringLiteral("Выделить все"));
    m_saveSelection = addAction(QStringLiteral("Сохранить выделение как ..."));
    // Runs before every showing, so each time the menu opens all three entries are enabled again,
    // whatever was disabled in between.
    connect(this, &QMenu::aboutToShow, this, [this] {
        m_copy->setEnabled(true);
        m_selectAll->setEnabled(true);
        m_saveSelection->setEnabled(true);
    });
}

// The custom policy makes the view emit customContextMenuRequested in place of its default
// handling. The view is stored before popup so lastView names the grid the menu was opened on. The
// position arrives in viewport coordinates and is mapped to global coordinates through the
// viewport.
void GridPopupMenu::attach(QAbstractItemView *view)
{
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint &pos) {
        m_lastView = view;
        popup(view->viewport()->mapToGlobal(pos));
    });
}

// ------------------------------------------------------------------ delegate

namespace {

// Only these two fields get the ellipsis, both in the painted cell and in the editor.
bool hasEllipsis(BaseField f)
{
    return f == BaseField::WorkingLife || f == BaseField::ExtInfo;
}

// A square at the cell's right edge whose side is the smaller of height and width. For example, a
// cell spanning x 100..199 and 20 high gives a rect from 180 to 199. A cell narrower than it is
// tall is covered entirely.
QRect ellipsisRect(const QRect &cell)
{
    const int w = std::min(cell.height(), cell.width());
    return QRect(cell.right() - w + 1, cell.top(), w, cell.height());
}

// Cell editors: line edits limited to the field's length, the two-value
// type combo, and for WorkingLife and ExtInfo a line edit with an ellipsis
// button (the ExtInfo text itself is edited in its dialog only).
class ProductDelegate : public QStyledItemDelegate {
public:
    // The grid is kept to compare cells with its current index and to receive the queued slot
    // calls.
    explicit ProductDelegate(ProductGrid *grid)
        : QStyledItemDelegate(grid), m_grid(grid) {}

    // TovarType gets a combo with just the two values. The ellipsis fields get a container holding
    // a line edit and a tool button. All other fields get the default editor.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override
    {
        const BaseField f = BaseTableModel::fieldOfColumn(index.column());
        if (f == BaseField::TovarType) {
            auto *combo = new QComboBox(parent);
            combo->addItem(kPiece);
            combo->addItem(kWeighed);
            return combo;
        }
        if (hasEllipsis(f)) {
            auto *box = new QWidget(parent);
            box->setAutoFillBackground(true);
            auto *lay = new QHBoxLayout(box);
            lay->setContentsMargins(0, 0, 0, 0);
            lay->setSpacing(0);
            auto *edit = new QLineEdit(box);
            edit->setFrame(false);
            // setEditorData and setModelData find the line edit inside the container by this name.
            edit->setObjectName(QStringLiteral("text"));
            const BaseFieldInfo &info = baseFieldInfo(f);
            edit->setMaxLength(info.maxLength);
            edit->setReadOnly(f == BaseField::ExtInfo);
            auto *button = new QToolButton(box);
            button->setText(QStringLiteral("…"));
            // With NoFocus a click on the button leaves the keyboard focus in the line edit.
            button->setFocusPolicy(Qt::NoFocus);
            lay->addWidget(edit, 1);
            lay->addWidget(button);
            // Focus given to the container is passed on to the line edit.
            box->setFocusProxy(edit);
            ProductGrid *grid = m_grid;
            // The slot is named by string. editWorkingLife and editExtInfo must therefore stay
            // slots, since invokeMethod only finds them that way.
            const char *slot = f == BaseField::WorkingLife ? "editWorkingLife" : "editExtInfo";
            QObject::connect(button, &QToolButton::clicked, grid, [grid, slot] {
                // Queued, so the slot runs after the click has been handled. The slot closes the
                // editor that holds this button, which must not happen while the click is still
                // being handled.
                QMetaObject::invokeMethod(grid, slot, Qt::QueuedConnection);
            });
            return box;
        }
        QWidget *w = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            const BaseFieldInfo &info = baseFieldInfo(f);
            // Only String fields with a positive length are limited; the others keep the line
            // edit's default limit.
            if (info.type == FieldType::String && info.maxLength > 0)
                edit->setMaxLength(info.maxLength);
        }
        return w;
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        const QString text = index.data(Qt::EditRole).toString();
        if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            // findText gives -1 for a value that is neither of the two items, and max turns that
            // into the first item. An empty cell therefore shows kPiece.
            combo->setCurrentIndex(std::max(0, combo->findText(text)));
            return;
        }
        // For the ellipsis editors the container is passed in, so the line edit is found by its
        // name.
        if (auto *edit = editor->findChild<QLineEdit *>(QStringLiteral("text"))) {
            // The read-only ExtInfo line shows its lines side by side.
            edit->setText(edit->isReadOnly() ? index.data(Qt::DisplayRole).toString() : text);
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    // Line edits are judged by isModified, which user typing sets and setText in setEditorData
    // does not. Text retyped to the same value therefore still counts as changed. The read-only
    // ExtInfo line never writes; its value changes in the dialog only.
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        // Only a changed cell puts the row in edit state and posts it.
        if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            if (combo->currentText() != index.data(Qt::EditRole).toString())
                model->setData(index, combo->currentText());
            return;
        }
        // The default editor is a QLineEdit itself, while for ellipsis fields the editor is the
        // container.
        auto *edit = qobject_cast<QLineEdit *>(editor);
        if (!edit)
            edit = editor->findChild<QLineEdit *>(QStringLiteral("text"));
        if (edit) {
            if (!edit->isReadOnly() && edit->isModified())
                model->setData(index, edit->text());
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

    // The button is drawn over the normal cell painting, and only in the current cell. The
    // currentChanged handler in the constructor repaints the old and new cells so the button
    // follows the current cell.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        if (!hasEllipsis(BaseTableModel::fieldOfColumn(index.column())) || index != m_grid->currentIndex())
            return;
        QStyleOptionButton button;
        button.rect = ellipsisRect(option.rect);
        button.text = QStringLiteral("…");
        button.state = QStyle::State_Enabled | QStyle::State_Raised;
        const QWidget *w = option.widget;
        QStyle *style = w ? w->style() : QApplication::style();
        style->drawControl(QStyle::CE_PushButton, &button, painter, w);
    }

    // A left-button release inside the ellipsis rect of the current cell queues the dialog.
    // Returning true keeps the base class from handling that release.
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        if (event->type() == QEvent::MouseButtonRelease && index == m_grid->currentIndex()) {
            const BaseField f = BaseTableModel::fieldOfColumn(index.column());
            auto *me = static_cast<QMouseEvent *>(event);
            if (hasEllipsis(f) && me->button() == Qt::LeftButton
                && ellipsisRect(option.rect).contains(me->position().toPoint())) {
                QMetaObject::invokeMethod(m_grid, f == BaseField::WorkingLife ? "editWorkingLife" : "editExtInfo",
                                          Qt::QueuedConnection);
                return true;
            }
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

private:
    ProductGrid *m_grid;
};

} // namespace

// -------------------------------------------------------------- product grid

ProductGrid::ProductGrid(BaseTableModel *model, QWidget *parent)
    : QTableView(parent), m_model(model)
{
    setObjectName(QStringLiteral("TovarDBGrid"));
    setModel(model);
    setItemDelegate(new ProductDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Any typed key starts editing; keyPressEvent holds back printable keys in the Number and Vesi
    // columns.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::AnyKeyPressed);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height is fixed at the font height plus 6. The pinned view copies this height so its
    // rows line up with the grid's.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView *h = horizontalHeader();
    h->setSectionsMovable(true);
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setHighlightSections(false);
    setContentWidths(*this);
    // After any header move Number is put back at visual position 0.
    connect(h, &QHeaderView::sectionMoved, this, [this] { keepNumberFirst(); });
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Called after the headers are set up, because the pinned view copies the row height and
    // header alignment from them.
    createFrozenColumn();
    // Repaint the ellipsis button when the current cell moves.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &cur, const QModelIndex &prev) {
                if (prev.isValid())
                    viewport()->update(visualRect(prev));
                if (cur.isValid())
                    viewport()->update(visualRect(cur));
            });
}

// The Number column stays in sight when the grid scrolls right: a second
// view over the same model and selection shows only that column, laid over
// the grid's first column and scrolled up and down with it.
void ProductGrid::createFrozenColumn()
{
    const int number = BaseTableModel::columnOfField(BaseField::Number);
    m_frozen = new QTableView(this);
    m_frozen->setObjectName(QStringLiteral("FrozenNumber"));
    m_frozen->setModel(m_model);
    // With a shared selection model, a row selected in either view is selected in both.
    m_frozen->setSelectionModel(selectionModel());
    m_frozen->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_frozen->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The pinned view never edits and never takes focus; a press on it hands focus to the grid.
    m_frozen->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_frozen->setFocusPolicy(Qt::NoFocus);
    m_frozen->setFrameShape(QFrame::NoFrame);
    m_frozen->setWordWrap(false);
    m_frozen->setCornerButtonEnabled(false);
    m_frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->verticalHeader()->hide();
    m_frozen->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_frozen->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
    QHeaderView *h = m_frozen->horizontalHeader();
    h->setSectionResizeMode(QHeaderView::Fixed);
    h->setHighlightSections(false);
    h->setDefaultAlignment(horizontalHeader()->defaultAlignment());
    // Every column except Number is hidden here, so only the number shows in the overlay.
    for (int c = 0; c < BaseTableModel::ColumnCount; ++c)
        m_frozen->setColumnHidden(c, c != number);
    // The grid's viewport is put beneath the pinned view, so the overlay is drawn on top of the
    // grid's cells.
    viewport()->stackUnder(m_frozen);

    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this, number](int column) {
        if (column == number)
            placeFrozenColumn();
    });
    // The scroll bars are tied both ways. setValue with an unchanged value emits nothing, so the
    // pair does not loop.
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, m_frozen->verticalScrollBar(), &QAbstractSlider::setValue);
    connect(m_frozen->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(), &QAbstractSlider::setValue);
    // A click on the number goes on in the grid; its context menu is the grid's.
    connect(m_frozen, &QAbstractItemView::pressed, this, [this] { setFocus(); });
    m_frozen->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position is mapped from the pinned view's viewport into the grid's viewport. A handler
    // connected to the grid, such as GridPopupMenu::attach, then gets the coordinates it expects.
    connect(m_frozen, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        emit customContextMenuRequested(viewport()->mapFromGlobal(m_frozen->viewport()->mapToGlobal(pos)));
    });
    placeFrozenColumn();
}

// m_frozen is null until createFrozenColumn has run, so earlier geometry and resize calls do
// nothing. The overlay starts at frameWidth so it also covers the header row; its height is the
// viewport plus the header.
void ProductGrid::placeFrozenColumn()
{
    if (!m_frozen)
        return;
    const int number = BaseTableModel::columnOfField(BaseField::Number);
    const int width = columnWidth(number);
    m_frozen->setColumnWidth(number, width);
    m_frozen->horizontalHeader()->setFixedHeight(horizontalHeader()->height());
    m_frozen->setGeometry(viewport()->x(), frameWidth(), width, viewport()->height() + horizontalHeader()->height());
    m_frozen->verticalScrollBar()->setValue(verticalScrollBar()->value());
    // Shown only while Number is visible and first, since otherwise the overlay would cover a
    // different column.
    m_frozen->setVisible(!isColumnHidden(number) && horizontalHeader()->visualIndex(number) == 0);
}

void ProductGrid::updateGeometries()
{
    QTableView::updateGeometries();
    placeFrozenColumn();
}

void ProductGrid::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    placeFrozenColumn();
}

// The horizontal scroll value is saved before the base class scrolls.
void ProductGrid::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    const int number = BaseTableModel::columnOfField(BaseField::Number);
    QScrollBar *bar = horizontalScrollBar();
    const int across = bar->value();
    QTableView::scrollTo(index, hint);
    if (!index.isValid() || !m_frozen || !m_frozen->isVisible())
        return;
    if (index.column() == number) {
        // The base scroll may have moved to bring the real Number column into view; restoring the
        // old value undoes that, since the overlay already shows it.
        bar->setValue(across); // the number is always in sight
        return;
    }
    // A cell is not left under the frozen column.
    const int hiddenBy = m_frozen->width() - visualRect(index).left();
    // Scrolling back by the overlap moves the cell right until it clears the overlay. For example,
    // an overlay 60 wide and a cell starting at 20 give 40, and the cell then starts at 60.
    if (hiddenBy > 0)
        bar->setValue(bar->value() - hiddenBy);
}

// moveSection emits sectionMoved again, which calls this method once more. m_movingNumber makes
// that nested call return at once.
void ProductGrid::keepNumberFirst()
{
    if (m_movingNumber)
        return;
    QHeaderView *h = horizontalHeader();
    const int numberCol = BaseTableModel::columnOfField(BaseField::Number);
    const int v = h->visualIndex(numberCol);
    if (v > 0) {
        m_movingNumber = true;
        h->moveSection(v, 0);
        m_movingNumber = false;
    }
}

void ProductGrid::applyKind(int kind)
{
    // Every column is shown and every caption reset first, so nothing from the previous kind
    // remains.
    for (int c = 0; c < BaseTableModel::ColumnCount; ++c)
        setColumnHidden(c, false);
    m_model->resetCaptions();
    const DeviceKindInfo &info = deviceKind(kind);
    for (const char *name : info.hiddenProductColumns) {
        // Columns are looked up by field name; a name with no column (-1) is skipped.
        const int c = BaseTableModel::columnOfFieldName(QString::fromLatin1(name));
        if (c >= 0)
            setColumnHidden(c, true);
    }
    for (const ColumnCaption &cap : info.productCaptions) {
        const int c = BaseTableModel::columnOfFieldName(QString::fromLatin1(cap.field));
        if (c >= 0)
            m_model->setCaption(BaseTableModel::fieldOfColumn(c), QString::fromUtf8(cap.caption));
    }
}

int ProductGrid::currentSourceRow() const
{
    const QModelIndex cur = currentIndex();
    // The view row is turned into the source row through the model, since the two can differ.
    return cur.isValid() ? m_model->sourceRow(cur.row()) : -1;
}

void ProductGrid::setCurrentSourceRow(int sourceRow, int column)
{
    const int v = m_model->viewRowOfSource(sourceRow);
    // A source row that the model does not show (-1) changes nothing.
    if (v < 0)
        return;
    int col = column;
    if (col < 0)
        col = currentIndex().isValid() ? currentIndex().column() : 0;
    const QModelIndex idx = m_model->index(v, col);
    setCurrentIndex(idx);
    // This is the overriding scrollTo, so the cell is also moved clear of the pinned column.
    scrollTo(idx);
}

void ProductGrid::editWorkingLife()
{
    const QModelIndex cur = currentIndex();
    // Committing first makes text still being typed reach the model before the dialog reads the
    // row; closing the editor keeps it from showing the old text afterwards.
    if (QWidget *editor = cur.isValid() ? indexWidget(cur) : nullptr) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    const int src = currentSourceRow();
    if (src < 0)
        return;
    CalendarDialog dlg(m_model, src, this);
    // The calendar opens at the mouse cursor and is modal.
    dlg.placeAt(QCursor::pos());
    dlg.exec();
}

void ProductGrid::editExtInfo()
{
    const QModelIndex cur = currentIndex();
    if (QWidget *editor = cur.isValid() ? indexWidget(cur) : nullptr) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    const int src = currentSourceRow();
    if (src < 0)
        return;
    ExtInfoDialog dlg(m_model, src, this);
    dlg.exec();
}

// Outside editing, printable keys in the Number and Vesi columns are swallowed, so the
// AnyKeyPressed trigger does not open an editor there. Keys without printable text, such as
// arrows, Enter and F2, still reach the base class.
void ProductGrid::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex cur = currentIndex();
    if (cur.isValid() && state() != EditingState) {
        const BaseField f = BaseTableModel::fieldOfColumn(cur.column());
        const QString text = event->text();
        if ((f == BaseField::Number || f == BaseField::Vesi) && !text.isEmpty() && text.at(0).isPrint()) {
            event->accept();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

} // namespace kvelto
