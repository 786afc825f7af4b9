// Device object and port: the dispatch by kind, the paths through the
// terminal object and the CE link, the kind-specific checks and the port's
// opening per kind, against fake drivers, a recording line, a fake terminal
// and a fake CE link.

#include "core/devicelist.h"
#include "exchange/celink.h"
#include "exchange/device.h"
#include "exchange/exchangeerror.h"
#include "exchange/terminallink.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

using namespace kvelto;

namespace {

// Tests TDevice and its port against doubles, checking for each kind and operation the result, the
// ExchangeError code, and whether any exchange happened. The DeviceTest fixture registers one
// FakeDriver for kinds 0 to 26 and serves RecordingLine serial lines from a factory that logs each
// request. It also points the device environment at a virtual clock and a FakeTerminal, and the CE
// tests add a FakeCeLink. openDevice opens the port and then clears the logs, so only the
// operation under test shows up as traffic. The Case table drives one parameterised test over the
// dispatch by kind, and focused tests cover retries, per-kind field checks, the terminal and CE
// paths, addressing and opening.
constexpr int Unchanged = 9999; // sentinel preset into ExchangeError

// ---------------------------------------------------------------------------
// Doubles

struct LineLog {
    std::vector<std::pair<int, int>> requested; // (comNum, baud) asked of the factory
    // Counts across every line the factory has handed out since the log was last replaced.
    int opens = 0, closes = 0, purges = 0, bytesWritten = 0;
};

// A serial line that succeeds at everything except open, whose result is fixed at construction,
// and that reports into a shared LineLog. Reads return nothing and nothing is ever queued.
class RecordingLine : public SerialLine {
public:
    RecordingLine(LineLog &log, bool opens) : m_log(log), m_opens(opens) {}
    // A line whose open fails stays closed, so isOpen reflects the last open's result.
    bool open() override { ++m_log.opens; m_open = m_opens; return m_open; }
    void close() override { ++m_log.closes; m_open = false; }
    bool isOpen() const override { return m_open; }
    bool setBaudRate(int) override { return true; }
    bool setParity(Parity p) override { m_parity = p; return true; }
    int baudRate() const override { return 0; }
    Parity parity() const override { return m_parity; }
    // Every write is accepted and only counted. The dispatch test takes a nonzero count as proof
    // that bytes went out.
    int write(std::span<const uint8_t> bytes) override { m_log.bytesWritten += int(bytes.size()); return int(bytes.size()); }
    int read(std::span<uint8_t>) override { return 0; }
    int queued() override { return 0; }
    void purge() override { ++m_log.purges; }
    bool drain() override { return true; }
    QString name() const override { return QStringLiteral("fake"); }

private:
    LineLog &m_log;
    bool m_opens;
    bool m_open = false;
    Parity m_parity = Parity::None;
};

// Answers every entry with a scripted or default result, sends one byte per
// call when there is a line, and remembers what it was called with.
class FakeDriver : public KindDriver {
public:
    // The outcome of any entry whose script queue is empty.
    bool result = true;
    int failCode = 2;              // ExchangeError of a failing call; Unchanged: leave it
    // The value shiftState returns, whatever the answer's result.
    int shift = 1;
    // Per entry, a queue of results used one per call before result applies. Queues persist until
    // used up or reassigned.
    std::map<std::string, std::deque<bool>> script;
    std::map<std::string, int> entryFailCode;   // overrides failCode per entry
    // Calls per entry name. total counts across all entries, and reset clears both.
    std::map<std::string, int> calls;
    int total = 0;
    int lastAddress = -1, lastSlot = -1, lastProductNo = -1;
    QString lastCode, versionSeen;
    bool lastHadLine = false;

    // Clears only the counters. result, failCode, shift, the scripts and entryFailCode carry over,
    // and the focused tests depend on that across openDevice calls.
    void reset() { calls.clear(); total = 0; }

    // Records the context's address, slot, product number, product code and whether a line came
    // with it. When there is a line it writes one 0x55 byte, so the call shows in the LineLog. It
    // then takes the next scripted result or falls back to result. On failure it writes the
    // entry's own code, else failCode, into ExchangeError, unless that code is Unchanged.
    bool answer(const std::string &entry, DriverContext &c)
    {
        ++calls[entry];
        ++total;
        lastAddress = c.address;
        lastSlot = c.slot;
        lastProductNo = c.productNo;
        lastCode = c.device.Tovar.Code;
        lastHadLine = c.line != nullptr;
        if (c.line) {
            const uint8_t b = 0x55;
            c.line->write({&b, 1});
        }
        bool ok = result;
        auto &q = script[entry];
        if (!q.empty()) {
            ok = q.front();
            q.pop_front();
        }
        const auto own = entryFailCode.find(entry);
        const int code = own == entryFailCode.end() ? failCode : own->second;
        if (!ok && code != Unchanged)
            ExchangeError = code;
        return ok;
    }

    bool writeTovar(DriverContext &c) override { return answer("writeTovar", c); }
    bool readTovar(DriverContext &c) override { return answer("readTovar", c); }
    bool flushBlock(DriverContext &c) override { return answer("flushBlock", c); }
    bool readUchet(DriverContext &c) override { return answer("readUchet", c); }
    bool clearUchet(DriverContext &c) override { return answer("clearUchet", c); }
    bool flushUchet(DriverContext &c) override { return answer("flushUchet", c); }
    // Reports one progress step, complete at 10 of 10, before answering.
    bool readUchetAll(DriverContext &c, const ProgressProc &p) override
    {
        if (p)
            p(10, 10);
        return answer("readUchetAll", c);
    }
    bool readKLInfo(DriverContext &c) override { return answer("readKLInfo", c); }
    bool readKLRecord(DriverContext &c) override { return answer("readKLRecord", c); }
    bool clearKL(DriverContext &c) override { return answer("clearKL", c); }
    bool readKLCount(DriverContext &c) override { return answer("readKLCount", c); }
    bool readKLRates(DriverContext &c) override { return answer("readKLRates", c); }
    bool readFreeSums(DriverContext &c) override { return answer("readFreeSums", c); }
    bool clearFreeSums(DriverContext &c) override { return answer("clearFreeSums", c); }
    bool readBarCode(DriverContext &c) override { return answer("readBarCode", c); }
    bool lockBase(DriverContext &c) override { return answer("lockBase", c); }
    bool unlockBase(DriverContext &c) override { return answer("unlockBase", c); }
    // versionSeen holds the version field as the device left it at the moment of the call, so a
    // test can see whether it was cleared first. A successful kind-9 call then stores "0150", as a
    // real read would.
    bool readVersion(DriverContext &c) override
    {
        versionSeen = c.device.Kind == 5 ? c.device.Version5 : c.device.Version9;
        const bool ok = answer("readVersion", c);
        if (ok && c.device.Kind == 9)
            c.device.Version9 = QStringLiteral("0150");
        return ok;
    }
    // Variant 0 and any other variant map to two separate entries, so a test can script each
    // identify on its own.
    bool identify(DriverContext &c, int variant) override
    {
        return answer(variant == 0 ? "identify0" : "identify1", c);
    }
    bool setClock(DriverContext &c, const QTime &, const QDate &) override { return answer("setClock", c); }
    bool wakeUp(DriverContext &c) override { return answer("wakeUp", c); }
    // The answer's result is dropped, and the state returned is always shift.
    int shiftState(DriverContext &c) override
    {
        answer("shiftState", c);
        return shift;
    }
    bool writeLabelFormat(DriverContext &c) override { return answer("writeLabelFormat", c); }
    bool readLabelFormat(DriverContext &c) override { return answer("readLabelFormat", c); }
    bool writeLabelParams(DriverContext &c) override { return answer("writeLabelParams", c); }
    bool readLabelParams(DriverContext &c) override { return answer("readLabelParams", c); }
    bool writeHotKeys(DriverContext &c, const std::vector<uint16_t> &) override { return answer("writeHotKeys", c); }
    bool readHotKeys(DriverContext &c, std::vector<uint16_t> &) override { return answer("readHotKeys", c); }
    bool readWeight(DriverContext &c, double &) override { return answer("readWeight", c); }
};

// Each operation that can fail succeeds exactly when errorCode is 0. Counters record connects,
// disconnects, product reads, locks and unlocks. The Prod getters return whatever the test put
// into the public fields.
class FakeTerminal : public TerminalObject {
public:
    int32_t errorCode = 0;
    int32_t portNum = 0, netNum = 0, baudRate = 0, slotNum = -1;
    int connects = 0, disconnects = 0, reads = 0, locks = 0, unlocks = 0;
    int32_t delMark = 0, section = 0, type = 0;
    QString code, barCode, name, info, userMessage;
    double price = 0;
    QString fileName, sourceFileName, destFileName;
    // One name per product field, in the order code, barcode, name, price, section, type, info.
    QString fieldNames[7];

    int32_t ErrorCode() const override { return errorCode; }
    QString ErrorMsg() const override { return errorCode ? QStringLiteral("сбой") : QString(); }
    // Only the code is kept. ErrorMsg then gives one fixed text whenever the code is nonzero.
    void keepError(int32_t code, const QString &) override { errorCode = code; }
    bool GetProdCount() override { return errorCode == 0; }
    int32_t ProdCount() const override { return 0; }
    int32_t PortNum() const override { return portNum; }
    void setPortNum(int32_t v) override { portNum = v; }
    int32_t NetNum() const override { return netNum; }
    void setNetNum(int32_t v) override { netNum = v; }
    int32_t BaudRate() const override { return baudRate; }
    void setBaudRate(int32_t v) override { baudRate = v; }
    bool Connect() override { ++connects; return errorCode == 0; }
    bool Disconnect() override { ++disconnects; return true; }
    int32_t SlotNum() const override { return slotNum; }
    void setSlotNum(int32_t v) override { slotNum = v; }
    bool GetProdOnNum() override { ++reads; return errorCode == 0; }
    int32_t ProdDelMark() const override { return delMark; }
    QString ProdCode() const override { return code; }
    QString ProdBarCode() const override { return barCode; }
    QString ProdName() const override { return name; }
    double ProdPrice() const override { return price; }
    int32_t ProdSection() const override { return section; }
    int32_t ProdType() const override { return type; }
    QString ProdInfo() const override { return info; }
    QString UserMessage() const override { return userMessage; }
    void setUserMessage(const QString &v) override { userMessage = v; }
    bool Lock() override { ++locks; return errorCode == 0; }
    bool Unlock() override { ++unlocks; return errorCode == 0; }
    bool CloseProdBase() override { return true; }
    bool OpenProdBase() override { return true; }
    bool GetCurrentBaseName() override { return true; }
    bool SetCurrentBaseName() override { return true; }
    QString ProdCodeFieldName() const override { return fieldNames[0]; }
    void setProdCodeFieldName(const QString &v) override { fieldNames[0] = v; }
    QString ProdBarCodeFieldName() const override { return fieldNames[1]; }
    void setProdBarCodeFieldName(const QString &v) override { fieldNames[1] = v; }
    QString ProdNameFieldName() const override { return fieldNames[2]; }
    void setProdNameFieldName(const QString &v) override { fieldNames[2] = v; }
    QString ProdPriceFieldName() const override { return fieldNames[3]; }
    void setProdPriceFieldName(const QString &v) override { fieldNames[3] = v; }
    QString ProdSectionFieldName() const override { return fieldNames[4]; }
    void setProdSectionFieldName(const QString &v) override { fieldNames[4] = v; }
    QString ProdTypeFieldName() const override { return fieldNames[5]; }
    void setProdTypeFieldName(const QString &v) override { fieldNames[5] = v; }
    QString ProdInfoFieldName() const override { return fieldNames[6]; }
    void setProdInfoFieldName(const QString &v) override { fieldNames[6] = v; }
    bool SetFieldNames() override { return true; }
    QString FileName() const override { return fileName; }
    void setFileName(const QString &v) override { fileName = v; }
    int32_t FileIsFound() const override { return 0; }
    QString SourceFileName() const override { return sourceFileName; }
    void setSourceFileName(const QString &v) override { sourceFileName = v; }
    QString DestFileName() const override { return destFileName; }
    void setDestFileName(const QString &v) override { destFileName = v; }
    int32_t FileSize() const override { return 0; }
    bool FindFirstFileOnSMCard() override { return true; }
    bool FindNextFileOnSMCard() override { return true; }
    bool ReadFileFromSMCard() override { return true; }
    bool WriteFileToSMCard() override { return true; }
    bool CloseFileOnSMCard() override { return true; }
    bool DelFileOnSMCard() override { return true; }
    bool GetFileSize() override { return true; }
    void Break() override {}
    bool SetOnProgress(TerminalProgress) override { return true; }
};

// Every call succeeds or finds nothing, except AddPending. AddPending stores each record in added
// and returns addResult, which a test sets to -1 for a refusal.
class FakeCeLink : public CeLink {
public:
    int addResult = 0;
    std::vector<CePendingRec> added;
    // Selected hands out a reference to this member.
    CeDevice selected;

    bool Connect(QString &) override { return true; }
    bool Disconnect() override { return true; }
    bool RefreshDevices() override { return true; }
    bool SaveDevices() override { return true; }
    int DeviceCount() override { return 0; }
    bool SelectDevice(int) override { return true; }
    bool AddSelectedDevice() override { return true; }
    bool RemoveDevice(int) override { return true; }
    int FindDevice(int, int) override { return -1; }
    CeDevice &Selected() override { return selected; }
    int32_t LastErrorCode() override { return 0; }
    QString LastErrorText() override { return {}; }
    void SetProgressHandler(CeProgressHandler) override {}
    int PendingCount() override { return int(added.size()); }
    int AddPending(const CePendingRec &r) override { added.push_back(r); return addResult; }
    void RemovePending(int, int) override {}
    bool SendPending(int, int) override { return true; }
    bool DownloadAll(int, int) override { return true; }
    bool GetFileInfo(const QString &, bool &, int &) override { return false; }
    bool ReadDataFile(const QString &, CeRecordHandler) override { return false; }
};

// ---------------------------------------------------------------------------
// Fixture: every kind served by one fake driver, lines from a recording
// factory, virtual time.

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.clock = &clock;
        env.terminal = &terminal;
        // Each request is logged before anything is decided, so even a refused line shows in
        // requested. If lineAvailable is false no line is made at all; if lineOpens is false the
        // line is made but its open fails.
        env.lineFactory = [this](int comNum, int baud) -> std::unique_ptr<SerialLine> {
            log.requested.emplace_back(comNum, baud);
            if (!lineAvailable)
                return nullptr;
            return std::make_unique<RecordingLine>(log, lineOpens);
        };
        // Kinds 0 to 26 all reach the same fake, so a call count on driver proves the device got
        // to a driver whatever the kind. Kind 27 has no entry.
        for (int k = 0; k < 27; ++k)
            registerDriver(k, driver);
        // ExchangeError is global, so each test starts it at 0.
        ExchangeError = 0;
    }
    void TearDown() override
    {
        // Clears the global registry, so the next test does not find this fixture's driver in it.
        for (int k = 0; k < 27; ++k)
            registerDriver(k, nullptr);
    }

    // A device of `kind` with its port open and the logs cleared.
    TDevice &openDevice(int kind)
    {
        // DeviceNum 12 and KKMNum 34 differ, so an address check can tell which of the two a kind
        // used.
        dev.Kind = kind;
        dev.DeviceNum = 12;
        dev.KKMNum = 34;
        dev.Port.ComNum = 3;
        dev.Port.BaudRate = 9600;
        EXPECT_TRUE(dev.Port.Open()) << "kind " << kind;
        // Clearing after the open drops what opening itself did, such as kind 20's wake-up or the
        // purge of a new line. A test then counts only its own calls.
        log = LineLog{};
        driver->reset();
        return dev;
    }

    VirtualClock clock;
    FakeTerminal terminal;
    DeviceEnvironment env;
    LineLog log;
    bool lineAvailable = true;
    bool lineOpens = true;
    std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
    // dev is built from env and sees later changes to it. The CE and terminal tests depend on this
    // when they swap env.ceLink and env.terminal mid-test.
    TDevice dev{env};
};

// ---------------------------------------------------------------------------
// The dispatch table

enum class Call {
    WriteTovar, ReadTovar, ReadUchet, ClearUchet, ReadKLInfo, ReadKLRecord, ClearKL, ReadKLCount,
    ReadBarCode, ReadFreeSums, ClearFreeSums, LockBase, UnlockBase, FlushBlock, FlushUchet,
    ReadUchetAll, ReadKLRates, SetClock, WakeUp, CheckConnection, WriteLabelFormat, ReadLabelParams,
    WriteHotKeys, ReadHotKeys, ReadWeight,
};

// Runs the TDevice operation named by c, with fixed arguments where the operation needs them: a
// set time and date, 63 hot keys of 1, and throwaway outputs for the hot keys and the weight. A
// value outside the enum falls through to false.
bool invoke(TDevice &d, Call c)
{
    switch (c) {
    case Call::WriteTovar: return d.WriteTovar();
    case Call::ReadTovar: return d.ReadTovar();
    case Call::ReadUchet: return d.ReadUchet();
    case Call::ClearUchet: return d.ClearUchet();
    case Call::ReadKLInfo: return d.ReadKLInfo();
    case Call::ReadKLRecord: return d.ReadKLRecord();
    case Call::ClearKL: return d.ClearKL();
    case Call::ReadKLCount: return d.ReadKLCount();
    case Call::ReadBarCode: return d.ReadBarCode();
    case Call::ReadFreeSums: return d.ReadFreeSums();
    case Call::ClearFreeSums: return d.ClearFreeSums();
    case Call::LockBase: return d.LockBase();
    case Call::UnlockBase: return d.UnlockBase();
    case Call::FlushBlock: return d.FlushBlock();
    case Call::FlushUchet: return d.FlushUchet();
    case Call::ReadUchetAll: return d.ReadUchetAll();
    case Call::ReadKLRates: return d.ReadKLRates();
    case Call::SetClock: return d.SetClock(QTime(12, 30, 15), QDate(2024, 11, 5));
    case Call::WakeUp: return d.WakeUp();
    case Call::CheckConnection: return d.CheckConnection();
    case Call::WriteLabelFormat: return d.WriteLabelFormat();
    case Call::ReadLabelParams: return d.ReadLabelParams();
    case Call::WriteHotKeys: return d.WriteHotKeys(std::vector<uint16_t>(63, 1));
    case Call::ReadHotKeys: {
        std::vector<uint16_t> keys;
        return d.ReadHotKeys(keys);
    }
    case Call::ReadWeight: {
        double kg = 0;
        return d.ReadCurrentWeight(kg);
    }
    }
    return false;
}

enum class Setup {
    Driver,          // the fake answers success
    NoDriver,        // nothing registered for the kind
    DriverFails,     // the fake fails with error 7
    DriverFailsQuiet,// the fake fails leaving ExchangeError as it was
    LabelB60,        // kind 7 with label format "Вид B", 60 mm (186 PLUs)
};

// productNo and klBlock go into dev.ProductNo and dev.KLBlockNo before the call.
struct Case {
    const char *name;
    int kind;
    Call call;
    int productNo;
    int klBlock;
    Setup setup;
    bool result;
    int error;       // expected ExchangeError; Unchanged = as preset
    bool traffic;    // the driver was reached / bytes went out
};

// Across the rows: a product-number limit gives 11 before any exchange, and a cell a kind does not
// have gives 4 even ahead of that check. A missing driver gives 2. On driver failure some kinds
// pass the driver's own code (7) through, while others replace it with 2.
const Case kCases[] = {
    // Product-number limits: error 11 before any exchange.
    {"k0_write_product_0", 0, Call::WriteTovar, 0, 0, Setup::Driver, false, 11, false},
    {"k0_read_product_4097", 0, Call::ReadTovar, 4097, 0, Setup::Driver, false, 11, false},
    {"k0_read_product_4096", 0, Call::ReadTovar, 4096, 0, Setup::Driver, true, 0, true},
    {"k0_clear_uchet_4097", 0, Call::ClearUchet, 4097, 0, Setup::Driver, false, 11, false},
    {"k2_write_12289", 2, Call::WriteTovar, 12289, 0, Setup::Driver, false, 11, false},
    {"k5_read_uchet_11234", 5, Call::ReadUchet, 11234, 0, Setup::Driver, true, 0, true},
    {"k13_clear_uchet_15001", 13, Call::ClearUchet, 15001, 0, Setup::Driver, false, 11, false},
    {"k26_read_10000", 26, Call::ReadTovar, 10000, 0, Setup::Driver, true, 0, true},
    {"k23_read_no_limit", 23, Call::ReadTovar, 30000, 0, Setup::Driver, true, 0, true},
    {"k8_uchet_from_table_no_limit", 8, Call::ReadUchet, 5000, 0, Setup::Driver, true, 0, true},
    {"k7_write_no_plu_with_zero_format", 7, Call::WriteTovar, 1, 0, Setup::Driver, false, 11, false},
    {"k7_write_186_of_B60", 7, Call::WriteTovar, 186, 0, Setup::LabelB60, true, 0, true},
    {"k7_write_187_of_B60", 7, Call::WriteTovar, 187, 0, Setup::LabelB60, false, 11, false},
    {"k7_read_no_limit", 7, Call::ReadTovar, 1000, 0, Setup::Driver, true, 0, true},
    // Not available: error 4, also before the bound check.
    {"k12_write", 12, Call::WriteTovar, 1, 0, Setup::Driver, false, 4, false},
    {"k12_read_product_0", 12, Call::ReadTovar, 0, 0, Setup::Driver, false, 4, false},
    {"k17_write", 17, Call::WriteTovar, 1, 0, Setup::Driver, false, 4, false},
    {"k0_read_kl_info", 0, Call::ReadKLInfo, 1, 1, Setup::Driver, false, 4, false},
    {"k5_kl_count", 5, Call::ReadKLCount, 1, 0, Setup::Driver, false, 4, false},
    {"k13_read_uchet", 13, Call::ReadUchet, 1, 0, Setup::Driver, false, 4, false},
    {"k2_lock", 2, Call::LockBase, 1, 0, Setup::Driver, false, 4, false},
    {"k20_clear_kl", 20, Call::ClearKL, 1, 0, Setup::Driver, false, 4, false},
    {"k20_read_kl_record", 20, Call::ReadKLRecord, 1, 0, Setup::Driver, true, 0, true},
    {"k_outside_table", 27, Call::ReadTovar, 1, 0, Setup::Driver, false, 4, false},
    // Control-tape blocks.
    {"k2_kl_info_block_9", 2, Call::ReadKLInfo, 1, 9, Setup::Driver, false, 12, false},
    {"k3_kl_info_block_0", 3, Call::ReadKLInfo, 1, 0, Setup::Driver, false, 12, false},
    {"k11_kl_info_block_9", 11, Call::ReadKLInfo, 1, 9, Setup::Driver, false, 12, false},
    {"k3_kl_info_block_8", 3, Call::ReadKLInfo, 1, 8, Setup::Driver, true, 0, true},
    {"k5_kl_info_block_9_sent", 5, Call::ReadKLInfo, 1, 9, Setup::Driver, true, 0, true},
    {"k20_kl_info_block_9_sent", 20, Call::ReadKLInfo, 1, 9, Setup::Driver, true, 0, true},
    // Silent cells: false, ExchangeError unchanged.
    {"k1_read_free_sums_silent", 1, Call::ReadFreeSums, 1, 0, Setup::Driver, false, Unchanged, false},
    {"k0_clear_free_sums_silent", 0, Call::ClearFreeSums, 1, 0, Setup::Driver, false, Unchanged, false},
    {"k4_free_sums_silent", 4, Call::ReadFreeSums, 1, 0, Setup::Driver, false, Unchanged, false},
    {"k7_clear_uchet_silent", 7, Call::ClearUchet, 1, 0, Setup::Driver, false, Unchanged, false},
    {"k6_read_free_sums_dash", 6, Call::ReadFreeSums, 1, 0, Setup::Driver, false, 4, false},
    {"k5_read_free_sums", 5, Call::ReadFreeSums, 1, 0, Setup::Driver, true, 0, true},
    // No exchange at all.
    {"k11_barcode_at_once", 11, Call::ReadBarCode, 1, 0, Setup::Driver, true, 0, false},
    {"k0_uchet_all_nothing_to_do", 0, Call::ReadUchetAll, 1, 0, Setup::Driver, true, 0, false},
    {"k18_check_connection", 18, Call::CheckConnection, 1, 0, Setup::Driver, true, 0, false},
    // Driver failures.
    {"k1_write_fails_with_driver_code", 1, Call::WriteTovar, 1, 0, Setup::DriverFails, false, 7, true},
    {"k6_write_failure_is_2", 6, Call::WriteTovar, 1, 0, Setup::DriverFails, false, 2, true},
    {"k19_write_failure_is_2", 19, Call::WriteTovar, 1, 0, Setup::DriverFails, false, 2, true},
    {"k6_read_keeps_driver_code", 6, Call::ReadTovar, 1, 0, Setup::DriverFails, false, 7, true},
    {"k5_free_sums_quiet_failure", 5, Call::ReadFreeSums, 1, 0, Setup::DriverFailsQuiet, false, Unchanged, true},
    {"k3_read_without_driver", 3, Call::ReadTovar, 1, 0, Setup::NoDriver, false, 2, false},
    {"k9_kl_count_without_driver", 9, Call::ReadKLCount, 1, 0, Setup::NoDriver, false, 2, false},
    // Operations given by kind sets.
    {"k0_flush_block", 0, Call::FlushBlock, 1, 0, Setup::Driver, true, 0, true},
    {"k18_flush_block", 18, Call::FlushBlock, 1, 0, Setup::Driver, true, 0, true},
    {"k1_flush_block_dash", 1, Call::FlushBlock, 1, 0, Setup::Driver, false, 4, false},
    {"k18_flush_uchet", 18, Call::FlushUchet, 1, 0, Setup::Driver, true, 0, true},
    {"k11_flush_uchet_dash", 11, Call::FlushUchet, 1, 0, Setup::Driver, false, 4, false},
    {"k6_uchet_all", 6, Call::ReadUchetAll, 1, 0, Setup::Driver, true, 0, true},
    {"k20_uchet_all_fails", 20, Call::ReadUchetAll, 1, 0, Setup::DriverFails, false, 7, true},
    {"k13_uchet_all_dash", 13, Call::ReadUchetAll, 1, 0, Setup::Driver, false, 4, false},
    {"k18_uchet_all_dash", 18, Call::ReadUchetAll, 1, 0, Setup::Driver, false, 4, false},
    {"k22_uchet_all_dash", 22, Call::ReadUchetAll, 1, 0, Setup::Driver, false, 4, false},
    {"k5_kl_rates", 5, Call::ReadKLRates, 1, 3, Setup::Driver, true, 0, true},
    {"k2_kl_rates_dash", 2, Call::ReadKLRates, 1, 3, Setup::Driver, false, 4, false},
    {"k13_set_clock", 13, Call::SetClock, 1, 0, Setup::Driver, true, 0, true},
    {"k9_set_clock_dash", 9, Call::SetClock, 1, 0, Setup::Driver, false, 4, false},
    {"k7_label_format", 7, Call::WriteLabelFormat, 1, 0, Setup::Driver, true, 0, true},
    {"k7_label_params_failure_is_2", 7, Call::ReadLabelParams, 1, 0, Setup::DriverFails, false, 2, true},
    {"k0_label_nothing_to_do", 0, Call::WriteLabelFormat, 1, 0, Setup::Driver, true, 0, false},
    {"k20_label_nothing_to_do", 20, Call::ReadLabelParams, 1, 0, Setup::Driver, true, 0, false},
    {"k13_label_dash", 13, Call::WriteLabelFormat, 1, 0, Setup::Driver, false, 4, false},
    {"k19_label_dash", 19, Call::ReadLabelParams, 1, 0, Setup::Driver, false, 4, false},
    // Hot keys (kinds 7, 22) and the current weight (kind 7).
    {"k7_write_hot_keys", 7, Call::WriteHotKeys, 0, 0, Setup::Driver, true, 0, true},
    {"k22_read_hot_keys_failure_is_2", 22, Call::ReadHotKeys, 0, 0, Setup::DriverFails, false, 2, true},
    {"k14_hot_keys_dash", 14, Call::ReadHotKeys, 0, 0, Setup::Driver, false, 4, false},
    {"k7_weight", 7, Call::ReadWeight, 0, 0, Setup::Driver, true, 0, true},
    {"k22_weight_dash", 22, Call::ReadWeight, 0, 0, Setup::Driver, false, 4, false},
    // Wake-up.
    {"k4_wake_up", 4, Call::WakeUp, 1, 0, Setup::Driver, true, 0, true},
    {"k4_wake_up_fails_quietly", 4, Call::WakeUp, 1, 0, Setup::DriverFails, false, Unchanged, true},
    {"k20_wake_up_result_ignored", 20, Call::WakeUp, 1, 0, Setup::DriverFails, true, 0, true},
    {"k2_wake_up_not_a_register", 2, Call::WakeUp, 1, 0, Setup::Driver, false, Unchanged, false},
    // Connection check.
    {"k2_check_connection_dash", 2, Call::CheckConnection, 1, 0, Setup::Driver, false, 4, false},
    {"k9_check_connection", 9, Call::CheckConnection, 1, 0, Setup::Driver, true, 0, true},
    {"k9_check_connection_fails_2", 9, Call::CheckConnection, 1, 0, Setup::DriverFailsQuiet, false, 2, true},
    {"k15_check_connection_fails_2", 15, Call::CheckConnection, 1, 0, Setup::DriverFails, false, 2, true},
    {"k5_check_connection_quiet", 5, Call::CheckConnection, 1, 0, Setup::DriverFailsQuiet, false, Unchanged, true},
    {"k10_check_connection_false_on_answer", 10, Call::CheckConnection, 1, 0, Setup::Driver, false, 0, true},
};

class DeviceDispatch : public DeviceTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DeviceDispatch, ResultErrorAndTraffic)
{
    const Case &c = GetParam();
    // Only this kind loses its driver; TearDown clears the rest.
    if (c.setup == Setup::NoDriver)
        registerDriver(c.kind, nullptr);
    if (c.setup == Setup::DriverFails)
        driver->result = false, driver->failCode = 7;
    if (c.setup == Setup::DriverFailsQuiet)
        driver->result = false, driver->failCode = Unchanged;
    if (c.setup == Setup::LabelB60)
        dev.LabelFormat.LabelKind = 1, dev.LabelFormat.LabelLen = 60;
    // Kind 27 has no driver, so its port is not opened and only the kind is set.
    if (c.kind < 27)
        openDevice(c.kind);
    else
        dev.Kind = c.kind;
    dev.ProductNo = c.productNo;
    dev.KLBlockNo = uint8_t(c.klBlock);
    // A known barcode lets a case that must not reach the driver prove that nothing overwrote it.
    dev.LastBarCode = QStringLiteral("4600000000017");
    // Preset after openDevice, because opening writes ExchangeError itself.
    ExchangeError = Unchanged;

    EXPECT_EQ(invoke(dev, c.call), c.result);
    EXPECT_EQ(ExchangeError, c.error);
    // Traffic means the fake was called at least once. Each call writes a byte when the port has a
    // line, so an open port must show bytes too. Kinds that open without a serial line are checked
    // through the call count alone.
    EXPECT_EQ(driver->total > 0, c.traffic);
    if (!c.traffic) {
        EXPECT_EQ(log.bytesWritten, 0);
        EXPECT_EQ(dev.LastBarCode, "4600000000017");
    } else if (dev.Port.isOpen()) {
        EXPECT_GT(log.bytesWritten, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceDispatch, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Focused behaviour

TEST_F(DeviceTest, LargestProductNumberIsTheLastOneAReadAccepts)
{
    for (int kind : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 16, 18, 19, 20, 21, 22}) {
        SCOPED_TRACE(kind);
        openDevice(kind);
        ExchangeError = Unchanged;
        // MaxProductNo is called with the sentinel preset. Of these kinds only 22 writes
        // ExchangeError, setting it to 4.
        const int last = dev.MaxProductNo();
        EXPECT_EQ(ExchangeError, kind == 22 ? 4 : Unchanged);
        // Kind 22 keeps its PLU 4000 for the hot keys' empty product.
        const int accepted = kind == 22 ? last - 1 : last;
        dev.ProductNo = accepted;
        EXPECT_TRUE(dev.ReadTovar());
        dev.ProductNo = accepted + 1;
        // One past the accepted maximum is refused with 11 before any exchange.
        EXPECT_FALSE(dev.ReadTovar());
        EXPECT_EQ(ExchangeError, 11);
    }
    dev.Kind = 7;
    EXPECT_EQ(dev.MaxProductNo(), 999);
    dev.Kind = 17;
    EXPECT_EQ(dev.MaxProductNo(), 10000); // although a read stops at 9999
    for (int kind : {12, 22, 26}) {
        dev.Kind = kind;
        ExchangeError = 0;
        // Kinds 12, 22 and 26 all report 4000 here, and each call also sets ExchangeError to 4.
        EXPECT_EQ(dev.MaxProductNo(), 4000);
        EXPECT_EQ(ExchangeError, 4);
    }
}

TEST_F(DeviceTest, Kind4FailureIsRetriedOnceAfterASuccessfulWakeUp)
{
    openDevice(4);
    dev.ProductNo = 7;
    // Attempt 1 fails with the default code 2, the wake-up succeeds, and attempt 2 succeeds. The
    // result is two writes, one wake-up and error 0.
    driver->script["writeTovar"] = {false, true};
    driver->script["wakeUp"] = {true};
    EXPECT_TRUE(dev.WriteTovar());
    EXPECT_EQ(ExchangeError, 0);
    EXPECT_EQ(driver->calls["writeTovar"], 2);
    EXPECT_EQ(driver->calls["wakeUp"], 1);
    EXPECT_EQ(driver->lastAddress, 34); // KKMNum

    // The second attempt decides, and there is no third.
    driver->reset();
    // Both attempts fail, so the third scripted true and the second scripted wake-up are never
    // used. The result carries the failure code 2.
    driver->script["readUchet"] = {false, false, true};
    driver->script["wakeUp"] = {true, true};
    EXPECT_FALSE(dev.ReadUchet());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(driver->calls["readUchet"], 2);
    EXPECT_EQ(driver->calls["wakeUp"], 1);

    // The barcode read is not attempted again: a successful wake-up ends it
    // with success and the barcode as it was; the next poll reads again.
    driver->reset();
    dev.LastBarCode = QStringLiteral("kept");
    driver->script["readBarCode"] = {false, true};
    driver->script["wakeUp"] = {true};
    EXPECT_TRUE(dev.ReadBarCode());
    EXPECT_EQ(ExchangeError, 0);
    // One read, even though a second scripted result was waiting.
    EXPECT_EQ(driver->calls["readBarCode"], 1);
    EXPECT_EQ(dev.LastBarCode, QStringLiteral("kept"));

    // A failed wake-up ends it with the first attempt's code.
    driver->reset();
    driver->script["lockBase"] = {false, true};
    driver->script["wakeUp"] = {false};
    driver->failCode = 2;
    // entryFailCode makes the failed wake-up write 5 of its own. The final 2 therefore shows that
    // the first attempt's code is put back over it.
    driver->entryFailCode["wakeUp"] = 5;
    EXPECT_FALSE(dev.LockBase());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(driver->calls["lockBase"], 1);
    EXPECT_EQ(driver->calls["wakeUp"], 1);

    // A record the driver refuses is no link failure: no wake-up, no retry.
    driver->reset();
    driver->script["writeTovar"] = {false, true};
    // Only the code differs from the first scenario: with 2 the wake-up followed, with 7 it does
    // not.
    driver->failCode = 7;
    EXPECT_FALSE(dev.WriteTovar());
    EXPECT_EQ(ExchangeError, 7);
    EXPECT_EQ(driver->calls["writeTovar"], 1);
    EXPECT_EQ(driver->calls["wakeUp"], 0);

    // Other kinds are not retried.
    openDevice(1);
    // failCode is still 7 and the counters start at 0, since openDevice resets only the counters.
    dev.ProductNo = 7;
    driver->script["writeTovar"] = {false, true};
    EXPECT_FALSE(dev.WriteTovar());
    EXPECT_EQ(driver->calls["writeTovar"], 1);
    EXPECT_EQ(driver->calls["wakeUp"], 0);
}

TEST_F(DeviceTest, RantaVWriteChecksBeforeTheDriver)
{
    // codeSent is what the driver must be given: the code padded on the right with zeros to 13
    // digits.
    struct Check {
        QString code;
        double price;
        int section;
        int error;        // 0: accepted
        QString codeSent;
    };
    // A code longer than 13 characters, or one holding a letter or a space, gives 6. Prices up to
    // 167772.15 pass, and one cent more, or -0.01, gives 7. Sections 0 and 5 give 8. An empty code
    // is sent as 13 zeros.
    const Check checks[] = {
        {"", 10, 1, 0, "0000000000000"},
        {"12345", 10, 4, 0, "1234500000000"},
        {"1234567890123", 167772.15, 2, 0, "1234567890123"},
        {"12345678901234", 10, 1, 6, {}},
        {"12AB", 10, 1, 6, {}},
        {"12 3", 10, 1, 6, {}},
        {"1", 167772.16, 1, 7, {}},
        {"1", -0.01, 1, 7, {}},
        {"1", 0, 0, 8, {}},
        {"1", 0, 5, 8, {}},
    };
    // This kind is addressed by KKMNum (34), as the accepted rows check.
    openDevice(16);
    for (const Check &c : checks) {
        SCOPED_TRACE(c.code.toStdString() + " " + std::to_string(c.price) + " " + std::to_string(c.section));
        driver->reset();
        log.bytesWritten = 0;
        dev.ProductNo = 100;
        // The record is rebuilt each round, so no field from the previous check carries over.
        dev.Tovar = TTovar{};
        dev.Tovar.Code = c.code;
        dev.Tovar.Price = Currency::fromDouble(c.price);
        dev.Tovar.Section = c.section;
        EXPECT_EQ(dev.WriteTovar(), c.error == 0);
        EXPECT_EQ(ExchangeError, c.error);
        if (c.error == 0) {
            EXPECT_EQ(driver->lastCode, c.codeSent);
            EXPECT_EQ(driver->lastProductNo, 100);
            EXPECT_EQ(driver->lastAddress, 34); // KKMNum
        } else {
            // A refused record is stopped before the driver and before any byte reaches the line.
            EXPECT_EQ(driver->total, 0);
            EXPECT_EQ(log.bytesWritten, 0);
        }
    }
    // A driver failure of any kind is reported as a link error.
    driver->result = false;
    // The driver's own 9 does not survive; the device writes 2 instead.
    driver->failCode = 9;
    dev.Tovar.Code = "1";
    dev.Tovar.Section = 1;
    EXPECT_FALSE(dev.WriteTovar());
    EXPECT_EQ(ExchangeError, 2);
}

TEST_F(DeviceTest, ReadTovarEmptiesBothRecordsBeforeDispatch)
{
    openDevice(12); // every cell unavailable: the emptying still happens
    dev.Tovar.Code = "123";
    dev.Tovar.Name = "Хлеб";
    dev.Tovar.Price = Currency::fromUnits(5);
    dev.Tovar.Section = 3;
    dev.Tovar.TG = 4;
    dev.Tovar.Vesi = 1;
    dev.Tovar.TovarType = 1;
    dev.Tovar.BarCode = "4600";
    dev.Label.PieceFlag = 1;
    dev.Label.GroupCode = 9;
    dev.Label.Code = "77";
    dev.Label.Price = Currency::fromUnits(3);
    dev.Label.Tare = 0.5;
    dev.Label.ShelfLife = "15.03.11";
    dev.Label.Name = "a";
    dev.Label.Name2 = "b";
    dev.Label.Lines[11] = "c";
    dev.Label.Section = 2;
    // The read is refused with 4, but both records have already been emptied.
    EXPECT_FALSE(dev.ReadTovar());
    EXPECT_EQ(ExchangeError, 4);

    TTovar expected;
    expected.TovarType = 1;     // not part of the emptying
    expected.BarCode = "4600";
    EXPECT_EQ(dev.Tovar, expected);
    // Of the label only Section keeps its value, and ShelfLife becomes "0" instead of empty; every
    // other field returns to its default.
    TLabelRecord label;
    label.ShelfLife = "0";
    label.Section = 2;
    EXPECT_EQ(dev.Label, label);
}

TEST_F(DeviceTest, TerminalReadGoesThroughTheTerminalObject)
{
    openDevice(17);
    terminal.code = "501";
    terminal.name = "Молоко";
    terminal.price = 45.5;
    terminal.section = 3;
    terminal.type = 1;
    terminal.barCode = "4601234567890";
    terminal.info = "Пастеризованное 3,2% 1 литр";
    // 9999 is the highest number a kind-17 read takes. The terminal is addressed by slot ProductNo
    // − 1, so it receives 9998.
    dev.ProductNo = 9999;
    EXPECT_TRUE(dev.ReadTovar());
    EXPECT_EQ(ExchangeError, 0);
    EXPECT_EQ(terminal.slotNum, 9998);
    EXPECT_EQ(dev.Tovar.Code, "501");
    EXPECT_EQ(dev.Tovar.Name, "Молоко");
    // 45.5 becomes raw 455000, since Currency's raw form carries four decimal places.
    EXPECT_EQ(dev.Tovar.Price, Currency::fromRaw(455000));
    EXPECT_EQ(dev.Tovar.Section, 3);
    EXPECT_EQ(dev.Tovar.TovarType, 1);
    EXPECT_EQ(dev.Tovar.BarCode, "4601234567890");
    // The info text goes to Label.Name2 cut to its first 24 characters.
    EXPECT_EQ(dev.Label.Name2, "Пастеризованное 3,2% 1 л");
    // No driver call is made: this kind reads through the terminal object only.
    EXPECT_EQ(driver->total, 0);

    // A deleted product reads as an empty record with code "0".
    terminal.delMark = 1;
    // With the delete mark set, type 2 is dropped as well, and the section falls back to 1.
    terminal.type = 2;
    EXPECT_TRUE(dev.ReadTovar());
    EXPECT_EQ(dev.Tovar.Code, "0");
    EXPECT_TRUE(dev.Tovar.Name.isEmpty());
    EXPECT_EQ(dev.Tovar.Price, Currency());
    EXPECT_EQ(dev.Tovar.Section, 1);
    EXPECT_EQ(dev.Tovar.TovarType, 0);
    EXPECT_TRUE(dev.Tovar.BarCode.isEmpty());

    const int reads = terminal.reads;
    dev.ProductNo = 10000;
    EXPECT_FALSE(dev.ReadTovar());
    EXPECT_EQ(ExchangeError, 11);
    // An unchanged read count shows 10000 was refused with 11 before the terminal was asked.
    EXPECT_EQ(terminal.reads, reads);

    dev.ProductNo = 1;
    terminal.errorCode = 5;
    EXPECT_FALSE(dev.ReadTovar());
    // A terminal error code of 5 becomes ExchangeError 15.
    EXPECT_EQ(ExchangeError, 15);
}

TEST_F(DeviceTest, TerminalLockAndUnlock)
{
    openDevice(17);
    EXPECT_TRUE(dev.LockBase());
    // Locking also leaves a message on the terminal for its user.
    EXPECT_EQ(terminal.userMessage, "Блокировка !");
    EXPECT_EQ(terminal.locks, 1);
    EXPECT_TRUE(dev.UnlockBase());
    EXPECT_EQ(terminal.unlocks, 1);
    terminal.errorCode = 3;
    EXPECT_FALSE(dev.UnlockBase());
    EXPECT_EQ(ExchangeError, 15);

    env.terminal = nullptr; // the terminal module could not be created
    ExchangeError = 0;
    EXPECT_FALSE(dev.LockBase());
    // Without a terminal object, the lock fails with the same 15 a terminal error gives.
    EXPECT_EQ(ExchangeError, 15);
}

TEST_F(DeviceTest, CeBasesWriteThroughTheCeLink)
{
    FakeCeLink ce;
    env.ceLink = &ce;
    openDevice(3);
    // The CE path needs both a link in the environment and the device's CE mark.
    dev.CE = true;
    dev.ProductNo = 12288;
    dev.Tovar.Name = "Сыр российский 45%";
    dev.Tovar.Code = "123";
    dev.Tovar.Price = Currency::fromRaw(1234550); // 123.455
    dev.Tovar.Section = 2;
    dev.Tovar.TG = 5;
    dev.Tovar.Vesi = 1;
    dev.Tovar.TovarType = 1;
    EXPECT_TRUE(dev.WriteTovar());
    EXPECT_EQ(ExchangeError, 0);
    ASSERT_EQ(ce.added.size(), 1u);
    // The pending record carries the name cut to 12 characters, the code zero-padded on the left
    // to 12 digits, and the price in hundredths rounded: 123.455 becomes 12346.
    CePendingRec expected{12288, 2, 5, "Сыр российск", "000000000123", 1, 1, 12346};
    EXPECT_EQ(ce.added[0], expected);
    EXPECT_EQ(driver->total, 0);
    // Nothing goes to the driver or the line when CE takes the write.
    EXPECT_EQ(log.bytesWritten, 0);

    // "ДОРК - 52" carries wider fields; a short name is padded.
    ce.added.clear();
    openDevice(10);
    dev.ProductNo = 9999;
    dev.Tovar.Name = "Чай";
    dev.Tovar.Code = "12345678901234";
    EXPECT_TRUE(dev.WriteTovar());
    ASSERT_EQ(ce.added.size(), 1u);
    EXPECT_EQ(ce.added[0].Name, "Чай            ");
    // The code is cut to its first 13 characters.
    EXPECT_EQ(ce.added[0].Code, "1234567890123");

    // The bound is checked first; a refusal is a CE error.
    ce.added.clear();
    dev.ProductNo = 10000;
    EXPECT_FALSE(dev.WriteTovar());
    EXPECT_EQ(ExchangeError, 11);
    EXPECT_TRUE(ce.added.empty());
    dev.ProductNo = 1;
    ce.addResult = -1;
    EXPECT_FALSE(dev.WriteTovar());
    // A negative result from AddPending is reported as 14.
    EXPECT_EQ(ExchangeError, 14);

    // Without the base's CE mark, or for another kind, the line is used.
    ce.added.clear();
    dev.CE = false;
    EXPECT_TRUE(dev.WriteTovar());
    dev.CE = true;
    openDevice(9);
    dev.ProductNo = 1;
    EXPECT_TRUE(dev.WriteTovar());
    EXPECT_TRUE(ce.added.empty());
    // Only the kind-9 write is counted: openDevice(9) cleared the count after the CE-off write
    // went to the driver.
    EXPECT_EQ(driver->calls["writeTovar"], 1);

    // CE mode off: no link, the line again.
    env.ceLink = nullptr;
    openDevice(2);
    dev.ProductNo = 1;
    EXPECT_TRUE(dev.WriteTovar());
    EXPECT_EQ(driver->calls["writeTovar"], 1);
}

TEST_F(DeviceTest, CheckConnectionPerKind)
{
    // Kind 10: the variant that answers is kept; the result stays false.
    openDevice(10);
    // Variant starts at 1, so a final 0 shows that variant 0 was tried first and kept.
    dev.Variant = 1;
    driver->script["identify0"] = {true};
    EXPECT_FALSE(dev.CheckConnection());
    EXPECT_EQ(ExchangeError, 0);
    EXPECT_EQ(dev.Variant, 0);
    // Once variant 0 answers, variant 1 is never tried.
    EXPECT_EQ(driver->calls["identify1"], 0);

    driver->script["identify0"] = {false};
    driver->script["identify1"] = {true};
    EXPECT_FALSE(dev.CheckConnection());
    EXPECT_EQ(ExchangeError, 0);
    // When only variant 1 answers, it is kept, and the result is still false with error 0.
    EXPECT_EQ(dev.Variant, 1);

    driver->result = false;
    driver->failCode = Unchanged;
    ExchangeError = Unchanged;
    EXPECT_FALSE(dev.CheckConnection());
    // Both variants fail without writing a code, so the 2 comes from the device, which also falls
    // back to variant 0.
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(dev.Variant, 0);

    // Kind 5: a failed query forgets the version and the rate tables.
    openDevice(5);
    dev.Version5 = "0150";
    dev.MarkupRates[2][3] = 5;
    dev.DiscountRates[7][8] = 2.5;
    dev.TaxRates[0] = 18;
    // driver->result is still false from above, so the version query fails.
    EXPECT_FALSE(dev.CheckConnection());
    EXPECT_EQ(dev.Version5, "-1");
    EXPECT_EQ(dev.MarkupRates, TRateTable{});
    EXPECT_EQ(dev.DiscountRates, TRateTable{});
    EXPECT_EQ(dev.TaxRates, TTaxRates{});

    // Kind 9: the version is unknown while it is asked.
    driver->result = true;
    openDevice(9);
    dev.Version9 = "0140";
    EXPECT_TRUE(dev.CheckConnection());
    EXPECT_EQ(driver->versionSeen, "-1");
    // The successful query then fills in the version the fake supplies.
    EXPECT_EQ(dev.Version9, "0150");

    // Kind 18 answers without an exchange and restores its version.
    openDevice(18);
    dev.Version18 = "x";
    EXPECT_TRUE(dev.CheckConnection());
    EXPECT_EQ(dev.Version18, "0150");
    EXPECT_EQ(driver->total, 0);
}

TEST_F(DeviceTest, ShiftStatePerKind)
{
    // driverValue is what the fake returns; asked says whether the device called it at all.
    struct Row { int kind; int driverValue; int expected; int error; bool asked; };
    // Kinds 6, 16, 8 and 20 ask the driver and return its value, and for kind 8 a state of 2 also
    // sets ExchangeError to 2. Kinds 0, 14 and 15 return 0 without touching the error. Kinds 7,
    // 12, 19 and 26 return 0 with error 4.
    const Row rows[] = {
        {6, 1, 1, 0, true},  {16, 0, 0, 0, true}, {8, 2, 2, 2, true}, {20, 1, 1, 0, true},
        {0, 1, 0, Unchanged, false}, {15, 1, 0, Unchanged, false}, {14, 1, 0, Unchanged, false},
        {7, 1, 0, 4, false}, {12, 1, 0, 4, false}, {19, 1, 0, 4, false}, {26, 1, 0, 4, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        openDevice(r.kind);
        driver->shift = r.driverValue;
        ExchangeError = Unchanged;
        EXPECT_EQ(dev.ShiftState(), r.expected);
        EXPECT_EQ(ExchangeError, r.error);
        EXPECT_EQ(driver->total > 0, r.asked);
        if (r.asked) {
            // Kinds 6 and 16 are addressed by KKMNum (34); kinds 8 and 20 by DeviceNum (12).
            EXPECT_EQ(driver->lastAddress, r.kind == 6 || r.kind == 16 ? 34 : 12);
        }
    }
}

TEST_F(DeviceTest, DriversReceiveTheKindsAddressAndSlot)
{
    // hexDigitsAddress reads the decimal digits as hex digits: 12 becomes 0x12, and eight nines
    // become 0x99999999.
    EXPECT_EQ(hexDigitsAddress(12), 0x12u);
    EXPECT_EQ(hexDigitsAddress(5), 0x05u);
    EXPECT_EQ(hexDigitsAddress(99999999), 0x99999999u);

    struct Row { int kind; int deviceNum; int kkmNum; int address; };
    // Kind 0 keeps the last four digits in that hex-digit form, and kind 2 the last two, so 1234
    // gives 0x34. Kind 1 uses the hex-digit form too. Kind 10 takes the plain number and kind 15
    // its low 16 bits. Kinds 4, 6 and 16 take KKMNum, and kinds 8, 20 and 22 take DeviceNum as it
    // is. Kind 7 keeps 99 but turns 120, 300 and 356 into 1.
    const Row rows[] = {
        {0, 1234, 0, 0x1234}, {0, 123456, 0, 0x3456}, {1, 12, 0, 0x12}, {2, 1234, 0, 0x34},
        {13, 7, 0, 0x07}, {10, 12, 0, 0x0C}, {15, 70000, 0, 70000 & 0xFFFF}, {4, 12, 5, 5},
        {6, 12, 5, 5}, {16, 12, 5, 5}, {7, 120, 0, 1}, {7, 99, 0, 99}, {7, 356, 0, 1} /* low byte 100 */,
        {7, 300, 0, 1} /* low byte 44: the number decides */,
        {8, 300, 5, 300}, {20, 3, 5, 3}, {22, 4, 5, 4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        EXPECT_EQ(deviceAddress(r.kind, r.deviceNum, r.kkmNum), r.address);
    }

    openDevice(2);
    dev.DeviceNum = 12;
    dev.ProductNo = 17;
    EXPECT_TRUE(dev.ReadUchet());
    // DeviceNum 12 gives address 0x12, and product 17 gives slot 16, because slots count from 0.
    EXPECT_EQ(driver->lastAddress, 0x12);
    EXPECT_EQ(driver->lastSlot, 16);
    EXPECT_EQ(driver->lastProductNo, 17);
    EXPECT_TRUE(driver->lastHadLine);
}

TEST_F(DeviceTest, OpenWithoutSerialLine)
{
    // These kinds open and close with success and error 0, but never ask the factory for a line,
    // so isOpen stays false.
    for (int kind : {11, 18, 21, 24, 25, 26}) {
        SCOPED_TRACE(kind);
        dev.Kind = kind;
        ExchangeError = Unchanged;
        EXPECT_TRUE(dev.Port.Open());
        EXPECT_EQ(ExchangeError, 0);
        EXPECT_FALSE(dev.Port.isOpen());
        ExchangeError = Unchanged;
        EXPECT_TRUE(dev.Port.Close());
        EXPECT_EQ(ExchangeError, 0);
    }
    EXPECT_TRUE(log.requested.empty());
}

TEST_F(DeviceTest, OpenSerialLine)
{
    dev.Kind = 2;
    dev.Port.ComNum = 12;
    dev.Port.BaudRate = 19200;
    // COM12 is named in the backslash device-path form, while COM9 below keeps the short name.
    EXPECT_EQ(dev.Port.Name(), "\\\\.\\COM12");
    ExchangeError = Unchanged;
    ASSERT_TRUE(dev.Port.Open());
    EXPECT_EQ(ExchangeError, 0);
    EXPECT_TRUE(dev.Port.isOpen());
    ASSERT_EQ(log.requested.size(), 1u);
    EXPECT_EQ(log.requested[0], std::make_pair(12, 19200));
    EXPECT_EQ(log.opens, 1);
    // Opening purges the new line once; closing adds a second purge and one close.
    EXPECT_EQ(log.purges, 1);

    ExchangeError = Unchanged;
    EXPECT_TRUE(dev.Port.Close());
    EXPECT_EQ(ExchangeError, 0);
    EXPECT_FALSE(dev.Port.isOpen());
    EXPECT_EQ(log.purges, 2);
    EXPECT_EQ(log.closes, 1);

    dev.Port.ComNum = 9;
    EXPECT_EQ(dev.Port.Name(), "COM9");

    // No such port, or a port that does not open: error 1.
    lineAvailable = false;
    EXPECT_FALSE(dev.Port.Open());
    EXPECT_EQ(ExchangeError, 1);
    lineAvailable = true;
    lineOpens = false;
    ExchangeError = 0;
    // Resetting to 0 ties the 1 to this second failure, where a line is made but will not open.
    EXPECT_FALSE(dev.Port.Open());
    EXPECT_EQ(ExchangeError, 1);
    EXPECT_FALSE(dev.Port.isOpen());

    // A program without a line factory opens no serial port.
    DeviceEnvironment bareEnv;
    TDevice bare{bareEnv};
    bare.Kind = 2;
    EXPECT_FALSE(bare.Port.Open());
    EXPECT_EQ(ExchangeError, 1);
}

TEST_F(DeviceTest, OpenPerKindExtras)
{
    // Kind 20 wakes the register; a failed handshake does not fail the open.
    driver->result = false;
    dev.Kind = 20;
    dev.DeviceNum = 3;
    EXPECT_TRUE(dev.Port.Open());
    EXPECT_EQ(ExchangeError, 0);
    EXPECT_EQ(driver->calls["wakeUp"], 1);
    // The wake-up is addressed with DeviceNum 3, as kind 20's address rule gives.
    EXPECT_EQ(driver->lastAddress, 3);

    // Kind 7 gives the scale a second.
    dev.Port.Close();
    dev.Kind = 7;
    const int64_t before = clock.nowMs();
    EXPECT_TRUE(dev.Port.Open());
    // The wait runs on the virtual clock, so it adds exactly 1000 ms without real delay.
    EXPECT_EQ(clock.nowMs() - before, 1000);

    // Other kinds neither wake nor wait.
    dev.Port.Close();
    // Counts are cleared, so the check below covers only the kind-4 open.
    driver->reset();
    dev.Kind = 4;
    const int64_t t = clock.nowMs();
    EXPECT_TRUE(dev.Port.Open());
    EXPECT_EQ(clock.nowMs(), t);
    EXPECT_EQ(driver->total, 0);
}

TEST_F(DeviceTest, TerminalPortOpensThroughTheTerminalObject)
{
    dev.Kind = 17;
    dev.DeviceNum = 7;
    dev.Port.ComNum = 4;
    dev.Port.BaudRate = 38400;
    EXPECT_TRUE(dev.Port.Open());
    EXPECT_EQ(ExchangeError, 0);
    // ComNum, DeviceNum and BaudRate become the terminal's port, net number and baud rate. It is
    // connected once, and no serial line is requested.
    EXPECT_EQ(terminal.portNum, 4);
    EXPECT_EQ(terminal.netNum, 7);
    EXPECT_EQ(terminal.baudRate, 38400);
    EXPECT_EQ(terminal.connects, 1);
    EXPECT_TRUE(log.requested.empty());
    EXPECT_TRUE(dev.Port.Close());
    EXPECT_EQ(terminal.disconnects, 1);

    terminal.errorCode = 2;
    EXPECT_FALSE(dev.Port.Open());
    // A terminal error on connect fails the open with 15.
    EXPECT_EQ(ExchangeError, 15);
}

TEST_F(DeviceTest, OpeningForgetsAReadBlockOfKind0ButKeepsAPendingOne)
{
    dev.Kind = 0;
    // For kind 0, a cached block with no pending one is dropped on open.
    dev.CachedBlock = 3;
    dev.DirtyBlock = -1;
    EXPECT_TRUE(dev.Port.Open());
    EXPECT_EQ(dev.CachedBlock, -1);

    dev.Port.Close();
    dev.CachedBlock = 5;
    // While DirtyBlock names a block still to be written, both block numbers stay as they are.
    dev.DirtyBlock = 5;
    EXPECT_TRUE(dev.Port.Open());
    EXPECT_EQ(dev.CachedBlock, 5);
    EXPECT_EQ(dev.DirtyBlock, 5);

    dev.Port.Close();
    dev.Kind = 2;
    dev.DirtyBlock = -1;
    EXPECT_TRUE(dev.Port.Open());
    // Another kind leaves the cached block alone even with nothing pending.
    EXPECT_EQ(dev.CachedBlock, 5);
}

TEST_F(DeviceTest, NewDeviceAndConfiguration)
{
    // A fresh device starts with all three block numbers at -1. Versions 5 and 9 start at "-1",
    // the same value CheckConnection writes after a failed kind-5 query, and Version18 at "0150".
    const TDevice fresh{env};
    EXPECT_EQ(fresh.LoadedBlock, -1);
    EXPECT_EQ(fresh.DirtyBlock, -1);
    EXPECT_EQ(fresh.CachedBlock, -1);
    EXPECT_EQ(fresh.Version5, "-1");
    EXPECT_EQ(fresh.Version9, "-1");
    EXPECT_EQ(fresh.Version18, "0150");
    EXPECT_FALSE(fresh.Port.isOpen());
    for (const TTovar &t : fresh.Block)
        EXPECT_EQ(t.Section, 1);

    DeviceConfig c;
    c.Used = true;
    c.Kind = 0;
    c.DeviceNum = 12;
    c.KKMNum = 51234;
    c.ComNum = 3;
    c.BaudRate = 9600;
    c.UserString = "Касса 1";
    c.IPAddress = "10.0.0.5";
    c.TAdminLogin = "adm";
    c.TAdminPassword = "pw";
    c.NoComma = true;
    c.CE = true;
    c.CE_ClearKL = true;
    dev.applyConfig(c);
    EXPECT_EQ(dev.Used, 1);
    // For kind 0 the configured 9600 becomes a port rate of 10416, while kind 2 below keeps 9600.
    // Used turns into 1 or 0.
    EXPECT_EQ(dev.Port.BaudRate, 10416);
    EXPECT_EQ(dev.Port.ComNum, 3);
    EXPECT_EQ(dev.KKMNum, 51234);
    EXPECT_EQ(dev.UserString, "Касса 1");
    EXPECT_EQ(dev.IPAddress, "10.0.0.5");
    EXPECT_EQ(dev.TAdminPassword, "pw");
    EXPECT_TRUE(dev.NoComma && dev.CE && dev.CE_ClearKL);
    // CE_WriteBase was not set in the config, so it stays false.
    EXPECT_FALSE(dev.CE_WriteBase);
    c.Kind = 2;
    c.Used = false;
    dev.applyConfig(c);
    EXPECT_EQ(dev.Port.BaudRate, 9600);
    EXPECT_EQ(dev.Used, 0);
}

TEST_F(DeviceTest, BlockSlotsOutsideOneTo28AreIgnored)
{
    TTovar t;
    t.Code = "42";
    // Slots run from 1 to 28 and land at index slot − 1; slots 0 and 29 change nothing.
    dev.PutBlockTovar(0, t);
    dev.PutBlockTovar(29, t);
    dev.PutBlockUchet(0, 5);
    dev.PutBlockUchet(29, 5);
    for (size_t i = 0; i < 28; ++i) {
        EXPECT_TRUE(dev.Block[i].Code.isEmpty());
        EXPECT_EQ(dev.BlockUchet[i], 0);
    }
    dev.PutBlockTovar(1, t);
    dev.PutBlockTovar(28, t);
    dev.PutBlockUchet(28, 1.5);
    EXPECT_EQ(dev.Block[0].Code, "42");
    EXPECT_EQ(dev.Block[27].Code, "42");
    EXPECT_EQ(dev.BlockUchet[27], 1.5);
}

TEST_F(DeviceTest, LabelCapacityFollowsTheFormat)
{
    TLabelFormat f;
    f.LabelKind = 1;
    f.LabelLen = 60;
    // Capacity follows label kind and length. Kind 1 at 60 mm gives 186 and kind 0 at 90 mm gives
    // 120. Kind 0 at 30 mm and kind 3 give -1.
    EXPECT_EQ(labelFormatCapacity(f), 186);
    f.LabelKind = 0;
    f.LabelLen = 30;
    EXPECT_EQ(labelFormatCapacity(f), -1);
    f.LabelLen = 90;
    EXPECT_EQ(labelFormatCapacity(f), 120);
    f.LabelKind = 3;
    EXPECT_EQ(labelFormatCapacity(f), -1);
    f.LabelKind = 2;
    f.LabelLen = 35; // not a length the scale knows: 30 mm
    EXPECT_EQ(labelFormatCapacity(f), 999);
}

TEST(ExchangeErrorTexts, TableAndReplacement)
{
    // The texts are global, so resetting first restores the built-in table in case another test
    // replaced an entry.
    resetExchangeErrorTexts();
    EXPECT_EQ(exchangeErrorText(0), "Операция успешно завершена");
    EXPECT_EQ(exchangeErrorText(11), "Не верный номер товара");
    EXPECT_EQ(exchangeErrorText(15), "Ошибка драйвера терминала \"Терминал-ZT01\"");
    EXPECT_EQ(exchangeErrorText(27),
              "Касса не обнаружена!\r\n\r\nНеобходимо включить на кассе режим\r\n"
              "\"MSD-устройство\" и подключить ее к USB-порту ПК.\r\n"
              "Также необходимо убедиться, что в настроке программы\r\n"
              "указан правильный заводской номер кассы.");
    EXPECT_EQ(exchangeErrorText(31), "Файловая ошибка при чтении журнала продаж");
    // Code 3 has no text and 32 lies past the table; both give an empty string.
    EXPECT_TRUE(exchangeErrorText(3).isEmpty());
    EXPECT_TRUE(exchangeErrorText(32).isEmpty());

    // Replaces one entry and leaves its neighbours alone. resetExchangeErrorTexts then brings back
    // the built-in text.
    setExchangeErrorText(25, "Нет места: 0 из 25000");
    EXPECT_EQ(exchangeErrorText(25), "Нет места: 0 из 25000");
    EXPECT_EQ(exchangeErrorText(26), "Прочитанные из ЧПМ данные имеют некорректный формат");
    resetExchangeErrorTexts();
    EXPECT_EQ(exchangeErrorText(25), "Нет свободного места в базе товаров");
}

} // namespace
