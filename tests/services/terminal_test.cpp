// The program's side of the POS terminal in virtual time: the terminal
// object bound to the module's Offline object over the terminal emulator on
// an emulated line. The base write with its failures, and the file window's
// listing and runs.

#include "core/basetable.h"
#include "services/basesession.h"
#include "services/externalparts.h"
#include "services/terminalfiles.h"
#include "support/quiethost.h"
#include "support/terminalrig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace kvelto;

namespace {

using Rig = testsupport::TerminalRig;
using testsupport::QuietHost;

// ---------------------------------------------------------------------------
// Base write

TEST(TerminalClient, AFailedWriteUnlocksTheTerminalAndTellsTheFirstError)
{
    Rig r;
    BaseSession session(r.dir.path(), nullptr, r.env);
    // The range 1..3 makes every write cover three products, which is why the terminal holds
    // exactly three after the successful write at the end.
    session.setRange(1, 3);
    // Only the first row gets a name, yet rows 2 and 3 are still written, as the later count of
    // three shows.
    session.table().row(0).setText(BaseField::Name, QStringLiteral("Молоко"));
    QuietHost host;
    ExternalParts parts;
    ASSERT_TRUE(r.dev.Port.Open());
    r.term.setCardSpace(100); // the image does not fit on the card
    // The write fails on card space, yet the terminal ends unlocked and the object keeps code 5
    // with the card-space message, the first error met rather than any later one.
    EXPECT_FALSE(parts.terminalWriteBase(r.dev, session, host));
    EXPECT_FALSE(r.term.locked());
    EXPECT_EQ(r.object->ErrorCode(), 5);
    EXPECT_EQ(r.object->ErrorMsg(), QStringLiteral("Нет места на SM карте"));

    // A price the image cannot hold is refused before the terminal is touched.
    r.term.setCardSpace(1 << 20);
    // The comma is the decimal separator here, as in the "12,5" that follows.
    session.table().row(1).setText(BaseField::Price, QStringLiteral("123456,78"));
    // The command count taken before the write lets the check after it show that the refusal sent
    // the terminal nothing at all.
    const size_t before = r.term.commands().size();
    EXPECT_FALSE(parts.terminalWriteBase(r.dev, session, host));
    EXPECT_EQ(r.term.commands().size(), before);
    // The detail names the product by its one-based number: row index 1 is product 2.
    EXPECT_TRUE(parts.errorDetail(r.dev).contains(QStringLiteral("Товар 2"))) << parts.errorDetail(r.dev).toStdString();

    // With the comma read as a decimal point, 12,5 becomes 12.5 × 100 = 1250 kopecks, the value
    // checked on products()[1] below.
    session.table().row(1).setText(BaseField::Price, QStringLiteral("12,5"));
    // The same session, rig and terminal are reused; with card space restored and the price
    // corrected, this third write is the one that succeeds.
    EXPECT_TRUE(parts.terminalWriteBase(r.dev, session, host)) << r.object->ErrorCode();
    // On success the terminal holds a base named KVELTO.DBF, left open, whose field at index 3 is
    // CODE.
    EXPECT_EQ(r.term.baseName(), QByteArray("KVELTO.DBF"));
    EXPECT_EQ(r.term.fieldName(3), QByteArray("CODE"));
    EXPECT_TRUE(r.term.baseOpen());
    EXPECT_EQ(r.term.products().size(), 3u);
    EXPECT_EQ(r.term.products()[1].kopecks, 1250u);
    // The message shown while the terminal was locked is compared as raw single-byte text, byte
    // for byte, not as a QString.
    EXPECT_EQ(r.term.lockMessage(), QByteArray("\xCE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xE5 \xE1\xE0\xE7\xFB \xF2\xEE\xE2\xE0\xF0\xEE\xE2.\n       \xCF\xEE\xE4\xEE\xE6\xE4\xE8\xF2\xE5!      "));
}

// ---------------------------------------------------------------------------
// File window

TEST(TerminalFiles, TheCardIsListedAndItsBaseFileLeftOpen)
{
    Rig r;
    std::vector<PosFileRow> rows;
    QString error;
    // An empty card is no error: the listing succeeds with no rows.
    EXPECT_TRUE(posfiles::listTerminal(r.dev, rows, error));
    EXPECT_TRUE(rows.empty());

    // r.card gives a file's path on the emulated card; the files differ in case and one is empty.
    r.put(r.card(QStringLiteral("b.txt")), "12345");
    r.put(r.card(QStringLiteral("KVELTO.DBF")), "x");
    r.put(r.card(QStringLiteral("A.CSV")), "");
    ASSERT_TRUE(posfiles::listTerminal(r.dev, rows, error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 3u);
    // That b.txt sits at index 1, ahead of KVELTO.DBF, shows the order is not plain byte order,
    // where uppercase K (75) would precede lowercase b (98).
    EXPECT_EQ(rows[0].FullName, QStringLiteral("A.CSV"));
    // The name is split at the dot into FileName and FileExt, and FileSize is the byte count: 5
    // for "12345".
    EXPECT_EQ(rows[1].FileName, QStringLiteral("b"));
    EXPECT_EQ(rows[1].FileExt, QStringLiteral("txt"));
    EXPECT_EQ(rows[1].FileSize, 5);
    // Listing leaves KVELTO.DBF open on the terminal, and no other file.
    EXPECT_EQ(r.term.openFiles(), QStringList{QStringLiteral("KVELTO.DBF")});

    r.term.faults().silence(1);
    EXPECT_FALSE(posfiles::listTerminal(r.dev, rows, error));
    // terminalError puts the fixed terminal-error heading and "\r\r\n" in front of the raw error
    // text.
    EXPECT_EQ(posfiles::terminalError(error), QStringLiteral("Ошибка при работе с терминалом:\r\r\nНет связи с терминалом"));
}

TEST(TerminalFiles, CopyMoveAndDeleteBothWays)
{
    Rig r;
    // The "pc" folder plays the computer side: one subfolder and three files.
    const QString pc = r.dir.filePath(QStringLiteral("pc"));
    QDir().mkpath(pc + QStringLiteral("/sub"));
    r.put(pc + QStringLiteral("/Report2008.txt"), "report");
    r.put(pc + QStringLiteral("/Report2009.txt"), "other");
    r.put(pc + QStringLiteral("/data.bin"), QByteArray(300, 'd'));
    std::vector<PcFileRow> pcRows = posfiles::listComputer(pc);
    // Five rows: the ".." entry first, then the folder sub tagged DirTag 1, then the three files,
    // named without their extensions.
    ASSERT_EQ(pcRows.size(), 5u);
    EXPECT_EQ(pcRows[0].FileName, QStringLiteral(".."));
    EXPECT_EQ(pcRows[1].FileName, QStringLiteral("sub"));
    EXPECT_EQ(pcRows[1].DirTag, 1);
    // find captures pcRows by reference, so it searches whatever list pcRows holds at the time of
    // the call; it returns -1 when no row matches.
    auto find = [&](const QString &name) {
        for (int i = 0; i < int(pcRows.size()); ++i)
            if (pcRows[size_t(i)].FileName == name)
                return i;
        return -1;
    };
    EXPECT_TRUE(posfiles::chosenRows(pcRows, 1).empty()); // a folder row is no file
    for (const char *n : {"Report2008", "Report2009", "data"})
        pcRows[size_t(find(QString::fromLatin1(n)))].Selected = true;

    QStringList errors, labels;
    int steps = 0;
    // Each run reports through these hooks; the test collects error texts and labels, and counts
    // steps.
    FileRunHooks hooks;
    hooks.error = [&](const QString &t) { errors << t; };
    hooks.label = [&](const QString &t) { labels << t; };
    hooks.step = [&] { ++steps; };
    posfiles::runFromComputer(r.dev, FileRunKind::Copy, pcRows, posfiles::chosenRows(pcRows, 0), {}, hooks);
    // Card names are cut to eight characters and upper-cased: Report2008.txt becomes REPORT20.TXT.
    EXPECT_EQ(r.read(r.card(QStringLiteral("REPORT20.TXT"))), QByteArray("report"));
    EXPECT_EQ(r.read(r.card(QStringLiteral("DATA.BIN"))), QByteArray(300, 'd'));
    ASSERT_EQ(errors.size(), 1); // Report2009.txt would take the same card name
    EXPECT_TRUE(errors[0].contains(QStringLiteral("REPORT20.TXT")));
    // Three steps although one of the three files failed, so a step is counted for each chosen
    // file, whether or not its copy succeeded.
    EXPECT_EQ(steps, 3);
    // Progress labels name a file by its card name, not its computer name.
    EXPECT_TRUE(labels.contains(QStringLiteral("Копирование файла: DATA.BIN")));

    // Back to the computer: No skips a file, the others still come.
    std::vector<PosFileRow> posRows;
    QString error;
    ASSERT_TRUE(posfiles::listTerminal(r.dev, posRows, error));
    const QString back = r.dir.filePath(QStringLiteral("back"));
    QDir().mkpath(back);
    // An older DATA.BIN already in the target folder is what makes the run call askReplace.
    r.put(back + QStringLiteral("/DATA.BIN"), "old");
    for (PosFileRow &row : posRows)
        row.Selected = true;
    QStringList asked;
    hooks.askReplace = [&](const QString &name) {
        asked << name;
        return ReplaceAnswer::No;
    };
    errors.clear();
    // The expectations below show the answer No skipping DATA.BIN on both sides without being
    // reported as an error, while REPORT20.TXT is copied and then removed from the card.
    posfiles::runFromTerminal(r.dev, FileRunKind::Move, posRows, posfiles::chosenRows(posRows, 0), back, hooks);
    EXPECT_EQ(asked, QStringList{QStringLiteral("DATA.BIN")});
    EXPECT_EQ(r.read(back + QStringLiteral("/DATA.BIN")), QByteArray("old"));
    EXPECT_EQ(r.read(back + QStringLiteral("/REPORT20.TXT")), QByteArray("report"));
    EXPECT_FALSE(QFile::exists(r.card(QStringLiteral("REPORT20.TXT")))); // moved
    EXPECT_TRUE(QFile::exists(r.card(QStringLiteral("DATA.BIN"))));      // skipped: stays
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('|')).toStdString();

    // A move whose copy fails keeps its source.
    pcRows = posfiles::listComputer(pc);
    const int data = find(QStringLiteral("data"));
    // Always keeps the terminal silent for every exchange, so the copy half of this move cannot
    // succeed.
    r.term.faults().silence(FaultSwitches::Always);
    posfiles::runFromComputer(r.dev, FileRunKind::Move, pcRows, {data}, {}, hooks);
    EXPECT_TRUE(QFile::exists(pc + QStringLiteral("/data.bin")));
    ASSERT_FALSE(errors.isEmpty());
    // The run's error carries the same heading that terminalError gives.
    EXPECT_TRUE(errors.back().startsWith(QStringLiteral("Ошибка при работе с терминалом:\r\r\n")));
    r.term.faults().clear();
    r.clock.sleepMs(100);

    // Cancel ends the run at the question.
    ASSERT_TRUE(posfiles::listTerminal(r.dev, posRows, error));
    hooks.askReplace = [](const QString &) { return ReplaceAnswer::Cancel; };
    steps = 0;
    std::vector<PcFileRow> pcAgain = posfiles::listComputer(pc);
    // This time the terminal listing is passed in, and it still holds DATA.BIN, so copying
    // data.bin meets a name already on the card and asks; Cancel stops before any step is counted.
    posfiles::runFromComputer(r.dev, FileRunKind::Copy, pcAgain, {data}, posRows, hooks);
    EXPECT_EQ(steps, 0);

    // Delete on both sides; F8 with nothing selected takes the current row.
    ASSERT_TRUE(posfiles::listTerminal(r.dev, posRows, error));
    // The card now holds only DATA.BIN and a fresh listing selects nothing, so chosenRows falls
    // back to row 0, which is that file.
    posfiles::runFromTerminal(r.dev, FileRunKind::Delete, posRows, posfiles::chosenRows(posRows, 0), back, hooks);
    EXPECT_FALSE(QFile::exists(r.card(QStringLiteral("DATA.BIN"))));
    pcRows = posfiles::listComputer(pc);
    // A fresh listing selects nothing, so the current row, data's index, is the one deleted.
    posfiles::runFromComputer(r.dev, FileRunKind::Delete, pcRows, posfiles::chosenRows(pcRows, find(QStringLiteral("data"))),
                              {}, hooks);
    EXPECT_FALSE(QFile::exists(pc + QStringLiteral("/data.bin")));
    // The folder sub is left in place by the delete.
    EXPECT_TRUE(QFile::exists(pc + QStringLiteral("/sub")));
}

} // namespace
