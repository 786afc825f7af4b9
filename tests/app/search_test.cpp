#include "app/basetablemodel.h"
#include "app/productgrid.h"
#include "app/searchdialog.h"
#include "app/tapetables.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

using namespace kvelto;

// Readable failure messages.
void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString u(const char *utf8) { return QString::fromUtf8(utf8); }

QApplication &app()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "search_test";
    static char *argv[] = {name, nullptr};
    static QApplication *a = new QApplication(argc, argv); // never destroyed
    return *a;
}

struct RecordingSink : MessageSink {
    MessageAnswer show(const Message &m) override
    {
        shown.push_back(m);
        return MessageAnswer::Ok;
    }
    std::vector<Message> shown;
};

int col(BaseField f) { return BaseTableModel::columnOfField(f); }

FindParams params(const char *text, FindMode mode = FindMode::Include, bool matchCase = false)
{
    return {u(text), mode, matchCase};
}

// ------------------------------------------------------------- pure search

TEST(CellMatcher, ModesAndCase)
{
    struct Case { const char *cell; FindParams p; bool match; };
    const Case cases[] = {
        {"МОЛОКО ДОМИК 1Л", params("молоко"), true},
        {"МОЛОКО ДОМИК 1Л", params("молоко", FindMode::Include, true), false},
        {"Молоко домик", params("ДОМИК", FindMode::Include, false), true},
        {"МОЛОКО", params("молоко", FindMode::Whole), true},        // typed lower, stored upper
        {"МОЛОКО", params("молоко", FindMode::Whole, true), false},
        {"МОЛОКО 1Л", params("молоко", FindMode::Whole), false},     // part of the cell only
        {"Milk", params("MILK", FindMode::Whole), true},
        {"anything", params(""), false},                             // empty text is contained nowhere
        {"", params("", FindMode::Whole), true},                     // ...but equals an empty cell
        {"x", params("", FindMode::Whole), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cell) + " / " + c.p.text.toStdString());
        EXPECT_EQ(CellMatcher(c.p).matches(u(c.cell)), c.match);
    }
}

TEST(FindCell, WalksRightThenLaterRowsAndNeverWraps)
{
    // 3 rows x 4 columns, cell text "r<row>c<col>"; columns visited in the
    // order 3, 0, 2 (1 left out, as a hidden column is).
    const std::vector<int> columns = {3, 0, 2};
    std::vector<std::pair<int, int>> visited;
    auto text = [&](int row, int column, QString &out) {
        visited.emplace_back(row, column);
        out = QStringLiteral("r%1c%2").arg(row).arg(column);
    };
    const FindParams anyCell = params("r", FindMode::Include);

    FindHit h = findCell(3, columns, 1, 1, anyCell, text);
    EXPECT_EQ(h.row, 1);
    EXPECT_EQ(h.column, 1);

    // Past the last entry: the next row from its first entry.
    h = findCell(3, columns, 1, 3, anyCell, text);
    EXPECT_EQ(h.row, 2);
    EXPECT_EQ(h.column, 0);

    // The cell left of the start in the start row and the rows above are
    // never visited.
    visited.clear();
    h = findCell(3, columns, 1, 2, params("r0c3", FindMode::Whole), text);
    EXPECT_FALSE(h.found());
    const std::vector<std::pair<int, int>> expected = {{1, 2}, {2, 3}, {2, 0}, {2, 2}};
    EXPECT_EQ(visited, expected);
}

// -------------------------------------------------------------- the grid

class GridSearchTest : public ::testing::Test {
protected:
    GridSearchTest()
    {
        table.fillInitial();
        model.setRange(1, 100);
        table.row(4).Name = u("МОЛОКО ДОМИК");   // product 5
        table.row(4).Name2 = u("молоко сгущ.");
        table.row(9).Name = u("КЕФИР");          // product 10
        table.row(9).ExtInfo = u("молоко");
        table.row(19).Name = u("МОЛОКО");        // product 20
        table.row(19).Price = Currency::fromRaw(125000); // shown "12,50", stored text "12,5"
        table.row(19).Vesi = true;
    }

    void setCurrent(int viewRow, BaseField f) { grid.setCurrentIndex(model.index(viewRow, col(f))); }
    int currentRow() const { return grid.currentIndex().row(); }
    int currentColumn() const { return grid.currentIndex().column(); }

    QApplication &qt = app(); // before any widget
    BaseTable table;
    BaseTableModel model{&table};
    ProductGrid grid{&model};
    RecordingSink sink;
};

TEST_F(GridSearchTest, FindsFromTheCellAfterTheCurrentAndContinuesWithFindNext)
{
    setCurrent(0, BaseField::Number);
    const FindParams milk = params("молоко");
    ASSERT_TRUE(GridSearch::search(&grid, milk, sink));
    EXPECT_EQ(currentRow(), 4);
    EXPECT_EQ(currentColumn(), col(BaseField::Name));

    // The next search goes on to the right of the hit in the same row...
    ASSERT_TRUE(GridSearch::search(&grid, milk, sink));
    EXPECT_EQ(currentRow(), 4);
    EXPECT_EQ(currentColumn(), col(BaseField::Name2));

    // ...then with the following rows.
    ASSERT_TRUE(GridSearch::search(&grid, milk, sink));
    EXPECT_EQ(currentRow(), 9);
    EXPECT_EQ(currentColumn(), col(BaseField::ExtInfo));
    ASSERT_TRUE(GridSearch::search(&grid, milk, sink));
    EXPECT_EQ(currentRow(), 19);

    // Whole-cell mode skips the cells holding more than the text.
    setCurrent(0, BaseField::Number);
    ASSERT_TRUE(GridSearch::search(&grid, params("молоко", FindMode::Whole), sink));
    EXPECT_EQ(currentRow(), 9);
    EXPECT_EQ(currentColumn(), col(BaseField::ExtInfo));
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(GridSearchTest, VisitsTheVisibleColumnsInGridOrderAndComparesTheFieldsOwnText)
{
    // Name2 moved before Name: the row's Name2 is found first. ExtInfo hidden:
    // product 10 is no longer a hit.
    QHeaderView *h = grid.horizontalHeader();
    h->moveSection(h->visualIndex(col(BaseField::Name2)), h->visualIndex(col(BaseField::Name)));
    grid.setColumnHidden(col(BaseField::ExtInfo), true);
    setCurrent(0, BaseField::Number);
    ASSERT_TRUE(GridSearch::search(&grid, params("молоко"), sink));
    EXPECT_EQ(currentRow(), 4);
    EXPECT_EQ(currentColumn(), col(BaseField::Name2));
    ASSERT_TRUE(GridSearch::search(&grid, params("молоко"), sink));
    EXPECT_EQ(currentColumn(), col(BaseField::Name));
    ASSERT_TRUE(GridSearch::search(&grid, params("молоко"), sink));
    EXPECT_EQ(currentRow(), 19);

    // The price is compared as "12,5", not as the grid's "12,50"; the
    // weighed flag as "True".
    setCurrent(0, BaseField::Number);
    ASSERT_TRUE(GridSearch::search(&grid, params("12,5", FindMode::Whole), sink));
    EXPECT_EQ(currentRow(), 19);
    EXPECT_EQ(currentColumn(), col(BaseField::Price));
    setCurrent(0, BaseField::Number);
    ASSERT_TRUE(GridSearch::search(&grid, params("true", FindMode::Whole), sink));
    EXPECT_EQ(currentRow(), 19);
    EXPECT_EQ(currentColumn(), col(BaseField::Vesi));
}

TEST_F(GridSearchTest, StartOnTheLastVisibleColumnGoesOnWithTheNextRow)
{
    // Product numbers are cells too: from the last visible column of row 2
    // (product 3) the first cell of the next row, product 4, is the hit.
    const std::vector<int> columns = searchColumns(grid);
    grid.setCurrentIndex(model.index(2, columns.back()));
    ASSERT_TRUE(GridSearch::search(&grid, params("4", FindMode::Whole), sink));
    EXPECT_EQ(currentRow(), 3);
    EXPECT_EQ(currentColumn(), col(BaseField::Number));
}

TEST_F(GridSearchTest, NotFoundKeepsTheCurrentCellAndSaysSo)
{
    model.setRange(1, BaseTable::RowCount);
    setCurrent(30, BaseField::Name);
    // Product 20 holds the text, but lies above the start: no wrap.
    EXPECT_FALSE(GridSearch::search(&grid, params("Молоко", FindMode::Whole), sink));
    EXPECT_EQ(currentRow(), 30);
    EXPECT_EQ(currentColumn(), col(BaseField::Name));
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, u("Молоко - не найдено"));
    EXPECT_EQ(sink.shown[0].caption, u("Информация"));
    EXPECT_EQ(sink.shown[0].icon, MessageIcon::Information);
    EXPECT_EQ(sink.shown[0].buttons, MessageButtons::Ok);
}

TEST_F(GridSearchTest, OtherGridsAreSearchedByTheirCellTexts)
{
    KLInfoMemTable blocks;
    KLInfoRow r;
    r.KLNumber = u("Текущая");
    blocks.appendRow(r);
    QTableView view;
    view.setModel(&blocks);
    resetMemTableColumns(view);
    EXPECT_TRUE(GridSearch::search(&view, params("текущ"), sink));
    EXPECT_EQ(view.currentIndex().column(), int(KLInfoField::KLNumber));
}

// ------------------------------------------------------------ the dialog

void key(QWidget *w, int k)
{
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

TEST_F(GridSearchTest, DialogFindsWithEnterKeepsHistoryAndCancelsWithEscape)
{
    GridSearch search;
    TFindForm &form = search.form();
    EXPECT_EQ(form.windowTitle(), u("Поиск"));
    EXPECT_TRUE(form.findChild<QRadioButton *>()->isChecked()); // "Включение" first and on
    EXPECT_FALSE(form.findChild<QCheckBox *>()->isChecked());
    EXPECT_EQ(form.params().mode, FindMode::Include);

    // Types a text and presses Enter in the list once the dialog shows.
    auto typeAndPress = [&form](const QString &text, int k) {
        QTimer::singleShot(0, &form, [&form, text, k] {
            form.textBox()->setEditText(text);
            QWidget *focus = QApplication::focusWidget();
            key(focus ? focus : form.textBox()->lineEdit(), k);
        });
    };

    setCurrent(0, BaseField::Number);
    typeAndPress(u("кефир"), Qt::Key_Return);
    ASSERT_TRUE(search.find(&grid, sink));
    EXPECT_EQ(currentRow(), 9);

    // The same text again: the repeat is kept, newest first.
    setCurrent(0, BaseField::Number);
    typeAndPress(u("кефир"), Qt::Key_Return);
    ASSERT_TRUE(search.find(&grid, sink));
    typeAndPress(u("молоко"), Qt::Key_Return);
    ASSERT_TRUE(search.find(&grid, sink));
    EXPECT_EQ(currentRow(), 9);
    EXPECT_EQ(currentColumn(), col(BaseField::ExtInfo));
    EXPECT_EQ(form.history(), QStringList({u("молоко"), u("кефир"), u("кефир")}));

    // Escape: no search, no new item.
    setCurrent(0, BaseField::Number);
    typeAndPress(u("хлеб"), Qt::Key_Escape);
    EXPECT_FALSE(search.find(&grid, sink));
    EXPECT_EQ(currentRow(), 0);
    EXPECT_EQ(form.history().size(), 3);

    // "Найти далее" uses the dialog's current text and settings unseen.
    form.setParams(params("молоко", FindMode::Whole));
    ASSERT_TRUE(search.findNext(&grid, sink));
    EXPECT_EQ(currentRow(), 9);
    ASSERT_TRUE(search.findNext(&grid, sink));
    EXPECT_EQ(currentRow(), 19);
    EXPECT_FALSE(search.findNext(&grid, sink));
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, u("молоко - не найдено"));
}

} // namespace
