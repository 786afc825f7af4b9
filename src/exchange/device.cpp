/*
 * Routes each TDevice operation to the driver registered for the device's kind, through a
 * per-kind, per-operation dispatch table. dispatch looks up a Cell for the operation and kind,
 * checks the product number against the cell's limit, and runs any kind-specific checks or
 * diversions (CE companion, terminal object, control-tape block). It then calls the driver through
 * callDriver with a fresh DriverContext, which may retry once after a wake-up. Results come back
 * both as the bool return and through the shared ExchangeError set by failWith and succeedWith0.
 * TPort opens and closes the line the context carries, and deviceAddress turns the configured
 * numbers into the address each kind expects.
 */
#include "exchange/device.h"

#include "core/basetable.h"
#include "core/devicekinds.h"
#include "core/devicelist.h"
#include "exchange/celink.h"
#include "exchange/terminallink.h"

#include <algorithm>
#include <initializer_list>

namespace kvelto {

// ---------------------------------------------------------------------------
// Driver registry

namespace {

// One slot per kind, empty until registerDriver fills it. As a function-local static it is
// constructed before the first registration, whenever that happens.
std::array<std::shared_ptr<KindDriver>, DeviceKindCount> &driverTable()
{
    static std::array<std::shared_ptr<KindDriver>, DeviceKindCount> table;
    return table;
}

bool validKind(int kind) { return kind >= 0 && kind < DeviceKindCount; }

} // namespace

void registerDriver(int kind, std::shared_ptr<KindDriver> driver)
{
    // Kinds outside the table are ignored; registering a null pointer empties the slot again.
    if (validKind(kind))
        driverTable()[size_t(kind)] = std::move(driver);
}

KindDriver &driverFor(int kind)
{
    // A shared default-constructed KindDriver stands in for unknown or unregistered kinds, so
    // every caller gets a reference and needs no null check.
    static KindDriver missing;
    if (!validKind(kind))
        return missing;
    KindDriver *d = driverTable()[size_t(kind)].get();
    return d ? *d : missing;
}

// ---------------------------------------------------------------------------
// Environment, addressing, label capacity

DeviceEnvironment &DeviceEnvironment::shared()
{
    static DeviceEnvironment env;
    return env;
}

LineFactory iniLineFactory(const IniFile &ini, Clock &clock)
{
    // The lambda captures ini and clock by reference, so both must outlive every copy of the
    // factory.
    return [&ini, &clock](int comNum, int baud) { return makeSerialLine(ini, comNum, baud, clock); };
}

namespace {

LabelCapacity labelFormatEntry(const TLabelFormat &format)
{
    static const char *const kinds[] = {"Вид A", "Вид B", "Вид C", "Вид D"};
    // LabelKind 0..3 selects one of the four kind names; any higher value falls back to the first.
    const QString kind = QString::fromUtf8(kinds[format.LabelKind < 4 ? format.LabelKind : 0]);
    // A length the scale does not know is sent, and counts, as 30 mm.
    return labelCapacity(kind, QString::number(format.LabelLen));
}

} // namespace

int labelFormatCapacity(const TLabelFormat &format) { return labelFormatEntry(format).baseSize; }

int labelFormatLines(const TLabelFormat &format) { return labelFormatEntry(format).extraLines; }

uint32_t hexDigitsAddress(int deviceNum)
{
    uint32_t value = 0;
    // Takes the magnitude of a negative number; 0u - x avoids overflowing on INT_MIN.
    uint32_t n = deviceNum < 0 ? 0u - uint32_t(deviceNum) : uint32_t(deviceNum);
    // Puts each decimal digit into its own nibble, least significant first. Example: 1234 gives
    // 0x1234 and -12 gives 0x12. The shift limit stops after eight digits, so higher digits are
    // lost.
    for (int shift = 0; n != 0 && shift < 32; shift += 4, n /= 10)
        value |= (n % 10) << shift;
    return value;
}

namespace {

constexpr uint32_t kindSet(std::initializer_list<int> kinds)
{
    uint32_t m = 0;
    // Kind numbers must be below 32 for the shift; the table's kinds all are.
    for (int k : kinds)
        m |= 1u << k;
    return m;
}

constexpr uint32_t kindRange(int first, int last)
{
    uint32_t m = 0;
    for (int k = first; k <= last; ++k)
        m |= 1u << k;
    return m;
}

// validKind keeps the shift amount non-negative and inside the table before the bit is tested.
bool inSet(uint32_t set, int kind) { return validKind(kind) && (set >> kind & 1u) != 0; }

enum class Addressing : uint8_t { DeviceNum, Hex16, HexByte, Low16, KKMNum, Scale };

// Computed at compile time: every kind starts as plain DeviceNum, and the listed kinds are then
// overridden.
constexpr std::array<Addressing, DeviceKindCount> kAddressing = [] {
    std::array<Addressing, DeviceKindCount> a{};
    a.fill(Addressing::DeviceNum);
    a[0] = Addressing::Hex16;
    for (int k : {1, 2, 3, 5, 9, 13})
        a[size_t(k)] = Addressing::HexByte;
    for (int k : {10, 15})
        a[size_t(k)] = Addressing::Low16;
    for (int k : {4, 6, 16})
        a[size_t(k)] = Addressing::KKMNum;
    a[7] = Addressing::Scale;
    return a;
}();

} // namespace

int deviceAddress(int kind, int deviceNum, int kkmNum)
{
    switch (validKind(kind) ? kAddressing[size_t(kind)] : Addressing::DeviceNum) {
    // Hex16 example: device number 1234 becomes 0x1234, i.e. 4660.
    case Addressing::Hex16: return int(hexDigitsAddress(deviceNum) & 0xFFFF);
    // HexByte keeps only the two lowest digits: 42 becomes 0x42 (66), and 123 becomes 0x123 & 0xFF
    // = 0x23 (35).
    case Addressing::HexByte: return int(hexDigitsAddress(deviceNum) & 0xFF);
    // Low16 sends the binary number itself, cut to 16 bits.
    case Addressing::Low16: return deviceNum & 0xFFFF;
    // These kinds are addressed by the register number; deviceNum is ignored.
    case Addressing::KKMNum: return kkmNum;
    case Addressing::Scale: {
        // The rule holds for the number itself: 356 is scale 1, not 100.
        const int a = deviceNum & 0xFF;
        // 0..99 is used as given; negative numbers and anything above 99 become 1 (42 stays 42, -5
        // becomes 1).
        return deviceNum > 99 || deviceNum < 0 || a > 99 ? 1 : a;
    }
    case Addressing::DeviceNum: break;
    }
    return deviceNum;
}

// ---------------------------------------------------------------------------
// Dispatch table

namespace {

enum class Op : uint8_t {
    // Columns of the kind table.
    WriteTovar, ReadTovar, ReadUchet, ClearUchet, ReadKLInfo, ReadKLRecord, ClearKL, ReadKLCount,
    ReadBarCode, ReadFreeSums, ClearFreeSums, LockBase, UnlockBase,
    // Operations given by kind sets.
    FlushBlock, FlushUchet, ReadUchetAll, ReadKLRates, SetClock, Label, HotKeys, Weight,
};

enum class Act : uint8_t {
    Dash,       // not available: error 4
    Silent,     // false, ExchangeError unchanged
    Done,       // nothing to exchange: true, ExchangeError 0
    Driver,     // the kind's driver
    DriverOr2,  // the kind's driver; its failure becomes error 2
    FieldsOr2,  // the product's price and section checked against the kind's record (errors 7, 8), then DriverOr2
    Block8,     // control-tape block 1..8 (else error 12), then the driver
    Terminal,   // the terminal object (kind 17)
    CeOrDriver, // the CE link when it serves this base, else the driver
    RantaV,     // the write checks of "ККМ Ранта-В", then the driver; failure error 2
};

// A limit of 0 skips the product-number check altogether.
constexpr int NoLimit = 0;
// This marker makes dispatch take the limit from labelFormatCapacity of the device's current label
// format.
constexpr int LabelLimit = -1; // from the label format

struct Cell {
    Act act = Act::Dash;
    int limit = NoLimit;
};

constexpr Cell D{Act::Dash};
constexpr Cell S{Act::Silent};
constexpr Cell Y{Act::Driver};
constexpr Cell OK{Act::Done};
constexpr Cell B8{Act::Block8};
// L(n), F2(n), CE(n) and T(n) pair an action with a product-number limit n; D, S, Y, OK and B8
// carry no limit.
constexpr Cell L(int n) { return {Act::Driver, n}; }
constexpr Cell F2(int n) { return {Act::FieldsOr2, n}; }
constexpr Cell CE(int n) { return {Act::CeOrDriver, n}; }
constexpr Cell T(int n) { return {Act::Terminal, n}; }

// Product, accounting, control-tape and small-function operations by kind.
struct KindRow {
    Cell writeTovar, readTovar, readUchet, clearUchet, readKLInfo, readKLRecord, clearKL,
        readKLCount, readBarCode, freeSums, lock;
};

// Rows are indexed by kind number. The FreeSums column serves both reading and clearing, and the
// Lock column serves both locking and unlocking.
constexpr std::array<KindRow, DeviceKindCount> kKindTable{{
    //       Write              Read       ReadUchet  ClearUchet KLInfo KLRecord ClearKL KLCount BarCode FreeSums Lock
    /*  0 */ {L(4096),           L(4096),   L(4096),   L(4096),   D,     D,       D,      D,      Y,      S,       Y},
    /*  1 */ {L(4096),           L(4096),   L(4096),   L(4096),   D,     D,       D,      D,      Y,      S,       Y},
    /*  2 */ {CE(12288),         L(12288),  L(12288),  L(12288),  B8,    Y,       Y,      D,      Y,      S,       D},
    /*  3 */ {CE(12288),         L(12288),  L(12288),  L(12288),  B8,    Y,       Y,      D,      Y,      S,       D},
    /*  4 */ {L(4000),           L(4000),   L(4000),   L(4000),   D,     D,       D,      D,      Y,      S,       Y},
    /*  5 */ {L(11234),          L(11234),  L(11234),  L(11234),  Y,     Y,       Y,      D,      Y,      Y,       D},
    /*  6 */ {F2(1800),          L(1800),   Y,         D,         D,     D,       D,      D,      D,      D,       D},
    /*  7 */ {L(LabelLimit),     Y,         Y,         S,         D,     D,       D,      D,      D,      D,       D},
    /*  8 */ {L(200),            L(200),    Y,         D,         D,     D,       D,      D,      D,      D,       D},
    /*  9 */ {L(25000),          L(25000),  L(25000),  L(25000),  D,     Y,       Y,      Y,      Y,      Y,       D},
    /* 10 */ {CE(9999),          L(9999),   L(9999),   L(9999),   D,     Y,       Y,      Y,      Y,      D,       D},
    /* 11 */ {L(12288),          L(12288),  L(12288),  L(12288),  B8,    Y,       Y,      D,      OK,     S,       D},
    /* 12 */ {D,                 D,         D,         D,         D,     D,       D,      D,      D,      D,       D},
    /* 13 */ {L(15000),          L(15000),  D,         L(15000),  D,     D,       D,      D,      Y,      D,       D},
    /* 14 */ {L(1000),           L(1000),   D,         D,         D,     D,       D,      D,      D,      S,       D},
    /* 15 */ {L(9999),           L(9999),   L(9999),   L(9999),   D,     Y,       Y,      Y,      Y,      D,       D},
    /* 16 */ {{Act::RantaV, 100}, L(100),   Y,         Y,         D,     D,       D,      D,      D,      D,       D},
    /* 17 */ {D,                 T(9999),   D,         D,         D,     D,       D,      D,      D,      D,       T(NoLimit)},
    /* 18 */ {L(25000),          L(25000),  L(25000),  L(25000),  D,     Y,       Y,      Y,      Y,      Y,       D},
    /* 19 */ {F2(1800),          L(1800),   Y,         D,         D,     D,       D,      D,      D,      D,       D},
    /* 20 */ {L(9999),           L(9999),   Y,         D,         Y,     Y,       D,      D,      D,      D,       D},
    /* 21 */ {L(3999),           L(3999),   D,         D,         D,     D,       D,      D,      D,      D,       D},
    /* 22 */ {L(3999),           L(3999),   D,         D,         D,     D,       D,      D,      D,      D,       D},
    /* 23 */ {L(25000),          Y,         Y,         D,         D,     D,       D,      D,      D,      D,       D},
    /* 24 */ {L(25000),          Y,         Y,         D,         D,     D,       D,      D,      D,      D,       D},
    /* 25 */ {L(25000),          Y,         Y,         D,         D,     D,       D,      D,      D,      D,       D},
    /* 26 */ {L(10000),          L(10000),  D,         D,         D,     D,       D,      D,      D,      D,       D},
}};

// The operations outside the kind table, by kind sets.
constexpr uint32_t kFlushBlockKinds = kindSet({0, 11, 18});
constexpr uint32_t kFlushUchetKinds = kindSet({18});
constexpr uint32_t kUchetAllDriverKinds = kindSet({6, 8, 19, 20});
// For ReadUchetAll, kinds in the driver set call the driver, kinds in this set are unavailable
// (error 4), and every other kind succeeds with nothing to exchange.
constexpr uint32_t kUchetAllDashKinds = kindSet({12, 13, 17, 18}) | kindRange(21, 26);
constexpr uint32_t kKLRatesKinds = kindSet({5});
constexpr uint32_t kSetClockKinds = kindSet({13});
constexpr uint32_t kLabelDriverKinds = kindSet({7});
constexpr uint32_t kHotKeyKinds = kindSet({7, 22});
constexpr uint32_t kWeightKinds = kindSet({7});
// Kinds here answer label operations with success and no exchange; kind 7 goes to its driver, and
// the rest get error 4.
constexpr uint32_t kLabelDoneKinds = kindRange(0, 6) | kindRange(8, 11) | kindRange(14, 16) | kindSet({20});

// Other per-kind facts.
constexpr uint32_t kWakeUpRetryKinds = kindSet({4});
// WakeUp works only for these kinds. Kind 4 keeps the earlier error when the wake-up fails; kind
// 20 reports success either way.
constexpr uint32_t kWakeUpKinds = kindSet({4, 20});
constexpr uint32_t kWakeUpKeepsErrorKinds = kindSet({4});
// ShiftState asks the driver for these kinds; the zero kinds report 0 without an exchange, and all
// others get error 4.
constexpr uint32_t kShiftDriverKinds = kindSet({6, 8, 16, 20});
constexpr uint32_t kShiftZeroKinds = kindRange(0, 5) | kindRange(9, 11) | kindSet({14, 15});
// For these kinds TPort::Open succeeds without opening any serial line.
constexpr uint32_t kNoSerialLineKinds = kindSet({11, 18, 21, 24, 25, 26});
constexpr int kNoMaxProductNo = -1;
// Highest product number per kind, as reported by MaxProductNo; -1 means none, and MaxProductNo
// then falls back to error 4 with 4000. These values are separate from the dispatch limits: kind 7
// shows 999 here, while its write limit comes from the label format.
constexpr std::array<int, DeviceKindCount> kMaxProductNo{
    4096, 4096, 12288, 12288, 4000, 11234, 1800, 999, 200, 25000, 9999, 12288, kNoMaxProductNo, 15000,
    1000, 9999, 100, 10000, 25000, 1800, 9999, 3999, kNoMaxProductNo, 25000, 25000, 25000, kNoMaxProductNo,
};

Cell fromSets(int kind, uint32_t driverKinds, uint32_t doneKinds = 0, Act driverAct = Act::Driver)
{
    // The driver set is tested first, so a kind in both sets goes to the driver.
    if (inSet(driverKinds, kind))
        return {driverAct};
    if (inSet(doneKinds, kind))
        return OK;
    return D;
}

Cell cellFor(Op op, int kind)
{
    if (!validKind(kind))
        return D;
    const KindRow &row = kKindTable[size_t(kind)];
    switch (op) {
    case Op::WriteTovar: return row.writeTovar;
    case Op::ReadTovar: return row.readTovar;
    case Op::ReadUchet: return row.readUchet;
    case Op::ClearUchet: return row.clearUchet;
    case Op::ReadKLInfo: return row.readKLInfo;
    case Op::ReadKLRecord: return row.readKLRecord;
    case Op::ClearKL: return row.clearKL;
    case Op::ReadKLCount: return row.readKLCount;
    case Op::ReadBarCode: return row.readBarCode;
    case Op::ReadFreeSums:
    case Op::ClearFreeSums: return row.freeSums;
    case Op::LockBase:
    case Op::UnlockBase: return row.lock;
    case Op::FlushBlock: return fromSets(kind, kFlushBlockKinds);
    case Op::FlushUchet: return fromSets(kind, kFlushUchetKinds);
    case Op::ReadUchetAll:
        // The "done" set is every valid kind minus the unavailable set; the driver set is checked
        // before it.
        return fromSets(kind, kUchetAllDriverKinds, kindRange(0, DeviceKindCount - 1) & ~kUchetAllDashKinds);
    case Op::ReadKLRates: return fromSets(kind, kKLRatesKinds);
    case Op::SetClock: return fromSets(kind, kSetClockKinds);
    case Op::Label: return fromSets(kind, kLabelDriverKinds, kLabelDoneKinds, Act::DriverOr2);
    case Op::HotKeys: return fromSets(kind, kHotKeyKinds, 0, Act::DriverOr2);
    case Op::Weight: return fromSets(kind, kWeightKinds, 0, Act::DriverOr2);
    }
    return D;
}

// Calls the driver once; for the kinds with the wake-up retry a failure is
// followed by the wake-up handshake and, when that succeeds, one more attempt.
// The barcode read is not attempted again: a successful wake-up ends it with
// success and the barcode unchanged, and the next poll reads again.
template <class Call>
bool callDriver(TDevice &dev, Op op, Call &&call)
{
    KindDriver &driver = driverFor(dev.Kind);
    {
        // Each call builds a new context, so it sees the current line, address and product number.
        DriverContext ctx = dev.driverContext();
        if (call(driver, ctx))
            return true;
    }
    // Only a link failure can be a register at another rate; a record the
    // driver refused (codes 6..10) is refused again and sends nothing.
    if (!inSet(kWakeUpRetryKinds, dev.Kind) || ExchangeError != 2)
        return false;
    const int32_t firstError = ExchangeError;
    {
        DriverContext ctx = dev.driverContext();
        if (!driver.wakeUp(ctx)) {
            // A failed wake-up restores the first error, so the caller sees why the operation
            // failed rather than the wake-up's code.
            ExchangeError = firstError;
            return false;
        }
    }
    if (op == Op::ReadBarCode)
        return succeedWith0();
    DriverContext ctx = dev.driverContext();
    return call(driver, ctx);
}

// Price and section fields of the product records of "ККМ Ранта-А" and
// "ККМ Ранта-Б": a write of a value outside them is refused before the
// driver is called (the price as it is sent, in kopecks).
struct RecordFields {
    int kind;
    int64_t maxKopecks;
    int maxSection;
};
constexpr RecordFields kRecordFields[] = {
    {6, 16777215, 16},  // 24-bit price, section - 1 in a nibble
    {19, 9999999, 256}, // seven price digits, section - 1 in a byte
};

bool recordFieldChecks(int kind, const TTovar &tovar)
{
    for (const RecordFields &f : kRecordFields) {
        if (f.kind != kind)
            continue;
        // Rounds the price to two decimals and converts Currency's raw units into kopecks; for
        // example, 12.34 becomes 1234.
        const int64_t kopecks = tovar.Price.rounded(2).raw() / (Currency::Scale / 100);
        // Kind 6 accepts up to 16777215 kopecks and kind 19 up to 9999999; a negative price is
        // refused as well.
        if (kopecks < 0 || kopecks > f.maxKopecks)
            return failWith(7);
        if (tovar.Section < 1 || tovar.Section > f.maxSection)
            return failWith(8);
    }
    return true;
}

// Product checks of "ККМ Ранта-В" before a write.
bool rantaVWriteChecks(TTovar &tovar)
{
    constexpr int codeLength = 13;
    QString code = tovar.Code;
    // An empty code becomes thirteen zeros. A shorter code is padded with zeros on the right
    // ("123" becomes "1230000000000"), and a longer one is refused with error 6.
    if (code.isEmpty())
        code = QString(codeLength, QLatin1Char('0'));
    else if (code.size() > codeLength)
        return failWith(6);
    else
        code = code.leftJustified(codeLength, QLatin1Char('0'));
    // A whole number of 13 digits: no sign, no blanks (the register keeps
    // each digit in a nibble).
    if (!std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return failWith(6);
    // Writes the padded code back into the device's product, so the driver sends the normalised
    // code.
    tovar.Code = code;
    if (tovar.Price < Currency() || tovar.Price > Currency::fromRaw(1677721500)) // 167772.15
        return failWith(7);
    if (tovar.Section < 1 || tovar.Section > 4)
        return failWith(8);
    return true;
}

bool ceServesWrite(const TDevice &dev)
{
    // Both the shared CE link and the device's own CE flag must be present; otherwise the write
    // goes over the base's own line.
    return dev.environment().ceLink != nullptr && dev.CE;
}

// The product goes to the CE companion instead of over the base's own line.
bool writeThroughCe(TDevice &dev)
{
    // Kind 10 uses 15-character names and 13-character codes; every other kind uses 12 and 12.
    // Example: the name "Milk" gets 8 trailing blanks, and the code "4601" becomes "000000004601".
    const bool wide = dev.Kind == 10;
    const int nameLength = wide ? 15 : 12;
    const int codeLength = wide ? 13 : 12;
    CePendingRec rec;
    rec.ProductNo = dev.ProductNo;
    rec.Section = dev.Tovar.Section;
    rec.TG = dev.Tovar.TG;
    rec.Name = dev.Tovar.Name.left(nameLength).leftJustified(nameLength, QLatin1Char(' '));
    rec.Code = dev.Tovar.Code.left(codeLength).rightJustified(codeLength, QLatin1Char('0'));
    // Vesi and TovarType keep only their low byte.
    rec.Vesi = uint8_t(dev.Tovar.Vesi);
    rec.TovarType = uint8_t(dev.Tovar.TovarType);
    rec.PriceKop = dev.Tovar.Price.rounded(2).raw() / (Currency::Scale / 100);
    // The product is only queued with the companion; a refusal (-1) is error 14. Sending the queue
    // is a separate step (SendPending).
    if (dev.environment().ceLink->AddPending(rec) == -1)
        return failWith(14);
    return succeedWith0();
}

bool terminalRead(TDevice &dev, TerminalObject &term)
{
    // The object's slots are zero-based, while ProductNo is one-based.
    term.setSlotNum(dev.ProductNo - 1);
    term.GetProdOnNum();
    // The action's own return value is ignored; only the object's ErrorCode decides, and any
    // nonzero code is error 15.
    if (term.ErrorCode() != 0)
        return failWith(15);
    // The fields are first set to an empty product (code "0", section 1), which is what a slot
    // carrying a delete mark reads as.
    TTovar &t = dev.Tovar;
    t.Code = QStringLiteral("0");
    t.Name.clear();
    t.Price = Currency();
    t.Section = 1;
    t.TovarType = 0;
    t.BarCode.clear();
    if (term.ProdDelMark() == 0) {
        t.Code = term.ProdCode();
        t.Name = term.ProdName();
        t.Price = Currency::fromDouble(term.ProdPrice());
        t.Section = term.ProdSection();
        // Any type other than 1 becomes 0.
        t.TovarType = term.ProdType() == 1 ? 1 : 0;
        t.BarCode = term.ProdBarCode();
        // Name2 is cut to 24 characters.
        dev.Label.Name2 = term.ProdInfo().left(24);
    }
    // After each slot read, waits 1 ms on the device clock and runs pending events if the
    // environment supplies a handler.
    dev.clock().sleepMs(1);
    if (dev.environment().processEvents)
        dev.environment().processEvents();
    return succeedWith0();
}

bool terminalLock(TerminalObject &term, bool lock)
{
    if (lock) {
        // The user message is set before locking, so the terminal has it when the lock takes
        // effect.
        term.setUserMessage(QStringLiteral("Блокировка !"));
        term.Lock();
    } else {
        term.Unlock();
    }
    return term.ErrorCode() != 0 ? failWith(15) : succeedWith0();
}

bool terminalCall(TDevice &dev, Op op)
{
    TerminalObject *term = dev.environment().terminal;
    if (!term)
        return failWith(15);
    if (op == Op::ReadTovar)
        return terminalRead(dev, *term);
    // Terminal cells appear only in the ReadTovar and Lock columns of kind 17, so every other
    // operation reaching here is a LockBase or an UnlockBase.
    return terminalLock(*term, op == Op::LockBase);
}

template <class Call>
bool dispatch(TDevice &dev, Op op, Call &&call)
{
    const Cell cell = cellFor(op, dev.Kind);
    switch (cell.act) {
    // Unavailable operations are error 4. Silent ones return false and leave ExchangeError alone;
    // Done ones succeed without an exchange.
    case Act::Dash: return failWith(4);
    case Act::Silent: return false;
    case Act::Done: return succeedWith0();
    default: break;
    }
    if (cell.limit != NoLimit) {
        const int limit = cell.limit == LabelLimit ? labelFormatCapacity(dev.LabelFormat) : cell.limit;
        // Checks the product number against 1..limit, or returns error 11; for kind 8, product 201
        // fails. The check runs before every other step, including the CE and terminal paths.
        if (dev.ProductNo < 1 || dev.ProductNo > limit)
            return failWith(11);
    }
    switch (cell.act) {
    case Act::Block8:
        // The control-tape block must be 1..8, or the result is error 12.
        if (dev.KLBlockNo < 1 || dev.KLBlockNo > 8)
            return failWith(12);
        break;
    case Act::Terminal:
        return terminalCall(dev, op);
    case Act::CeOrDriver:
        // A CE write bypasses the driver and the wake-up retry entirely.
        if (ceServesWrite(dev))
            return writeThroughCe(dev);
        break;
    case Act::RantaV:
        if (!rantaVWriteChecks(dev.Tovar))
            return false;
        break;
    case Act::FieldsOr2:
        if (!recordFieldChecks(dev.Kind, dev.Tovar))
            return false;
        break;
    default:
        break;
    }
    // For DriverOr2, FieldsOr2 and RantaV cells, a driver failure is reported as error 2 and
    // overrides the driver's code. For the others, the driver's own ExchangeError stands.
    if (!callDriver(dev, op, std::forward<Call>(call)))
        return cell.act == Act::DriverOr2 || cell.act == Act::FieldsOr2 || cell.act == Act::RantaV ? failWith(2)
                                                                                                  : false;
    // Success always resets ExchangeError to 0, whatever the driver left in it.
    return succeedWith0();
}

// A driver entry without arguments besides the context.
using Entry = bool (KindDriver::*)(DriverContext &);

bool dispatch(TDevice &dev, Op op, Entry entry)
{
    // Adapts a member pointer with only a context argument to the call form that callDriver
    // expects.
    return dispatch(dev, op, [entry](KindDriver &d, DriverContext &c) { return (d.*entry)(c); });
}

} // namespace

// ---------------------------------------------------------------------------
// TPort

bool TPort::Open()
{
    TDevice &dev = *Device;
    // A new read sequence must not be served from a block read before the
    // port was last opened; a pending (unwritten) block is kept for FlushBlock.
    if (dev.Kind == 0 && dev.DirtyBlock == -1)
        dev.CachedBlock = -1;

    if (inSet(kNoSerialLineKinds, dev.Kind))
        return succeedWith0();

    // Kind 17 sets up the terminal object's port, net number and baud rate, then connects. Success
    // is judged by ErrorCode alone, not by Connect's result.
    if (dev.Kind == 17) {
        TerminalObject *term = dev.environment().terminal;
        if (!term)
            return failWith(15);
        term->setPortNum(ComNum);
        term->setNetNum(dev.DeviceNum);
        term->setBaudRate(BaudRate);
        term->Connect();
        return term->ErrorCode() != 0 ? failWith(15) : succeedWith0();
    }

    // Reopening closes the current line first; Close also resets ExchangeError to 0.
    if (Handle)
        Close();
    const LineFactory &factory = dev.environment().lineFactory;
    std::unique_ptr<SerialLine> line = factory ? factory(ComNum, BaudRate) : nullptr;
    // A factory may return a line that is already open, which is kept as it is; otherwise open is
    // tried. A missing factory, a null line or a failed open is error 1.
    if (!line || (!line->isOpen() && !line->open()))
        return failWith(1);
    // Discards bytes left in the line's buffers, so the first exchange starts clean.
    line->purge();
    Handle = std::move(line);

    // Kind 20 is woken right after opening, and the result is ignored. Kind 7 gets a one-second
    // pause on the device clock instead.
    if (dev.Kind == 20)
        dev.WakeUp();
    else if (dev.Kind == 7)
        dev.clock().sleepMs(1000);
    return succeedWith0();
}

bool TPort::Close()
{
    // Close always reports success and resets ExchangeError, even when nothing was open.
    const TDevice &dev = *Device;
    if (dev.Kind == 17) {
        if (TerminalObject *term = dev.environment().terminal)
            term->Disconnect();
    }
    if (Handle) {
        Handle->purge();
        Handle->close();
        Handle.reset();
    }
    ExchangeError = 0;
    return true;
}

// ---------------------------------------------------------------------------
// TDevice

TDevice::TDevice() : m_env(&DeviceEnvironment::shared()) {}

TDevice::TDevice(DeviceEnvironment &env) : m_env(&env) {}

void TDevice::applyConfig(const DeviceConfig &c)
{
    Used = c.Used ? 1 : 0;
    Kind = c.Kind;
    DeviceNum = c.DeviceNum;
    KKMNum = c.KKMNum;
    UserString = c.UserString;
    Port.ComNum = c.ComNum;
    // Kind 0 always runs at 10416 baud, whatever rate is configured.
    Port.BaudRate = c.Kind == 0 ? 10416 : c.BaudRate;
    IPAddress = c.IPAddress;
    TAdminLogin = c.TAdminLogin;
    TAdminPassword = c.TAdminPassword;
    NoComma = c.NoComma;
    CE = c.CE;
    CE_ReadBase = c.CE_ReadBase;
    CE_ReadUchet = c.CE_ReadUchet;
    CE_ReadKL = c.CE_ReadKL;
    CE_ClearUchet = c.CE_ClearUchet;
    CE_ClearKL = c.CE_ClearKL;
    CE_WriteBase = c.CE_WriteBase;
}

DriverContext TDevice::driverContext()
{
    // The context carries the kind-specific address from deviceAddress, the zero-based slot
    // ProductNo - 1 and the one-based ProductNo.
    return DriverContext{*this, Port.line(), clock(), deviceAddress(Kind, DeviceNum, KKMNum), ProductNo - 1, ProductNo};
}

bool TDevice::WriteTovar() { return dispatch(*this, Op::WriteTovar, &KindDriver::writeTovar); }

bool TDevice::ReadTovar()
{
    // Product and label fields are cleared before the exchange, so a failed or refused read leaves
    // defaults (section 1, shelf life "0") rather than the previous product.
    Tovar.Code.clear();
    Tovar.Name.clear();
    Tovar.Price = Currency();
    Tovar.Section = 1;
    Tovar.TG = 0;
    Tovar.Vesi = 0;
    Label.PieceFlag = 0;
    Label.GroupCode = 0;
    Label.Code.clear();
    Label.Price = Currency();
    Label.Tare = 0;
    Label.ShelfLife = QStringLiteral("0");
    Label.Name.clear();
    Label.Name2.clear();
    for (QString &line : Label.Lines)
        line.clear();
    return dispatch(*this, Op::ReadTovar, &KindDriver::readTovar);
}

bool TDevice::FlushBlock() { return dispatch(*this, Op::FlushBlock, &KindDriver::flushBlock); }

bool TDevice::ReadUchetAll(const ProgressProc &progress)
{
    // progress is captured by reference and must live only for this call.
    return dispatch(*this, Op::ReadUchetAll,
                    [&progress](KindDriver &d, DriverContext &c) { return d.readUchetAll(c, progress); });
}

bool TDevice::ReadUchet() { return dispatch(*this, Op::ReadUchet, &KindDriver::readUchet); }
bool TDevice::ClearUchet() { return dispatch(*this, Op::ClearUchet, &KindDriver::clearUchet); }
bool TDevice::FlushUchet() { return dispatch(*this, Op::FlushUchet, &KindDriver::flushUchet); }
bool TDevice::ReadKLInfo() { return dispatch(*this, Op::ReadKLInfo, &KindDriver::readKLInfo); }
bool TDevice::ReadKLRecord() { return dispatch(*this, Op::ReadKLRecord, &KindDriver::readKLRecord); }
bool TDevice::ReadKLCount() { return dispatch(*this, Op::ReadKLCount, &KindDriver::readKLCount); }
bool TDevice::ReadKLRates() { return dispatch(*this, Op::ReadKLRates, &KindDriver::readKLRates); }
bool TDevice::ClearKL() { return dispatch(*this, Op::ClearKL, &KindDriver::clearKL); }
bool TDevice::ReadBarCode() { return dispatch(*this, Op::ReadBarCode, &KindDriver::readBarCode); }
bool TDevice::ReadFreeSums() { return dispatch(*this, Op::ReadFreeSums, &KindDriver::readFreeSums); }
bool TDevice::ClearFreeSums() { return dispatch(*this, Op::ClearFreeSums, &KindDriver::clearFreeSums); }
bool TDevice::LockBase() { return dispatch(*this, Op::LockBase, &KindDriver::lockBase); }
bool TDevice::UnlockBase() { return dispatch(*this, Op::UnlockBase, &KindDriver::unlockBase); }

bool TDevice::SetClock(const QTime &time, const QDate &date)
{
    return dispatch(*this, Op::SetClock,
                    [&time, &date](KindDriver &d, DriverContext &c) { return d.setClock(c, time, date); });
}

bool TDevice::WriteHotKeys(const std::vector<uint16_t> &keys)
{
    // Writing and reading hot keys share one cell, so both are available for the same kinds.
    return dispatch(*this, Op::HotKeys, [&keys](KindDriver &d, DriverContext &c) { return d.writeHotKeys(c, keys); });
}

bool TDevice::ReadHotKeys(std::vector<uint16_t> &keys)
{
    return dispatch(*this, Op::HotKeys, [&keys](KindDriver &d, DriverContext &c) { return d.readHotKeys(c, keys); });
}

bool TDevice::ReadCurrentWeight(double &kg)
{
    return dispatch(*this, Op::Weight, [&kg](KindDriver &d, DriverContext &c) { return d.readWeight(c, kg); });
}

// All four label operations share the Label cell: the driver for kind 7, plain success for the
// "done" kinds, and error 4 otherwise.
bool TDevice::WriteLabelFormat() { return dispatch(*this, Op::Label, &KindDriver::writeLabelFormat); }
bool TDevice::ReadLabelFormat() { return dispatch(*this, Op::Label, &KindDriver::readLabelFormat); }
bool TDevice::WriteLabelParams() { return dispatch(*this, Op::Label, &KindDriver::writeLabelParams); }
bool TDevice::ReadLabelParams() { return dispatch(*this, Op::Label, &KindDriver::readLabelParams); }

// Bypasses dispatch: no table lookup, no limit and no wake-up retry. Only kinds 5, 9, 10, 15 and
// 18 are handled; all others get error 4.
bool TDevice::CheckConnection()
{
    KindDriver &driver = driverFor(Kind);
    DriverContext ctx = driverContext();
    switch (Kind) {
    case 5:
        if (driver.readVersion(ctx))
            return succeedWith0();
        // On failure, kind 5 marks its version as "-1" and empties the rate tables; ExchangeError
        // stays as the driver left it.
        Version5 = QStringLiteral("-1");
        MarkupRates = {};
        DiscountRates = {};
        TaxRates = {};
        return false;
    case 9:
        // The version is set to "-1" before the exchange and stays so unless the driver call
        // changes it; a failure is error 2.
        Version9 = QStringLiteral("-1");
        return driver.readVersion(ctx) ? succeedWith0() : failWith(2);
    case 10:
        // Callers judge this kind by ExchangeError and Variant; the result is
        // always false.
        Variant = 0;
        // Tries variant 0, then 1. The first that identifies is stored in Variant with
        // ExchangeError 0; if neither does, the result is error 2 with Variant 0.
        for (int variant : {0, 1}) {
            if (driver.identify(ctx, variant)) {
                Variant = variant;
                ExchangeError = 0;
                return false;
            }
        }
        return failWith(2);
    case 15:
        return driver.identify(ctx, 1) ? succeedWith0() : failWith(2);
    case 18:
        // Kind 18 exchanges nothing and reports a fixed version.
        Version18 = QStringLiteral("0150");
        return succeedWith0();
    default:
        return failWith(4);
    }
}

bool TDevice::WakeUp()
{
    // Kinds without a wake-up return false and leave ExchangeError untouched.
    if (!inSet(kWakeUpKinds, Kind))
        return false;
    const int32_t before = ExchangeError;
    DriverContext ctx = driverContext();
    // For kind 4 a failed wake-up restores the previous error. For kind 20 a failure still ends in
    // success with error 0.
    if (!driverFor(Kind).wakeUp(ctx) && inSet(kWakeUpKeepsErrorKinds, Kind)) {
        ExchangeError = before;
        return false;
    }
    return succeedWith0();
}

int TDevice::MaxProductNo()
{
    // An invalid kind, or one without a maximum, sets error 4 and returns 4000 as a fallback.
    const int n = validKind(Kind) ? kMaxProductNo[size_t(Kind)] : kNoMaxProductNo;
    if (n != kNoMaxProductNo)
        return n;
    ExchangeError = 4;
    return 4000;
}

void TDevice::PutBlockTovar(int slot, const TTovar &tovar)
{
    // Slots are one-based; a slot outside the block is ignored silently.
    if (slot >= 1 && slot <= int(Block.size()))
        Block[size_t(slot - 1)] = tovar;
}

void TDevice::PutBlockUchet(int slot, double value)
{
    if (slot >= 1 && slot <= int(BlockUchet.size()))
        BlockUchet[size_t(slot - 1)] = value;
}

int TDevice::ShiftState()
{
    if (inSet(kShiftDriverKinds, Kind)) {
        DriverContext ctx = driverContext();
        const int state = driverFor(Kind).shiftState(ctx);
        // A state of 2 doubles as error 2; any other state clears ExchangeError.
        ExchangeError = state == 2 ? 2 : 0;
        return state;
    }
    // These kinds report 0 without an exchange and leave ExchangeError unchanged.
    if (inSet(kShiftZeroKinds, Kind))
        return 0;
    ExchangeError = 4;
    return 0;
}

} // namespace kvelto
