// "ДОРК - 52" (both variants) and "ДОРК - 54" end to end: the device object,
// its driver and the emulated scanner on an emulated line, in virtual time.
// Products, accounting and barcode go through the device object; what lands
// in the emulator's memory is checked with the emulator's own image codec.
// Every injected fault must end after the link's attempts with error 2,
// within the sum of the link's time-outs and pauses.

#include "sim/scanners/familycdmodels.h"

#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/exchangeerror.h"
#include "drivers/scanners/familycd.h"
#include "exchange/simline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace kvelto;

namespace {

constexpr int kDeviceNum = 300; // address 0x012C
constexpr int64_t kMs = 1000;

Currency money(const char *text) { return *Currency::parse(QString::fromLatin1(text)); }

struct DeviceSetup {
    const char *name;
    int kind;
    int variant;
    std::function<std::unique_ptr<DeviceModel>(std::vector<uint8_t>)> make;
};

void PrintTo(const DeviceSetup &s, std::ostream *os) { *os << s.name; }

const DeviceSetup kSetups[] = {
    {"Dork52V0", 10, 0, [](std::vector<uint8_t> a) { return std::make_unique<Dork52V0Model>(std::move(a)); }},
    {"Dork52V1", 10, 1, [](std::vector<uint8_t> a) { return std::make_unique<Dork52V1Model>(std::move(a)); }},
    {"Dork54", 15, 1, [](std::vector<uint8_t> a) { return std::make_unique<Dork54Model>(std::move(a)); }},
};

TTovar product(const QString &code, const QString &name, const char *price, int section, int vesi, int type)
{
    TTovar t;
    t.Code = code;
    t.Name = name;
    t.Price = money(price);
    t.Section = section;
    t.Vesi = vesi;
    t.TovarType = type;
    return t;
}

// Product n of a range: codes of every length the images take, the extreme
// sections and prices of both images, both weighed flags and types 0, 1.
TTovar numbered(int n)
{
    static const char *const prices[] = {"0.01", "12.5", "123.45", "99999.99", "700", "31.08", "0", "86.99"};
    static const char *const codes[] = {"4601234567893", "123", "", "2000000000015", "46", "9999999999999"};
    return product(QString::fromLatin1(codes[n % 6]), QStringLiteral("Товар №%1").arg(n), prices[n % 8],
                   n % 16 + 1, n % 2, (n / 2) % 2);
}

// What a device keeps and gives back: the name blank padded to 15.
TTovar readBack(TTovar t)
{
    t.Name = t.Name.leftJustified(15, QLatin1Char(' '), true);
    return t;
}

class FamilyCDE2E : public ::testing::TestWithParam<DeviceSetup> {
protected:
    void SetUp() override
    {
        const DeviceSetup &s = GetParam();
        registerFamilyCDDrivers();
        owned = s.make({uint8_t(kDeviceNum >> 8), uint8_t(kDeviceNum & 0xFF)});
        model = dynamic_cast<FamilyCdModel *>(owned.get());
        ASSERT_NE(model, nullptr);
        env.clock = &clock;
        env.processEvents = [this] { ++events; };
        env.lineFactory = [this](int, int baud) -> std::unique_ptr<SerialLine> {
            auto l = std::make_unique<SimLine>(clock, baud);
            if (attached)
                l->attach(*owned);
            line = l.get();
            return l;
        };
        dev.Kind = s.kind;
        dev.Variant = s.variant;
        dev.DeviceNum = kDeviceNum;
        dev.Port.BaudRate = 9600;
        ASSERT_TRUE(dev.Port.Open());
    }

    bool familyC() const { return GetParam().kind == 10 && GetParam().variant == 0; }

    CdImageFields deviceFields(int slot) const
    {
        return GetParam().kind == 15 ? decodeDork54Image(model->image(slot)) : decodeDork52Image(model->image(slot));
    }
    void putDeviceFields(int slot, const CdImageFields &f)
    {
        model->setImage(slot, GetParam().kind == 15 ? encodeDork54Image(f) : encodeDork52Image(f));
    }

    VirtualClock clock{1000000};
    DeviceEnvironment env;
    TDevice dev{env};
    std::unique_ptr<DeviceModel> owned;
    FamilyCdModel *model = nullptr;
    SimLine *line = nullptr;
    bool attached = true;
    int events = 0;
};

TEST_P(FamilyCDE2E, WritesAndReadsARangeOfProducts)
{
    std::vector<int> numbers;
    for (int n = 1; n <= 24; ++n)
        numbers.push_back(n);
    numbers.push_back(9999);

    for (int n : numbers) {
        dev.ProductNo = n;
        dev.Tovar = numbered(n);
        ASSERT_TRUE(dev.WriteTovar()) << n << " error " << ExchangeError;
        EXPECT_EQ(ExchangeError, 0);
    }
    for (int n : numbers) {
        dev.ProductNo = n;
        dev.Tovar = product("5", "stale", "1", 3, 1, 1);
        ASSERT_TRUE(dev.ReadTovar()) << n << " error " << ExchangeError;
        EXPECT_EQ(dev.Tovar, readBack(numbered(n))) << n;
    }
    // A product never written reads as an empty record.
    dev.ProductNo = 100;
    ASSERT_TRUE(dev.ReadTovar());
    EXPECT_EQ(dev.Tovar, TTovar{});
}

TEST_P(FamilyCDE2E, DeviceMemoryHoldsTheFieldsWritten)
{
    dev.ProductNo = 42;
    dev.Tovar = product("460123456789", "Сыр", "1234.56", 16, 1, 1);
    ASSERT_TRUE(dev.WriteTovar());
    const CdImage &raw = model->image(41);
    EXPECT_EQ(std::string(raw.begin(), raw.begin() + 15), std::string("\x91\xEB\xE0            ", 15));
    const CdImageFields f = deviceFields(41);
    // Kind 10 adds the EAN-13 check digit to a 12-digit code; kind 15 pads it.
    const std::string code = f.code.substr(std::min(f.code.find_first_not_of('0'), f.code.size()));
    EXPECT_EQ(code, GetParam().kind == 10 ? "4601234567893" : "460123456789");
    EXPECT_EQ(f.kopecks, 123456u);
    EXPECT_EQ(f.section, 16);
    EXPECT_TRUE(f.weighed);
    EXPECT_EQ(f.type, 1);

    ASSERT_TRUE(dev.ReadTovar());
    EXPECT_EQ(dev.Tovar.Code, GetParam().kind == 10 ? QStringLiteral("4601234567893") : QStringLiteral("460123456789"));
}

TEST_P(FamilyCDE2E, ReadsImagesTheDeviceHolds)
{
    putDeviceFields(0, {"\x8C\xAE\xAB\xAE\xAA\xAE", "0000000000077", 99, 5, false, 0});
    putDeviceFields(1, {"ABC", "1000000000000", 150000, 1, true, 1});
    dev.ProductNo = 1;
    ASSERT_TRUE(dev.ReadTovar());
    EXPECT_EQ(dev.Tovar, product("77", "Молоко         ", "0.99", 5, 0, 0));
    dev.ProductNo = 2;
    ASSERT_TRUE(dev.ReadTovar());
    EXPECT_EQ(dev.Tovar, product("1000000000000", "ABC            ", "1500", 1, 1, 1));
}

TEST_P(FamilyCDE2E, AccountingReadAndClear)
{
    struct Case {
        CdAccounting a;
        double kind10;
        double kind15;
    };
    const Case cases[] = {
        {{12345, 1}, 12.345, 12.345},
        {{12345, 0}, 12345, 12345},
        {{12345, 3}, 12345, 12.345},
        {{-2500, 1}, -2.5, -2.5},
    };
    dev.ProductNo = 77;
    for (const Case &c : cases) {
        model->setAccounting(76, c.a);
        dev.Uchet = -1;
        ASSERT_TRUE(dev.ReadUchet()) << ExchangeError;
        EXPECT_DOUBLE_EQ(dev.Uchet, GetParam().kind == 15 ? c.kind15 : c.kind10);
    }
    model->setAccounting(75, {999, 1});
    ASSERT_TRUE(dev.ClearUchet());
    EXPECT_EQ(model->accounting(76).quantity, 0);
    EXPECT_EQ(model->accounting(75).quantity, 999) << "only the product's own slot";
}

TEST_P(FamilyCDE2E, LastBarcode)
{
    ASSERT_TRUE(model->setLastBarcode("0004601234567"));
    ASSERT_TRUE(dev.ReadBarCode());
    EXPECT_EQ(dev.LastBarCode, QStringLiteral("4601234567"));
    ASSERT_TRUE(model->setLastBarcode("0"));
    ASSERT_TRUE(dev.ReadBarCode());
    EXPECT_EQ(dev.LastBarCode, QString());
}

TEST_P(FamilyCDE2E, ConnectionCheck)
{
    dev.Variant = 1 - GetParam().variant;
    ExchangeError = 7;
    const bool result = dev.CheckConnection();
    EXPECT_EQ(ExchangeError, 0);
    if (GetParam().kind == 10) {
        EXPECT_FALSE(result) << "kind 10 is judged by ExchangeError and Variant";
        EXPECT_EQ(dev.Variant, GetParam().variant);
    } else {
        EXPECT_TRUE(result);
    }
}

TEST_P(FamilyCDE2E, ConnectionCheckWithoutDevice)
{
    attached = false;
    ASSERT_TRUE(dev.Port.Close());
    ASSERT_TRUE(dev.Port.Open());
    dev.Variant = 1;
    EXPECT_FALSE(dev.CheckConnection());
    EXPECT_EQ(ExchangeError, 2);
    if (GetParam().kind == 10) {
        EXPECT_EQ(dev.Variant, 0);
    }
}

// The addressed-frame link's identification reply carries data the program
// does not use: any length of it is an answer.
using AddressedFrameE2E = FamilyCDE2E;

TEST_P(AddressedFrameE2E, IdentificationReplyOfAnyLength)
{
    auto &m = static_cast<AddressedFrameModel &>(*owned);
    for (int dataBytes : {0, 6, 20}) {
        m.setReplyDataLength(FamilyCdModel::Identify, dataBytes);
        ExchangeError = 7;
        dev.CheckConnection();
        EXPECT_EQ(ExchangeError, 0) << dataBytes;
        EXPECT_EQ(dev.Variant, 1) << dataBytes;
    }
}

// Every wait starts when what it answers has left the line: a device that
// answers each request 240 ms (select link) or 190 ms (addressed frames)
// after it came in whole meets the 250 ms selection and echo time-outs, and
// the 200 ms of the reply's length byte, although the 31- or 33-byte write
// frame alone takes 35 ms on the wire at 9600 baud.
TEST_P(FamilyCDE2E, AnswerJustInsideTheTimeOutAfterALongFrame)
{
    model->setAnswerDelayUs(familyC() ? 240 * kMs : 190 * kMs);
    dev.ProductNo = 5;
    dev.Tovar = numbered(5);
    line->clearTrace();
    ASSERT_TRUE(dev.WriteTovar()) << ExchangeError;
    // One attempt: the selection and the frame, or the frame alone.
    EXPECT_EQ(line->trace(Direction::ToDevice).size(), familyC() ? 2u + 31u : 33u);
    EXPECT_EQ(model->frames(FamilyCdModel::WriteProduct), 1);
    model->setAnswerDelayUs(500);
    ASSERT_TRUE(dev.ReadTovar()) << ExchangeError;
    EXPECT_EQ(dev.Tovar, readBack(numbered(5)));
}

// ---------------------------------------------------------------------------
// Faults

enum class Fault { Silence, WrongEcho, BadChecksum, Busy, ShortReply };

const char *faultName(Fault f)
{
    switch (f) {
    case Fault::Silence: return "silence";
    case Fault::WrongEcho: return "wrong echo";
    case Fault::BadChecksum: return "bad checksum";
    case Fault::Busy: return "busy";
    case Fault::ShortReply: return "short reply";
    }
    return "";
}

enum class Operation { ReadTovar, WriteTovar, ReadUchet, ClearUchet, ReadBarCode };

// The time-outs and attempts of the link, as the device's documentation
// gives them: family C echo / reply ms and attempts; family D attempts.
struct OperationLimits {
    Operation op;
    const char *name;
    int echoMsC, replyMsC, attemptsC;
    int attemptsD;
    bool replyC; // family C sends a reply after the echo
    int frameLengthD;
};

const OperationLimits kOperations[] = {
    {Operation::ReadTovar, "read product", 200, 250, 5, 5, true, 7},
    {Operation::WriteTovar, "write product", 250, 0, 5, 5, false, 33},
    {Operation::ReadUchet, "read accounting", 200, 250, 5, 5, true, 7},
    {Operation::ClearUchet, "clear accounting", 200, 0, 5, 5, false, 11},
    {Operation::ReadBarCode, "read barcode", 200, 200, 3, 3, true, 5},
};

constexpr int kSelectionTries = 4, kSelectionMs = 250, kBusyPauseMs = 500, kReplyPartMsD = 200;
// Wire time allowance per attempt: every character both ways at 9600 baud
// with the ninth bit, with room to spare.
constexpr int64_t kWirePerAttemptUs = 80 * 1200;

bool run(TDevice &dev, Operation op)
{
    switch (op) {
    case Operation::ReadTovar: return dev.ReadTovar();
    case Operation::WriteTovar: return dev.WriteTovar();
    case Operation::ReadUchet: return dev.ReadUchet();
    case Operation::ClearUchet: return dev.ClearUchet();
    case Operation::ReadBarCode: return dev.ReadBarCode();
    }
    return false;
}

TEST_P(FamilyCDE2E, EveryFaultEndsAfterTheAttemptsWithError2InTime)
{
    const bool c = familyC();
    const Fault faults[] = {Fault::Silence, Fault::WrongEcho, Fault::BadChecksum, Fault::Busy, Fault::ShortReply};
    for (const OperationLimits &lim : kOperations) {
        for (Fault f : faults) {
            // Family C without a reply: the reply faults do not concern it.
            if (c && !lim.replyC && (f == Fault::BadChecksum || f == Fault::ShortReply))
                continue;
            SCOPED_TRACE(std::string(lim.name) + ", " + faultName(f));
            model->faults().clear();
            switch (f) {
            case Fault::Silence: model->faults().silence(); break;
            case Fault::WrongEcho: model->faults().wrongEcho(FaultSwitches::Always); break;
            case Fault::BadChecksum: model->faults().badChecksum(FaultSwitches::Always); break;
            case Fault::Busy: model->faults().busy(FaultSwitches::Always); break;
            case Fault::ShortReply: model->faults().shortReply(1, FaultSwitches::Always); break;
            }
            dev.ProductNo = 5;
            dev.Tovar = numbered(5);
            line->clearTrace();
            events = 0;
            ExchangeError = 0;
            const int64_t t0 = clock.nowUs();

            EXPECT_FALSE(run(dev, lim.op));
            EXPECT_EQ(ExchangeError, 2);
            const int64_t took = clock.nowUs() - t0;

            const auto sent = line->trace(Direction::ToDevice);
            int64_t bound = 0;
            if (c) {
                int selections = 0;
                for (const TraceEntry &e : sent)
                    selections += e.symbol.ninth == Parity::Mark ? 1 : 0;
                selections /= 2;
                EXPECT_EQ(selections, lim.attemptsC * (f == Fault::Busy ? kSelectionTries : 1));
                if (f == Fault::Busy) {
                    EXPECT_EQ(events, selections) << "window messages run at every busy answer";
                }
                bound = lim.attemptsC *
                        (int64_t(kSelectionTries) * (kSelectionMs + kBusyPauseMs) * kMs +
                         (lim.echoMsC + lim.replyMsC) * kMs + kWirePerAttemptUs);
                if (f == Fault::Silence) {
                    EXPECT_GE(took, lim.attemptsC * kSelectionMs * kMs);
                }
            } else {
                EXPECT_EQ(int(sent.size()), lim.attemptsD * lim.frameLengthD) << "whole frames, one per attempt";
                bound = lim.attemptsD * ((2 * kReplyPartMsD + kBusyPauseMs) * kMs + kWirePerAttemptUs);
                if (f == Fault::Silence) {
                    const bool pausesAlways = GetParam().kind == 15 && lim.op == Operation::ReadTovar;
                    EXPECT_GE(took, lim.attemptsD * (kReplyPartMsD + (pausesAlways ? kBusyPauseMs : 0)) * kMs);
                }
            }
            EXPECT_LE(took, bound);
        }
    }
}

TEST_P(FamilyCDE2E, BusyForFewerAnswersThanAttemptsCostsTheWaitOnly)
{
    model->setAccounting(0, {7, 0});
    model->faults().busy(3);
    dev.ProductNo = 1;
    const int64_t t0 = clock.nowUs();
    ASSERT_TRUE(dev.ReadUchet()) << ExchangeError;
    EXPECT_DOUBLE_EQ(dev.Uchet, 7);
    EXPECT_GE(clock.nowUs() - t0, 3 * kBusyPauseMs * kMs);
    EXPECT_LT(clock.nowUs() - t0, 3 * kBusyPauseMs * kMs + 3 * (kReplyPartMsD + 100) * kMs);
    EXPECT_EQ(events, familyC() ? 3 : 0);
}

TEST_P(FamilyCDE2E, PriceBeyondTheImageIsRefusedBeforeAnythingIsSent)
{
    dev.ProductNo = 1;
    dev.Tovar = product("1", "x", GetParam().kind == 15 ? "167772.16" : "100000", 1, 0, 0);
    line->clearTrace();
    EXPECT_FALSE(dev.WriteTovar());
    EXPECT_EQ(ExchangeError, 7);
    EXPECT_TRUE(line->trace().empty());
}

INSTANTIATE_TEST_SUITE_P(Devices, FamilyCDE2E, ::testing::ValuesIn(kSetups),
                         [](const ::testing::TestParamInfo<DeviceSetup> &i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Devices, AddressedFrameE2E, ::testing::Values(kSetups[1], kSetups[2]),
                         [](const ::testing::TestParamInfo<DeviceSetup> &i) { return std::string(i.param.name); });

} // namespace
