// The DBF viewer driven offscreen: start with a file, the open dialog and
// "App.ini", the code-page box, edits, pack and generated records.

#include "tabulo/tabulowindow.h"

#include "core/codepage.h"
#include "core/ini.h"
#include "support/guitest.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTableView>
#include <QTemporaryDir>

using namespace kvelto;

namespace {

// Owns a temporary folder used as the viewer's own folder and routes the window's dialogs into
// fields: errors collects "caption:text", infos the info texts, and the file and count dialogs
// return chosen and count, so a test sets the answer before it clicks.
struct Viewer {
    QTemporaryDir dir;
    tabulo::TabuloWindow w{dir.path()};
    QStringList errors, infos;
    QString chosen;
    QString count = QStringLiteral("0");
    Viewer()
    {
        w.showError = [this](const QString &caption, const QString &text) { errors << caption + QLatin1Char(':') + text; };
        w.showInfo = [this](const QString &text) { infos << text; };
        w.chooseFile = [this](const QString &) { return chosen; };
        w.askCount = [this] { return count; };
    }
    // Saves a one-record table (NUM 7, NAME `text`, PRICE 1.5) in code page `cp` under the
    // temporary folder and returns its path, expecting the save to succeed.
    QString table(const QString &name, DbfCodePage cp = DbfCodePage::Cp1251, const QString &text = QStringLiteral("Сыр"))
    {
        DbfTable t(cp);
        t.addField(QStringLiteral("NUM"), 'N', 5);
        t.addField(QStringLiteral("NAME"), 'C', 20);
        t.addField(QStringLiteral("PRICE"), 'N', 8, 2);
        const int r = t.appendRecord();
        t.setInteger(r, 0, 7);
        t.setText(r, 1, text);
        t.setNumber(r, 2, 1.5);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(t.save(path));
        return path;
    }
    // Reads the text the grid's model shows for a cell, so the result follows the current
    // code-page setting.
    QString cell(int r, int c) const { return w.grid()->model()->index(r, c).data().toString(); }
};

TEST(Tabulo, StartsWithTheFileNamedOnTheCommandLine)
{
    testsupport::app();
    Viewer v;
    const QString path = v.table(QStringLiteral("goods.dbf"));
    v.w.openArgument(path);
    EXPECT_EQ(v.w.windowTitle(), QStringLiteral("Просмотр DBF файлов - ") + path);
    EXPECT_EQ(v.w.countPanel()->text(), QStringLiteral("1"));
    EXPECT_EQ(v.cell(0, 1), QStringLiteral("Сыр"));

    // A missing file gives one error with caption "Ошибка" and leaves no table open, even though
    // one was open before.
    v.w.openArgument(v.dir.filePath(QStringLiteral("none.dbf")));
    EXPECT_EQ(v.errors, QStringList{QStringLiteral("Ошибка:Ошибка при открытии файла ") + v.dir.filePath(QStringLiteral("none.dbf"))});
    EXPECT_FALSE(v.w.isOpen());
}

TEST(Tabulo, TheOpenDialogStartsWhereTheLastTableWas)
{
    testsupport::app();
    Viewer v;
    QDir().mkpath(v.dir.filePath(QStringLiteral("tables")));
    const QString path = v.table(QStringLiteral("tables/a.dbf"));
    v.chosen = path;
    QString asked;
    v.w.chooseFile = [&](const QString &start) {
        asked = start;
        return v.chosen;
    };
    v.w.OpenButtonClick();
    EXPECT_EQ(asked, v.dir.path()); // at first the viewer's folder
    EXPECT_TRUE(v.w.isOpen());
    IniFile ini(v.w.iniPath());
    EXPECT_EQ(ini.readString(QStringLiteral("Общие"), QStringLiteral("Work directory")), v.dir.filePath(QStringLiteral("tables")));
    // The second dialog starts in the folder that the first open wrote to App.ini.
    v.w.OpenButtonClick();
    EXPECT_EQ(asked, v.dir.filePath(QStringLiteral("tables")));

    // A chosen path that does not exist gives an info message rather than an error, and the open
    // table is closed.
    v.chosen = v.dir.filePath(QStringLiteral("missing.dbf"));
    v.w.OpenButtonClick();
    EXPECT_EQ(v.infos, QStringList{QStringLiteral("Файл не найден")});
    EXPECT_FALSE(v.w.isOpen());
}

TEST(Tabulo, AnsiShowsTheBytesAsciiTranslatesTheTablesCodePage)
{
    testsupport::app();
    Viewer v;
    const QString path = v.table(QStringLiteral("dos.dbf"), DbfCodePage::Cp866);
    v.w.openArgument(path);
    // ANSI shows the table's cp866 bytes as if they were cp1251, hence the expected value encodes
    // to 866 and decodes from 1251.
    EXPECT_EQ(v.cell(0, 1), codepage::fromCp1251(codepage::toCp866(QStringLiteral("Сыр"))));
    v.w.setCodePage(QStringLiteral("ASCII"));
    EXPECT_EQ(v.cell(0, 1), QStringLiteral("Сыр"));
    // An edit in ASCII is stored in the table's own code page.
    EXPECT_TRUE(v.w.grid()->model()->setData(v.w.grid()->model()->index(0, 1), QStringLiteral("Хлеб")));
    v.w.setCodePage(QStringLiteral("ANSI"));
    EXPECT_EQ(v.cell(0, 1), codepage::fromCp1251(codepage::toCp866(QStringLiteral("Хлеб"))));
    const std::optional<DbfTable> t = DbfTable::load(path);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->is866()); // the file keeps its code page byte
    EXPECT_EQ(t->text(0, 1), QStringLiteral("Хлеб"));
}

TEST(Tabulo, GenerateAndPack)
{
    testsupport::app();
    Viewer v;
    v.w.GenerateButtonClick(); // nothing open: nothing happens
    const QString path = v.table(QStringLiteral("g.dbf"));
    v.w.openArgument(path);
    v.count = QStringLiteral("3");
    v.w.GenerateButtonClick();
    EXPECT_EQ(v.w.countPanel()->text(), QStringLiteral("4"));
    // The generated records follow the original one at rows 1 to 3, record k holding number k,
    // "Product k" and price k.00.
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(v.cell(k, 0), QString::number(k));
        EXPECT_EQ(v.cell(k, 1), QStringLiteral("Product %1").arg(k));
        EXPECT_EQ(v.cell(k, 2), QStringLiteral("%1.00").arg(k));
    }
    // Neither a zero nor a non-numeric count adds records, and only one of the two reports an
    // error.
    v.count = QStringLiteral("0");
    v.w.GenerateButtonClick();
    v.count = QStringLiteral("много");
    v.w.GenerateButtonClick();
    EXPECT_EQ(v.errors.size(), 1);
    // The file on disk already holds all 4 records, so generating saves the table without a
    // separate save step.
    std::optional<DbfTable> t = DbfTable::load(path);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->recordCount(), 4);

    // A record marked deleted goes with the pack.
    v.w.grid()->setCurrentIndex(v.w.grid()->model()->index(1, 0));
    // The grid's first action marks the current record, row 1, as deleted.
    v.w.grid()->actions().front()->trigger();
    v.w.PackButtonClick();
    t = DbfTable::load(path);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->recordCount(), 3);
    // After the pack, the old row 2, "Product 2", has moved up to row 1.
    EXPECT_EQ(t->text(1, 1), QStringLiteral("Product 2"));
    // Only one file whose name contains "g.dbf" is left in the folder, hidden files included, so
    // the pack leaves no extra copy beside the table.
    EXPECT_EQ(QDir(v.dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("g.dbf")).size(), 1);
}

} // namespace
