/*
 * Tests the emulated family C/D scanner models byte by byte: a host fixture drives a SimLine in
 * virtual time and writes each request by hand, so every byte the models send back can be compared
 * exactly. HostTest gives the select link as a two-byte selection with the ninth bit set, followed
 * by a frame with it clear, and the addressed-frame link as one frame without a ninth bit. Each
 * exchange purges the line first and then collects for a fixed window, so every comparison sees
 * only that exchange's answer. Fixtures open the line before attaching models. Separate tests
 * cover the image codecs against hand-built layouts, fault switches, state persistence and
 * building models from a text description.
 */
#include "sim/scanners/familycdmodels.h"

#include "core/ini.h"
#include "exchange/clock.h"
#include "sim/simserver.h"
#include "support/simhost.h"
#include "support/bytes.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kvelto;
using namespace kvelto::testsupport;

namespace {

// Copies an image into Bytes so it can be joined with cat() into frame parameters or expected
// replies.
Bytes imageBytes(const CdImage &i) { return Bytes(i.begin(), i.end()); }

// Device number 300: address 0x01 0x2C.
constexpr uint8_t kHi = 0x01, kLo = 0x2C;

// A host on a line in virtual time, writing its requests by hand.
class HostTest : public ::testing::Test {
protected:
    VirtualClock clock{1000000};
    SimLine line{clock, 9600};

    // The line is opened here; derived fixtures call this before attaching their model, and a
    // failed open stops the test.
    void SetUp() override { ASSERT_TRUE(line.open()); }

    // Everything the host receives within `ms` from now.
    Bytes collect(int ms = 300)
    {
        // The default 300 ms window is the one every select-link and addressed-frame expectation
        // below relies on.
        return kvelto::testsupport::receiveFor(line, ms);
    }

    // Select link: the two address bytes with the ninth bit set, one write
    // each; returns the selection answer.
    Bytes select(uint8_t hi = kHi, uint8_t lo = kLo)
    {
        // Drops anything left from an earlier exchange, such as late or trailing bytes, so the
        // selection answer collected below belongs to this request alone.
        line.purge();
        EXPECT_TRUE(line.setParity(Parity::Mark));
        line.write(Bytes{hi});
        line.write(Bytes{lo});
        return collect();
    }
    // Select link: a frame with the ninth bit clear (L and the sum added).
    Bytes frameC(uint8_t command, const Bytes &params)
    {
        EXPECT_TRUE(line.setParity(Parity::Space));
        // L counts itself, the command, the parameters and the sum: identification with no
        // parameters gives L = 3, and a product write with a 2-byte slot plus a 26-byte image
        // gives 28 + 3 = 31.
        line.write(withSum(cat({{uint8_t(params.size() + 3), command}, params})));
        return collect();
    }
    // The result is the selection answer followed by whatever the frame brought back, so a failed
    // selection shows as a short or empty result.
    Bytes exchangeC(uint8_t command, const Bytes &params = {}) { return cat({select(), frameC(command, params)}); }

    // Addressed-frame link: one frame without ninth bit.
    Bytes exchangeD(uint8_t command, const Bytes &params = {}, uint8_t hi = kHi, uint8_t lo = kLo)
    {
        line.purge();
        EXPECT_TRUE(line.setParity(Parity::None));
        // Here L also counts the two address bytes: 2 parameters give 7 for a product read, and 26
        // + 2 give 33 for a product write.
        line.write(withSum(cat({{uint8_t(params.size() + 5), hi, lo, command}, params})));
        return collect();
    }
};

// Only the name prefix and the 11-byte tail after it are compared literally; the round trip
// through decode then checks that every field comes back unchanged.
TEST(FamilyCdImages, LayoutsByHand)
{
    // ДОРК - 52: code 4601234567893, 123.45, section 16 weighed type 1.
    const CdImageFields f52{"MILK", "4601234567893", 12345, 16, true, 1};
    const CdImage i52 = encodeDork52Image(f52);
    EXPECT_EQ(Bytes(i52.begin() + 15, i52.end()),
              (Bytes{0x46, 0x01, 0x23, 0x45, 0x67, 0x89, 0x30, 0x01, 0x23, 0x45, 0x09}));
    // The name takes the first 15 bytes, blank-padded on the right.
    EXPECT_EQ(Bytes(i52.begin(), i52.begin() + 15), Bytes({'M', 'I', 'L', 'K', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}));
    EXPECT_EQ(decodeDork52Image(i52), f52);

    // ДОРК - 54: code 123 (13th digit 3), 1500.00 = 150000 kopecks, section 2, weighed, type 1.
    const CdImageFields f54{"BREAD", "123", 150000, 2, true, 1};
    const CdImage i54 = encodeDork54Image(f54);
    EXPECT_EQ(Bytes(i54.begin() + 15, i54.end()),
              (Bytes{0x02, 0x49, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x23, 0x03}));
    EXPECT_EQ(decodeDork54Image(i54), f54);

    EXPECT_EQ(decodeDork52Image(CdImage{}).section, 16) << "an empty slot reads section nibble 0";
}

// ---------------------------------------------------------------- select link

class SelectLinkTest : public HostTest {
protected:
    // Addressed as device 300 (0x01 0x2C); SetUp attaches it only after the base fixture has
    // opened the line.
    Dork52V0Model dev{{kHi, kLo}, {9600, true}};
    void SetUp() override
    {
        HostTest::SetUp();
        line.attach(dev);
    }
};

TEST_F(SelectLinkTest, WritesAndReadsProductImages)
{
    const CdImage img = encodeDork52Image({"KEFIR", "4601234567893", 9999, 3, false, 2});
    // Slot 0x04D2 is 1234, sent high byte first ahead of the image.
    const Bytes writeParams = cat({{0x04, 0xD2}, imageBytes(img)}); // slot 1234
    const Bytes writeFrame = withSum(cat({{31, 0x01}, writeParams}));
    // A write is acknowledged by the selection echo plus the last byte of the frame, which is its
    // checksum; no reply frame follows.
    EXPECT_EQ(exchangeC(0x01, writeParams), (Bytes{kHi, kLo, writeFrame.back()})) << "a write has the echo only";
    EXPECT_EQ(dev.image(1234), img);
    EXPECT_EQ(dev.image(1233), CdImage{});

    // Read: 5, 0, slot hi, slot lo, s; echo s; reply header 0, image, sum.
    EXPECT_EQ(exchangeC(0x00, {0x04, 0xD2}), cat({{kHi, kLo, 0xDB}, withSum(cat({{0x00}, imageBytes(img)}))}));
    // An unwritten slot still answers with the full reply: header 0 and 26 zero bytes.
    EXPECT_EQ(exchangeC(0x00, {0x00, 0x00}), cat({{kHi, kLo, 0x05}, withSum(cat({{0x00}, Bytes(26, 0)}))}))
        << "an empty slot";
    // Only the selection is answered, because slot 9999 is out of range; there is neither echo nor
    // reply.
    EXPECT_EQ(exchangeC(0x00, {0x27, 0x0F}), (Bytes{kHi, kLo})) << "slot 9999 does not exist";
    // The rejected slot-9999 request still counts as one selection and one frame, giving four of
    // each.
    EXPECT_EQ(dev.frames(), 4);
    EXPECT_EQ(dev.selections(), 4);
}

TEST_F(SelectLinkTest, AccountingBarcodeIdentificationAndTape)
{
    dev.setAccounting(5, {12345, 1});
    ASSERT_TRUE(dev.setLastBarcode("4601234567893"));
    dev.setIdentification({0x10, 0x20, 0x30, 0x40, 0x50, 0x60});
    struct Case {
        const char *name;
        uint8_t command;
        Bytes params;
        Bytes answer; // after the selection answer
    } cases[] = {
        {"read accounting", 2, {0x00, 0x05}, {0x0C, 0x02, 0x00, 0x00, 0x30, 0x39, 0x01, 0x6C}},
        {"clear accounting", 5, {0x00, 0x05, 0, 0, 0, 0}, {0x13}},
        {"read it again", 2, {0x00, 0x05}, {0x0C, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03}},
        {"barcode", 16, {}, {0x13, 0x10, 0x46, 0x01, 0x23, 0x45, 0x67, 0x89, 0x30, 0xDF}},
        {"identification", 14, {}, {0x11, 0x0E, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x5E}},
        {"tape record count", 12, {}, {0x0F, 0x0C, 0x00, 0x00, 0x0C}},
        {"clear tape", 3, {0x00, 0x00}, {0x08}},
        {"tape record: not kept", 4, {0x00, 0x00}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every expected answer is prefixed with the selection echo, because exchangeC joins both
        // parts.
        EXPECT_EQ(exchangeC(c.command, c.params), cat({{kHi, kLo}, c.answer}));
    }
    // Clearing zeroes the quantity but keeps the flag of 1.
    EXPECT_EQ(dev.accounting(5), (CdAccounting{0, 1}));

    dev.setAccounting(7, {-2, 0});
    // -2 is sent as 0xFFFFFFFE, the four bytes before the flag.
    EXPECT_EQ(exchangeC(2, {0x00, 0x07}), cat({{kHi, kLo, 0x0E}, withSum({0x02, 0xFF, 0xFF, 0xFF, 0xFE, 0x00})}))
        << "a negative quantity, big-endian two's complement";
}

TEST_F(SelectLinkTest, AnswersOnlyItsSelectionAndWholeFrames)
{
    // A second device at 0x012D shares the line, so the test can show that each one answers only
    // its own address.
    Dork52V0Model other{{0x01, 0x2D}};
    line.attach(other);
    EXPECT_EQ(select(0x01, 0x2D), (Bytes{0x01, 0x2D}));
    EXPECT_EQ(select(0x02, 0x2C), Bytes{}) << "nobody at 0x022C";
    EXPECT_EQ(frameC(14, {}), Bytes{}) << "a frame without a selection";

    EXPECT_EQ(select(), (Bytes{kHi, kLo}));
    ASSERT_TRUE(line.setParity(Parity::Space));
    // The frame's length and command are correct but its sum is not, so the device stays silent.
    line.write(Bytes{0x03, 0x0E, 0x12}); // wrong sum
    EXPECT_EQ(collect(), Bytes{});
    // The selection was used up by the bad frame, so a correct frame sent without a new selection
    // is ignored.
    EXPECT_EQ(frameC(14, {}), Bytes{}) << "one frame per selection, even a bad one";

    EXPECT_EQ(select(), (Bytes{kHi, kLo}));
    EXPECT_EQ(frameC(0, {0x00}), Bytes{}) << "length that does not fit the command";

    EXPECT_EQ(select(), (Bytes{kHi, kLo}));
    ASSERT_TRUE(line.setParity(Parity::Space));
    line.write(Bytes{0x03, 0x0E});
    line.runFor(25000); // a pause inside the frame
    line.write(Bytes{0x11});
    EXPECT_EQ(collect(), Bytes{}) << "a frame broken by a pause";

    // Busy twice: 0xFF 0xFF, the device stays unselected; then it answers.
    dev.faults().busy(2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(select(), (Bytes{0xFF, 0xFF}));
        EXPECT_FALSE(dev.isSelected());
        EXPECT_EQ(frameC(14, {}), Bytes{});
    }
    // The third selection succeeds because the busy switch was set for two answers only.
    EXPECT_EQ(exchangeC(14), cat({{kHi, kLo, 0x11}, withSum(cat({{0x0E}, Bytes(dev.identification().begin(), dev.identification().end())}))}));
    // The neighbour heard every frame on the shared line but took none of them as its own.
    EXPECT_EQ(other.frames(), 0);
}

// ---------------------------------------------------------- addressed frames

struct AddressedKind {
    const char *name;
    // Builds a fresh model for each test; the name is used only to label the instantiated tests.
    std::function<std::unique_ptr<FamilyCdModel>()> make;
};

class AddressedFrameTest : public HostTest, public ::testing::WithParamInterface<AddressedKind> {
protected:
    // The model is created in the member initializer, before SetUp opens the line and attaches it.
    std::unique_ptr<FamilyCdModel> dev = GetParam().make();
    void SetUp() override
    {
        HostTest::SetUp();
        line.attach(*dev);
    }
};

TEST_P(AddressedFrameTest, WritesAndReadsProductImages)
{
    const CdImage img = encodeDork54Image({"SALT", "4601234567893", 167772, 16, false, 1});
    // 33, address, 1, image, slot high, slot low, s.
    EXPECT_EQ(exchangeD(0x01, cat({imageBytes(img), {0x26, 0x0E}})), (Bytes{0x05, kHi, kLo, 0x00, 0x32}));
    EXPECT_EQ(dev->image(9742), img);
    // L = 31 here: the 26 image bytes plus length, two address bytes, status and sum.
    EXPECT_EQ(exchangeD(0x00, {0x26, 0x0E}), withSum(cat({{31, kHi, kLo, 0x00}, imageBytes(img)})));
    EXPECT_EQ(exchangeD(0x00, {0x26, 0x0F}), withSum(cat({{31, kHi, kLo, 0x00}, Bytes(26, 0)})));
    // Out-of-range slots get no reply on this link, whether the request is a read or a write.
    EXPECT_EQ(exchangeD(0x01, cat({imageBytes(img), {0x27, 0x0F}})), Bytes{}) << "slot 9999";
    EXPECT_EQ(exchangeD(0x00, {0x27, 0x0F}), Bytes{}) << "slot 9999";
}

TEST_P(AddressedFrameTest, AccountingBarcodeIdentificationAndTape)
{
    dev->setAccounting(0, {12345, 1});
    ASSERT_TRUE(dev->setLastBarcode("123"));
    dev->setIdentification({1, 2, 3, 4, 5, 6});
    struct Case {
        const char *name;
        uint8_t command;
        Bytes params;
        Bytes reply;
    } cases[] = {
        // 10, address, status 0, 0x00003039, flag 1, sum.
        {"read accounting", 2, {0x00, 0x00}, {0x0A, kHi, kLo, 0x00, 0x00, 0x00, 0x30, 0x39, 0x01, 0xA1}},
        {"clear accounting", 5, {0x00, 0x00, 0, 0, 0, 0}, {0x05, kHi, kLo, 0x00, 0x32}},
        {"read it again", 2, {0x00, 0x00}, withSum({0x0A, kHi, kLo, 0x00, 0, 0, 0, 0, 0x01})},
        {"barcode", 16, {}, withSum({0x0C, kHi, kLo, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x30})},
        {"identification", 14, {}, withSum({0x0B, kHi, kLo, 0x00, 1, 2, 3, 4, 5, 6})},
        {"tape record count", 12, {}, withSum({0x07, kHi, kLo, 0x00, 0x00, 0x00})},
        {"clear tape", 3, {0x00, 0x00}, withSum({0x05, kHi, kLo, 0x00})},
        {"tape record: not kept", 4, {0x00, 0x00}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exchangeD(c.command, c.params), c.reply);
    }
    EXPECT_EQ(dev->accounting(0), (CdAccounting{0, 1}));
}

TEST_P(AddressedFrameTest, AnswersOnlyWholeFramesForItsAddress)
{
    // Only the high address byte differs, and that alone is enough for the device to ignore the
    // frame.
    EXPECT_EQ(exchangeD(14, {}, 0x00, 0x2C), Bytes{}) << "another address";
    line.write(Bytes{0x05, kHi, kLo, 0x0E, 0x41}); // wrong sum
    EXPECT_EQ(collect(), Bytes{});
    EXPECT_EQ(exchangeD(0, {0x00}), Bytes{}) << "length that does not fit the command";
    // Snapshot of the frame count, used below to show that parity-addressed traffic adds no
    // frames.
    const int frames = dev->frames();

    // Parity-addressed traffic is not understood at all.
    ASSERT_TRUE(line.setParity(Parity::Mark));
    line.write(Bytes{kHi, kLo});
    ASSERT_TRUE(line.setParity(Parity::Space));
    line.write(withSum({0x03, 0x0E}));
    EXPECT_EQ(collect(), Bytes{});
    // Five framing errors, one per byte that carried a ninth bit: 2 address bytes plus the 3-byte
    // frame.
    EXPECT_EQ(dev->framingErrors(), 5);
    EXPECT_EQ(dev->frames(), frames);

    // Busy: a reply of the full length with status 0xFF and zero data.
    dev->faults().busy(1);
    // A busy reply keeps its full length, with status 0xFF and zeroed data; the next request is
    // answered normally.
    EXPECT_EQ(exchangeD(2, {0x00, 0x01}), withSum({0x0A, kHi, kLo, 0xFF, 0, 0, 0, 0, 0}));
    EXPECT_EQ(exchangeD(2, {0x00, 0x01}), withSum({0x0A, kHi, kLo, 0x00, 0, 0, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, AddressedFrameTest,
                         ::testing::Values(AddressedKind{"Dork52V1", [] { return std::make_unique<Dork52V1Model>(std::vector<uint8_t>{kHi, kLo}); }},
                                           AddressedKind{"Dork54", [] { return std::make_unique<Dork54Model>(std::vector<uint8_t>{kHi, kLo}); }}),
                         [](const auto &info) { return std::string(info.param.name); });

// The select link and the addressed-frame link share a line: each device
// hears only its own link, so the program can tell the firmware apart.
TEST_F(HostTest, EachLinkHearsOnlyItsOwnFraming)
{
    // One device for each link, so the test can check that neither answers the other's framing.
    Dork52V0Model v0{{0x00, 0x0C}};
    Dork52V1Model v1{{0x00, 0x0D}};
    line.attach(v0);
    line.attach(v1);
    // Selection echo 2, frame echo 1, and an 8-byte reply: header, six identification bytes and
    // sum.
    EXPECT_EQ(cat({select(0x00, 0x0C), frameC(14, {})}).size(), 2u + 1u + 8u);
    EXPECT_EQ(exchangeD(14, {}, 0x00, 0x0C), Bytes{});
    EXPECT_EQ(cat({select(0x00, 0x0D), frameC(14, {})}), Bytes{});
    // L, two address bytes, status, six identification bytes and sum make 11.
    EXPECT_EQ(exchangeD(14, {}, 0x00, 0x0D).size(), 11u);
}

// ---------------------------------------------------------------- faults

TEST_F(HostTest, FaultSwitchesChangeWhatTheHostSees)
{
    // Both links use the same address on one line; because each answers only its own framing,
    // their replies never mix.
    Dork52V0Model c{{kHi, kLo}};
    Dork54Model d{{kHi, kLo}};
    line.attach(c);
    line.attach(d);
    c.setIdentification({1, 2, 3, 4, 5, 6});
    d.setIdentification({1, 2, 3, 4, 5, 6});
    const Bytes cReply = withSum({0x0E, 1, 2, 3, 4, 5, 6}); // header 14
    const Bytes cClean = cat({{kHi, kLo, 0x11}, cReply});
    const Bytes dClean = withSum({0x0B, kHi, kLo, 0x00, 1, 2, 3, 4, 5, 6});
    auto bad = [](Bytes b) {
        // Inverting the last byte corrupts only the checksum.
        b.back() = uint8_t(~b.back());
        return b;
    };
    auto shorter = [](Bytes b, size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    struct Case {
        const char *name;
        std::function<void(FaultSwitches &)> set;
        Bytes c;     // select link, within 300 ms
        Bytes d;     // addressed frame, within 300 ms
        Bytes cLate; // in the 600 ms after that
        Bytes dLate;
    } cases[] = {
        {"none", [](FaultSwitches &) {}, cClean, dClean, {}, {}},
        {"silence", [](FaultSwitches &f) { f.silence(); }, {}, {}, {}, {}},
        {"late reply", [](FaultSwitches &f) { f.lateReply(500); }, {kHi, kLo, 0x11}, {}, cReply, dClean},
        {"short reply", [](FaultSwitches &f) { f.shortReply(3); }, shorter(cClean, 3), shorter(dClean, 3), {}, {}},
        {"wrong echo", [](FaultSwitches &f) { f.wrongEcho(); }, cat({{kHi, uint8_t(kLo + 1), 0x11}, cReply}),
         withSum({0x0B, kHi, uint8_t(kLo + 1), 0x00, 1, 2, 3, 4, 5, 6}), {}, {}},
        {"bad checksum", [](FaultSwitches &f) { f.badChecksum(); }, bad(cClean), bad(dClean), {}, {}},
        {"busy", [](FaultSwitches &f) { f.busy(1); }, {0xFF, 0xFF}, withSum({0x0B, kHi, kLo, 0xFF, 0, 0, 0, 0, 0, 0}), {}, {}},
        {"trailing garbage", [](FaultSwitches &f) { f.trailingGarbage({0xAA}); }, cat({cClean, {0xAA}}), cat({dClean, {0xAA}}), {}, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Clearing first keeps a switch left from the previous case out of this one.
        c.faults().clear();
        d.faults().clear();
        k.set(c.faults());
        k.set(d.faults());
        EXPECT_EQ(cat({select(), frameC(14, {})}), k.c);
        // The 600 ms window catches anything a late fault delays past the first collect.
        EXPECT_EQ(collect(600), k.cLate);
        EXPECT_EQ(exchangeD(14), k.d);
        EXPECT_EQ(collect(600), k.dLate);
        if (k.name != std::string("silence")) {
            EXPECT_EQ(exchangeC(14), cClean) << "the fault holds once";
            EXPECT_EQ(exchangeD(14), dClean) << "the fault holds once";
        }
    }
}

TEST(FamilyCdState, KeptInTheStateFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const CdImage img = encodeDork54Image({"OIL", "77", 4200, 5, false, 0});
    {
        Dork54Model d{{kHi, kLo}};
        d.setStateFolder(dir.path());
        // Loading from an empty folder succeeds, leaving the device at its defaults.
        ASSERT_TRUE(d.loadState()) << "no state yet";
        d.setImage(9998, img);
        d.setAccounting(3, {-1500, 1});
        ASSERT_TRUE(d.setLastBarcode("4601234567893"));
        d.setIdentification({9, 8, 7, 6, 5, 4});
    } // saved as the emulator ends
    Dork54Model d{{kHi, kLo}};
    d.setStateFolder(dir.path());
    ASSERT_TRUE(d.loadState());
    EXPECT_EQ(d.image(9998), img);
    EXPECT_EQ(d.accounting(3), (CdAccounting{-1500, 1}));
    // The barcode is kept as seven packed bytes, matching what the barcode command sends.
    EXPECT_EQ(d.barcodeBytes(), (std::array<uint8_t, 7>{0x46, 0x01, 0x23, 0x45, 0x67, 0x89, 0x30}));
    EXPECT_EQ(d.identification(), (std::array<uint8_t, 6>{9, 8, 7, 6, 5, 4}));

    // A non-hex character in the stored barcode makes loading fail as a whole.
    IniFile(d.statePath()).writeString(QStringLiteral("Device"), QStringLiteral("Barcode"), QStringLiteral("46012345G78930"));
    EXPECT_FALSE(d.loadState()) << "a barcode that is not hexadecimal";
    QFile slotFile(d.slotsPath());
    // A slot file shorter than its full size also makes loading fail.
    ASSERT_TRUE(slotFile.resize(100));
    EXPECT_FALSE(d.loadState()) << "a cut slot file";
}

TEST(FamilyCdRegistry, KveltoSimBuildsTheModels)
{
    struct Case {
        const char *description;
        bool ninthBitLine;
        QString name;
        bool multidrop;
    } cases[] = {
        {"dork52:012C", true, "dork52:012C", true},
        {"dork52v1:0C", true, "dork52v1:000C", false},
        {"dork54:000C,baud=19200", true, "dork54:000C", false},
        {"dork54:000C", false, "dork54:000C", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.description);
        QString why;
        // On failure `why` holds the reason, which the assertion prints.
        const std::unique_ptr<DeviceModel> m = makeDeviceModel(QString::fromLatin1(k.description), k.ninthBitLine, &why);
        ASSERT_TRUE(m) << why.toStdString();
        EXPECT_EQ(m->deviceName(), k.name);
        EXPECT_EQ(m->isMultidrop(), k.multidrop);
        EXPECT_NE(dynamic_cast<FamilyCdModel *>(m.get()), nullptr);
    }
}

} // namespace
