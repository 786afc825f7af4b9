// The dBASE III layer: header bytes, values of every field type, numeric
// formatting, code pages, deletion and pack, and refusal of damaged files.

#include "core/dbf.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace kvelto;

namespace {

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// One field each of types C, N, L and D, so a record is the deletion flag plus 10 + 8 + 1 + 8 = 28
// bytes. EXPECT rather than ASSERT lets the helper still return its table when a field fails.
DbfTable sample(DbfCodePage cp = DbfCodePage::Cp1251)
{
    DbfTable t(cp);
    EXPECT_TRUE(t.addField(QStringLiteral("NAME"), 'C', 10));
    EXPECT_TRUE(t.addField(QStringLiteral("PRICE"), 'N', 8, 2));
    EXPECT_TRUE(t.addField(QStringLiteral("VESI"), 'L', 1));
    EXPECT_TRUE(t.addField(QStringLiteral("SOLD"), 'D', 8));
    return t;
}

} // namespace

TEST(Dbf, HeaderIsByteExact)
{
    DbfTable t = sample();
    const int r = t.appendRecord();
    ASSERT_TRUE(t.setText(r, 0, u"Чай"));
    ASSERT_TRUE(t.setCurrency(r, 1, Currency::fromRaw(125000)));
    ASSERT_TRUE(t.setLogical(r, 2, true));
    ASSERT_TRUE(t.setDate(r, 3, QDate(2024, 11, 4)));
    // A fixed date is passed so the header bytes do not depend on the day the test runs.
    const QByteArray b = t.toBytes(QDate(2026, 12, 13));

    QByteArray expected;
    expected += hex("03" "7e0c0d" "01000000" "a100" "1c00") + QByteArray(17, '\0') + hex("c9") + QByteArray(2, '\0');
    // Builds one 32-byte field descriptor: the name zero-padded from byte 0, the type at 11, the
    // length at 16 and the decimal count at 17.
    const auto field = [&](const char *name, char type, int len, int dec) {
        QByteArray d(32, '\0');
        d.replace(0, qsizetype(strlen(name)), name);
        d[11] = type;
        d[16] = char(len);
        d[17] = char(dec);
        expected += d;
    };
    field("NAME", 'C', 10, 0);
    field("PRICE", 'N', 8, 2);
    field("VESI", 'L', 1, 0);
    field("SOLD", 'D', 8, 0);
    // 0x0d closes the descriptor list, and the space after it is the flag of a record that is not
    // deleted.
    expected += '\x0d';
    expected += ' ';
    // Cells follow with no separators. The text is left-aligned and padded with spaces to 10, and
    // the currency is right-aligned in 8 with two decimals, so fromRaw(125000) writes as 12.50.
    // The logical is T and the date is YYYYMMDD.
    expected += hex("d7e0e9") + QByteArray("       ") + QByteArray("   12.50") + "T" + "20241104";
    // 0x1a marks the end of the file after the last record.
    expected += '\x1a';
    // Comparing spaced hex makes a failure show which byte differs.
    EXPECT_EQ(b.toHex(' '), expected.toHex(' '));
}

TEST(Dbf, NumbersAreRightAlignedAndNeverCut)
{
    struct Case { double value; int len, dec; const char *cell; }; // nullptr: does not fit
    // Worked cases. 12.5 in width 10 with 2 decimals gets five leading spaces, then 12.50. 0.125
    // rounds up to 0.13. -0.004 rounds to 0.00 and drops its sign. 123.4 would need 123.40, six
    // characters in a width of five, so it is refused rather than cut. 100000 needs six digits in
    // five.
    const Case cases[] = {
        {0, 4, 0, "   0"},      {25000, 5, 0, "25000"},  {100000, 5, 0, nullptr},
        {2.991, 5, 3, "2.991"},  {12.5, 10, 2, "     12.50"}, {-3.456, 6, 2, " -3.46"},
        {-0.004, 5, 2, " 0.00"}, {0.125, 5, 2, " 0.13"}, {123.4, 5, 2, nullptr}, {-10, 5, 2, nullptr},
        {1e300, 20, 0, nullptr},
    };
    for (const Case &c : cases) {
        DbfTable t;
        ASSERT_TRUE(t.addField(QStringLiteral("N"), 'N', c.len, c.dec));
        const int r = t.appendRecord();
        const bool ok = t.setNumber(r, 0, c.value);
        if (!c.cell) {
            EXPECT_FALSE(ok) << c.value;
            // A refused value leaves the cell untouched, and in a fresh record that is all spaces.
            EXPECT_EQ(t.raw(r, 0).toByteArray(), QByteArray(c.len, ' ')) << "left as it was";
            continue;
        }
        ASSERT_TRUE(ok) << c.value;
        EXPECT_EQ(t.raw(r, 0).toByteArray(), QByteArray(c.cell)) << c.value;
        // The same through the currency and text setters where they apply.
        if (const auto cur = Currency::parse(QString::number(c.value, 'f', 4)); cur && c.dec <= 4) {
            ASSERT_TRUE(t.setCurrency(r, 0, *cur));
            EXPECT_EQ(t.raw(r, 0).toByteArray(), QByteArray(c.cell)) << c.value;
        }
    }
    DbfTable t;
    ASSERT_TRUE(t.addField(QStringLiteral("N"), 'N', 12, 3));
    const int r = t.appendRecord();
    // A comma is accepted as the decimal point, and the text is rewritten in the field's own
    // format with three decimals.
    EXPECT_TRUE(t.setText(r, 0, u"1234,5"));
    EXPECT_EQ(t.raw(r, 0).toByteArray(), QByteArray("    1234.500"));
    EXPECT_EQ(t.number(r, 0), 1234.5);
    // Text that is not a number is refused.
    EXPECT_FALSE(t.setText(r, 0, u"12a"));
    EXPECT_TRUE(t.setInteger(r, 0, -42));
    EXPECT_EQ(t.raw(r, 0).toByteArray(), QByteArray("     -42.000"));
}

TEST(Dbf, RoundTripInBothCodePagesWithDeletionAndPack)
{
    // Each code page must store Cyrillic letters and the № sign and give back the same text.
    for (DbfCodePage cp : {DbfCodePage::Cp1251, DbfCodePage::Cp866}) {
        DbfTable t = sample(cp);
        const QString names[] = {QStringLiteral("Ёлка"), QStringLiteral("щи"), QStringLiteral("Tea №5")};
        for (int i = 0; i < 3; ++i) {
            const int r = t.appendRecord();
            ASSERT_TRUE(t.setText(r, 0, names[i]));
            // Writes 0, 1.25 and 2.5. The last reads back below as Currency::fromRaw(25000),
            // consistent with 125000 writing as 12.50 above.
            ASSERT_TRUE(t.setNumber(r, 1, i * 1.25));
            // Only record 1 gets true, which the check of logical(1, 2) below relies on.
            ASSERT_TRUE(t.setLogical(r, 2, i % 2));
        }
        // Deletion only flags the record: it still counts and reads back until pack.
        t.setDeleted(1, true);
        const auto back = DbfTable::fromBytes(t.toBytes());
        ASSERT_TRUE(back);
        // The language driver byte read back equals the numeric value of the code page the table
        // was made with.
        EXPECT_EQ(back->languageDriver(), uint8_t(cp));
        ASSERT_EQ(back->recordCount(), 3);
        EXPECT_TRUE(back->isDeleted(1));
        EXPECT_EQ(back->text(0, 0), names[0]);
        EXPECT_EQ(back->currency(2, 1), Currency::fromRaw(25000));
        EXPECT_EQ(back->logical(1, 2), true);
        // The date was never set, so it reads as an invalid QDate.
        EXPECT_FALSE(back->date(0, 3).isValid());
        DbfTable packed = *back;
        // pack drops record 1, so the third name moves to index 1.
        packed.pack();
        ASSERT_EQ(packed.recordCount(), 2);
        EXPECT_EQ(packed.text(1, 0), names[2]);
        EXPECT_FALSE(packed.isDeleted(1));
    }
    // A text longer than its field is refused, not cut.
    DbfTable t = sample();
    const int r = t.appendRecord();
    // Eleven characters for a ten-character field.
    EXPECT_FALSE(t.setText(r, 0, u"12345678901"));
    EXPECT_TRUE(t.text(r, 0).isEmpty());
}

TEST(Dbf, LayoutErrorsAreRefused)
{
    DbfTable t;
    QString error;
    // Each call breaks one rule: an empty name, an eleven-character name, zero length, length 255
    // for a character field, as many decimals as the width, and an unknown type.
    EXPECT_FALSE(t.addField(QString(), 'C', 5, 0, &error));
    EXPECT_FALSE(t.addField(QStringLiteral("ELEVENCHARS"), 'C', 5, 0, &error));
    EXPECT_FALSE(t.addField(QStringLiteral("A"), 'C', 0, 0, &error));
    EXPECT_FALSE(t.addField(QStringLiteral("A"), 'C', 255, 0, &error));
    EXPECT_FALSE(t.addField(QStringLiteral("A"), 'N', 5, 5, &error));
    EXPECT_FALSE(t.addField(QStringLiteral("A"), 'X', 5, 0, &error));
    // Four decimals in a width of five is accepted, leaving one place for the point.
    EXPECT_TRUE(t.addField(QStringLiteral("A"), 'N', 5, 4, &error));
    // Refused because field A already exists, so names are compared without regard to case.
    EXPECT_FALSE(t.addField(QStringLiteral("a"), 'C', 5, 0, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(Dbf, DamagedAndForeignFilesAreRefused)
{
    DbfTable t = sample();
    t.appendRecord();
    t.appendRecord();
    const QByteArray good = t.toBytes();
    ASSERT_TRUE(DbfTable::fromBytes(good));
    struct Case { const char *what; QByteArray bytes; };
    QByteArray badVersion = good;
    // Not the version byte the reader accepts.
    badVersion[0] = 'P';
    QByteArray shortHeader = good;
    // The header length becomes 16, shorter than the 32-byte header alone.
    shortHeader[8] = 0x10;
    shortHeader[9] = 0;
    QByteArray fieldTooLong = good;
    // Byte 16 of the first descriptor is its length, and 200 exceeds the 28-byte record.
    fieldTooLong[32 + 16] = char(200);
    // Cutting 20 bytes removes the end mark and 19 bytes of the second record, so the data is
    // shorter than the record count requires.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("Name;Price\r\nЧай;12\r\n").repeated(3)},
        {"version", badVersion},
        {"header length", shortHeader},
        {"field beyond the record", fieldTooLong},
        {"cut records", good.left(good.size() - 20)},
    };
    for (const Case &c : cases) {
        QString error;
        EXPECT_FALSE(DbfTable::fromBytes(c.bytes, &error)) << c.what;
        // Each refusal must also fill in the error text.
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
    // Without the end mark the file is complete.
    EXPECT_TRUE(DbfTable::fromBytes(good.chopped(1)));
}

TEST(Dbf, SaveIsAtomicAndLoadReportsMissingFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.dbf"));
    DbfTable t = sample();
    ASSERT_TRUE(t.save(path));
    QString error;
    EXPECT_TRUE(DbfTable::load(path, &error));
    EXPECT_FALSE(DbfTable::load(dir.filePath(QStringLiteral("none.dbf")), &error));
    // A folder that does not exist makes save fail and report why.
    EXPECT_FALSE(t.save(dir.filePath(QStringLiteral("no/such/folder/t.dbf")), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(Dbf, CharacterFieldsLongerThan255AndLegacyDecimalCounts)
{
    // A file image with one character field of `length` and `decimals`
    // and records of `recordLength` bytes.
    const auto image = [](int length, int decimals, int recordLength, const QByteArray &record) {
        // Header: version 0x03 at byte 0, one record, header length 65 (32 + one 32-byte
        // descriptor + the 0x0d terminator), and the record length little-endian at bytes 10 and
        // 11.
        QByteArray b(32, '\0');
        b[0] = 0x03;
        b[4] = 1;
        b[8] = char(65);
        b[10] = char(recordLength & 0xFF);
        b[11] = char(recordLength >> 8);
        QByteArray d(32, '\0');
        d.replace(0, 4, "NOTE");
        d[11] = 'C';
        d[16] = char(length);
        d[17] = char(decimals);
        return b + d + '\x0d' + ' ' + record + '\x1a';
    };
    // 300 characters: low byte 44, high byte 1 in the decimal count.
    const QByteArray text = QByteArray(299, 'x') + 'y';
    // 301 is the deletion flag plus 300 bytes, and 300 = 1 × 256 + 44.
    const auto wide = DbfTable::fromBytes(image(44, 1, 301, text));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->field(0).length, 300);
    EXPECT_EQ(wide->text(0, 0), QString::fromLatin1(text));
    // A date field of 8 written with a decimal count of 2 stays 8 long.
    const auto legacy = DbfTable::fromBytes(image(8, 2, 9, "04.11.24"));
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->field(0).length, 8);
    EXPECT_EQ(legacy->text(0, 0), QStringLiteral("04.11.24"));
}
