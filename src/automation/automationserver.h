#pragma once
// The automation server's members as plain C++: the state every client
// object shares (busy state, result code, transfer values, cursors over the
// window's tables), the checks of each member, and the calls into the same
// operation cores and device objects the window uses. The bus rendering
// (automation/dbus) only forwards to it.
//
// Everything runs on the thread of the window and its operations. The long
// operations are queued with BaseOperations::postRequest and run from the
// event loop; until a queued request has run and ended the server reads as
// busy, so that a client polling BaseStatus never sees the idle state of
// before its own request.

#include "core/currency.h"
#include "services/devicefunctions.h"
#include "services/taperows.h"

#include <QString>
#include <array>
#include <functional>
#include <initializer_list>
#include <vector>

namespace kvelto {

class BaseOperations;
class BaseSession;
class TapeOperations;
struct ProductRow;
enum class AutomationRequest;

namespace automation {

// Result codes of the members (GetBaseError).
enum Code : int {
    Ok = 0,
    Busy = 1,
    BadRange = 3,
    NoLink = 4,
    BadSection = 6,
    BadPrice = 7,
    EndOfTable = 8,
    BadKind = 10,
    NotSupported = 12,
    NoSlot = 13,
    BadProduct = 14,
    BadScaleFlag = 15,
    BadGroup = 16,
    NoFreeSums = 17,
    BadBase = 18,
    ShiftOpen = 19,
    BadGroupCode = 20,
    BadProductType = 21,
    BadShelfLife = 22,
    BadTare = 23,
    BadKey = 24,
    CeFailed = 25,
    TerminalFailed = 26,
};
constexpr int LastCode = 33;

// The text of a code 0..33 (GetBaseErrorMsg); empty for any other.
QString errorText(int code);

// The automation states of BaseStatus.
constexpr int StateRunning = 1;
constexpr int StateIdle = 2;

} // namespace automation

// The values the cursor members fill and the property members read and
// write; one set for all clients.
struct TransferValues {
    int Number = 0;
    QString Name;
    QString Name2;
    Currency Price;
    int Section = 0;
    QString Sh_Code;
    double Uchet = 0;
    int TovGr = 0;
    int PrVes = 0;
    int TovarType = 0;
    QString WorkingLife;
    double MassOfCont = 0;
    int GroupCode = 0;
    std::array<QString, 12> ExtInfo; // ExtInfo1 .. ExtInfo12
    QString AlcCode;
    Currency Volume;
    Currency AlcVolume;
    int TovCode = 0;
    // Control tape.
    int KLNumber = 0;
    QString KLDate;
    double KLKolvo = 0;
    int PrRet = 0;
    Currency SaleSumm;
    Currency RetSumm;
    int Credit = 0, AddSumTag = 0, SubSumTag = 0, TaraTag = 0, AnnTag = 0;
    double Nalog = 0, Discount = 0;
    int CashierNo = 0, CheckNumber = 0;
    QString SaleDate, SaleTime;
    // Base parameters (GetBaseParam, SetBaseParam).
    int bsDeviceType = 0, bsDeviceNum = 0, bsKkmNum = 0, bsPort = 0, bsEnabled = 0, bsMaxSize = 0;
    QString bsCaption;
    QString bsIPAddress;
    // The CE link's reads.
    QString CEDateTime;
    int CEDelFileAfterRead = 0;
};

// What the window shows of the server's changes. Every hook may stay empty
// (the command line, the tests).
struct AutomationView {
    // The range was set: boxes, filter, "Изменить диапазон" off, buttons on.
    std::function<void()> rangeApplied;
    // The active base was changed: panels, caption, tabs and columns.
    std::function<void()> baseSelected;
    // Visible: the window shown (true) or hidden to the tray.
    std::function<void(bool)> setWindowVisible;
    // The product grid attached to the table (true) or taken off it.
    std::function<void(bool)> setGridAttached;
    // A row of the product table (0-based) was posted.
    std::function<void(int)> rowPosted;
    // The hot-key table "Параметры клавиатуры": read before use, written
    // after a change. Without them the server keeps its own.
    std::function<std::vector<HotKeyRow>()> hotKeys;
    std::function<void(const std::vector<HotKeyRow> &)> setHotKeys;
};

class CeParts;

class AutomationServer {
public:
    // Everything given must outlive the server. `tape` works on the three
    // stores given here.
    AutomationServer(BaseOperations &ops, TapeOperations &tape, RowStore<KLInfoRow> &directory, RowStore<KLRow> &lines,
                     RowStore<FreeSumRow> &freeSums);
    ~AutomationServer();
    AutomationServer(const AutomationServer &) = delete;
    AutomationServer &operator=(const AutomationServer &) = delete;

    AutomationView view;
    // The property members read and write these directly.
    TransferValues values;

    // CE mode: the companion's steps, which take the data file chosen by
    // "CEDateTime" and "CEDelFileAfterRead" in place of the file dialog.
    void setCeParts(CeParts *parts) { m_ceParts = parts; }

    // ---- State ----
    int BaseStatus() const;
    int GetBaseError() const;
    QString GetBaseErrorMsg() const;
    int GetPercentDone() const;
    void StopProcess();
    int BeginBase() const;
    int EndBase() const;
    int ActiveBaseNo() const;
    int SlotKLCount() const;
    int GetCEError() const { return m_ceError; }
    QString GetCEErrorMsg() const { return m_ceErrorText; }

    // ---- Bases and range ----
    int SetRange(int first, int last);
    int SelectBase(int base);
    int GetMaxRange();
    int GetBaseParam(int base);
    int SetBaseParam(int base, int enabled, int kind, const QString &caption, int deviceNum, int kkmNum, int port,
                     int baudRate);

    // ---- Asynchronous operations (1: started) ----
    int ReadBase();
    int WriteBase();
    // The write of the products whose record differs from what the device
    // was last known to hold; GetChangedCount: how many it would send now
    // (-1 with error Busy while an operation runs).
    int WriteChanged();
    int GetChangedCount();
    int ReadUchet();
    int ClearUchet();
    int ReadBlockKL();
    int ReadKL(int slot);
    int ReadFreeSumm();

    // ---- Synchronous device members ----
    int ClearBlockKL();
    int ClearFreeSumm();
    int BlockKeyboardKKM(int lock);
    int ReadLastBarcode();
    int WriteTovar();
    int ReadTovar();
    int WrKeybParamLm();
    int RdKeybParamLm();

    // ---- Product table ----
    int ClearTable();
    int SetTop(int ignored);
    int SavePos() { return 1; }
    int GetNext();
    int GetNextTovar();
    int AddTovar(const QString &name, Currency price, int section, const QString &code);
    int AddTovarA(const QString &name, Currency price, int section, const QString &code, int tg, int vesi,
                  int tovType);
    int AddTovarLm(const QString &code, const QString &name1, const QString &name2, Currency price,
                   const QString &workingLife, double massOfCont, int groupCode, int tovarType,
                   const std::array<QString, 12> &extInfo);
    int SetPrVes(int number, int prVes);
    int SetTovGr(int number, int tovGr);
    int DisableGrid();
    int EnableGrid();
    void Visible(int show);

    // ---- Control tape and free sums ----
    int SetTopBlockKL();
    int SetTopTovarKL();
    int GetNextBlockKL();
    int GetNextTovarKL();
    int GetFreeSumm(int section);

    // ---- Hot keys of the label scale ----
    int AddKeybParamLm(int keyNum, int tovNum);
    int ClearKeybParamLm();

    // The product number the table cursor stands on.
    int cursor() const { return m_cursor; }

private:
    // Result helpers: `code` left, 0 returned; success sets code 0 (or
    // leaves it) and returns 1.
    int fail(int code);
    int done();
    bool busy() const;
    int setCode(int code);
    // The window's frame of an asynchronous run shown, the request queued.
    int startRequest(AutomationRequest request, int gaugeMaximum, const QString &statusText, bool showIndicators,
                     int first = 0, int second = 0);
    // Busy check, kind check, preparation (a code; Ok goes on), start.
    int startBaseOperation(AutomationRequest request, std::initializer_list<int> refusedKinds,
                           const QString &statusText, bool ceHides, const std::function<int()> &prepare = {});
    // The row under the cursor filled after the checks of AddTovar and
    // `more`'s (a code; Ok writes), posted, the cursor advanced.
    int fillRow(const QString &name, Currency price, int section, const QString &code,
                const std::function<int(ProductRow &)> &more);
    int labelScaleRead();
    // The steps before a base write: the label format, the shift check, the
    // CE companion; Ok or the failure's code.
    int writePreparation();
    void copyCeError();
    void fillFromRow(const ProductRow &row, bool pieceIsOne);
    ProductRow *cursorRow();
    void post(int number);
    std::vector<HotKeyRow> hotKeys() const;
    void setHotKeys(const std::vector<HotKeyRow> &rows);
    int exchange(const std::function<bool(TDevice &)> &call);

    BaseOperations &m_ops;
    BaseSession &m_session;
    TapeOperations &m_tape;
    RowStore<KLInfoRow> &m_directory;
    RowStore<KLRow> &m_lines;
    RowStore<FreeSumRow> &m_freeSums;
    DeviceFunctions m_functions;
    std::vector<HotKeyRow> m_hotKeys;
    int m_cursor = 1;      // product number of the table cursor
    int m_blockCursor = 0; // row of the block directory
    int m_lineCursor = 0;  // row of the tape lines
    CeParts *m_ceParts = nullptr;
    int m_ceError = 0;
    QString m_ceErrorText;
};

} // namespace kvelto
