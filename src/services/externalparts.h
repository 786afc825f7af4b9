#pragma once
// Preparation and finishing steps of the base operations that go through
// objects outside the device object: the network scale's object (kind 21),
// the file-exchange registers and receipt printers (kinds 23..26), the
// terminal object and its card folder (kind 17) and the CE companion. Each
// step returns whether it succeeded and leaves ExchangeError.
//
// The base class is what the program has until those parts are built: every
// step fails with error 2 and exchanges nothing; the release steps do
// nothing. The network scale's steps are built and go to its driver. The parts, as they come, derive from it and are handed to the
// operations.

#include "core/currency.h"
#include "exchange/drivers.h"
#include "services/taperows.h"

#include <QString>
#include <memory>

namespace kvelto {

class BaseSession;
class BaseTable;
class DbfTable;
class OperationHost;
class TDevice;

// One record of the terminal's card table "KVELTO.DBF".
struct CardRecord {
    int64_t GroupCode = 0;   // "CODE"
    QString Code;            // "BARCODE"
    QString Name;            // "NAME"
    Currency Price;          // "PRICE"
    int Section = 1;         // "SECTION"
    bool Piece = false;      // "TYPE" reads "True"
    QString Name2;           // "INFO"
};

class ExternalParts {
public:
    virtual ~ExternalParts() = default;

    // ---- Kind 21: the network scale's object (drivers/scales/larm) ----
    virtual bool scaleConnect(TDevice &);
    virtual void scaleDisconnect(TDevice &);
    virtual bool scaleBeginExchange(TDevice &);
    virtual void scaleStopExchange(TDevice &);

    // ---- Kinds 23, 24, 25: registers and printers exchanging files ----
    // By default the file-device drivers of the program (drivers/files).
    // Finds the device (23: by port and device number; 24, 25: by the
    // register number as serial number, error 27 when absent).
    virtual bool fileLocate(TDevice &);
    // Loads the device's product file into a temporary copy.
    virtual bool fileLoadProducts(TDevice &, const ProgressProc &);
    virtual bool fileProductCount(TDevice &, int &count);
    // Loads (23: and parses) the accounting file.
    virtual bool fileLoadUchet(TDevice &, const ProgressProc &);
    // Writes the product file of kinds 24, 25 after the products were written.
    virtual bool fileWriteProducts(TDevice &);
    // Drops the products of a write that was stopped (kinds 24, 25, 26): the
    // device keeps its old base; fails with the code and text telling so.
    virtual bool fileDiscardProducts(TDevice &);
    // Releases a loaded file and deletes its temporary copy.
    virtual void fileRelease(TDevice &);

    // ---- Kind 26: the register with FTP file exchange ----
    // By default the driver of drivers/files/tiros13.
    // Fetches and opens the product file; `count` its products.
    virtual bool ftpFetchProducts(TDevice &, int &count);
    // Uploads the products written and has the device rebuild its indexes.
    virtual bool ftpSendProducts(TDevice &);

    // ---- Kind 17: the terminal (services/terminalclient) ----
    // Opens the terminal's product base and gives its product count
    // (failure: the terminal's error code is not 0).
    virtual bool terminalOpenBase(TDevice &, int &count);
    // Writes products 1..RangeEnd of the table to the terminal, or as the
    // card table into the card folder in card mode.
    virtual bool terminalWriteBase(TDevice &, BaseSession &, OperationHost &);
    // Card mode: opens the card table `path` (a DBF table in code page 1251).
    virtual bool cardOpen(const QString &path, int &recordCount);
    virtual bool cardRecord(int recordNo /* 1-based */, CardRecord &);
    virtual void cardClose();

    // Control tape of the terminal: the block directory from the journal
    // files; the tape of directory row `block` (1-based); deleting the
    // journal files. Failure: the terminal's error code is not 0.
    virtual bool terminalReadKLInfo(TDevice &, BaseSession &, OperationHost &, RowStore<KLInfoRow> &);
    virtual bool terminalReadKL(TDevice &, BaseSession &, OperationHost &, const RowStore<KLInfoRow> &directory,
                                int block, RowStore<KLRow> &);
    virtual bool terminalDeleteKL(TDevice &, BaseSession &, OperationHost &);

    // ---- CE companion ----
    // Reads the data of operation `operation` (1 base, 3 accounting) of this
    // base from the companion's files into the table; `text` the failure.
    virtual bool ceRead(TDevice &, BaseTable &, int /*operation*/, bool /*automatic*/, QString &text)
    {
        return notBuiltText(text);
    }
    // Reads the block directory (`operation` 5) or the tape of `block`
    // (operation 6) of this base from the companion's files; `text` the
    // failure.
    virtual bool ceReadTape(TDevice &, RowStore<KLInfoRow> &, RowStore<KLRow> &, int /*operation*/, int /*block*/,
                            bool /*automatic*/, QString &text)
    {
        return notBuiltText(text);
    }
    // Connects, makes sure the companion lists this device and prepares it
    // for the products that follow; `text` the failure.
    virtual bool cePrepareWrite(TDevice &, QString &text) { return notBuiltText(text); }
    // Tells the companion that the base of this device was written;
    // ExchangeError the link's error code on failure.
    virtual bool ceBaseWritten(TDevice &) { return notBuilt(); }

    // Detail of the device's last failure, added to the message of a failed
    // base read or write (the FTP register names the file step that failed).
    virtual QString errorDetail(const TDevice &) const;

    // The parts in use when nobody installed others.
    static ExternalParts &none();

protected:
    QString m_detail;                  // the terminal's detail errorDetail() gives
    std::shared_ptr<DbfTable> m_card;  // the card table open in card mode

    static bool notBuilt()
    {
        ExchangeError = 2;
        return false;
    }
    static bool notBuiltText(QString &text)
    {
        ExchangeError = 2;
        text = exchangeErrorText(2);
        return false;
    }
};

} // namespace kvelto
