#pragma once
// The product grid (TovarDBGrid) and the context menu shared by the grids of
// the main window.

#include <QMenu>
#include <QTableView>

namespace kvelto {

class BaseTableModel;

// The context menu of the four main grids ("Копировать", "Выделить все",
// "Сохранить выделение как ..."). One menu serves every grid attached to it;
// the window connects the three actions and acts on the grid of the active
// tab. The entries are always enabled when the menu opens.
class GridPopupMenu : public QMenu {
    Q_OBJECT
public:
    explicit GridPopupMenu(QWidget *parent = nullptr);

    QAction *copyAction() const { return m_copy; }
    QAction *selectAllAction() const { return m_selectAll; }
    QAction *saveSelectionAction() const { return m_saveSelection; }

    // Shows this menu on the view's context-menu request.
    void attach(QAbstractItemView *view);
    // The view the menu was last opened on (nullptr before).
    QAbstractItemView *lastView() const { return m_lastView; }

private:
    QAction *m_copy;
    QAction *m_selectAll;
    QAction *m_saveSelection;
    QAbstractItemView *m_lastView = nullptr;
};

class ProductGrid : public QTableView {
    Q_OBJECT
public:
    explicit ProductGrid(BaseTableModel *model, QWidget *parent = nullptr);

    BaseTableModel *baseModel() const { return m_model; }

    // The product-grid part of ColumnsVisible: every column visible with its
    // default caption, then the kind's columns hidden and captions set.
    // (The validation kind is the model's, set separately.)
    void applyKind(int kind);

    // Source row of the current cell, -1 when none.
    int currentSourceRow() const;
    // Makes the row (source index) current, in the given column when >= 0.
    void setCurrentSourceRow(int sourceRow, int column = -1);

public slots:
    // The ellipsis buttons: calendar for WorkingLife, editor for ExtInfo,
    // both on the current row.
    void editWorkingLife();
    void editExtInfo();

    // The Number column held in place at the left edge while the grid
    // scrolls right (shown while Number is the first column).
    QTableView *frozenNumberView() const { return m_frozen; }

    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void updateGeometries() override;

private:
    void keepNumberFirst();
    void createFrozenColumn();
    void placeFrozenColumn();

    BaseTableModel *m_model;
    QTableView *m_frozen = nullptr;
    bool m_movingNumber = false;
};

} // namespace kvelto
