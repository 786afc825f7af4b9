/*
 * Tests for reading and writing the settings file through IniFile and the cfg key table. They
 * cover the defaults when keys are absent, the section and key spellings stored in the file, and
 * the label-size lookup in labelScaleBaseSize. The fixture writes each file into a temporary
 * directory as CP1251 text with CRLF lines, so the reader must decode that code page to match the
 * Cyrillic section and key names.
 */
#include "core/config.h"

#include "core/codepage.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>

using kvelto::IniFile;
namespace cfg = kvelto::cfg;

namespace {

QString u(const char *utf8) { return QString::fromUtf8(utf8); }

class ConfigTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Kvelto.ini"));

    // put truncates the file each time, so a case never sees keys left from an earlier case.
    void put(const char *utf8) const
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(kvelto::codepage::toCp1251(u(utf8)));
    }
};

// The defaults an operator gets on the first start, with no file, an empty
// file or a file that holds only other sections.
TEST_F(ConfigTest, MissingKeysGiveTheDefaults)
{
    // A null entry means no file at all. The file is removed before every case and written only
    // when content is given.
    const char *files[] = {nullptr, "", "; nothing here\r\n[Other]\r\nSkip=0\r\nTimeOut=1\r\n"};
    for (const char *content : files) {
        SCOPED_TRACE(content ? content : "(no file)");
        QFile::remove(path);
        if (content)
            put(content);
        const IniFile ini(path);
        EXPECT_EQ(cfg::get(ini, cfg::ActiveBase), 0);
        EXPECT_EQ(cfg::get(ini, cfg::RangeBegin), 1);
        EXPECT_EQ(cfg::get(ini, cfg::RangeEnd), 100);
        EXPECT_FALSE(cfg::get(ini, cfg::MirrorFiles));
        EXPECT_FALSE(cfg::get(ini, cfg::ConfirmRdB));
        EXPECT_TRUE(cfg::get(ini, cfg::Skip));
        EXPECT_FALSE(cfg::get(ini, cfg::Mark));
        EXPECT_TRUE(cfg::get(ini, cfg::AutoWidth));
        EXPECT_TRUE(cfg::get(ini, cfg::KLQuery));
        EXPECT_EQ(cfg::get(ini, cfg::CodePage), u("Win1251"));
        EXPECT_EQ(cfg::get(ini, cfg::Separator), u(";"));
        EXPECT_EQ(cfg::get(ini, cfg::ImpExtFileName), QString());
        EXPECT_EQ(cfg::get(ini, cfg::MainHeight), 600);
        EXPECT_EQ(cfg::get(ini, cfg::MainWidth), 800);
        EXPECT_EQ(cfg::get(ini, cfg::ExportFilterIndex), 1);
        // MainTop takes its default from the caller, as BarcodeRep does below. 123 comes back
        // unchanged because the key is absent.
        EXPECT_EQ(cfg::get(ini, cfg::MainTop, 123), 123);
        EXPECT_EQ(cfg::get(ini, cfg::LabelKind), u("Вид A"));
        EXPECT_EQ(cfg::get(ini, cfg::LabelLen), u("40"));
        EXPECT_EQ(cfg::get(ini, cfg::BarCodeKind), u("Вид 0 (не печатается)"));
        EXPECT_EQ(cfg::get(ini, cfg::WeightTovSect), 0);
        EXPECT_EQ(cfg::get(ini, cfg::NetTimeOut), 5000);
        EXPECT_FALSE(cfg::get(ini, cfg::PosZT01CardMode));
        EXPECT_EQ(cfg::get(ini, cfg::BarcodeRep, u("/home/Reports/Barcode.frf")), u("/home/Reports/Barcode.frf"));
    }
}

// The sections and keys are spelled as other programs and older files have
// them: values written by hand are read through the key table, and values
// set through it land under those names.
TEST_F(ConfigTest, KeysUseTheFileSpelling)
{
    // The cfg names differ from the file's names. For example, RangeEnd is read from Конец
    // диапазона under Общие, and ImportFilterIndex from ImportOpenDialog.FilterIndex under
    // MainForm.
    put("[Общие]\r\nКонец диапазона=250\r\nЗеркалаБаз=1\r\n"
        "[Импорт/Экспорт]\r\nSkip=0\r\nCodePage=Dos866\r\nSeparator=,\r\n"
        "[ДОРК-53]\r\nTimeOut=3000\r\n"
        "[Терминал ZT-01]\r\nPosZT01CardDir=/mnt/card\r\n"
        "[ЛМ30]\r\nBarCodeKind=Вид 3\r\n"
        "[MainForm]\r\nImportOpenDialog.FilterIndex=2\r\n");
    IniFile ini(path);
    EXPECT_EQ(cfg::get(ini, cfg::RangeEnd), 250);
    EXPECT_TRUE(cfg::get(ini, cfg::MirrorFiles));
    EXPECT_FALSE(cfg::get(ini, cfg::Skip));
    EXPECT_EQ(cfg::get(ini, cfg::CodePage), u("Dos866"));
    EXPECT_EQ(cfg::get(ini, cfg::Separator), u(","));
    EXPECT_EQ(cfg::get(ini, cfg::NetTimeOut), 3000);
    EXPECT_EQ(cfg::get(ini, cfg::PosZT01CardDir), u("/mnt/card"));
    EXPECT_EQ(cfg::get(ini, cfg::BarCodeKind), u("Вид 3"));
    EXPECT_EQ(cfg::get(ini, cfg::ImportFilterIndex), 2);

    // set writes to the file at once, so a fresh IniFile on the same path sees the values. A bool
    // is stored as 1.
    ASSERT_TRUE(cfg::set(ini, cfg::RangeBegin, 5));
    ASSERT_TRUE(cfg::set(ini, cfg::LogRduOLE, true));
    ASSERT_TRUE(cfg::set(ini, cfg::LabelLen, u("60")));
    const IniFile again(path);
    EXPECT_EQ(again.readInteger(u("Общие"), u("Начало диапазона"), 0), 5);
    EXPECT_EQ(again.readString(u("Log"), u("RduOLE")), u("1"));
    EXPECT_EQ(again.readString(u("ЛМ30"), u("LabelLen")), u("60"));
}

TEST_F(ConfigTest, LabelScaleBaseSizeFollowsTheLabelFormat)
{
    struct Case {
        std::optional<const char *> kind, len; // nullopt: key absent
        int size;
    };
    // Only LabelKind and LabelLen reach labelScaleBaseSize. One length maps to different sizes for
    // different kinds: 30 gives -1 for Вид A but 999 for Вид B.
    const Case cases[] = {
        {{}, {}, 999},             // "Вид A", "40"
        {"Вид A", {}, 999},
        {{}, "50", 416},
        {"Вид A", "30", -1},
        {"Вид A", "", -1},         // empty length counts as "30"
        {"Вид B", "30", 999},
        {"Вид B", "60", 186},
        {"Вид C", "90", 102},
        {"Вид D", "40", -1},
        {"Вид Z", "70", 186},      // unknown kind counts as "Вид A"
        {"Вид B", "45", 999},      // unknown length counts as "30"
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind.value_or("(none)")) + " / " + c.len.value_or("(none)"));
        QByteArray text = "[ЛМ30]\r\n";
        if (c.kind)
            text += "LabelKind=" + QByteArray(*c.kind) + "\r\n";
        if (c.len)
            text += "LabelLen=" + QByteArray(*c.len) + "\r\n";
        put(text.constData());
        EXPECT_EQ(cfg::labelScaleBaseSize(IniFile(path)), c.size);
    }
}

} // namespace
