/*
 * Tests the product table model, its grid view, the tape columns, the saved column layout and the
 * two cell dialogs, each offscreen on a fresh BaseTable filled by fillInitial. Edits go through
 * BaseTableModel::setData, which checks the row against the current kind and emits rowPosted;
 * PostSpy counts those posts. ProductGrid applies the kind's captions and hidden columns to the
 * model. saveGridLayout and restoreGridLayout carry column order and widths through an IniFile.
 * ExtInfoDialog and CalendarDialog each write one row back through the model.
 */
#include "app/basetablemodel.h"
#include "app/calendardialog.h"
#include "app/extinfodialog.h"
#include "app/gridlayout.h"
#include "app/productgrid.h"
#include "app/tapetables.h"
#include "core/ini.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>

#include <set>

using namespace kvelto;

namespace {

QString u(const char *utf8) { return QString::fromUtf8(utf8); }

QApplication &app()
{
    // Offscreen is used unless the caller already chose a platform. It must be set before the
    // QApplication is made, because the platform is picked at construction.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // argc and argv are static because QApplication needs them to stay valid for its whole
    // lifetime.
    static int argc = 1;
    static char name[] = "productgrid_test";
    static char *argv[] = {name, nullptr};
    // Never destroyed: Qt's own teardown at exit must not run after it.
    static QApplication *a = new QApplication(argc, argv);
    return *a;
}

// Records the rows posted by a model.
struct PostSpy {
    explicit PostSpy(BaseTableModel &m)
    {
        // The lambda captures this, so the spy must outlive every emission it is meant to record.
        // Its context object is the model, so the connection ends with the model.
        QObject::connect(&m, &BaseTableModel::rowPosted, &m, [this](int row) { rows.push_back(row); });
    }
    int count() const { return int(rows.size()); }
    void clear() { rows.clear(); }
    std::vector<int> rows;
};

int col(BaseField f) { return BaseTableModel::columnOfField(f); }

class GridTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the model gets an already built table;
    // fillInitial then runs with both alive. It gives row i the Number i+1, which the range test
    // relies on.
    GridTest() { app(); table.fillInitial(); }

    BaseTable table;
    BaseTableModel model{&table};
};

// ---------------------------------------------------------------- the model

TEST_F(GridTest, EditPostsThroughTheKindsValidationAndReportsIt)
{
    // Each case is kind, typed section text and stored section. Under kind 0, "12" and "abc" both
    // become 1. Under kind 5, "12" is kept but "17" also becomes 1, so the allowed sections depend
    // on the kind.
    struct Case { int kind; const char *section; int stored; };
    const Case cases[] = {{0, "12", 1}, {5, "12", 12}, {5, "17", 1}, {0, "abc", 1}};
    model.setRange(1, 100);
    PostSpy posted(model);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.section);
        model.setKind(c.kind);
        posted.clear();
        // setData returns true even when validation replaces the value, and each edit posts
        // exactly once for row 4 and leaves no row pending.
        ASSERT_TRUE(model.setData(model.index(4, col(BaseField::Section)), QString::fromLatin1(c.section)));
        EXPECT_EQ(table.row(4).Section, c.stored);
        ASSERT_EQ(posted.count(), 1);
        EXPECT_EQ(posted.rows[0], 4);
        EXPECT_EQ(model.editingRow(), -1);
    }
    // Validation renumbers the row from its position and fills empty cells.
    table.row(7).Number = 999;
    table.row(7).TovarType.clear();
    model.setData(model.index(7, col(BaseField::Name)), u("Хлеб"));
    EXPECT_EQ(table.row(7).Number, 8);
    EXPECT_EQ(table.row(7).TovarType, kWeighed);
    EXPECT_EQ(table.row(7).Name, u("Хлеб"));
}

TEST_F(GridTest, DetachedEditsStayUnvalidatedUntilThePendingRowIsPosted)
{
    model.setKind(0);
    model.setRange(1, 100);
    PostSpy posted(model);
    // While validation is detached, setData stores the raw 12, posts nothing and keeps row 2 as
    // the pending row.
    model.setValidationAttached(false);
    model.setData(model.index(2, col(BaseField::Section)), QStringLiteral("12"));
    EXPECT_EQ(table.row(2).Section, 12);
    EXPECT_EQ(posted.count(), 0);
    EXPECT_EQ(model.editingRow(), 2);

    model.setValidationAttached(true);
    // postPending validates and posts the pending row, turning 12 into 1 as kind 0 requires. It
    // returns true once and false when nothing is left.
    EXPECT_TRUE(model.postPending());
    EXPECT_EQ(table.row(2).Section, 1);
    EXPECT_EQ(posted.count(), 1);
    EXPECT_EQ(model.editingRow(), -1);
    EXPECT_FALSE(model.postPending());
}

TEST_F(GridTest, CellsShowTheirFormatsAndOnlyEditableFieldsAcceptInput)
{
    model.setRange(1, 100);
    ProductRow &r = table.row(0);
    // Raw Currency values have four decimal places, and cells show two with a comma: 125000 is
    // 12.5, shown "12,50", and 7500 shows "0,75".
    r.Price = Currency::fromRaw(125000);   // 12.5
    r.Volume = Currency::fromRaw(7500);    // 0.75
    r.AlcVolume = Currency::fromUnits(40);
    r.Vesi = true;
    // Volume and AlcVolume are marked non-null so they show their values; a null cell shows empty
    // text, as Kol does in the tape test.
    for (BaseField f : {BaseField::Volume, BaseField::AlcVolume})
        r.setNull(f, false);
    struct Case { BaseField field; const char *shown; };
    const Case cases[] = {
        {BaseField::Number, "1"}, {BaseField::Price, "12,50"}, {BaseField::Volume, "0,75"},
        {BaseField::AlcVolume, "40"}, {BaseField::Vesi, ""}, {BaseField::TovarType, "шт"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(model.index(0, col(c.field)).data().toString(), u(c.shown)) << baseFieldInfo(c.field).name;
    // Vesi shows no text and carries its value in the check state role instead.
    EXPECT_EQ(model.index(0, col(BaseField::Vesi)).data(Qt::CheckStateRole).toInt(), Qt::Checked);

    // Vesi toggles by its check box and posts; Number and Uchet refuse input.
    PostSpy posted(model);
    EXPECT_TRUE(model.setData(model.index(0, col(BaseField::Vesi)), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(table.row(0).Vesi);
    EXPECT_EQ(posted.count(), 1);
    // Number and Uchet lack the editable flag, and setData on them returns false, keeps the value
    // and posts nothing.
    for (BaseField f : {BaseField::Number, BaseField::Uchet}) {
        EXPECT_FALSE(model.flags(model.index(0, col(f))) & Qt::ItemIsEditable);
        EXPECT_FALSE(model.setData(model.index(0, col(f)), QStringLiteral("7")));
    }
    EXPECT_EQ(table.row(0).Number, 1);
    EXPECT_EQ(posted.count(), 1);
}

TEST_F(GridTest, RangeShowsExactlyTheAppliedNumbers)
{
    // setRange bounds are inclusive Numbers: 5..9 gives five rows, taken from source rows 4..8,
    // and source row 3 (Number 4) has no view row.
    model.setRange(5, 9);
    ASSERT_EQ(model.rowCount(), 5);
    for (int v = 0; v < 5; ++v)
        EXPECT_EQ(table.row(model.sourceRow(v)).Number, 5 + v);
    EXPECT_EQ(model.viewRowOfSource(3), -1);
    EXPECT_EQ(model.viewRowOfSource(4), 0);

    // The filter goes by Number, not by position (a loaded file may be unordered).
    std::swap(table.row(0).Number, table.row(6).Number);
    // resetTable rebuilds the filtered rows after the table was changed behind the model's back.
    model.resetTable();
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_EQ(model.sourceRow(0), 0); // holds number 7, shown in table order
    EXPECT_EQ(model.sourceRow(1), 4);
    EXPECT_EQ(model.viewRowOfSource(6), -1);

    // A range whose low bound exceeds its high one shows no rows; the bounds are not swapped.
    model.setRange(10, 5);
    EXPECT_EQ(model.rowCount(), 0);
    model.setRange(1, BaseTable::RowCount);
    EXPECT_EQ(model.rowCount(), BaseTable::RowCount);
}

// ----------------------------------------------------------------- the grid

std::set<QString> hiddenFields(const QTableView &view)
{
    // Collects hidden columns by FieldNameRole rather than by caption, because captions change
    // with the kind while field names do not.
    std::set<QString> r;
    for (int c = 0; c < view.model()->columnCount(); ++c)
        if (view.isColumnHidden(c))
            r.insert(view.model()->headerData(c, Qt::Horizontal, FieldNameRole).toString());
    return r;
}

TEST_F(GridTest, ApplyKindResetsColumnsAndCaptionsBeforeTheKindsChanges)
{
    ProductGrid grid(&model);
    grid.applyKind(21);
    EXPECT_EQ(model.caption(BaseField::Code), u("Код"));
    EXPECT_EQ(hiddenFields(grid), (std::set<QString>{"Uchet", "TG", "Vesi", "Section", "AlcCode", "Volume", "AlcVolume"}));

    // Kind 12 brings Uchet back and renames Code, and the header reports the new caption.
    // applyKind therefore starts each time from the defaults instead of adding to the last kind's
    // changes.
    grid.applyKind(12);
    EXPECT_EQ(model.caption(BaseField::Code), u("Штрих-код"));
    EXPECT_EQ(model.headerData(col(BaseField::Code), Qt::Horizontal).toString(), u("Штрих-код"));
    EXPECT_EQ(hiddenFields(grid), (std::set<QString>{"TG", "Vesi", "Section", "AlcCode", "Volume", "AlcVolume"}));

    grid.applyKind(17);
    EXPECT_EQ(model.caption(BaseField::GroupCode), u("Код"));
    EXPECT_EQ(model.caption(BaseField::Name2), u("Доп. информация"));
    // After kind 17 changed GroupCode and Name2, kind 7 shows every column and restores Name2's
    // caption while keeping Code's.
    grid.applyKind(7);
    EXPECT_TRUE(hiddenFields(grid).empty());
    EXPECT_EQ(model.caption(BaseField::Name2), u("Наименование (стр.2)"));
    EXPECT_EQ(model.caption(BaseField::Code), u("Штрих-код"));
}

TEST_F(GridTest, TypingInNumberOrVesiEntersNothing)
{
    model.setRange(1, 100);
    ProductGrid grid(&model);
    grid.resize(800, 400);
    grid.show();
    PostSpy posted(model);
    auto type = [&](BaseField f, const QString &text) {
        grid.setCurrentIndex(model.index(3, col(f)));
        // A space is sent as Key_Space and anything else as Key_X, each carrying its text.
        QKeyEvent ev(QEvent::KeyPress, text == QLatin1String(" ") ? Qt::Key_Space : Qt::Key_X, Qt::NoModifier, text);
        QApplication::sendEvent(&grid, &ev);
    };
    for (BaseField f : {BaseField::Number, BaseField::Vesi}) {
        for (const char *t : {"x", " "}) {
            type(f, QString::fromLatin1(t));
            // No editor opens on Number or Vesi for a letter or a space. Because Vesi also stays
            // unchecked and nothing posts, a space does not toggle its check box either.
            EXPECT_EQ(grid.indexWidget(grid.currentIndex()), nullptr);
        }
    }
    EXPECT_FALSE(table.row(3).Vesi);
    EXPECT_EQ(posted.count(), 0);
    // Elsewhere a typed character starts editing.
    type(BaseField::Name, QStringLiteral("x"));
    // On Name the same letter opens an editor, which the test detects through indexWidget at the
    // current cell.
    EXPECT_NE(grid.indexWidget(grid.currentIndex()), nullptr);
}

// ---------------------------------------------------------------- tape grid

TEST(TapeColumns, KindCaptionsAndHiddenColumnsAreResetOnEveryKindChange)
{
    app();
    KLMemTable kl;
    QTableView view;
    view.setModel(&kl);
    // These three columns stay hidden under every kind.
    const std::set<QString> neverShown{"DeviceNum", "DeviceName", "SumDisc"};

    applyTapeColumns(view, 17);
    EXPECT_EQ(kl.caption(kl.fieldIndex(u"Discount")), u("Скидка/надбавка"));
    EXPECT_EQ(kl.caption(kl.fieldIndex(u"NumInBase")), u("Код"));
    std::set<QString> expected = neverShown;
    // Kind 17 hides six more columns and changes two captions.
    expected.insert({"AnnTag", "TaraTag", "TG", "Vesi", "NN", "Nalog"});
    EXPECT_EQ(hiddenFields(view), expected);

    // Kind 0 undoes kind 17's changes. Only the never-shown columns stay hidden, and the captions
    // return to their defaults, KLNo's with its leading space.
    applyTapeColumns(view, 0);
    EXPECT_EQ(hiddenFields(view), neverShown);
    EXPECT_EQ(kl.caption(kl.fieldIndex(u"Discount")), u("Скидка/Надбавка,%"));
    EXPECT_EQ(kl.caption(kl.fieldIndex(u"NumInBase")), u("№ в базе"));
    EXPECT_EQ(kl.caption(kl.fieldIndex(u"KLNo")), u(" № Смены"));

    // Rows show with their cell formats.
    KLRow r;
    r.Number = 1;
    // 99900 raw is 9.99 at four decimal places, shown as "9,99".
    r.Price = Currency::fromRaw(99900);
    r.Credit = true;
    r.setNull(KLField::Kol);
    kl.appendRow(r);
    EXPECT_EQ(kl.index(0, int(KLField::Price)).data().toString(), u("9,99"));
    EXPECT_EQ(kl.index(0, int(KLField::Credit)).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(kl.index(0, int(KLField::Kol)).data().toString(), QString());
    kl.clear();
    EXPECT_EQ(kl.rowCount(), 0);
}

// -------------------------------------------------------------- grid layout

class LayoutTest : public GridTest {
protected:
    QTemporaryDir dir;
    // The ini lives in a temporary folder, so each test starts with no saved layout.
    IniFile ini{dir.filePath(QStringLiteral("Kvelto.ini"))};
    const QString section = QStringLiteral("GridColumn");
};

TEST_F(LayoutTest, OrderAndWidthsSurviveSaveAndRestore)
{
    std::vector<int> visual(BaseTableModel::ColumnCount), width(BaseTableModel::ColumnCount);
    {
        ProductGrid grid(&model);
        QHeaderView *h = grid.horizontalHeader();
        // Price moves to visual position 1 and Name to 9. Each column is saved as "visual,width",
        // so Name is saved as "9,333".
        h->moveSection(h->visualIndex(col(BaseField::Price)), 1);
        h->moveSection(h->visualIndex(col(BaseField::Name)), 9);
        h->resizeSection(col(BaseField::Name), 333);
        h->resizeSection(col(BaseField::TG), 21);
        h->resizeSection(col(BaseField::Uchet), 77);
        grid.setColumnHidden(col(BaseField::Uchet), true);
        for (int c = 0; c < BaseTableModel::ColumnCount; ++c) {
            visual[size_t(c)] = h->visualIndex(c);
            // QHeaderView reports size 0 for a hidden section, so the width expected for hidden
            // Uchet is taken from the value it was given.
            width[size_t(c)] = c == col(BaseField::Uchet) ? 77 : h->sectionSize(c);
        }
        saveGridLayout(grid, ini, section);
        // Saving reads the hidden column's width without showing it.
        EXPECT_TRUE(grid.isColumnHidden(col(BaseField::Uchet)));
        // Showing Uchet again after saving gives back 77, so saving read the width without
        // disturbing the hidden section.
        grid.setColumnHidden(col(BaseField::Uchet), false);
        EXPECT_EQ(h->sectionSize(col(BaseField::Uchet)), 77);
    }
    EXPECT_EQ(ini.readString(section, QStringLiteral("Name")), QStringLiteral("9,333"));

    // The layout is read through a second IniFile on the same path.
    IniFile again(ini.path());
    ProductGrid grid(&model);
    // Uchet is hidden before restoring, as a kind would leave it; the restore keeps it hidden but
    // still sets its order and width.
    grid.setColumnHidden(col(BaseField::Uchet), true); // hidden by the kind: the width still lands
    restoreGridLayout(grid, again, section);
    EXPECT_TRUE(grid.isColumnHidden(col(BaseField::Uchet)));
    grid.setColumnHidden(col(BaseField::Uchet), false);
    QHeaderView *h = grid.horizontalHeader();
    for (int c = 0; c < BaseTableModel::ColumnCount; ++c) {
        EXPECT_EQ(h->visualIndex(c), visual[size_t(c)]) << c;
        EXPECT_EQ(h->sectionSize(c), width[size_t(c)]) << c;
    }
}

TEST_F(LayoutTest, MalformedKeysAndAMissingSectionLeaveDefaults)
{
    ProductGrid reference(&model);
    QHeaderView *ref = reference.horizontalHeader();
    {
        ProductGrid grid(&model);
        // With no section, every column keeps visual index equal to its logical index and the
        // reference grid's default width.
        restoreGridLayout(grid, ini, section); // no section at all
        for (int c = 0; c < BaseTableModel::ColumnCount; ++c) {
            EXPECT_EQ(grid.horizontalHeader()->visualIndex(c), c);
            EXPECT_EQ(grid.horizontalHeader()->sectionSize(c), ref->sectionSize(c));
        }
    }
    ini.beginBatch();
    // Each of these values is rejected and leaves its column at the default width. "abc" and "3"
    // lack a second part; "99,50" has a position past the last column; "2,-5" has a negative
    // width; Bogus names no field; "x,40" has no number for the position.
    ini.writeString(section, QStringLiteral("Name"), QStringLiteral("abc"));
    ini.writeString(section, QStringLiteral("Price"), QStringLiteral("3"));
    ini.writeString(section, QStringLiteral("Code"), QStringLiteral("99,50"));
    ini.writeString(section, QStringLiteral("TG"), QStringLiteral("2,-5"));
    ini.writeString(section, QStringLiteral("Bogus"), QStringLiteral("1,50"));
    ini.writeString(section, QStringLiteral("Section"), QStringLiteral("x,40"));
    ini.writeString(section, QStringLiteral("name2"), QStringLiteral("3,123")); // the one good key
    ini.writeString(section, QStringLiteral("Number"), QStringLiteral("6,40"));  // Number stays first
    ini.endBatch();

    ProductGrid grid(&model);
    restoreGridLayout(grid, ini, section);
    QHeaderView *h = grid.horizontalHeader();
    // The lower-case key name2 still reaches Name2, so key names are matched without regard to
    // case.
    EXPECT_EQ(h->visualIndex(col(BaseField::Name2)), 3);
    EXPECT_EQ(h->sectionSize(col(BaseField::Name2)), 123);
    EXPECT_EQ(h->visualIndex(col(BaseField::Number)), 0);
    // Number takes its saved width of 40 but stays at position 0.
    EXPECT_EQ(h->sectionSize(col(BaseField::Number)), 40);
    for (BaseField f : {BaseField::Name, BaseField::Price, BaseField::Code, BaseField::TG, BaseField::Section})
        EXPECT_EQ(h->sectionSize(col(f)), ref->sectionSize(col(f))) << baseFieldInfo(f).name;
    // Moving Number by hand puts it back in front as well.
    h->moveSection(0, 5);
    EXPECT_EQ(h->visualIndex(col(BaseField::Number)), 0);
}

// ------------------------------------------------------------ cell editors

void typeKey(QWidget *w, int key, const QString &text)
{
    // Only a press is sent, which is enough for the editor's key handling.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
}

TEST_F(GridTest, ExtInfoEditorCutsLinesAt48AndJoinsWithCrLf)
{
    model.setRange(1, 100);
    // The text is stored with CRLF line ends and opens as two lines, as the frame title shows.
    table.row(2).ExtInfo = QStringLiteral("first\r\nsecond");
    PostSpy posted(model);
    {
        ExtInfoDialog dlg(&model, 2);
        EXPECT_EQ(dlg.frame()->title(), u(" Строк - 2 "));
        LabelLinesEdit *edit = dlg.editor();
        edit->moveCursor(QTextCursor::End);
        // A Return starts a third line. Of the 50 x's that follow, only 48 go in, so the line
        // stops at its limit.
        typeKey(edit, Qt::Key_Return, QStringLiteral("\r"));
        for (int i = 0; i < 50; ++i)
            typeKey(edit, Qt::Key_X, QStringLiteral("x"));
        EXPECT_EQ(dlg.frame()->title(), u(" Строк - 3 "));
        // A full line takes nothing more, even in its middle.
        edit->moveCursor(QTextCursor::StartOfLine);
        // The cursor is at the start of the full third line, so the y is refused.
        typeKey(edit, Qt::Key_Y, QStringLiteral("y"));
        // Pasted lines are cut one by one.
        edit->moveCursor(QTextCursor::End);
        // The 60 z's are cut to 48 and "end" becomes a line of its own. The title shows five lines
        // and the stored text ends at "end", so the final newline adds no line.
        edit->insertLimited(QStringLiteral("\n") + QString(60, QLatin1Char('z')) + QStringLiteral("\nend\n"));
        EXPECT_EQ(dlg.frame()->title(), u(" Строк - 5 "));
        dlg.okButton()->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    EXPECT_EQ(table.row(2).ExtInfo, QStringLiteral("first\r\nsecond\r\n") + QString(48, QLatin1Char('x'))
                                        + QStringLiteral("\r\n") + QString(48, QLatin1Char('z')) + QStringLiteral("\r\nend"));
    // OK writes the lines joined by CRLF and posts the row once.
    EXPECT_EQ(posted.count(), 1);

    ExtInfoDialog dlg(&model, 2);
    dlg.editor()->setPlainText(QStringLiteral("other"));
    // Cancel drops the edit: the text keeps its start and nothing more is posted.
    dlg.cancelButton()->click();
    EXPECT_TRUE(table.row(2).ExtInfo.startsWith(QStringLiteral("first\r\n")));
    EXPECT_EQ(posted.count(), 1);
}

TEST_F(GridTest, CalendarAlwaysWritesTheChosenDateOnClosing)
{
    model.setKind(0);
    model.setRange(1, 100);
    // Dates are stored as dd.MM.yy, so "03.02.10" opens the calendar on 3 February 2010.
    table.row(5).WorkingLife = QStringLiteral("03.02.10");
    PostSpy posted(model);

    CalendarDialog byButton(&model, 5);
    EXPECT_EQ(byButton.calendar()->selectedDate(), QDate(2010, 2, 3));
    byButton.calendar()->setSelectedDate(QDate(2009, 5, 12));
    byButton.closeButton()->click();
    EXPECT_EQ(table.row(5).WorkingLife, QStringLiteral("12.05.09"));
    EXPECT_EQ(posted.count(), 1);

    CalendarDialog byEscape(&model, 6);
    byEscape.calendar()->setSelectedDate(QDate(2024, 12, 31));
    // reject, the path taken by Escape, still writes the selected date: "31.12.24".
    byEscape.reject();
    EXPECT_EQ(table.row(6).WorkingLife, QStringLiteral("31.12.24"));

    CalendarDialog byDoubleClick(&model, 7);
    byDoubleClick.show();
    // activated is the calendar's double-click or Enter signal. It closes the dialog and posts the
    // row, the third post of the test.
    emit byDoubleClick.calendar()->activated(QDate(2011, 1, 2));
    EXPECT_FALSE(byDoubleClick.isVisible());
    EXPECT_EQ(posted.count(), 3);

    CalendarDialog placed(&model, 8);
    // placeAt aligns the dialog's right edge with the point's x and its top with the point's y.
    placed.placeAt(QPoint(600, 300));
    EXPECT_EQ(placed.x() + placed.width(), 600);
    EXPECT_EQ(placed.y(), 300);
}

} // namespace
