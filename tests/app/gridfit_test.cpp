// Column widths of the grids: taken from the content with automatic width
// off, filling the grid with it on; the frozen Number column; Qt's own
// dialogs in Russian.

#include "app/basetablemodel.h"
#include "app/gridlayout.h"
#include "app/productgrid.h"
#include "app/qttranslations.h"
#include "app/tapetables.h"
#include "core/devicekinds.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>

#include <memory>

using namespace kvelto;

namespace {

// Tests how the product, tape, tape-directory and free-sum grids size their columns, and checks
// that Qt's standard dialogs use Russian. The fixture fills a BaseTable and shows rows 1 to 100
// through a BaseTableModel. Each test builds views offscreen, resizes them and processes events.
// It then compares the widths of the shown columns with the viewport width and with each column's
// content size hint. With automatic width on, the columns must fill the viewport exactly with no
// horizontal scroll. With it off, every shown code, date and caption must fit whole.
QApplication &app()
{
    // The platform plugin is chosen when QApplication is constructed, so this must run before the
    // first call creates it. A platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "gridfit_test";
    static char *argv[] = {name, nullptr};
    static QApplication *a = new QApplication(argc, argv);
    return *a;
}

// Maps a BaseField to its column index in BaseTableModel.
int col(BaseField f) { return BaseTableModel::columnOfField(f); }

// Sums the widths of the columns that are not hidden. When this equals the viewport width, the
// columns fill the grid exactly.
int shownWidth(const QTableView &view)
{
    int sum = 0;
    for (int c = 0; c < view.model()->columnCount(); ++c)
        if (!view.isColumnHidden(c))
            sum += view.columnWidth(c);
    return sum;
}

// The grid draws the cell's text whole (the widest text of the column's
// shown rows fits).
bool shownWhole(QTableView &view, int column)
{
    // QTableView declares sizeHintForColumn as protected. The cast reaches the public
    // QAbstractItemView declaration, and virtual dispatch still calls QTableView's version.
    return static_cast<QAbstractItemView &>(view).sizeHintForColumn(column) <= view.columnWidth(column);
}

class GridFitTest : public ::testing::Test {
protected:
    GridFitTest()
    {
        app();
        // fillInitial populates every row of the table. The range 1 to 100 then gives the model
        // 100 visible rows.
        table.fillInitial();
        model.setRange(1, 100);
    }

    BaseTable table;
    // The model keeps a pointer to table, which is declared first and so is constructed before the
    // model.
    BaseTableModel model{&table};
};

// Three widths are checked against every device kind. Only the product and tape grids get per-kind
// column sets. The directory and sum grids are checked on each pass to show they stay fitted after
// each resize.
TEST_F(GridFitTest, FittedColumnsFillTheGridForEveryKindAndWidth)
{
    ProductGrid grid(&model);
    KLMemTable kl;
    QTableView tape;
    tape.setModel(&kl);
    KLInfoMemTable directory;
    FreeSumMemTable sums;
    QTableView directoryGrid, sumGrid;
    directoryGrid.setModel(&directory);
    sumGrid.setModel(&sums);
    // For every view, the default columns are reset before it is shown, and automatic width is
    // switched on last.
    for (QTableView *view : {static_cast<QTableView *>(&grid), &tape, &directoryGrid, &sumGrid}) {
        resetMemTableColumns(*view);
        view->show();
        setGridAutoWidth(*view, true);
    }
    for (int width : {560, 605, 1400}) {
        for (QTableView *view : {static_cast<QTableView *>(&grid), &tape, &directoryGrid, &sumGrid})
            view->resize(width, 300);
        QApplication::processEvents();
        for (int kind = 0; kind < DeviceKindCount; ++kind) {
            // Failure output names the width and kind, so a bad combination can be found in the 3
            // × DeviceKindCount passes.
            SCOPED_TRACE(::testing::Message() << "width " << width << ", kind " << kind);
            grid.applyKind(kind);
            applyTapeColumns(tape, kind);
            fitGridColumns(grid);
            fitGridColumns(tape);
            QApplication::processEvents();
            for (QTableView *view : {static_cast<QTableView *>(&grid), &tape, &directoryGrid, &sumGrid}) {
                EXPECT_EQ(shownWidth(*view), view->viewport()->width()) << view->model()->metaObject()->className();
                EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0) << view->model()->metaObject()->className();
            }
        }
    }
}

// The test fills the product and tape grids with long codes, dates and prices. With content
// widths, every column must fit its widest cell and be at least as wide as its caption in the
// header font.
TEST_F(GridFitTest, ContentWidthsShowCodesDatesAndCaptionsWhole)
{
    table.row(0).Code = QStringLiteral("4600070000123");
    table.row(0).WorkingLife = QStringLiteral("12.05.09");
    table.row(1).setText(BaseField::Price, QStringLiteral("99999,99"));
    table.row(1).setText(BaseField::MassOfCont, QStringLiteral("2,991"));
    ProductGrid grid(&model);
    grid.applyKind(7); // every column shown
    grid.resize(900, 300);
    grid.show();
    QApplication::processEvents();
    const QFontMetrics fm = grid.horizontalHeader()->fontMetrics();
    for (int c = 0; c < BaseTableModel::ColumnCount; ++c) {
        SCOPED_TRACE(baseFieldInfo(BaseTableModel::fieldOfColumn(c)).name);
        EXPECT_TRUE(shownWhole(grid, c));
        EXPECT_GE(grid.columnWidth(c), fm.horizontalAdvance(model.headerData(c, Qt::Horizontal).toString()));
    }

    KLMemTable kl;
    KLRow line;
    line.BarCode = QStringLiteral("4600070000123");
    line.Date = QStringLiteral("04.11.2024  10:15");
    line.PrRet = QStringLiteral("Возврат");
    kl.appendRow(line);
    QTableView tape;
    tape.setModel(&kl);
    resetMemTableColumns(tape);
    setContentWidths(tape);
    tape.show();
    QApplication::processEvents();
    // On the tape grid, only the barcode, date, return-mark and number columns are required to fit
    // whole.
    for (KLField f : {KLField::BarCode, KLField::Date, KLField::PrRet, KLField::Number})
        EXPECT_TRUE(shownWhole(tape, int(f))) << kl.fieldInfo(int(f)).name;
    // The tape grid's TaraTag column is measured against the product grid's header font, which is
    // enough for the caption to fit.
    EXPECT_GE(tape.columnWidth(int(KLField::TaraTag)), fm.horizontalAdvance(QStringLiteral("Тара")));
}

// With automatic width, a narrow grid wraps captions, then narrows long
// texts and small numbers; codes and dates stay whole as long as it can.
TEST_F(GridFitTest, NarrowGridKeepsCodesAndDatesWhole)
{
    table.row(0).Code = QStringLiteral("4600070000123");
    table.row(0).WorkingLife = QStringLiteral("12.05.09");
    ProductGrid grid(&model);
    grid.applyKind(7);
    // The single-line header height is taken before the grid is resized or shown. It is the
    // reference for detecting wrapped captions.
    const int oneLine = grid.horizontalHeader()->sizeHint().height();
    grid.resize(605, 300); // the product tab of an 800 × 600 window
    grid.show();
    setGridAutoWidth(grid, true);
    QApplication::processEvents();
    // At 605 pixels the columns still fill the viewport. Code, WorkingLife and Price keep room for
    // their content, while the header grows taller.
    EXPECT_EQ(shownWidth(grid), grid.viewport()->width());
    EXPECT_TRUE(shownWhole(grid, col(BaseField::Code)));
    EXPECT_TRUE(shownWhole(grid, col(BaseField::WorkingLife)));
    EXPECT_TRUE(shownWhole(grid, col(BaseField::Price)));
    EXPECT_GT(grid.horizontalHeader()->height(), oneLine); // captions on two lines
    // Widened, every caption fits one line again.
    grid.resize(2200, 300);
    QApplication::processEvents();
    EXPECT_EQ(grid.horizontalHeader()->height(), oneLine);
    // Once there is room, Name is widened past Code, so spare width goes to the long text column.
    EXPECT_GT(grid.columnWidth(col(BaseField::Name)), grid.columnWidth(col(BaseField::Code)));
}

// With 25000 rows at 500 pixels wide there is a horizontal scroll range. After scrolling fully
// right and down, the grid's own Number column has a negative viewport position. The frozen view
// sits at the viewport's left edge with the same width and the same top row.
TEST_F(GridFitTest, NumberColumnStaysAtTheLeftEdgeWhenScrolledRight)
{
    model.setRange(1, 25000);
    ProductGrid grid(&model);
    grid.applyKind(7);
    grid.resize(500, 300);
    grid.show();
    QApplication::processEvents();
    QTableView *frozen = grid.frozenNumberView();
    ASSERT_NE(frozen, nullptr);
    QScrollBar *across = grid.horizontalScrollBar();
    ASSERT_GT(across->maximum(), 0);

    across->setValue(across->maximum());
    grid.verticalScrollBar()->setValue(500);
    QApplication::processEvents();
    const int number = col(BaseField::Number);
    EXPECT_LT(grid.columnViewportPosition(number), 0); // the grid's own column scrolled away
    EXPECT_TRUE(frozen->isVisible());
    EXPECT_EQ(frozen->mapTo(&grid, QPoint(0, 0)).x(), grid.viewport()->x());
    EXPECT_EQ(frozen->columnViewportPosition(number), 0);
    EXPECT_EQ(frozen->columnWidth(number), grid.columnWidth(number));
    // Scrolled down with the grid: the same rows side by side.
    EXPECT_EQ(frozen->rowAt(0), grid.rowAt(0));
    // The range starts at 1, so row r shows number r + 1. The frozen view's top-left cell must
    // carry the grid's top row number.
    EXPECT_EQ(frozen->indexAt(QPoint(2, 2)).data().toString(), QString::number(grid.rowAt(0) + 1));

    // A cell moved to at the left is not left under the frozen column.
    const QModelIndex name = model.index(grid.rowAt(0), col(BaseField::Name));
    grid.setCurrentIndex(name);
    // Making the Name cell current must scroll it to start at or after the frozen view's right
    // edge, so it is not hidden under that view.
    EXPECT_GE(grid.visualRect(name).left(), frozen->width());
    // Both show the same selection.
    grid.selectRow(grid.rowAt(0) + 1);
    // Selecting a row in the grid must also show as selected in the frozen view's selection model.
    EXPECT_TRUE(frozen->selectionModel()->isRowSelected(grid.rowAt(0) + 1, QModelIndex()));
}

// A non-native save dialog is built after the translations are installed. Its accept button and
// Cancel button must read "Сохранить" and "Отмена".
TEST(QtTranslations, StandardDialogsSpeakRussian)
{
    app();
    ASSERT_TRUE(installQtTranslations(app()));
    QFileDialog dialog(nullptr, QString(), QDir::tempPath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    ASSERT_NE(buttons, nullptr);
    // The Save role is tried first and Open is the fallback, so the check finds the accept button
    // whichever of the two roles the dialog gave it.
    QPushButton *accept = buttons->button(QDialogButtonBox::Save) ? buttons->button(QDialogButtonBox::Save)
                                                                  : buttons->button(QDialogButtonBox::Open);
    ASSERT_NE(accept, nullptr);
    // The mnemonic '&' is removed before comparing, because translated button texts may carry one.
    EXPECT_EQ(accept->text().remove(QLatin1Char('&')), QString::fromUtf8("Сохранить"));
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), QString::fromUtf8("Отмена"));
}

} // namespace
