#pragma once
// What the driver of a device kind offers the device object.
//
// The device object does the kind checks, the product-number and block
// bounds, the wake-up retry and the paths through the CE link and the
// terminal object; a driver is called only for a cell of the dispatch table
// that names it, with the open line and the device address. A driver returns
// true on success (the device object then sets ExchangeError to 0) or false,
// leaving ExchangeError as its failure requires: normally 2 for a link
// failure or a validation code; some failures leave it unchanged on purpose.
//
// Drivers are registered per kind at start-up. A cell a driver does not fill,
// and every cell of a kind without a registered driver, fails with error 2
// and sends nothing.

#include "exchange/exchangeerror.h"

#include <QDate>
#include <QTime>
#include <functional>
#include <memory>
#include <vector>

namespace kvelto {

class Clock;
class SerialLine;
class TDevice;

struct DriverContext {
    TDevice &device;     // inputs and outputs of the operation
    SerialLine *line;    // the open serial line; null for kinds without one
    Clock &clock;        // every wait of the driver goes through it
    int address;         // device address of the kind (deviceAddress())
    int slot;            // ProductNo - 1
    int productNo;       // ProductNo ("ТР-4" and "ККМ Ранта-В" take it 1-based)
};

// Progress of a whole-accounting read: maximum and position.
using ProgressProc = std::function<void(int maximum, int position)>;

class KindDriver {
public:
    virtual ~KindDriver() = default;

    // Products (Tovar, or the label record for the label scales).
    virtual bool writeTovar(DriverContext &) { return missing(); }
    virtual bool readTovar(DriverContext &) { return missing(); }
    virtual bool flushBlock(DriverContext &) { return missing(); }

    // Accounting (Uchet, BlockUchet).
    virtual bool readUchet(DriverContext &) { return missing(); }
    virtual bool clearUchet(DriverContext &) { return missing(); }
    virtual bool flushUchet(DriverContext &) { return missing(); }
    virtual bool readUchetAll(DriverContext &, const ProgressProc &) { return missing(); }

    // Control tape and free sums (KLInfo, KLRecord, KLCount, rate tables, FreeSums).
    virtual bool readKLInfo(DriverContext &) { return missing(); }
    virtual bool readKLRecord(DriverContext &) { return missing(); }
    virtual bool clearKL(DriverContext &) { return missing(); }
    virtual bool readKLCount(DriverContext &) { return missing(); }
    virtual bool readKLRates(DriverContext &) { return missing(); }
    virtual bool readFreeSums(DriverContext &) { return missing(); }
    virtual bool clearFreeSums(DriverContext &) { return missing(); }

    // Small functions.
    virtual bool readBarCode(DriverContext &) { return missing(); }
    virtual bool lockBase(DriverContext &) { return missing(); }
    virtual bool unlockBase(DriverContext &) { return missing(); }
    // Firmware version query (Version5, Version9).
    virtual bool readVersion(DriverContext &) { return missing(); }
    // Identification query in the framing of `variant` (0 or 1).
    virtual bool identify(DriverContext &, int /*variant*/) { return missing(); }
    virtual bool setClock(DriverContext &, const QTime &, const QDate &) { return missing(); }
    // The register's wake-up handshake.
    virtual bool wakeUp(DriverContext &) { return missing(); }
    // 0 shift closed, 1 shift open, 2 link error.
    virtual int shiftState(DriverContext &) { missing(); return 2; }

    // Hot-key tables of the label scales: one product number per key, key 1
    // first. The driver fixes the number of keys of its kind.
    virtual bool writeHotKeys(DriverContext &, const std::vector<uint16_t> & /*keys*/) { return missing(); }
    virtual bool readHotKeys(DriverContext &, std::vector<uint16_t> & /*keys*/) { return missing(); }
    // Current weight on the scale, kg.
    virtual bool readWeight(DriverContext &, double & /*kg*/) { return missing(); }

    // Label scale settings (LabelFormat).
    virtual bool writeLabelFormat(DriverContext &) { return missing(); }
    virtual bool readLabelFormat(DriverContext &) { return missing(); }
    virtual bool writeLabelParams(DriverContext &) { return missing(); }
    virtual bool readLabelParams(DriverContext &) { return missing(); }

protected:
    static bool missing() { ExchangeError = 2; return false; }
};

// Installs the driver of a kind (one driver may serve several kinds); null
// removes it. Kinds outside 0..26 are ignored.
void registerDriver(int kind, std::shared_ptr<KindDriver> driver);
// The registered driver, or one whose every cell fails with error 2.
KindDriver &driverFor(int kind);

} // namespace kvelto
