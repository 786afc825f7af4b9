#pragma once
// The small device functions of the active base: the hot-key table of the
// label scales, barcode capture, the current weight and the base lock.
//
// Each is a short exchange through the active base's device object, with
// its messages shown through the host. While one of them uses the port the
// busy state is held, so that no base operation or automation request runs
// on the same line in between; a function asked while an operation runs does
// nothing and returns ResultNotRun.

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace kvelto {

class BaseOperations;
class OperationHost;
class TDevice;

// One row of the hot-key table "Параметры клавиатуры".
struct HotKeyRow {
    int KeyNum = 0; // "Номер клавиши"
    int TovNum = 0; // "Номер товара"
    bool operator==(const HotKeyRow &) const = default;
};

// Number of keys of a kind's scale: 63 ("Весы ЛМ-30"), 54 ("Весы Kvim KR6
// M2"), 0 for every other kind.
int hotKeyCount(int kind);
// The row check of the table (HotKeyMemTableBeforePost).
void checkHotKeyRow(int kind, HotKeyRow &row);
// The key array sent to the scale: kind 7 starts from key k -> product k
// and applies every row with a key number; kind 22 starts from 4000 (no
// product) and applies the rows of keys 1..54.
std::vector<uint16_t> keysFromRows(int kind, const std::vector<HotKeyRow> &rows);
// The table after a read: kind 7 all 63 keys; kind 22 the keys holding a
// product (not 4000).
std::vector<HotKeyRow> rowsFromKeys(int kind, const std::vector<uint16_t> &keys);

class DeviceFunctions {
public:
    DeviceFunctions(BaseOperations &ops, OperationHost &host);
    ~DeviceFunctions();

    // The menu entries; 0 on success, ResultNotRun, 1 port, or the exchange
    // error of the failure (its message shown).
    int WriteKeybParamMMClick(const std::vector<HotKeyRow> &rows);
    int ReadKeybParamMMClick(std::vector<HotKeyRow> &rows);
    int LockBaseMMClick() { return lock(true); }
    int UnlockBaseMMClick() { return lock(false); }

    // Barcode capture: the port opens and stays open (busy) until
    // endBarCodeCapture(). readBarCode() gives the last barcode, nothing
    // when the read failed (ExchangeError says why).
    int beginBarCodeCapture();
    std::optional<QString> readBarCode();
    void endBarCodeCapture();
    bool capturing() const { return m_capturing; }

    // The quiet step under every function: claims the line, closes and
    // opens the port, runs `call`, closes the port. 0, ResultNotRun, or the
    // failure's code (`portFailed` tells whether the port did not open).
    int exchange(const std::function<bool(TDevice &)> &call, bool *portFailed = nullptr);

    // One reading of the current weight: the port opened and closed around
    // it; nothing when the port does not open or the read fails.
    std::optional<double> readCurrentWeight();

private:
    int lock(bool lock);
    // A message text, made when it is shown.
    using Text = std::function<QString()>;
    Text portText();
    Text linkText();
    // Claims the line, closes and opens the port, runs `call`, closes the
    // port: 0, ResultNotRun, or the failure's code with its text shown.
    int onPort(const std::function<bool(TDevice &)> &call, const Text &portText, const Text &linkText);
    bool claim();
    void release();
    bool reopen(TDevice &dev);
    void say(const QString &text);

    BaseOperations &m_ops;
    OperationHost &m_host;
    bool m_capturing = false;
};

} // namespace kvelto
