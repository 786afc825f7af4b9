// The commands kvelto-cli takes are the ones its help (made from the manual
// page's source) lists: none missing, none extra.

#include "cli/cli.h"
#include "doc/kvelto_cli_help.h"

#include <gtest/gtest.h>

namespace {

QStringList helpCommands()
{
    QStringList names;
    bool inside = false;
    for (const QString &line : QString::fromUtf8(kveltoCliHelp).split(QLatin1Char('\n'))) {
        if (!line.isEmpty() && !line.startsWith(QLatin1Char(' ')))
            inside = line == QLatin1String("Commands:");
        else if (inside && line.startsWith(QLatin1String("  ")) && line.at(2) != QLatin1Char(' '))
            names << line.trimmed().section(QLatin1Char(' '), 0, 0);
    }
    return names;
}

TEST(CliHelp, ListsExactlyTheCommandsTheCommandLineTakes)
{
    QStringList listed = helpCommands();
    QStringList taken = kvelto::cli::commandNames();
    ASSERT_GT(taken.size(), 20);
    listed.sort();
    taken.sort();
    EXPECT_EQ(listed, taken);
}

} // namespace
