// The log archive: its byte layout, round trips of stored and packed files,
// every way a damaged or crafted archive is refused, and the operation log
// kept inside it.

#include "core/basetable.h"
#include "core/codepage.h"
#include "services/logarchive.h"
#include "services/operationlog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <zlib.h>

using namespace kvelto;

namespace {

// Builds a QString from a UTF-8 literal, so the Cyrillic names and messages compare exactly as
// they are stored.
QString q(const char *s) { return QString::fromUtf8(s); }

// Reads four bytes at the offset as a little-endian unsigned value, the byte order every archive
// field in these tests uses; the caller must keep at plus 4 within the array.
uint32_t u32(const QByteArray &b, qsizetype at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData() + at);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Writes the value little-endian over four existing bytes; the array is not grown, so the range
// must already exist.
void setU32(QByteArray &b, qsizetype at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}

// zlib CRC-32 of the first size bytes, seeded with 0; the trailer and each directory entry are
// checked against this value.
uint32_t crcOf(const QByteArray &b, qsizetype size)
{
    return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(b.constData()), uInt(size)));
}

// Recomputes the trailer CRC, so that a test reaches the checks behind it.
void resealTrailer(QByteArray &b) { setU32(b, b.size() - 36, crcOf(b, b.size() - 36)); }

// An unopenable file reads back as an empty array, the same as an empty file.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates any old content, and succeeds only if every byte was written.
bool writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// The fixed seed makes the bytes the same on each run, and uniformly random bytes do not shrink
// under zlib, so an archive has to store them as they are.
QByteArray randomBytes(int size)
{
    QByteArray b(size, '\0');
    QRandomGenerator gen(7);
    for (char &c : b)
        c = char(gen.bounded(256));
    return b;
}

// Gives each test a fresh temporary folder that is removed afterwards; path() resolves a name
// inside it.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// Checks the archive byte by byte: data blocks first, then the directory, then a 36-byte trailer
// at the very end.
TEST_F(ArchiveTest, OneEntryHasTheDocumentedLayout)
{
    // The literal's UTF-8 bytes go in unchanged; 50 repeats make the text compressible.
    const QByteArray text = QByteArray("Строка журнала\r\n").repeated(50);
    TZLBArchive a;
    ASSERT_TRUE(a.WriteSingle(path("Kvelto.log"), q("KVTLog.txt"), text)) << a.errorText().toStdString();
    const QByteArray file = readAll(path("Kvelto.log"));
    ASSERT_GT(file.size(), 36);

    // The trailer holds the CRC at 0, the entry count at 4, a further field at 8, the packed
    // directory size at 12, the directory offset at 16, the compressed-directory flag at 20, and
    // fifteen zero bytes.
    const qsizetype t = file.size() - 36;
    EXPECT_EQ(u32(file, t + 0), crcOf(file, t)) << "CRC of everything before the trailer";
    EXPECT_EQ(u32(file, t + 4), 1u);
    EXPECT_EQ(u32(file, t + 8), 1u);
    const uint32_t packedSize = u32(file, t + 12), offset = u32(file, t + 16);
    EXPECT_EQ(file.at(t + 20), 1) << "directory compressed";
    EXPECT_EQ(file.mid(t + 21), QByteArray(15, '\0'));
    // The directory ends exactly where the trailer starts, with no gap or padding.
    EXPECT_EQ(offset + packedSize, uint32_t(t));

    // The directory is one zlib stream of one 532-byte entry.
    QByteArray entry(532, '\0');
    uLongf size = uLongf(entry.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(entry.data()), &size,
                         reinterpret_cast<const Bytef *>(file.constData() + offset), packedSize),
              Z_OK);
    ASSERT_EQ(size, 532u);
    // Byte 0 holds the name length, here 10 for KVTLog.txt, and the name follows from byte 1.
    EXPECT_EQ(entry.at(0), 10);
    EXPECT_EQ(entry.mid(1, 10), QByteArray("KVTLog.txt"));
    EXPECT_EQ(entry.mid(11, 501), QByteArray(501, '\0')) << "rest of the name and no path";
    // From byte 512: the unpacked size, the packed block size, the block's offset in the file, and
    // the CRC of the unpacked data.
    EXPECT_EQ(u32(entry, 512), uint32_t(text.size()));
    const uint32_t block = u32(entry, 516);
    EXPECT_EQ(u32(entry, 520), 0u) << "first block at offset 0";
    // With one entry whose block starts at 0, the block size equals the directory offset.
    EXPECT_EQ(block, offset) << "the data area is this one block";
    EXPECT_EQ(u32(entry, 524), crcOf(text, text.size()));
    EXPECT_EQ(entry.at(528), 0) << "a zlib block";
    EXPECT_EQ(entry.at(529), 2) << "default level";
    EXPECT_EQ(entry.mid(530), QByteArray(2, '\0'));

    // Inflating the block from the file's first byte must return the original text exactly.
    QByteArray unpacked(text.size(), '\0');
    size = uLongf(unpacked.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(unpacked.data()), &size,
                         reinterpret_cast<const Bytef *>(file.constData()), block),
              Z_OK);
    EXPECT_EQ(unpacked, text);
}

// Three files on disk: a highly repetitive text, 3000 random bytes and an empty file.
TEST_F(ArchiveTest, FilesRoundTripStoredOrPackedWhicheverIsSmaller)
{
    const QByteArray text = QByteArray("0123456789").repeated(1000);
    const QByteArray noise = randomBytes(3000);
    ASSERT_TRUE(writeAll(path("text.txt"), text));
    ASSERT_TRUE(writeAll(path("noise.bin"), noise));
    ASSERT_TRUE(writeAll(path("empty"), {}));

    TZLBArchive a;
    ASSERT_TRUE(a.CreateArchive(path("a.zlb")));
    ASSERT_TRUE(a.AddFiles({path("text.txt"), path("noise.bin")})) << a.errorText().toStdString();
    QStringList logged;
    // The handler is attached only after the first call, so it catches messages from the second
    // call alone.
    a.OnErrorLogged = [&](const QString &m) { logged << m; };
    ASSERT_TRUE(a.AddFiles({path("empty"), path("text.txt")})) << "appends to the open archive";
    // The second text.txt is reported by name through the handler, and the call still succeeds.
    EXPECT_EQ(logged, QStringList{q("text.txt уже присутствует в архиве")});
    // Four files went in across the two calls, and the duplicate name still counts as one of the
    // four entries.
    ASSERT_EQ(a.EntryCount(), 4);

    ArchiveEntry e;
    ASSERT_TRUE(a.GetEntry(1, e));
    EXPECT_TRUE(e.stored) << "random bytes do not compress";
    EXPECT_EQ(e.level, 0);
    // A stored entry's block is the raw data, so its block size equals the file size.
    EXPECT_EQ(e.blockSize, uint32_t(noise.size()));
    ASSERT_TRUE(a.GetEntry(0, e));
    EXPECT_FALSE(e.stored);
    EXPECT_LT(e.blockSize, e.size);
    // Lookup ignores case: NOISE.BIN finds entry 1, and an unknown name gives -1.
    EXPECT_EQ(a.FindEntry(q("NOISE.BIN")), 1);
    EXPECT_EQ(a.FindEntry(q("other")), -1);

    const QString out = path("out");
    // CRC checking is switched on so that each extracted file is also checked against its stored
    // CRC.
    a.CheckCRC = true;
    QStringList extracted;
    a.OnFileExtracted = [&](const QString &p) { extracted << p; };
    ASSERT_TRUE(a.ExtractAll(out)) << a.errorText().toStdString();
    EXPECT_EQ(readAll(out + "/text.txt"), text);
    EXPECT_EQ(readAll(out + "/noise.bin"), noise);
    // An empty entry is still created as a zero-length file.
    EXPECT_TRUE(QFile::exists(out + "/empty"));
    // The callback fires once for each of the four entries.
    EXPECT_EQ(extracted.size(), 4);

    // Reopened from disk, the same.
    TZLBArchive b;
    // A second object reads the directory back from disk, independent of the writer's state.
    ASSERT_TRUE(b.OpenArchive(path("a.zlb")));
    QByteArray data;
    ASSERT_TRUE(b.ExtractToMemory(1, data));
    EXPECT_EQ(data, noise);
}

// The same repetitive text is written once at each level and must always inflate back unchanged.
TEST_F(ArchiveTest, EveryCompressionLevelReadsBack)
{
    const QByteArray text = QByteArray("abcabcabd").repeated(500);
    for (auto level : {TFileCompressionLevel::fcNone, TFileCompressionLevel::fcFastest,
                       TFileCompressionLevel::fcDefault, TFileCompressionLevel::fcMaximum}) {
        TZLBArchive a;
        a.CompressionLevel = level;
        ASSERT_TRUE(a.WriteSingle(path("l.zlb"), q("x"), text));
        ArchiveEntry e;
        ASSERT_TRUE(a.GetEntry(0, e));
        // Only fcNone stores the data; every other level packs it.
        EXPECT_EQ(e.stored, level == TFileCompressionLevel::fcNone) << int(level);
        // A packed entry records the enum's own number as its level byte, and a stored one records
        // 0.
        EXPECT_EQ(e.level, e.stored ? 0 : int(level));
        QByteArray back;
        ASSERT_TRUE(a.ExtractToMemory(0, back));
        EXPECT_EQ(back, text);
    }
}

// Each broken copy of a valid archive must fail to open, give the expected message and leave no
// entries behind.
TEST_F(ArchiveTest, DamagedArchivesAreRefusedWithTheirMessage)
{
    TZLBArchive writer;
    ASSERT_TRUE(writer.WriteSingle(path("good"), q("KVTLog.txt"), QByteArray("log text\r\n").repeated(30)));
    const QByteArray good = readAll(path("good"));
    // Offset of the trailer in the intact archive.
    const qsizetype t = good.size() - 36;

    struct Case {
        const char *what;
        std::function<QByteArray()> bytes;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"one byte short", [&] { return good.left(good.size() - 1); }, "Архив поврежден"},
        {"one bit flipped", [&] { QByteArray b = good; b[3] = char(b[3] ^ 1); return b; }, "Архив поврежден"},
        {"empty file", [] { return QByteArray(); }, "Архив поврежден"},
        {"shorter than a trailer", [] { return QByteArray(20, 'x'); }, "Архив поврежден"},
        {"a million entries", [&] { QByteArray b = good; setU32(b, t + 4, 1000000); resealTrailer(b); return b; },
         "Не могу прочитать список файлов в архиве"},
        {"directory past the end", [&] { QByteArray b = good; setU32(b, t + 16, 0x7fffffff); resealTrailer(b); return b; },
         "Не могу прочитать список файлов в архиве"},
        {"stored directory too short", [&] { QByteArray b = good; b[t + 20] = 0; resealTrailer(b); return b; },
         "Не могу прочитать список файлов в архиве"},
        {"garbage directory", [&] {
             QByteArray b = good;
             // Overwrites everything from the directory offset up to the trailer with 0x55 filler.
             for (qsizetype i = u32(good, t + 16); i < t; ++i)
                 b[i] = char(0x55);
             resealTrailer(b);
             return b; },
         "Не могу прочитать список файлов в архиве"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(writeAll(path("bad"), c.bytes()));
        TZLBArchive a;
        EXPECT_FALSE(a.OpenArchive(path("bad"))) << c.what;
        EXPECT_EQ(a.errorText(), q(c.message)) << c.what;
        // A failed open must not leave a partly read directory behind.
        EXPECT_EQ(a.EntryCount(), 0) << c.what;
    }

    TZLBArchive a;
    EXPECT_FALSE(a.OpenArchive(path("missing")));
    EXPECT_EQ(a.errorText(), q("Не найден файл архива"));
    ArchiveEntry e;
    // With no archive open, entry access and adding files both fail with their own message.
    EXPECT_FALSE(a.GetEntry(0, e));
    EXPECT_EQ(a.errorText(), q("Архив не открыт"));
    EXPECT_FALSE(a.AddFiles({path("good")}));
    EXPECT_EQ(a.errorText(), q("Архив не открыт"));
    ASSERT_TRUE(a.OpenArchive(path("good")));
    // The archive holds one entry, so index 1 is already out of range.
    EXPECT_FALSE(a.GetEntry(1, e));
    EXPECT_EQ(a.errorText(), q("Индекс вышел за пределы списка"));
    // Creating never overwrites an existing file, even if it is a valid archive.
    EXPECT_FALSE(a.CreateArchive(path("good")));
    EXPECT_EQ(a.errorText(), q("Файл уже существует"));
}

// An archive whose one entry carries the given name, path and data fields,
// with a valid directory and trailer.
QByteArray craftedArchive(const QByteArray &name, const QByteArray &folder, const QByteArray &data)
{
    // The data is kept raw at offset 0, as a single stored block.
    QByteArray file = data;
    QByteArray entry(532, '\0');
    entry[0] = char(name.size());
    entry.replace(1, name.size(), name);
    // The path field starts at byte 256 with its own length byte, and its text follows from byte
    // 257.
    entry[256] = char(folder.size());
    entry.replace(257, folder.size(), folder);
    setU32(entry, 512, uint32_t(data.size()));
    setU32(entry, 516, uint32_t(data.size()));
    setU32(entry, 520, 0);
    setU32(entry, 524, crcOf(data, data.size()));
    // 1 marks the block as stored, where 0 marks a zlib block.
    entry[528] = 1;
    file += entry;
    QByteArray trailer(36, '\0');
    setU32(trailer, 4, 1);
    setU32(trailer, 8, 1);
    // The directory starts right after the data, written uncompressed because flag byte 20 stays
    // zero.
    setU32(trailer, 16, uint32_t(data.size()));
    file += trailer;
    // The trailer CRC is computed last, over the data and the directory together.
    resealTrailer(file);
    return file;
}

// Names or folders that climb out with .. or an absolute path must fail with entry 0 reported as
// damaged, and nothing may land outside the target.
TEST_F(ArchiveTest, CraftedNamesNeverLeaveTheTargetFolder)
{
    struct Case { QByteArray name, folder; bool withPath; };
    const std::vector<Case> cases = {
        {"../escaped", "", false},
        {"..", "", false},
        {"a/../../escaped", "", false},
        {"ok.txt", "\\..\\..\\", true},
        {"ok.txt", "../", true},
    };
    const QString target = path("inside/deeper");
    for (const Case &c : cases) {
        ASSERT_TRUE(writeAll(path("crafted"), craftedArchive(c.name, c.folder, "payload")));
        TZLBArchive a;
        a.ExtractWithPath = c.withPath;
        ASSERT_TRUE(a.OpenArchive(path("crafted"))) << c.name.constData();
        // These cases fail only at extraction, since the archive itself opens without complaint.
        EXPECT_FALSE(a.ExtractAll(target)) << c.name.constData() << " " << c.folder.constData();
        EXPECT_EQ(a.errorText(), q("Файл (0) поврежден"));
    }
    // Each place a traversal could have reached is checked for files left there.
    EXPECT_FALSE(QFile::exists(path("escaped")));
    EXPECT_FALSE(QFile::exists(path("inside/escaped")));
    EXPECT_FALSE(QFile::exists(path("ok.txt")));

    // A harmless folder is recreated below the target with ExtractWithPath.
    ASSERT_TRUE(writeAll(path("crafted"), craftedArchive("ok.txt", "\\sub\\dir\\", "payload")));
    TZLBArchive a;
    a.ExtractWithPath = true;
    ASSERT_TRUE(a.OpenArchive(path("crafted")));
    ASSERT_TRUE(a.ExtractAll(target));
    // The stored folder with backslashes is recreated below the target using the local separator.
    EXPECT_EQ(readAll(target + "/sub/dir/ok.txt"), QByteArray("payload"));
}

TEST_F(ArchiveTest, AFailedExtractionLeavesTheTargetFileAlone)
{
    QByteArray file = craftedArchive("log.txt", "", "payload");
    // Changes the first data byte from p to P; the trailer is then resealed, so only the entry CRC
    // is wrong.
    file[0] = 'P'; // the stored CRC no longer matches
    resealTrailer(file);
    ASSERT_TRUE(writeAll(path("crafted"), file));
    ASSERT_TRUE(QDir().mkpath(path("out")));
    ASSERT_TRUE(writeAll(path("out/log.txt"), "old"));
    TZLBArchive a;
    // Without CRC checking the altered data would be accepted as it is.
    a.CheckCRC = true;
    ASSERT_TRUE(a.OpenArchive(path("crafted")));
    EXPECT_FALSE(a.ExtractAll(path("out")));
    // The existing file keeps its old content, so a failed extraction must not replace it.
    EXPECT_EQ(readAll(path("out/log.txt")), QByteArray("old"));
}

// ---------------------------------------------------------------------------
// The operation log

class LogTest : public ArchiveTest {
protected:
    // Fills 25 products with known names, prices and codes, plus a weighed flag on product 2 and
    // an Uchet value of 1.5 on product 3.
    void SetUp() override
    {
        ArchiveTest::SetUp();
        table.fillInitial();
        for (int n = 1; n <= 25; ++n) {
            ProductRow &r = table.row(n - 1);
            r.Name = q("Товар %1").arg(n);
            // The raw price has four decimal places: 12500 prints as 1,25 and 25000 as 2,5.
            r.Price = Currency::fromRaw(int64_t(n) * 12500);
            r.Code = QString::number(4600000000000LL + n);
        }
        table.row(1).Vesi = true;
        table.row(2).Uchet = 1.5;
    }
    QString archive() const { return path("Kvelto.log"); }
    // Reads the log entry out of the archive and decodes it from Windows-1251.
    QString logText() const
    {
        QByteArray text;
        QString error;
        EXPECT_TRUE(OperationLog::logText(archive(), text, error)) << error.toStdString();
        return codepage::fromCp1251(text);
    }

    BaseTable table;
    const QDateTime at{QDate(2026, 3, 7), QTime(9, 5)};
    const QString header = q("Активная база - Склад\r\nЧтение базы по диапазону 1 - 3\r\nПрочитанные данные:");
};

TEST_F(LogTest, AnEntryListsTheRangeAfterItsHeader)
{
    OperationLog log(archive());
    QString error;
    ASSERT_TRUE(log.write(header, table, 1, 3, error, at)) << error.toStdString();
    // An entry is 46 dashes, a timestamp formatted as day.month.two-digit year then two spaces
    // then hours:minutes, the header, one line per product in the inclusive range, and a closing
    // empty line.
    EXPECT_EQ(logText(), QString(46, QLatin1Char('-')) + q("\r\n07.03.26  09:05\r\n") + header + q("\r\n"
                         "1;Товар 1;1,25;1;4600000000001;0;False;0;\r\n"
                         "2;Товар 2;2,5;1;4600000000002;0;True;0;\r\n"
                         "3;Товар 3;3,75;1;4600000000003;0;False;1,5;\r\n"
                         "\r\n"));
    // The plain text is only packed into the archive, never left beside it.
    EXPECT_FALSE(QFile::exists(path("KVTLog.txt")));

    // A second entry of 10..20 follows the first, eleven product lines.
    ASSERT_TRUE(log.write(q("h2"), table, 10, 20, error, at));
    const QStringList lines = logText().split(q("\r\n"));
    // The second header must come after the first entry's lines.
    const int second = int(lines.indexOf(q("h2")));
    ASSERT_GT(second, 5);
    EXPECT_TRUE(lines[second + 1].startsWith(q("10;Товар 10;")));
    // The range 10 to 20 includes both ends, so eleven lines run from second + 1 to second + 11,
    // and the empty line follows at second + 12.
    EXPECT_TRUE(lines[second + 11].startsWith(q("20;Товар 20;")));
    EXPECT_EQ(lines[second + 12], QString());
}

TEST_F(LogTest, AnUnreadableLogIsNeverOverwritten)
{
    OperationLog log(archive());
    QString error;
    ASSERT_TRUE(log.write(header, table, 1, 3, error, at));
    const QByteArray good = readAll(archive());

    TZLBArchive other;
    ASSERT_TRUE(other.WriteSingle(path("other.log"), q("kvtlog.txt"), "x"));
    // Three unreadable cases: the log with its last byte cut off, bytes that are no archive at
    // all, and a valid archive holding a one-byte entry named kvtlog.txt.
    const std::vector<QByteArray> bad = {good.left(good.size() - 1), QByteArray("not an archive"),
                                         readAll(path("other.log"))};
    for (const QByteArray &bytes : bad) {
        ASSERT_TRUE(writeAll(archive(), bytes));
        error.clear();
        EXPECT_FALSE(log.write(header, table, 1, 3, error, at));
        EXPECT_EQ(error, OperationLog::FormatError);
        EXPECT_EQ(readAll(archive()), bytes) << "left as it was";
        // After a format error the entry is discarded and not kept for a later write.
        EXPECT_FALSE(log.hasPending()) << "the entry is dropped";
    }
}

TEST_F(LogTest, AnEntryThatCannotBeWrittenWaitsForTheNextWrite)
{
    const QString folder = path("later");
    OperationLog log(folder + "/Kvelto.log");
    QString error;
    // The archive cannot be created yet because its folder does not exist, so the entry is held
    // back.
    EXPECT_FALSE(log.write(q("first"), table, 1, 1, error, at)) << "the folder does not exist yet";
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(log.hasPending());

    ASSERT_TRUE(QDir().mkpath(folder));
    // Once the folder exists, the next write saves the held-back entry together with the new one.
    ASSERT_TRUE(log.write(q("second"), table, 2, 2, error, at));
    EXPECT_FALSE(log.hasPending());
    QByteArray text;
    ASSERT_TRUE(OperationLog::logText(folder + "/Kvelto.log", text, error));
    const QString s = codepage::fromCp1251(text);
    // The held-back entry comes first, and the second check confirms that it is present at all.
    EXPECT_LT(s.indexOf(q("first")), s.indexOf(q("second")));
    EXPECT_GE(s.indexOf(q("first")), 0);
}

TEST_F(LogTest, UnpackingTakesOnlyTheLogEntryUnderTheChosenName)
{
    OperationLog log(archive());
    QString error;
    ASSERT_TRUE(log.write(header, table, 1, 2, error, at));
    // The log entry is written out under the caller's file name, and it matches what logText()
    // reads.
    ASSERT_TRUE(OperationLog::unpack(archive(), path("chosen.txt"), error));
    EXPECT_EQ(codepage::fromCp1251(readAll(path("chosen.txt"))), logText());

    // A broken archive leaves an existing target as it was.
    ASSERT_TRUE(writeAll(path("broken.log"), "junk"));
    ASSERT_TRUE(writeAll(path("keep.txt"), "keep"));
    // The broken archive fails before the target file is opened, so keep.txt stays as it was.
    EXPECT_FALSE(OperationLog::unpack(path("broken.log"), path("keep.txt"), error));
    EXPECT_EQ(readAll(path("keep.txt")), QByteArray("keep"));
}

} // namespace
