// The terminal file window offscreen, over the terminal emulator reached
// through the module's Offline object in virtual time.

#include "app/posfilesform.h"

#include "support/guitest.h"
#include "support/terminalrig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace kvelto;

namespace {

// Builds a terminal file window over a temporary folder that holds two files, and drives it as a
// user would, checking both the computer list and the card list. The rig supplies dev, dir and
// term. The form copies selected computer rows to the card, deletes rows from the card and starts
// an outside program for editing. Here that start is replaced by a recorder, so each start lands
// in started. Zero run and close delays let each run finish without waiting.
struct Window : testsupport::TerminalRig {
    testsupport::RecordingSink sink;
    std::unique_ptr<TPosFilesForm> form;
    std::vector<std::pair<QString, QStringList>> started;

    Window()
    {
        // A Qt application object must exist before any widget is made, so this comes first.
        testsupport::app();
        put(QStringLiteral("Report2008.txt"), "report");
        put(QStringLiteral("goods.dbf"), "dbf");
        form = std::make_unique<TPosFilesForm>(dev, dir.path(), sink);
        form->runDelayMs = 0;
        form->closeDelayMs = 0;
        form->viewerFolder = dir.path();
        // The recorder reports success and keeps the program path and arguments of each call, so
        // EditButtonClick can be checked without running anything.
        form->startProgram = [this](const QString &p, const QStringList &a) {
            started.emplace_back(p, a);
            return true;
        };
    }
    void put(const QString &name, const QByteArray &bytes) const { TerminalRig::put(dir.filePath(name), bytes); }
    // Returns the index in computerRows of the entry with that FileName, or -1 when there is none.
    // The tests look up "Report2008" for Report2008.txt, so FileName holds the name without its
    // extension.
    int pcRow(const QString &name) const
    {
        for (int i = 0; i < int(form->computerRows().size()); ++i)
            if (form->computerRows()[size_t(i)].FileName == name)
                return i;
        return -1;
    }
};

TEST(PosFilesForm, ListsBothSidesAndCopiesToTheCard)
{
    Window w;
    w.form->resize(800, 500);
    w.form->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.form->windowTitle(), QStringLiteral("Работа с файлами терминала POS-ZT01"));
    EXPECT_EQ(w.form->folderPanel()->text(), w.dir.path() + QLatin1Char('/'));
    ASSERT_GE(w.pcRow(QStringLiteral("Report2008")), 0);
    EXPECT_TRUE(w.form->terminalRows().empty());

    // Right-button toggles: bold red rows.
    const int row = w.pcRow(QStringLiteral("Report2008"));
    // toggleComputerRow stands in for the right-button click on a row.
    w.form->toggleComputerRow(row);
    EXPECT_TRUE(w.form->computerRows()[size_t(row)].Selected);
    EXPECT_TRUE(w.form->computerList()->item(row, 1)->font().bold());
    w.form->toggleComputerRow(0); // "..": a folder is never selected
    EXPECT_FALSE(w.form->computerRows()[0].Selected);

    w.form->focusTerminal(false);
    w.form->CopyButtonClick();
    EXPECT_EQ(w.sink.texts().front(), QStringLiteral("Копировать выбранные файлы?"));
    // The copy on the card is named REPORT20.TXT. The base name Report2008 is cut to eight
    // characters, and the whole name is in upper case.
    QFile card(w.term.cardFolder() + QStringLiteral("/REPORT20.TXT"));
    ASSERT_TRUE(card.open(QIODevice::ReadOnly));
    EXPECT_EQ(card.readAll(), QByteArray("report"));
    ASSERT_EQ(w.form->terminalRows().size(), 1u); // re-read after the run
    EXPECT_EQ(w.form->terminalRows()[0].FullName, QStringLiteral("REPORT20.TXT"));
    EXPECT_FALSE(w.form->terminalFocused());

    // Deleting it from the card; answering No changes nothing.
    w.form->focusTerminal(true);
    // Only the first question gets No. Once the queued answers are used up, the second
    // DeleteButtonClick goes ahead and removes the file.
    w.sink.answers = {MessageAnswer::No};
    w.form->DeleteButtonClick();
    EXPECT_TRUE(card.exists());
    w.form->DeleteButtonClick();
    EXPECT_FALSE(card.exists());
    EXPECT_TRUE(w.form->terminalRows().empty());
    // A run on an empty list ends at once.
    w.form->CopyButtonClick();
    w.form->close();
}

TEST(PosFilesForm, EditStartsTheViewerOrTheEditorByArguments)
{
    Window w;
    // The editor for files that are not tables is read from KVELTO_EDITOR. It is unset at the end
    // so that no later test sees it.
    qputenv("KVELTO_EDITOR", "my editor");
    w.form->readComputer(w.dir.path());
    w.form->focusTerminal(false);
    w.form->computerList()->setCurrentCell(w.pcRow(QStringLiteral("goods")), 1);
    // goods.dbf is current, but no executable Tabulo exists in viewerFolder yet, so nothing
    // starts.
    w.form->EditButtonClick(); // no viewer beside the program: nothing
    EXPECT_TRUE(w.started.empty());
    w.put(QStringLiteral("Tabulo"), "#!/bin/sh\n");
    // Tabulo is made executable for its owner; only then is it found as the viewer on the next
    // click.
    QFile(w.dir.filePath(QStringLiteral("Tabulo"))).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    w.form->EditButtonClick();
    w.form->computerList()->setCurrentCell(w.pcRow(QStringLiteral("Report2008")), 1);
    w.form->EditButtonClick();
    ASSERT_EQ(w.started.size(), 2u);
    EXPECT_EQ(w.started[0].first, w.dir.filePath(QStringLiteral("Tabulo")));
    EXPECT_EQ(w.started[0].second, QStringList{w.dir.filePath(QStringLiteral("goods.dbf"))});
    // The variable's value is passed whole as the program, space included, with the file as its
    // one argument.
    EXPECT_EQ(w.started[1].first, QStringLiteral("my editor"));
    EXPECT_EQ(w.started[1].second, QStringList{w.dir.filePath(QStringLiteral("Report2008.txt"))});
    qunsetenv("KVELTO_EDITOR");
}

} // namespace
