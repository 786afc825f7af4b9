/*
 * Exercises IniFile against real files in a temporary folder. Each test writes raw bytes with put,
 * drives IniFile reads and writes, then compares the file's exact bytes. The fixture's path, put,
 * bytes and entries are the state every test shares; entries hides the lock file so a test can
 * check that nothing else was left behind. Cases cover case-blind matching of code page 1251
 * names, byte-exact keeping of untouched lines, number and bool parsing, failed writes, changes
 * made from outside, nested batches, and writers working through separate IniFile objects or
 * threads.
 */
#include "core/ini.h"

#include "core/codepage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using kvelto::IniFile;

namespace {

// cp turns UTF-8 source text into the code page 1251 bytes the file holds on disk. u builds the
// QString that IniFile's calls take.
QByteArray cp(const char *utf8) { return kvelto::codepage::toCp1251(QString::fromUtf8(utf8)); }
QString u(const char *utf8) { return QString::fromUtf8(utf8); }

class IniTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // path is built from dir, so dir must stay declared above it: members are initialised in
    // declaration order.
    QString path = dir.filePath(QStringLiteral("Kvelto.ini"));

    // put truncates and replaces the whole file. A failing ASSERT here returns only from put, not
    // from the calling test.
    void put(const QByteArray &bytes) const
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // Returns an empty array when the file cannot be opened, so a missing file compares equal to
    // an empty one.
    QByteArray bytes() const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The folder's files but the lock file, which stays by design.
    QStringList entries() const
    {
        // Hidden and System widen the listing so that dot-named or hidden leftovers are counted
        // too.
        QStringList names = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral(".Kvelto.ini.lock"));
        return names;
    }
};

TEST_F(IniTest, SectionsAndKeysMatchIgnoringCaseAndBlanks)
{
    // The bytes mix CRLF and LF line ends, put blanks and tabs around names and values, and end
    // with a line that has no line end. All of these must still parse.
    put(cp("[Общие]\r\n  ActiveBase =  3  \r\nКонец Диапазона=250\n ЗеркалаБаз\t=\t1\n"
           "[ Импорт/Экспорт ]\r\nSkip=0\r\n[Ёлка]\r\nВетка=есть"));
    IniFile ini(path);
    struct Case { const char *section, *key, *value; };
    const Case cases[] = {
        {"Общие", "ActiveBase", "3"},
        {"ОБЩИЕ", "activebase", "3"},
        {"общие", "ACTIVEBASE", "3"},
        {"ОбЩиЕ", "КОНЕЦ ДИАПАЗОНА", "250"},
        {"общие", "конец диапазона", "250"},
        {"Общие", "зеркалабаз", "1"},
        {"импорт/экспорт", "SKIP", "0"},
        {"ЁЛКА", "ВЕТКА", "есть"},
        {" Общие ", " ActiveBase ", "3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.section + std::string(" / ") + c.key);
        EXPECT_TRUE(ini.hasSection(u(c.section)));
        EXPECT_TRUE(ini.hasKey(u(c.section), u(c.key)));
        EXPECT_EQ(ini.readString(u(c.section), u(c.key), u("?")), u(c.value));
    }
    // Matching is on whole names: a prefix of a section or key name finds nothing.
    EXPECT_FALSE(ini.hasSection(u("Общи")));
    EXPECT_FALSE(ini.hasKey(u("Общие"), u("Active")));
    EXPECT_EQ(ini.readString(u("Общие"), u("Нет"), u("def")), u("def"));
    // keys returns names as spelled and ordered in the file, not as spelled in the query.
    EXPECT_EQ(ini.keys(u("ОБЩИЕ")), (QStringList{u("ActiveBase"), u("Конец Диапазона"), u("ЗеркалаБаз")}));
}

TEST_F(IniTest, FirstSectionAndFirstKeyWin)
{
    // Two sections match "a", and [A] holds the key twice, as k and K.
    put("[A]\r\nk=1\r\nK=2\r\n[b]\r\nk=b\r\n[a]\r\nk=3\r\nj=4\r\n");
    IniFile ini(path);
    EXPECT_EQ(ini.readString("a", "k"), "1");
    EXPECT_FALSE(ini.hasKey("A", "j")); // the second [a] is not read
    EXPECT_EQ(ini.keys("a"), QStringList{"k"});

    // Only the first k line of the first [A] changes. The later K line and the second [a] keep
    // their bytes.
    ASSERT_TRUE(ini.writeString("a", "K", "x"));
    EXPECT_EQ(bytes(), "[A]\r\nk=x\r\nK=2\r\n[b]\r\nk=b\r\n[a]\r\nk=3\r\nj=4\r\n");
    // Deleting the key removes every line of it in the section that is read.
    ASSERT_TRUE(ini.deleteKey("A", "k"));
    EXPECT_FALSE(ini.hasKey("A", "k"));
    // Both the k and the K line are gone, leaving [A] as a bare header.
    EXPECT_EQ(bytes(), "[A]\r\n[b]\r\nk=b\r\n[a]\r\nk=3\r\nj=4\r\n");
}

// Every line the program does not own stays as it was, its line end included.
TEST_F(IniTest, WritesKeepEveryOtherLineByteForByte)
{
    // Lines of many kinds appear: comments, a key before any section, an indented key, a line
    // without '=', an unclosed header, control and high bytes, a blank line, and a last line
    // without a line end.
    const QByteArray before = cp(
        "; top comment\n"
        "orphan=1\r\n"
        "[Общие]\r\n"
        "  ActiveBase = 3\n"
        "; comment inside\r\n"
        "Unknown Key = x  y\tz \r\n"
        "odd line without equals\r\n"
        "\r\n"
        "[Unknown]\n"
        "a=b\r\n"
        "[broken\r\n"
        "\x01\x7f binary\xff\xfe=\r\n"
        "[Common]\r\n"
        "ConfirmRdB=0\r\n"
        "\r\n"
        "; last comment, no line end");
    put(before);
    IniFile ini(path);
    ASSERT_TRUE(ini.writeInteger(u("ОБЩИЕ"), u("activebase"), 7));
    ASSERT_TRUE(ini.writeString(u("общие"), u("Конец диапазона"), u("Вид A")));
    ASSERT_TRUE(ini.writeBool(u("COMMON"), u("ConfirmWrB"), true));
    ASSERT_TRUE(ini.writeString(u("Log"), u("Rdb"), u("1")));
    ASSERT_TRUE(ini.deleteKey(u("unknown"), u("A")));
    // The rewritten ActiveBase line drops its indent and takes CRLF although it ended in LF. A new
    // key goes right after the section's last key line, ahead of the line without '=' and the
    // blank line. The unterminated last line gains CRLF, then a blank line and the new [Log]
    // section follow.
    const QByteArray after = cp(
        "; top comment\n"
        "orphan=1\r\n"
        "[Общие]\r\n"
        "ActiveBase=7\r\n"
        "; comment inside\r\n"
        "Unknown Key = x  y\tz \r\n"
        "Конец диапазона=Вид A\r\n"
        "odd line without equals\r\n"
        "\r\n"
        "[Unknown]\n"
        "[broken\r\n"
        "\x01\x7f binary\xff\xfe=\r\n"
        "[Common]\r\n"
        "ConfirmRdB=0\r\n"
        "ConfirmWrB=1\r\n"
        "\r\n"
        "; last comment, no line end\r\n"
        "\r\n"
        "[Log]\r\n"
        "Rdb=1\r\n");
    EXPECT_EQ(bytes(), after);
    // Values with inner blanks come back trimmed only at their ends.
    EXPECT_EQ(IniFile(path).readString(u("Общие"), u("Unknown Key")), u("x  y\tz"));
}

TEST_F(IniTest, EditsTouchOnlyTheirLines)
{
    using Op = std::function<bool(IniFile &)>;
    // Each case starts from the given bytes or from no file and runs one operation that must
    // return true. The whole file is then compared.
    struct Case {
        const char *name;
        std::optional<QByteArray> before; // nullopt: no file
        Op op;
        QByteArray after;
    };
    // The new-section cases show the separator rule. A last line without an end gets CRLF plus a
    // blank line. A last line with an end but not blank gets only the blank line. A blank last
    // line gets nothing. The erase cases show a section leaving with its trailing comments and
    // blank lines, while a comment above its header stays.
    const Case cases[] = {
        {"first write creates the file", std::nullopt,
         [](IniFile &i) { return i.writeString("S", "k", "v"); }, "[S]\r\nk=v\r\n"},
        {"new key in a header-only section at the end without line end", QByteArray("x\r\n[S]"),
         [](IniFile &i) { return i.writeString("s", "k", "v"); }, "x\r\n[S]\r\nk=v\r\n"},
        {"new section after a file without line end", QByteArray("[A]\nk=1"),
         [](IniFile &i) { return i.writeBool("B", "f", false); }, "[A]\nk=1\r\n\r\n[B]\r\nf=0\r\n"},
        {"new section after a blank last line", QByteArray("[A]\nk=1\n\n"),
         [](IniFile &i) { return i.writeInteger("B", "n", -5); }, "[A]\nk=1\n\n[B]\r\nn=-5\r\n"},
        {"same value leaves the line alone", QByteArray("[A]\n k = 1 \n"),
         [](IniFile &i) { return i.writeString("A", "K", "1"); }, "[A]\n k = 1 \n"},
        {"empty value", QByteArray("[A]\nk=1\n"),
         [](IniFile &i) { return i.writeString("A", "k", ""); }, "[A]\nk=\r\n"},
        {"delete of a missing key changes nothing", QByteArray("[A]\nk=1\n"),
         [](IniFile &i) { return i.deleteKey("A", "j") && i.deleteKey("Z", "k"); }, "[A]\nk=1\n"},
        {"erase takes the section with its comments, both copies", QByteArray("; c\n[A]\nk=1\n; a\n[B]\nb=2\n[a]\nq=3\n\n[C]\nc=3"),
         [](IniFile &i) { return i.eraseSection("A"); }, "; c\n[B]\nb=2\n[C]\nc=3"},
        {"erase of the last section", QByteArray("[B]\nb=2\n[A]\nk=1"),
         [](IniFile &i) { return i.eraseSection("a"); }, "[B]\nb=2\n"},
        {"erase of a missing section keeps every line for the next write", QByteArray("[B]\nb=2\n"),
         [](IniFile &i) { return i.eraseSection("A") && i.writeString("A", "k", "1"); }, "[B]\nb=2\n\r\n[A]\r\nk=1\r\n"},
        {"refused: empty key, '=' in key, line break in value", QByteArray("[A]\nk=1\n"),
         [](IniFile &i) {
             // Each write must be refused and return false; the negations turn that into true. The
             // key " " trims to an empty name, and the value would plant a new header in the file.
             return !i.writeString("A", " ", "v") && !i.writeString("A", "a=b", "v") && !i.writeString("A", "k", "1\r\n[B]");
         },
         "[A]\nk=1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file is removed and a new IniFile made for every case, so nothing carries over from
        // the one before.
        QFile::remove(path);
        if (c.before)
            put(*c.before);
        IniFile ini(path);
        EXPECT_TRUE(c.op(ini));
        EXPECT_EQ(bytes(), c.after);
        // Only the ini file may remain: a write leaves no temporary or backup file.
        EXPECT_EQ(entries(), QStringList{"Kvelto.ini"});
    }
}

TEST_F(IniTest, CyrillicIsCodePage1251OnDisk)
{
    {
        IniFile ini(path);
        ASSERT_TRUE(ini.writeString(u("Общие"), u("Конец диапазона"), u("Вид 0 (не печатается)")));
    }
    // "Общие", "Конец диапазона", "Вид 0 (не печатается)" in code page 1251.
    EXPECT_EQ(bytes(), QByteArray("[\xCE\xE1\xF9\xE8\xE5]\r\n"
                                  "\xCA\xEE\xED\xE5\xF6 \xE4\xE8\xE0\xEF\xE0\xE7\xEE\xED\xE0="
                                  "\xC2\xE8\xE4 0 (\xED\xE5 \xEF\xE5\xF7\xE0\xF2\xE0\xE5\xF2\xF1\xFF)\r\n"));
    // A second IniFile reads the bytes back, matching the names given in upper case.
    EXPECT_EQ(IniFile(path).readString(u("ОБЩИЕ"), u("КОНЕЦ ДИАПАЗОНА")), u("Вид 0 (не печатается)"));
}

TEST_F(IniTest, IntegerAndBoolParsing)
{
    // Each value is read both as an integer and as a bool. nullopt means the reader must fall back
    // to the given default.
    struct Case {
        const char *value;
        std::optional<int> integer; // nullopt: the default
        std::optional<bool> flag;   // nullopt: the default
    };
    // Hex may start with $ or 0x in either case, and a sign may precede $. "$FFFFFFFF" reads as
    // -1, so hex fills all 32 bits as a signed int, while decimal 2147483648 and nine-digit hex
    // are out of range. As a bool, 0 is false, any other integer is true, and true/false are read
    // in any case; "yes" is refused.
    const Case cases[] = {
        {"0", 0, false},
        {"1", 1, true},
        {"-12", -12, true},
        {"+3", 3, true},
        {" 42 ", 42, true},
        {"007", 7, true},
        {"$1F", 31, true},
        {"0x1F", 31, true},
        {"0X1f", 31, true},
        {"$0", 0, false},
        {"-$10", -16, true},
        {"$FFFFFFFF", -1, true},
        {"2147483647", INT_MAX, true},
        {"-2147483648", INT_MIN, true},
        {"2147483648", {}, {}},
        {"$100000000", {}, {}},
        {"True", {}, true},
        {"tRUE", {}, true},
        {"FALSE", {}, false},
        {"false", {}, false},
        {"", {}, {}},
        {"yes", {}, {}},
        {"12abc", {}, {}},
        {"1.5", {}, {}},
        {"- 5", {}, {}},
        {"$", {}, {}},
        {"0x", {}, {}},
        {"-", {}, {}},
        {"$1G", {}, {}},
    };
    QByteArray file = "[S]\r\n";
    // Every case becomes key k plus its index in one section: case 6, "$1F", is written as the
    // line "k6=$1F".
    for (size_t i = 0; i < std::size(cases); ++i)
        file += "k" + QByteArray::number(qulonglong(i)) + "=" + cases[i].value + "\r\n";
    put(file);
    IniFile ini(path);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::string("value \"") + c.value + "\"");
        const QString key = "k" + QString::number(i);
        EXPECT_EQ(ini.readInteger("S", key, -777), c.integer.value_or(-777));
        // Reading the bool with both defaults tells a parsed value apart from a fallback: only a
        // parsed value gives the same answer twice.
        EXPECT_EQ(ini.readBool("S", key, true), c.flag.value_or(true));
        EXPECT_EQ(ini.readBool("S", key, false), c.flag.value_or(false));
    }
    // A missing key and a missing section both give the default.
    EXPECT_EQ(ini.readInteger("S", "missing", 9), 9);
    EXPECT_TRUE(ini.readBool("Nope", "k0", true));
}

// A write that cannot reach the disk returns false and leaves the old file
// (and no temporary file) behind. Run in a child that drops root rights, so
// the read-only folder holds for root too.
TEST_F(IniTest, FailedWriteLeavesOldFileIntact)
{
    const QByteArray old = "; keep\r\n[A]\r\nk=1\r\n";
    put(old);
    // The file is readable by everyone, so the child can still read it after leaving root. The
    // folder loses its write bits, so nothing new can be created in it.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                                     | QFile::ReadOther | QFile::ExeOther));
    // The user switch happens in a forked child so the test process keeps its rights. The child
    // reports through its exit code, with a separate code for each step that can fail.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root ignores permission bits, so only a root child gives up its user; other users are
        // already stopped by the read-only folder.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        IniFile ini(path);
        if (ini.readString("A", "k") != "1")
            _exit(11);
        // Both writes must fail: one changes an existing key, the other adds a new section.
        if (ini.writeString("A", "k", "2") || ini.writeString("B", "n", "1"))
            _exit(12);
        if (ini.readString("A", "k") != "1" || ini.hasSection("B"))
            _exit(13); // what is read follows the file
        // In a batch the file is written at endBatch, so that is where the failure must show.
        ini.beginBatch();
        ini.writeString("A", "k", "3");
        if (ini.endBatch())
            _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Write rights come back before any assertion, so QTemporaryDir can still delete the folder
    // when an ASSERT ends the test early.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(bytes(), old);
    EXPECT_EQ(entries(), QStringList{"Kvelto.ini"});
}

TEST_F(IniTest, WriteKeepsPermissionsAndLeavesNoTemporaryFile)
{
    put("[A]\r\nk=1\r\n");
    // Group read is set so that a reset to default permissions would show in the check below.
    const auto perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(path, perms));
    // A second name of the old file: a write in place would change it too.
    const QString link = dir.filePath("old-link");
    std::filesystem::create_hard_link(path.toStdString(), link.toStdString());
    IniFile ini(path);
    // Two writes in a row check that the permissions survive more than one replacement.
    ASSERT_TRUE(ini.writeString("A", "k", "2"));
    ASSERT_TRUE(ini.writeString("B", "k", "3"));
    // The User flags are masked off because they report the current user's access, not the file's
    // stored mode.
    EXPECT_EQ(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), perms);
    EXPECT_EQ(bytes(), "[A]\r\nk=2\r\n\r\n[B]\r\nk=3\r\n");
    QFile old(link);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // The hard link still shows the old bytes, so the write put a new file under the name instead
    // of overwriting the old one in place.
    EXPECT_EQ(old.readAll(), "[A]\r\nk=1\r\n");
    EXPECT_EQ(entries(), (QStringList{"Kvelto.ini", "old-link"}));
}

TEST_F(IniTest, AFileThatCannotBeReadIsNeverWritten)
{
    // A folder now sits where the file should be, so the path exists but cannot be read as a file.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Kvelto.ini")));
    IniFile ini(path);
    EXPECT_TRUE(ini.unreadable());
    EXPECT_EQ(ini.readInteger("A", "k", 4), 4);
    EXPECT_FALSE(ini.writeString("A", "k", "1"));
    EXPECT_TRUE(QFileInfo(path).isDir());

    ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("Kvelto.ini")));
    // unreadable() looks at the path again on each call: once the folder is gone it reports false.
    EXPECT_FALSE(ini.unreadable()); // a missing file is an empty one
    put("[A]\r\nk=1\r\n");
    EXPECT_FALSE(ini.unreadable());
    EXPECT_TRUE(ini.writeString("A", "k", "2"));
}

TEST_F(IniTest, WriteInMissingFolderFails)
{
    // The folder chain does not exist. The read after the failed write still gives the default, so
    // the refused value is not kept in memory.
    IniFile ini(dir.filePath("no/such/folder/Kvelto.ini"));
    EXPECT_EQ(ini.readInteger("A", "k", 4), 4);
    EXPECT_FALSE(ini.writeString("A", "k", "1"));
    EXPECT_EQ(ini.readInteger("A", "k", 4), 4);
}

TEST_F(IniTest, OutsideChangeIsSeen)
{
    put("[A]\r\nk=1\r\n");
    IniFile ini(path);
    ASSERT_EQ(ini.readString("A", "k"), "1");

    // A different size alone is enough for the change to be noticed.
    put("[A]\r\nk=22\r\n"); // other size
    EXPECT_EQ(ini.readString("A", "k"), "22");

    // Same size: only the modification time tells.
    const auto t = std::filesystem::last_write_time(path.toStdString());
    put("[A]\r\nk=33\r\n");
    // Moving the time one nanosecond past the old one makes it differ even when both puts fell in
    // the same clock tick.
    std::filesystem::last_write_time(path.toStdString(), t + std::chrono::nanoseconds(1));
    EXPECT_EQ(ini.readString("A", "k"), "33");

    // A write starts from what the file holds now.
    put("[A]\r\nk=33\r\nother=x\r\n");
    ASSERT_TRUE(ini.writeString("A", "k", "4"));
    // The other=x line added from outside survives, because the write started from the current
    // file.
    EXPECT_EQ(bytes(), "[A]\r\nk=4\r\nother=x\r\n");

    QFile::remove(path);
    // After the file is removed, reads give defaults just as for a missing file.
    EXPECT_EQ(ini.readString("A", "k", "gone"), "gone");
}

TEST_F(IniTest, BatchWritesOnceAtTheOutermostEnd)
{
    put("; c\n");
    IniFile ini(path);
    ini.beginBatch();
    ASSERT_TRUE(ini.writeInteger("MainForm", "Top", 10));
    ASSERT_TRUE(ini.writeInteger("MainForm", "Left", 20));
    ini.beginBatch();
    ASSERT_TRUE(ini.writeString("Log", "Rdb", "1"));
    ASSERT_TRUE(ini.deleteKey("MainForm", "Top"));
    // The inner endBatch returns true but writes nothing, as the unchanged bytes show.
    EXPECT_TRUE(ini.endBatch());
    EXPECT_EQ(bytes(), "; c\n");
    EXPECT_EQ(ini.readInteger("mainform", "left", 0), 20); // reads see the pending writes
    put("; outside\n");                                    // not taken while the batch holds changes
    EXPECT_EQ(ini.readInteger("mainform", "left", 0), 20);
    // Top was written and then deleted inside the batch, so it never reaches the file. The new
    // sections follow in the order they were first written.
    EXPECT_TRUE(ini.endBatch());
    // The batch's changes made on the file as it is when they are written.
    EXPECT_EQ(bytes(), "; outside\n\r\n[MainForm]\r\nLeft=20\r\n\r\n[Log]\r\nRdb=1\r\n");
    EXPECT_EQ(entries(), QStringList{"Kvelto.ini"});
}

TEST_F(IniTest, MalformedInputNeverBreaksReadingOrWriting)
{
    // The fixed seed makes the random bytes the same on every run, so a failure can be repeated.
    QByteArray random(4096, Qt::Uninitialized);
    QRandomGenerator gen(1251);
    for (char &c : random)
        c = char(gen.bounded(256));
    // The inputs hold NUL bytes, an unclosed bracket, empty names, bare CRs, and lines a megabyte
    // long.
    const QByteArray inputs[] = {
        QByteArray("\0\0[\0]=\0\n\0", 10),
        "[",
        "[A\r\nk=1\r\n",
        "]\r\n[]\r\n=\r\n==\r\n;\r\n",
        "\r\r\r\n\r",
        "\n\n\n",
        QByteArray(1 << 20, 'x') + "=" + QByteArray(1 << 20, '[') + "\n[A]\nk=" + QByteArray(100000, 'v'),
        random,
    };
    for (const QByteArray &in : inputs) {
        SCOPED_TRACE(in.left(16).toHex().toStdString());
        put(in);
        IniFile ini(path);
        (void)ini.readString("A", "k");
        (void)ini.readBool("", "", false);
        (void)ini.keys("A");
        // Whatever came before, writing a new section must succeed and be readable by a fresh
        // IniFile. Every original byte must stay as the file's prefix.
        ASSERT_TRUE(ini.writeString("Fresh", "key", "value"));
        EXPECT_EQ(IniFile(path).readString("fresh", "KEY"), "value");
        EXPECT_TRUE(bytes().startsWith(in));
    }
}

// Two programs (or threads) with their own copy of one file: each write is
// made on the file as the other left it, so no key of either is lost.
TEST_F(IniTest, CopiesOfOneFileKeepEachOthersKeys)
{
    // a and b share one path. a's batch is still open while b writes, so a's endBatch must apply
    // its changes on top of b's instead of on its own earlier copy.
    put("; by hand\r\n[S]\r\nold=1\r\ngone=1\r\n");
    IniFile a(path), b(path);
    ASSERT_EQ(a.readString("S", "old"), "1");
    a.beginBatch();
    ASSERT_TRUE(a.writeString("S", "a", "A"));
    ASSERT_TRUE(a.deleteKey("S", "gone"));
    ASSERT_TRUE(b.writeString("S", "b", "B")); // written while a's batch is open
    ASSERT_TRUE(b.writeString("T", "b", "B"));
    ASSERT_TRUE(a.endBatch());
    ASSERT_TRUE(b.eraseSection("T"));
    // b=B sits before a=A because a's changes were applied to the file as b left it. Erasing [T]
    // removes its header and key, but the blank line before it belongs to [S] and stays.
    EXPECT_EQ(bytes(), "; by hand\r\n[S]\r\nold=1\r\nb=B\r\na=A\r\n\r\n");
    // Both objects see the merged result, so each rereads the file after the other's write.
    for (IniFile *ini : {&a, &b}) {
        EXPECT_EQ(ini->readString("S", "a"), "A");
        EXPECT_EQ(ini->readString("S", "b"), "B");
        EXPECT_FALSE(ini->hasKey("S", "gone"));
    }
}

TEST_F(IniTest, ThreadsWritingTheirOwnKeysLoseNone)
{
    // Each thread has its own IniFile and its own section. All 80 keys must be present at the end,
    // so no write may start from a copy older than another thread's last write.
    constexpr int kThreads = 4, kWrites = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            IniFile ini(path);
            for (int i = 0; i < kWrites; ++i)
                ini.writeInteger(QStringLiteral("T%1").arg(t), QStringLiteral("k%1").arg(i), i);
        });
    for (std::thread &t : threads)
        t.join();
    // A fresh IniFile reads the final file for the check.
    const IniFile ini(path);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kWrites; ++i)
            ASSERT_EQ(ini.readInteger(QStringLiteral("T%1").arg(t), QStringLiteral("k%1").arg(i), -1), i) << t << " " << i;
}

} // namespace
