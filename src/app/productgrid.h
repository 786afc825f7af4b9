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

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void keepNumberFirst();

    BaseTableModel *m_model;
    bool m_movingNumber = false;
};

} // namespace kvelto
