#include "core/codepage.h"

#include <gtest/gtest.h>

namespace cp = kvelto::codepage;

TEST(CodePage, Cp1251RoundTripsEveryByteAndMapsYo)
{
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    const QString text = cp::fromCp1251(all);
    EXPECT_EQ(text.at(0xA8), QChar(u'Ё'));
    EXPECT_EQ(text.at(0xB8), QChar(u'ё'));
    EXPECT_EQ(text.at(0xC0), QChar(u'А'));
    EXPECT_EQ(text.at(0xFF), QChar(u'я'));
    EXPECT_EQ(text.at(0xB9), QChar(u'№'));
    // 0x98 is the one byte without a character; every other byte comes back.
    QByteArray back = cp::toCp1251(text);
    back[0x98] = char(0x98);
    EXPECT_EQ(back, all);
    EXPECT_EQ(cp::toCp1251(QStringLiteral("€Ω")), QByteArray("\x88?"));
}

TEST(CodePage, Cp866Letters)
{
    const QString abc = QStringLiteral("АЯаапрпяЁё");
    const QByteArray b = cp::toCp866(abc);
    EXPECT_EQ(b, QByteArray("\x80\x9F\xA0\xA0\xAF\xE0\xAF\xEF\xF0\xF1"));
    EXPECT_EQ(cp::fromCp866(b), abc);
}

TEST(CodePage, Koi7N2)
{
    // Both cases of a Cyrillic letter go to one code; Latin lower case is raised;
    // Ё and the digits pass unchanged.
    const QByteArray in = cp::toCp1251(QStringLiteral("Хх bЮъЁ9"));
    EXPECT_EQ(cp::cp1251ToKoi7N2(in), QByteArray("\x68\x68 B\x60\x7F\xA8" "9"));
    EXPECT_EQ(cp::fromCp1251(cp::koi7N2ToCp1251(QByteArray("\x68\x61\x7F" "B"))), QStringLiteral("ХАЪB"));
}
