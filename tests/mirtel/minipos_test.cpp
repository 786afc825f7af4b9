// The terminal link byte by byte against the terminal emulator on an
// emulated line in virtual time: request frames, reply decoding, the
// failures of the line (silence, bad checksum, short reply, busy, foreign
// replies), and the card file transfers with progress and break.

#include "mirtel/minipos.h"

#include "exchange/simline.h"
#include "sim/terminal/zt01model.h"
#include "sim/borrowedline.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kvelto;
using kvelto::sim::Zt01Model;
using mirtel::TMiniPos;

namespace {

using Bytes = std::vector<uint8_t>;

// Takes out the spaces first so fromHex sees unbroken digit pairs.
Bytes hex(const char *text)
{
    const QByteArray b = QByteArray::fromHex(QByteArray(text).replace(' ', ""));
    return Bytes(b.begin(), b.end());
}

// A terminal model on an emulated line, with TMiniPos built from a factory that counts its calls.
// Each call returns a BorrowedLine over the rig's own SimLine, so the test can read the trace
// whatever the driver does with its line. Members are declared in dependency order: the line needs
// the clock, and pos's factory reaches `line` through `this`.
struct Rig {
    VirtualClock clock;
    SimLine line{clock, 9600, QStringLiteral("COM1")};
    Zt01Model term{{0x01}};
    int linesMade = 0;
    // Both factory arguments are ignored.
    TMiniPos pos{[this](int, int) -> std::unique_ptr<SerialLine> {
                     ++linesMade;
                     return std::make_unique<BorrowedLine>(line);
                 },
                 clock};

    // Connects here and then clears the trace, so a test's frames() begin with its own first
    // request. Connect itself sends a status request.
    Rig()
    {
        line.attach(term);
        EXPECT_TRUE(pos.Connect());
        line.clearTrace();
    }
    // Only the host-to-terminal direction; replies are not included.
    Bytes sent() const { return line.traceBytes(Direction::ToDevice); }
    QString card(const QString &name) const { return term.cardFolder() + QLatin1Char('/') + name; }
    void putCard(const QString &name, const QByteArray &bytes) const
    {
        QFile f(card(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Requests split into frames by their own length byte.
    std::vector<Bytes> frames() const
    {
        std::vector<Bytes> out;
        const Bytes b = sent();
        for (size_t i = 0; i + 1 < b.size(); i += size_t(b[i + 1]) + 2)
            out.emplace_back(b.begin() + ptrdiff_t(i), b.begin() + ptrdiff_t(std::min(b.size(), i + b[i + 1] + 2)));
        return out;
    }
};

// Section 3 and type 1 are the same for every slot made here.
Zt01Model::Slot slot(uint16_t code, const QByteArray &name, const QByteArray &barcode, uint32_t kop,
                     const QByteArray &info = {})
{
    Zt01Model::Slot s;
    s.code = code;
    s.name = name;
    s.barCode = barcode;
    s.kopecks = kop;
    s.section = 3;
    s.type = 1;
    s.info = info;
    return s;
}

// ---------------------------------------------------------------------------

TEST(MiniPos, RequestFramesByteByByte)
{
    struct Case {
        const char *what;
        std::function<bool(TMiniPos &)> run;
        const char *frame;
    };
    // Each row checks only the first frame its call sends. The last byte is the sum of the bytes
    // after the length byte, for example 01 + 1B = 1C for the status request.
    const Case cases[] = {
        {"status", [](TMiniPos &p) { return p.GetStatus(); }, "00 03 01 1B 1C"},
        {"count", [](TMiniPos &p) { return p.GetProdCount(); }, "00 03 01 04 05"},
        {"by number", [](TMiniPos &p) { p.SlotNum = 5; return p.GetProdOnNum(); }, "00 07 01 05 00 00 00 05 0B"},
        {"by code", [](TMiniPos &p) { p.ProdCode = QStringLiteral(" 258"); return p.GetProdOnCode(); },
         "00 05 01 06 01 02 0A"},
        {"by barcode", [](TMiniPos &p) { p.ProdBarCode = QStringLiteral("4600"); return p.GetProdOnBarCode(); },
         "00 08 01 07 34 36 30 30 00 D2"},
        {"delete", [](TMiniPos &p) { p.SlotNum = 3; return p.DelProdOnNum(); }, "00 07 01 0B 00 00 00 03 0F"},
        {"lock", [](TMiniPos &p) { p.UserMessage = QStringLiteral("AB"); return p.Lock(); }, "00 07 01 40 01 41 42 00 C5"},
        {"unlock", [](TMiniPos &p) { p.UserMessage.clear(); return p.Unlock(); }, "00 05 01 40 00 00 41"},
        {"find first", [](TMiniPos &p) { p.FileName = QStringLiteral("*.CSV"); return p.FindFirstFileOnSMCard(); },
         "00 09 01 18 2A 2E 43 53 56 00 5D"},
        {"file size", [](TMiniPos &p) { p.FileName = QStringLiteral("A.CSV"); return p.GetFileSize(); },
         "00 09 01 13 41 2E 43 53 56 00 6F"},
        {"delete file", [](TMiniPos &p) { p.FileName = QStringLiteral("A.CSV"); return p.DelFileOnSMCard(); },
         "00 09 01 17 41 2E 43 53 56 00 73"},
        {"close file", [](TMiniPos &p) { p.FileName = QStringLiteral("A.CSV"); return p.CloseFileOnSMCard(); },
         "00 09 01 1F 41 2E 43 53 56 00 7B"},
        {"base name", [](TMiniPos &p) { return p.GetCurrentBaseName(); }, "00 03 01 0E 0F"},
        {"set base name", [](TMiniPos &p) { p.FileName = QStringLiteral("KVELTO.DBF"); return p.SetCurrentBaseName(); },
         "00 0E 01 0F 4B 56 45 4C 54 4F 2E 44 42 46 00 DF"},
        {"open base", [](TMiniPos &p) { return p.OpenProdBase(); }, "00 03 01 1C 1D"},
        {"close base", [](TMiniPos &p) { return p.CloseProdBase(); }, "00 03 01 41 42"},
        {"reload", [](TMiniPos &p) { return p.ReloadBase(); }, "00 03 01 1A 1B"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        // Gives the file calls an existing card file to act on.
        r.putCard(QStringLiteral("A.CSV"), "x");
        c.run(r.pos);
        ASSERT_FALSE(r.frames().empty());
        EXPECT_EQ(r.frames().front(), hex(c.frame));
    }
}

TEST(MiniPos, ProductRecordsBothWaysInBothProtocolVersions)
{
    // The protocol version selects the record layout: 70 bytes without the info field, 90 with it.
    for (int version : {0, 1}) {
        SCOPED_TRACE(version);
        Rig r;
        r.term.setProtocolVersion(version);
        r.term.setBaseOpen(true);
        // GetStatus copies the terminal's protocol version into ProtVersion, and SetProdOnNum then
        // lays out the record for that version.
        ASSERT_TRUE(r.pos.GetStatus());
        EXPECT_EQ(r.pos.ProtVersion, version);
        r.line.clearTrace();

        r.pos.SlotNum = 4;
        r.pos.ProdCode = QStringLiteral("513");
        r.pos.ProdName = QStringLiteral("Молоко 3,2% в пакете объёмом один литр, очень длинное");
        r.pos.ProdBarCode = QStringLiteral("46007000000119");
        r.pos.ProdPrice = 0.29;
        r.pos.ProdSection = 2;
        r.pos.ProdType = 1;
        r.pos.ProdInfo = QStringLiteral("ГОСТ 31450");
        ASSERT_TRUE(r.pos.SetProdOnNum()) << r.pos.ErrorCode;
        const Bytes f = r.frames().front();
        ASSERT_EQ(f.size(), version ? 90u : 70u);
        EXPECT_EQ(f[1], version ? 88 : 68);
        EXPECT_EQ(f[4], 0x02); // code 513
        EXPECT_EQ(f[5], 0x01);
        EXPECT_EQ(f[6], 0xCC);                                         // "М" in 1251
        EXPECT_EQ(f[44], uint8_t(',')); // the name cut to its first 40 characters
        EXPECT_EQ(f[45], uint8_t(' '));
        // The barcode field holds 13 characters, so the 14-digit barcode loses its last digit, as
        // the read-back below shows.
        EXPECT_EQ((Bytes(f.begin() + 46, f.begin() + 59)), hex("34 36 30 30 37 30 30 30 30 30 30 31 31"));
        EXPECT_EQ((Bytes(f.begin() + 59, f.begin() + 63)), hex("00 00 00 1D")); // 0.29 -> 29 kopecks
        EXPECT_EQ(f[63], 2);
        EXPECT_EQ(f[64], 1);
        // The slot number follows the 20 info bytes in version 1, and follows the type straight
        // away in version 0.
        const size_t slotAt = version ? 85 : 65;
        EXPECT_EQ((Bytes(f.begin() + ptrdiff_t(slotAt), f.begin() + ptrdiff_t(slotAt) + 4)), hex("00 00 00 04"));
        // The checksum is the byte sum mod 256 from the byte after the length through the byte
        // before the checksum.
        uint8_t sum = 0;
        for (size_t i = 2; i + 1 < f.size(); ++i)
            sum = uint8_t(sum + f[i]);
        EXPECT_EQ(f.back(), sum);

        // The terminal keeps it; reading it back gives the same values.
        r.pos.ProdName.clear();
        // A stale value here shows that a version 0 read, which carries no info field, clears it.
        r.pos.ProdInfo = QStringLiteral("old");
        ASSERT_TRUE(r.pos.GetProdOnNum());
        EXPECT_EQ(r.pos.ProdNum, 5);
        EXPECT_EQ(r.pos.ProdDelMark, 0);
        EXPECT_EQ(r.pos.ProdCode, QStringLiteral("513"));
        // Only the first 40 characters come back, trailing space included.
        EXPECT_EQ(r.pos.ProdName, QStringLiteral("Молоко 3,2% в пакете объёмом один литр, "));
        EXPECT_EQ(r.pos.ProdBarCode, QStringLiteral("4600700000011"));
        EXPECT_DOUBLE_EQ(r.pos.ProdPrice, 0.29);
        EXPECT_EQ(r.pos.ProdSection, 2);
        EXPECT_EQ(r.pos.ProdType, 1);
        EXPECT_EQ(r.pos.ProdInfo, version ? QStringLiteral("ГОСТ 31450") : QString());
    }
}

TEST(MiniPos, LookupsStatusAndNames)
{
    Rig r;
    // The third, default slot still counts in ProdCount.
    r.term.setProducts({slot(7, "\xC0", "111", 100, "a"), slot(8, "\xC1", "222", 250, "b"), {}});
    r.term.setBaseOpen(true);
    ASSERT_TRUE(r.pos.GetStatus());
    EXPECT_EQ(r.pos.PTMode, 0x11);
    EXPECT_EQ(r.pos.BaseStatus, 1);
    EXPECT_EQ(r.pos.BaseMode, 2);
    ASSERT_TRUE(r.pos.GetProdCount());
    EXPECT_EQ(r.pos.ProdCount, 3);

    // A second lookup replaces every value of the first.
    r.pos.ProdBarCode = QStringLiteral("111");
    ASSERT_TRUE(r.pos.GetProdOnBarCode());
    r.pos.ProdBarCode = QStringLiteral("222");
    ASSERT_TRUE(r.pos.GetProdOnBarCode());
    EXPECT_EQ(r.pos.ProdName, QStringLiteral("Б"));
    EXPECT_EQ(r.pos.ProdInfo, QStringLiteral("b"));
    EXPECT_DOUBLE_EQ(r.pos.ProdPrice, 2.5);
    r.pos.ProdCode = QStringLiteral("7");
    ASSERT_TRUE(r.pos.GetProdOnCode());
    EXPECT_EQ(r.pos.ProdName, QStringLiteral("А"));

    // Status bytes of the terminal become the code.
    r.pos.ProdCode = QStringLiteral("9");
    EXPECT_FALSE(r.pos.GetProdOnCode());
    // The terminal's status code passes straight into ErrorCode, and ErrorMsg gives its text.
    EXPECT_EQ(r.pos.ErrorCode, 14);
    EXPECT_EQ(r.pos.ErrorMsg(), QStringLiteral("Товар не найден"));

    // Base name and field names.
    EXPECT_FALSE(r.pos.GetCurrentBaseName());
    EXPECT_EQ(r.pos.ErrorCode, 39);
    r.pos.FileName = QStringLiteral("KVELTO.DBF");
    ASSERT_TRUE(r.pos.SetCurrentBaseName());
    r.pos.FileName.clear();
    ASSERT_TRUE(r.pos.GetCurrentBaseName());
    EXPECT_EQ(r.pos.FileName, QStringLiteral("KVELTO.DBF"));
    r.pos.FieldNames = {QStringLiteral("NAME"), QStringLiteral("PRICE"), QStringLiteral("SECTION"),
                        QStringLiteral("CODE"), QStringLiteral("BARCODE"), QStringLiteral("TYPE"), QStringLiteral("INFO")};
    r.line.clearTrace();
    // Sends one frame per field name, carrying its index and then the zero-terminated name. The
    // fourth frame is index 3, CODE.
    ASSERT_TRUE(r.pos.SetFieldNames());
    ASSERT_EQ(r.frames().size(), 7u);
    EXPECT_EQ(r.frames()[3], hex("00 09 01 11 03 43 4F 44 45 00 30"));
    EXPECT_EQ(r.term.fieldName(6), QByteArray("INFO"));
    r.pos.FieldNames = {};
    ASSERT_TRUE(r.pos.GetFieldNames());
    EXPECT_EQ(r.pos.FieldNames[1], QStringLiteral("PRICE"));
    EXPECT_EQ(r.pos.ErrorMsg(), QStringLiteral("Операция завершена успешно"));

    // Lock carries the message.
    r.pos.UserMessage = QStringLiteral("Блокировка !");
    ASSERT_TRUE(r.pos.Lock());
    EXPECT_TRUE(r.term.locked());
    EXPECT_EQ(r.term.lockMessage(), QByteArray("\xC1\xEB\xEE\xEA\xE8\xF0\xEE\xE2\xEA\xE0 !"));
    ASSERT_TRUE(r.pos.Unlock());
    EXPECT_FALSE(r.term.locked());
}

TEST(MiniPos, RefusedBeforeSending)
{
    Rig r;
    r.term.setBaseOpen(true);
    struct Case {
        const char *what;
        std::function<bool(TMiniPos &)> run;
        int code;
    };
    // Every row is refused by TMiniPos before a byte goes out. The causes are the range or format
    // of the code, a negative price, or a frame too long for its one length byte (260 characters).
    const Case cases[] = {
        {"code above 16 bits", [](TMiniPos &p) { p.ProdCode = QStringLiteral("65536"); return p.SetProdOnNum(); }, 34},
        {"negative code", [](TMiniPos &p) { p.ProdCode = QStringLiteral("-1"); return p.GetProdOnCode(); }, 34},
        {"code not a number", [](TMiniPos &p) { p.ProdCode = QStringLiteral("12a"); return p.SetProdOnNum(); }, 34},
        {"negative price",
         [](TMiniPos &p) { p.ProdCode = QStringLiteral("1"); p.ProdPrice = -1; return p.SetProdOnNum(); }, 31},
        {"frame above 255 bytes", [](TMiniPos &p) { p.FileName = QString(260, QLatin1Char('A')); return p.GetFileSize(); }, 31},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        r.line.clearTrace();
        // The price is reset each case so only the negative-price row has a negative price.
        r.pos.ProdPrice = 1;
        EXPECT_FALSE(c.run(r.pos));
        EXPECT_EQ(r.pos.ErrorCode, c.code);
        EXPECT_TRUE(r.sent().empty());
    }
}

TEST(MiniPos, LineFailuresGiveTheirCodes)
{
    struct Case {
        const char *what;
        std::function<void(Zt01Model &)> fault;
        int code;
    };
    // Each fault is armed once. The failed call must end within 6100 ms of virtual time, and after
    // a 100 ms pause the next call must succeed.
    const Case cases[] = {
        {"silence", [](Zt01Model &t) { t.faults().silence(1); }, 33},
        {"bad checksum", [](Zt01Model &t) { t.faults().badChecksum(); }, 33},
        {"short reply", [](Zt01Model &t) { t.faults().shortReply(2); }, 33},
        {"busy", [](Zt01Model &t) { t.faults().busy(1); }, 31},
        {"late beyond the time-out", [](Zt01Model &t) { t.faults().lateReply(3100); }, 33},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        c.fault(r.term);
        const int64_t before = r.clock.nowMs();
        EXPECT_FALSE(r.pos.GetStatus());
        EXPECT_EQ(r.pos.ErrorCode, c.code);
        EXPECT_LE(r.clock.nowMs() - before, 6100);
        // The next exchange works again.
        r.clock.sleepMs(100);
        EXPECT_TRUE(r.pos.GetStatus());
    }
    // A late reply within the time-out is taken.
    Rig r;
    // A 2500 ms delay lies within the reply time-out that the 3100 ms case exceeds.
    r.term.faults().lateReply(2500);
    EXPECT_TRUE(r.pos.GetStatus());
}

// A device that answers every frame with the bytes it is given.
class Parrot : public SimDevice {
public:
    Bytes answerBytes;
    // Counts the bytes of each frame: the second byte is the length L, so the frame ends after L +
    // 2 bytes. On that byte the device sends answerBytes, starting 500 µs later, and the count
    // restarts. While m_expect is still -1 no byte can match.
    bool receive(const WireSymbol &s, SimTransmitter &out) override
    {
        if (++m_got >= 3 && m_got == m_expect)
            for (uint8_t b : answerBytes)
                out.transmit(b, Parity::None, s.baud, s.endUs + 500);
        if (m_got == 2)
            m_expect = s.byte + 2;
        if (m_got == m_expect)
            m_got = 0;
        return true;
    }
    QString deviceName() const override { return QStringLiteral("parrot"); }

private:
    int m_got = 0, m_expect = -1;
};

// Puts 0x00 and a length of body size + 1 (the checksum included) in front and appends the body's
// byte sum. Example: body 01 FF gives 00 03 01 FF 00, since 0x01 + 0xFF wraps to 0x00.
Bytes reply(Bytes body) // net, command, data: the frame around them
{
    uint8_t sum = 0;
    for (uint8_t b : body)
        sum = uint8_t(sum + b);
    body.insert(body.begin(), {0x00, uint8_t(body.size() + 1)});
    body.push_back(sum);
    return body;
}

TEST(MiniPos, RepliesAreCheckedAndReadByTheirOwnLength)
{
    VirtualClock clock;
    SimLine line(clock);
    Parrot parrot;
    line.attach(parrot);
    TMiniPos pos([&](int, int) { return std::make_unique<BorrowedLine>(line); }, clock);
    struct Case {
        const char *what;
        Bytes answer;
        int code;
    };
    Bytes statusOk = reply({0x01, 0x9B, 0x21, 0x01, 0x03, 0x00});
    Bytes leading = statusOk;
    leading[0] = 0x05;
    const Case cases[] = {
        {"good", statusOk, 0},
        {"first byte not 0x00", leading, 33},
        {"another net number", reply({0x02, 0x9B, 0x21, 0x01, 0x03, 0x00}), 33},
        {"another command", reply({0x01, 0x9C, 0x21, 0x01, 0x03, 0x00}), 33},
        {"rejected", reply({0x01, 0xFF}), 31},
        {"too short for the status bytes", reply({0x01, 0x9B, 0x21, 0x01}), 33},
        {"declared length below three", Bytes{0x00, 0x02, 0x01, 0x9B}, 33},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        parrot.answerBytes = c.answer;
        // Disconnect and then Connect, so every case runs Connect's status exchange afresh and
        // leaves its result in ErrorCode.
        pos.Disconnect();
        pos.Connect();
        EXPECT_EQ(pos.ErrorCode, c.code);
        clock.sleepMs(4000); // whatever is left on the line is gone
    }
    EXPECT_EQ(pos.ProtVersion, 2);
    EXPECT_EQ(pos.BaseMode, 3);

    // A product reply too short for the record, and a good one with extra
    // bytes after it: read by the declared length.
    Bytes product{0x01, 0x85, 0x00, 0, 0, 0, 9, 0x20, 0x00, 0x07};
    product.resize(69, 0x00); // offsets 2..70: through the type
    // Five bytes are cut from the record, so the reply's declared length agrees with its bytes but
    // is too short for a product.
    parrot.answerBytes = reply(Bytes(product.begin(), product.end() - 5));
    // Version 0 selects the shorter record that these product bytes are built for.
    pos.ProtVersion = 0;
    EXPECT_FALSE(pos.GetProdOnNum());
    EXPECT_EQ(pos.ErrorCode, 33);
    clock.sleepMs(4000);
    Bytes full = reply(product);
    full.push_back(0x55); // noise after the frame
    parrot.answerBytes = full;
    EXPECT_TRUE(pos.GetProdOnNum()) << pos.ErrorCode;
    EXPECT_EQ(pos.ProdNum, 9);
    EXPECT_EQ(pos.ProdCode, QStringLiteral("7"));
}

TEST(MiniPos, ConnectOpensOncePortFailureIs32)
{
    Rig r;
    EXPECT_TRUE(r.pos.Connect()); // open already: only the status again
    EXPECT_EQ(r.linesMade, 1);
    EXPECT_EQ(r.frames().size(), 1u);

    VirtualClock clock;
    // A factory that returns no line makes Connect fail with 32. Disconnect on a link that never
    // opened still reports success.
    TMiniPos none([](int, int) { return std::unique_ptr<SerialLine>(); }, clock);
    EXPECT_FALSE(none.Connect());
    EXPECT_EQ(none.ErrorCode, 32);
    EXPECT_EQ(none.ErrorMsg(), QStringLiteral("Не удается открыть COM-порт"));
    EXPECT_TRUE(none.Disconnect());
}

TEST(MiniPos, FindWalksTheCard)
{
    Rig r;
    // With no match the search still succeeds, giving FileIsFound 0 and an empty FileName.
    EXPECT_TRUE((r.pos.FileName = QStringLiteral("*.CSV"), r.pos.FindFirstFileOnSMCard()));
    EXPECT_EQ(r.pos.FileIsFound, 0);
    EXPECT_TRUE(r.pos.FileName.isEmpty());

    r.putCard(QStringLiteral("01.02.24.CSV"), "a");
    r.putCard(QStringLiteral("02.02.24.CSV"), "b");
    r.putCard(QStringLiteral("KVELTO.DBF"), "c");
    QStringList found;
    r.line.clearTrace();
    r.pos.FileName = QStringLiteral("*.CSV");
    ASSERT_TRUE(r.pos.FindFirstFileOnSMCard());
    // FindNext is called until FileIsFound is no longer 1. KVELTO.DBF does not match the pattern
    // and never appears.
    while (r.pos.FileIsFound == 1) {
        found << r.pos.FileName;
        ASSERT_TRUE(r.pos.FindNextFileOnSMCard());
    }
    EXPECT_EQ(found, (QStringList{QStringLiteral("01.02.24.CSV"), QStringLiteral("02.02.24.CSV")}));
    const auto frames = r.frames();
    // Three requests: the first search, one next-search that finds the second file, and one that
    // finds nothing.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1][3], 25);
    EXPECT_EQ((Bytes(frames[1].begin() + 4, frames[1].begin() + 8)), hex("00 00 00 02")); // the handle of this search
}

TEST(MiniPos, ReadingACardFileInBlocks)
{
    Rig r;
    QByteArray content;
    for (int i = 0; i < 450; ++i)
        content += char('a' + i % 26);
    r.putCard(QStringLiteral("A.CSV"), content);
    QTemporaryDir dir;
    std::vector<std::array<int, 3>> progress;
    r.pos.progress = [&](int32_t o, int32_t t, int32_t d) { progress.push_back({o, t, d}); };
    r.pos.SourceFileName = QStringLiteral("A.CSV");
    r.pos.DestFileName = dir.filePath(QStringLiteral("copy.csv"));
    ASSERT_TRUE(r.pos.ReadFileFromSMCard()) << r.pos.ErrorCode;
    QFile f(r.pos.DestFileName);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), content);
    // 450 bytes read in blocks of up to 200 make three blocks, with one progress call after each.
    EXPECT_EQ(progress, (std::vector<std::array<int, 3>>{{0, 3, 1}, {0, 3, 2}, {0, 3, 3}}));
    std::vector<int> counts;
    // Command 21 frames are the block reads; the byte at offset 8 is the count asked for.
    for (const Bytes &fr : r.frames())
        if (fr[3] == 21)
            counts.push_back(fr[8]);
    EXPECT_EQ(counts, (std::vector<int>{200, 200, 50}));
    EXPECT_EQ(r.frames().back()[3], 31); // closed at the end
    EXPECT_TRUE(r.term.openFiles().isEmpty());
    // Only the destination file is left in the folder, with nothing beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("copy.csv")});
}

TEST(MiniPos, AFailedReadLeavesNoFileAndARefusedOneIsClosedOnce)
{
    Rig r;
    r.putCard(QStringLiteral("A.CSV"), QByteArray(300, 'x'));
    QTemporaryDir dir;
    r.pos.SourceFileName = QStringLiteral("A.CSV");
    r.pos.DestFileName = dir.filePath(QStringLiteral("copy.csv"));
    int blocks = 0;
    // Silence is armed after the first block arrives, so the next request gets no answer.
    r.pos.progress = [&](int32_t, int32_t, int32_t) {
        if (++blocks == 1)
            r.term.faults().silence(1);
    };
    EXPECT_FALSE(r.pos.ReadFileFromSMCard());
    EXPECT_EQ(r.pos.ErrorCode, 33);
    // The partly written destination is removed.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // A file the terminal holds open for writing: closed, then read.
    r.clock.sleepMs(100);
    r.line.clearTrace();
    r.pos.progress = {};
    r.term.faults().clear();
    r.pos.SourceFileName = QStringLiteral("B.TXT");
    QTemporaryDir src;
    QFile s(src.filePath(QStringLiteral("b.txt")));
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    s.write("hello");
    s.close();
    r.pos.SourceFileName = s.fileName();
    r.pos.DestFileName = QStringLiteral("B.TXT");
    ASSERT_TRUE(r.pos.WriteFileToSMCard()); // leaves B.TXT open for writing
    r.pos.SourceFileName = QStringLiteral("B.TXT");
    r.pos.DestFileName = dir.filePath(QStringLiteral("b.txt"));
    ASSERT_TRUE(r.pos.ReadFileFromSMCard()) << r.pos.ErrorCode;
    QFile back(r.pos.DestFileName);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), QByteArray("hello"));
}

TEST(MiniPos, WritingACardFileThroughTheTerminalsBuffer)
{
    Rig r;
    r.term.setBufferCapacity(250); // two blocks of 120 fit, the third does not
    QTemporaryDir dir;
    QByteArray content;
    // 500 bytes sent in blocks of 120 make five blocks, the last one 20 bytes.
    for (int i = 0; i < 500; ++i)
        content += char(i % 251);
    QFile f(dir.filePath(QStringLiteral("src.bin")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    std::vector<int> done;
    r.pos.progress = [&](int32_t, int32_t total, int32_t d) {
        EXPECT_EQ(total, 5);
        done.push_back(d);
    };
    r.pos.SourceFileName = f.fileName();
    r.pos.DestFileName = QStringLiteral("SRC.BIN");
    ASSERT_TRUE(r.pos.WriteFileToSMCard()) << r.pos.ErrorCode;
    QFile card(r.card(QStringLiteral("SRC.BIN")));
    ASSERT_TRUE(card.open(QIODevice::ReadOnly));
    EXPECT_EQ(card.readAll(), content);
    EXPECT_EQ(done, (std::vector<int>{1, 2, 3, 4, 5}));
    // Blocks 1, 2; block 3 full -> commit 240 at 0, block 3 again with 0
    // buffered; block 4; block 5 full -> commit 240 at 240, again; last commit 20 at 480.
    std::vector<Bytes> commits;
    for (const Bytes &fr : r.frames())
        if (fr[3] == 30)
            commits.emplace_back(fr.begin() + 4, fr.begin() + 10);
    EXPECT_EQ(commits, (std::vector<Bytes>{hex("00 00 00 00 00 F0"), hex("00 00 00 F0 00 F0"),
                                           hex("00 00 01 E0 00 14")}));
    const Bytes first = r.frames().front();
    // The first block frame holds the header, 120 data bytes and the checksum, 128 bytes in all.
    ASSERT_EQ(first.size(), 128u);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 7), hex("00 7E 01 1D 00 00 78"));
    EXPECT_EQ(Bytes(first.begin() + 7, first.begin() + 127), Bytes(content.begin(), content.begin() + 120));

    // A missing source is code 43.
    r.pos.SourceFileName = dir.filePath(QStringLiteral("none"));
    EXPECT_FALSE(r.pos.WriteFileToSMCard());
    EXPECT_EQ(r.pos.ErrorCode, 43);
}

TEST(MiniPos, BreakAndOtherCallsDuringATransfer)
{
    Rig r;
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("src.bin")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1000, 'z'));
    f.close();
    int calls = 0;
    int refused = -1;
    // Called during the transfer. On the second call a nested GetStatus is refused with 31 without
    // sending, and Break then ends the transfer with 38.
    r.pos.processEvents = [&] {
        if (++calls == 2) {
            refused = r.pos.GetStatus() ? 0 : r.pos.ErrorCode; // another call: refused at once
            r.pos.Break();
        }
    };
    r.line.clearTrace();
    r.pos.SourceFileName = f.fileName();
    r.pos.DestFileName = QStringLiteral("SRC.BIN");
    EXPECT_FALSE(r.pos.WriteFileToSMCard());
    EXPECT_EQ(r.pos.ErrorCode, 38);
    EXPECT_EQ(r.pos.ErrorMsg(), QStringLiteral("Операция прервана"));
    EXPECT_EQ(refused, 31);
    EXPECT_EQ(r.frames().size(), 2u); // two blocks sent, no status request in between
    EXPECT_FALSE(r.pos.transferring());
    // After the break the link answers again.
    EXPECT_TRUE(r.pos.GetStatus());
}

} // namespace
