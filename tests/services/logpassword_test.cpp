// The log tab's password: the scrambled form of earlier versions, the salted
// hash that replaces it, and the check that upgrades an old value.

#include "core/config.h"
#include "core/ini.h"
#include "services/logpassword.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace kvelto;

namespace {

QString q(const char *s) { return QString::fromUtf8(s); }

TEST(LogPasswordTest, ScrambledFormRoundTripsForEveryMultiplier)
{
    for (int m = 1; m <= 9; ++m) {
        for (const char *password : {"abcd", "Пароль12", "я", "0"}) {
            const QString text = ScramblePassword(q(password), m);
            EXPECT_EQ(text.size(), q(password).size() * 4 + 1) << m << password;
            EXPECT_EQ(text[4], QChar(u'0' + m));
            EXPECT_EQ(UnscramblePassword(text), q(password)) << m << password;
        }
    }
    // "ab" with multiplier 3: 97*3 = 291, 98*3 = 294.
    EXPECT_EQ(ScramblePassword(q("ab"), 3), q("029130294"));
    EXPECT_EQ(ScramblePassword(QString(), 7), QString());
}

TEST(LogPasswordTest, UnscrambleEdgeCases)
{
    const struct { const char *text; const char *password; } cases[] = {
        {"029130294", "ab"},
        {"02913029", "a"},      // a trailing group shorter than four digits is ignored
        {"029100294", ""},      // multiplier 0: no password
        {"", ""},
        {"0291", ""},           // no multiplier at all
        {"0291x0294", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UnscramblePassword(q(c.text)), q(c.password)) << c.text;
}

TEST(LogPasswordTest, HashIsSaltedAndChecked)
{
    EXPECT_EQ(hashLogPassword(QString()), QString());
    EXPECT_TRUE(logPasswordMatches(QString(), QString()));
    EXPECT_FALSE(logPasswordMatches(QString(), q("x")));

    const QString a = hashLogPassword(q("секрет"));
    const QString b = hashLogPassword(q("секрет"));
    EXPECT_NE(a, b); // a fresh salt each time
    EXPECT_TRUE(a.startsWith(q("pbkdf2-sha256$")));
    EXPECT_FALSE(a.contains(q("секрет")));
    EXPECT_TRUE(logPasswordMatches(a, q("секрет")));
    EXPECT_TRUE(logPasswordMatches(b, q("секрет")));
    EXPECT_FALSE(logPasswordMatches(a, q("Секрет")));
    EXPECT_FALSE(logPasswordMatches(a, QString()));

    // Damaged or hand-made values never match, and never take forever.
    QStringList parts = a.split(u'$');
    for (const char *iterations : {"0", "1", "999999999", "x"}) {
        QStringList bad = parts;
        bad[1] = q(iterations);
        EXPECT_FALSE(logPasswordMatches(bad.join(u'$'), q("секрет"))) << iterations;
    }
    EXPECT_FALSE(logPasswordMatches(q("md5$1$2$3"), q("секрет")));
    EXPECT_FALSE(logPasswordMatches(parts.mid(0, 3).join(u'$'), q("секрет")));
}

TEST(LogPasswordTest, ScrambledValueIsAcceptedOnceAndReplacedByItsHash)
{
    QTemporaryDir dir;
    IniFile ini(dir.filePath(q("Kvelto.ini")));
    ASSERT_TRUE(cfg::set(ini, cfg::LogPassword, ScramblePassword(q("1234"), 7)));

    EXPECT_FALSE(checkLogPassword(ini, q("4321")));
    EXPECT_EQ(cfg::get(ini, cfg::LogPassword), ScramblePassword(q("1234"), 7)); // unchanged

    EXPECT_TRUE(checkLogPassword(ini, q("1234")));
    const QString stored = cfg::get(ini, cfg::LogPassword);
    EXPECT_FALSE(isScrambledPassword(stored));
    EXPECT_TRUE(logPasswordMatches(stored, q("1234")));
    IniFile reread(ini.path());
    EXPECT_EQ(cfg::get(reread, cfg::LogPassword), stored);
}

} // namespace
