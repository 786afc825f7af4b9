// The program's side of the POS terminal in virtual time: the terminal
// object bound to the module's Offline object over the terminal emulator on
// an emulated line. The base write with its failures, and the file window's
// listing and runs.

#include "core/basetable.h"
#include "drivers/terminal/offlineobject.h"
#include "exchange/simline.h"
#include "mirtel/minipos.h"
#include "mirtel/offline.h"
#include "services/basesession.h"
#include "services/externalparts.h"
#include "services/operationhost.h"
#include "services/terminalfiles.h"
#include "sim/terminal/zt01model.h"
#include "support/borrowedline.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kvelto;

namespace {

class QuietHost : public OperationHost {
public:
    int position = 0, maximum = 0;
    MessageAnswer showMessage(const Message &) override { return MessageAnswer::Ok; }
    void progressBegin(int m) override { maximum = m; position = 0; }
    void setProgressMaximum(int m) override { maximum = m; }
    void setProgressPosition(int p) override { position = p; }
    int progressPosition() const override { return position; }
    int progressMaximum() const override { return maximum; }
    void setStatusText(const QString &) override {}
    void hideStatusText() override {}
    void setTrayHint(const QString &) override {}
    void processEvents() override {}
};

// The module's own files ("Mirtel.ini") go to a folder of the test run.
const QString &moduleHome()
{
    static QTemporaryDir home;
    qputenv("KVELTO_HOME", home.path().toUtf8());
    static const QString path = home.path();
    return path;
}

struct Rig {
    QString home = moduleHome();
    QTemporaryDir dir;
    VirtualClock clock;
    SimLine line{clock};
    sim::Zt01Model term{{0x01}};
    mirtel::TMiniPos link{[this](int, int) { return std::make_unique<testsupport::BorrowedLine>(line); }, clock};
    DeviceEnvironment env;
    std::unique_ptr<TerminalObject> object;
    TDevice dev{env};

    Rig()
    {
        line.attach(term);
        env.clock = &clock;
        object = bindTerminalObject(std::make_unique<mirtel::Offline>(link));
        env.terminal = object.get();
        dev.Kind = 17;
        dev.DeviceNum = 1;
        dev.Port.ComNum = 1;
        dev.Port.BaudRate = 9600;
    }
    QString card(const QString &name) const { return term.cardFolder() + QLatin1Char('/') + name; }
    void put(const QString &path, const QByteArray &bytes) const
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read(const QString &path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }
};

// ---------------------------------------------------------------------------
// Base write

TEST(TerminalClient, AFailedWriteUnlocksTheTerminalAndTellsTheFirstError)
{
    Rig r;
    BaseSession session(r.dir.path(), nullptr, r.env);
    session.setRange(1, 3);
    session.table().row(0).setText(BaseField::Name, QStringLiteral("Молоко"));
    QuietHost host;
    ExternalParts parts;
    ASSERT_TRUE(r.dev.Port.Open());
    r.term.setCardSpace(100); // the image does not fit on the card
    EXPECT_FALSE(parts.terminalWriteBase(r.dev, session, host));
    EXPECT_FALSE(r.term.locked());
    EXPECT_EQ(r.object->ErrorCode(), 5);
    EXPECT_EQ(r.object->ErrorMsg(), QStringLiteral("Нет места на SM карте"));

    // A price the image cannot hold is refused before the terminal is touched.
    r.term.setCardSpace(1 << 20);
    session.table().row(1).setText(BaseField::Price, QStringLiteral("123456,78"));
    const size_t before = r.term.commands().size();
    EXPECT_FALSE(parts.terminalWriteBase(r.dev, session, host));
    EXPECT_EQ(r.term.commands().size(), before);
    EXPECT_TRUE(parts.errorDetail(r.dev).contains(QStringLiteral("Товар 2"))) << parts.errorDetail(r.dev).toStdString();

    session.table().row(1).setText(BaseField::Price, QStringLiteral("12,5"));
    EXPECT_TRUE(parts.terminalWriteBase(r.dev, session, host)) << r.object->ErrorCode();
    EXPECT_EQ(r.term.baseName(), QByteArray("KVELTO.DBF"));
    EXPECT_EQ(r.term.fieldName(3), QByteArray("CODE"));
    EXPECT_TRUE(r.term.baseOpen());
    EXPECT_EQ(r.term.products().size(), 3u);
    EXPECT_EQ(r.term.products()[1].kopecks, 1250u);
    EXPECT_EQ(r.term.lockMessage(), QByteArray("\xCE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xE5 \xE1\xE0\xE7\xFB \xF2\xEE\xE2\xE0\xF0\xEE\xE2.\n       \xCF\xEE\xE4\xEE\xE6\xE4\xE8\xF2\xE5!      "));
}

// ---------------------------------------------------------------------------
// File window

TEST(TerminalFiles, TheCardIsListedAndItsBaseFileLeftOpen)
{
    Rig r;
    std::vector<PosFileRow> rows;
    QString error;
    EXPECT_TRUE(posfiles::listTerminal(r.dev, rows, error));
    EXPECT_TRUE(rows.empty());

    r.put(r.card(QStringLiteral("b.txt")), "12345");
    r.put(r.card(QStringLiteral("KVELTO.DBF")), "x");
    r.put(r.card(QStringLiteral("A.CSV")), "");
    ASSERT_TRUE(posfiles::listTerminal(r.dev, rows, error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].FullName, QStringLiteral("A.CSV"));
    EXPECT_EQ(rows[1].FileName, QStringLiteral("b"));
    EXPECT_EQ(rows[1].FileExt, QStringLiteral("txt"));
    EXPECT_EQ(rows[1].FileSize, 5);
    EXPECT_EQ(r.term.openFiles(), QStringList{QStringLiteral("KVELTO.DBF")});

    r.term.faults().silence(1);
    EXPECT_FALSE(posfiles::listTerminal(r.dev, rows, error));
    EXPECT_EQ(posfiles::terminalError(error), QStringLiteral("Ошибка при работе с терминалом:\r\r\nНет связи с терминалом"));
}

TEST(TerminalFiles, CopyMoveAndDeleteBothWays)
{
    Rig r;
    const QString pc = r.dir.filePath(QStringLiteral("pc"));
    QDir().mkpath(pc + QStringLiteral("/sub"));
    r.put(pc + QStringLiteral("/Report2008.txt"), "report");
    r.put(pc + QStringLiteral("/Report2009.txt"), "other");
    r.put(pc + QStringLiteral("/data.bin"), QByteArray(300, 'd'));
    std::vector<PcFileRow> pcRows = posfiles::listComputer(pc);
    ASSERT_EQ(pcRows.size(), 5u);
    EXPECT_EQ(pcRows[0].FileName, QStringLiteral(".."));
    EXPECT_EQ(pcRows[1].FileName, QStringLiteral("sub"));
    EXPECT_EQ(pcRows[1].DirTag, 1);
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
    FileRunHooks hooks;
    hooks.error = [&](const QString &t) { errors << t; };
    hooks.label = [&](const QString &t) { labels << t; };
    hooks.step = [&] { ++steps; };
    posfiles::runFromComputer(r.dev, FileRunKind::Copy, pcRows, posfiles::chosenRows(pcRows, 0), {}, hooks);
    EXPECT_EQ(r.read(r.card(QStringLiteral("REPORT20.TXT"))), QByteArray("report"));
    EXPECT_EQ(r.read(r.card(QStringLiteral("DATA.BIN"))), QByteArray(300, 'd'));
    ASSERT_EQ(errors.size(), 1); // Report2009.txt would take the same card name
    EXPECT_TRUE(errors[0].contains(QStringLiteral("REPORT20.TXT")));
    EXPECT_EQ(steps, 3);
    EXPECT_TRUE(labels.contains(QStringLiteral("Копирование файла: DATA.BIN")));

    // Back to the computer: No skips a file, the others still come.
    std::vector<PosFileRow> posRows;
    QString error;
    ASSERT_TRUE(posfiles::listTerminal(r.dev, posRows, error));
    const QString back = r.dir.filePath(QStringLiteral("back"));
    QDir().mkpath(back);
    r.put(back + QStringLiteral("/DATA.BIN"), "old");
    for (PosFileRow &row : posRows)
        row.Selected = true;
    QStringList asked;
    hooks.askReplace = [&](const QString &name) {
        asked << name;
        return ReplaceAnswer::No;
    };
    errors.clear();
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
    r.term.faults().silence(FaultSwitches::Always);
    posfiles::runFromComputer(r.dev, FileRunKind::Move, pcRows, {data}, {}, hooks);
    EXPECT_TRUE(QFile::exists(pc + QStringLiteral("/data.bin")));
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors.back().startsWith(QStringLiteral("Ошибка при работе с терминалом:\r\r\n")));
    r.term.faults().clear();
    r.clock.sleepMs(100);

    // Cancel ends the run at the question.
    ASSERT_TRUE(posfiles::listTerminal(r.dev, posRows, error));
    hooks.askReplace = [](const QString &) { return ReplaceAnswer::Cancel; };
    steps = 0;
    std::vector<PcFileRow> pcAgain = posfiles::listComputer(pc);
    posfiles::runFromComputer(r.dev, FileRunKind::Copy, pcAgain, {data}, posRows, hooks);
    EXPECT_EQ(steps, 0);

    // Delete on both sides; F8 with nothing selected takes the current row.
    ASSERT_TRUE(posfiles::listTerminal(r.dev, posRows, error));
    posfiles::runFromTerminal(r.dev, FileRunKind::Delete, posRows, posfiles::chosenRows(posRows, 0), back, hooks);
    EXPECT_FALSE(QFile::exists(r.card(QStringLiteral("DATA.BIN"))));
    pcRows = posfiles::listComputer(pc);
    posfiles::runFromComputer(r.dev, FileRunKind::Delete, pcRows, posfiles::chosenRows(pcRows, find(QStringLiteral("data"))),
                              {}, hooks);
    EXPECT_FALSE(QFile::exists(pc + QStringLiteral("/data.bin")));
    EXPECT_TRUE(QFile::exists(pc + QStringLiteral("/sub")));
}

} // namespace
