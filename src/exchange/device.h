#pragma once
// The device object of one configured base and its port.
//
// A TDevice holds the connection parameters of its base, the inputs and
// outputs of the current operation and what persists between operations
// (block buffers, versions, control-tape results). Every operation dispatches
// on Kind through one table of kind x operation: a cell is either "not
// available" (error 4), "silent" (false, ExchangeError unchanged), "nothing to
// do" (true, 0), or a driver call, possibly preceded by a product-number
// limit (error 11), a control-tape block check (error 12) or a kind's own
// checks, or replaced by the terminal object or the CE link. Every operation
// returns whether it succeeded and leaves ExchangeError.

#include "core/tovar.h"
#include "exchange/clock.h"
#include "exchange/drivers.h"
#include "exchange/serialline.h"
#include "exchange/tapetypes.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace kvelto {

class CeLink;
class IniFile;
class TDevice;
class TerminalObject;
struct DeviceConfig;

// Builds the (not yet open) serial line of port number comNum.
using LineFactory = std::function<std::unique_ptr<SerialLine>(int comNum, int baud)>;

// The line factory of the program: port numbers resolved through the "Ports"
// map of `ini`, which must outlive the factory.
LineFactory iniLineFactory(const IniFile &ini, Clock &clock);

// What device objects reach outside themselves. The program fills the shared
// one at start; a test gives its devices one of its own.
struct DeviceEnvironment {
    LineFactory lineFactory;                // none: no serial port opens
    Clock *clock = &RealClock::instance();
    TerminalObject *terminal = nullptr;     // kind 17, once created
    CeLink *ceLink = nullptr;               // set only while CE mode is on
    std::function<void()> processEvents;    // lets pending window messages run
    // The operator's stop request, taken (cleared) when it is set; the
    // journal scans of the registers end early on it.
    std::function<bool()> takeStopRequest;
    const IniFile *ini = nullptr;           // "Kvelto.ini", for settings read per operation; none: defaults

    static DeviceEnvironment &shared();
};

// Label format and shop parameters of the label scale, as kept in the
// configuration section "ЛМ30".
struct TLabelFormat {
    uint8_t LabelKind = 0;      // 0..3 = "Вид A".."Вид D"
    uint8_t LabelLen = 0;       // millimetres: 30, 40, ..., 90
    uint8_t WeightTovSect = 0;  // section of weighed goods
    uint8_t PieceTovSect = 0;   // section of piece goods
    uint8_t BarCodeKind = 0;    // 0..11
    uint8_t DateEnabled = 0;
    uint8_t PriceEnabled = 0;
    uint8_t CertEnabled = 0;
    QString CertCode;           // 4 characters
    QString Rekl1, Rekl2;       // advertising lines, 24 characters each
    QString NotWrite1, NotWrite2; // second text block, 24 characters each

    bool operator==(const TLabelFormat &) const = default;
};

// Largest PLU number the label scale accepts with this format (-1: none).
int labelFormatCapacity(const TLabelFormat &format);
// Extra label lines per PLU with this format (0..12).
int labelFormatLines(const TLabelFormat &format);

// Scanner addressing: the decimal digits of the device number read as
// hexadecimal (12 gives 0x12).
uint32_t hexDigitsAddress(int deviceNum);
// The address a kind's driver receives: the hexadecimal reading of DeviceNum
// (kind 0 all 16 bits, kinds 1, 2, 3, 5, 9, 13 the low byte); the low 16
// bits of DeviceNum (kinds 10, 15); KKMNum (kinds 4, 6, 16); the scale
// address (kind 7: a DeviceNum above 99 is scale 1); DeviceNum itself
// for every other kind.
int deviceAddress(int kind, int deviceNum, int kkmNum);

// Which block buffer of the network scanners (Block, BlockUchet) a block
// index names; Either: not said, as when a caller sets the index itself.
enum class BlockBuffer : uint8_t { Either, Products, Accounting, Neither };

class TPort {
public:
    explicit TPort(TDevice &device) : Device(&device) {}
    TPort(const TPort &) = delete;
    TPort &operator=(const TPort &) = delete;

    TDevice *Device;
    int32_t ComNum = 0;
    int32_t BaudRate = 0;
    std::unique_ptr<SerialLine> Handle;   // null while closed

    // Opens the device's link: nothing for the kinds without a serial line
    // (11, 18, 21, 24, 25, 26); the terminal object for kind 17 (error 15);
    // the serial line for every other kind (error 1), purged, then the
    // wake-up of kind 20 and the 1000 ms pause of kind 7.
    bool Open();
    // Always true with ExchangeError 0.
    bool Close();

    bool isOpen() const { return Handle != nullptr; }
    SerialLine *line() const { return Handle.get(); }
    // "COM3", "\\.\COM12".
    QString Name() const { return comPortName(ComNum); }
};

class TDevice {
public:
    TDevice();
    explicit TDevice(DeviceEnvironment &env);
    TDevice(const TDevice &) = delete;
    TDevice &operator=(const TDevice &) = delete;

    DeviceEnvironment &environment() const { return *m_env; }
    void setEnvironment(DeviceEnvironment &env) { m_env = &env; }
    Clock &clock() const { return *m_env->clock; }

    // The fields the device list sets; kind 0 always runs at 10416 baud.
    void applyConfig(const DeviceConfig &config);

    // Configuration.
    int32_t Kind = 0;
    int32_t DeviceNum = 0;
    int32_t KKMNum = 0;
    TPort Port{*this};
    QString UserString;
    int32_t Used = 0;

    // Current operation.
    int32_t ProductNo = 0;
    TTovar Tovar;
    TTovar28 Block;                          // slots 1..28; index 0 is slot 1
    std::array<double, 28> BlockUchet{};     // slots 1..28; index 0 is slot 1
    int32_t LoadedBlock = -1;
    double Uchet = 0;
    std::array<TTovar, 4> Cache;             // kind 0 block buffer
    QString LastBarCode;
    int32_t DirtyBlock = -1;
    int32_t CachedBlock = -1;
    // Kinds 11 and 18: the buffer holding the device's values of LoadedBlock
    // (Neither once they are gone) and the buffer DirtyBlock names.
    BlockBuffer LoadedBuffer = BlockBuffer::Either;
    BlockBuffer DirtyBuffer = BlockBuffer::Either;

    QString IPAddress;
    bool NoComma = false;
    QString TAdminLogin;
    QString TAdminPassword;
    bool CE = false, CE_ReadBase = false, CE_ReadUchet = false, CE_ReadKL = false,
         CE_ClearUchet = false, CE_ClearKL = false, CE_WriteBase = false;

    // Control tape.
    uint8_t KLBlockNo = 0;
    int32_t KLRecordNo = 0;
    TKLInfo KLInfo;
    TKLRecord KLRecord;
    TFreeSums FreeSums;

    // Label scales.
    TLabelRecord Label;
    TLabelFormat LabelFormat;

    // Kind 5 rate tables.
    TRateTable MarkupRates{};
    TRateTable DiscountRates{};
    TTaxRates TaxRates{};

    QString Version5 = QStringLiteral("-1");
    QString Version9 = QStringLiteral("-1");
    QString Version18 = QStringLiteral("0150");
    bool KLReceipt = false;
    bool KLEnd = false;
    int32_t Variant = 0;
    int32_t KLCount = 0;

    // Operations.
    bool WriteTovar();
    bool FlushBlock();
    bool ReadTovar();
    bool ReadUchetAll(const ProgressProc &progress = {});
    bool ReadUchet();
    bool ClearUchet();
    bool FlushUchet();
    bool ReadKLInfo();
    bool ReadKLRecord();
    bool ReadKLCount();
    bool ReadKLRates();
    bool ClearKL();
    bool ReadBarCode();
    bool ReadFreeSums();
    bool ClearFreeSums();
    bool CheckConnection();
    bool LockBase();
    bool UnlockBase();
    bool SetClock(const QTime &time, const QDate &date);
    bool WakeUp();
    int MaxProductNo();
    void PutBlockTovar(int slot, const TTovar &tovar);
    void PutBlockUchet(int slot, double value);
    int ShiftState();
    // Hot keys of kinds 7 (63 keys) and 22 (54 keys); current weight of kind
    // 7. Other kinds: error 4.
    bool WriteHotKeys(const std::vector<uint16_t> &keys);
    bool ReadHotKeys(std::vector<uint16_t> &keys);
    bool ReadCurrentWeight(double &kg);
    bool WriteLabelFormat();
    bool ReadLabelFormat();
    bool WriteLabelParams();
    bool ReadLabelParams();

    // What a driver of this device's kind receives.
    DriverContext driverContext();

private:
    DeviceEnvironment *m_env;
};

} // namespace kvelto
