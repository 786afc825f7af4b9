/*
 * Converts the hot-key table of the label scales to and from the key array a scale holds, and runs
 * the short device functions of the active base. Each function first claims the busy state in
 * BaseOperations and then closes and reopens the port. It runs its call through deviceCall, so a
 * failure always carries a nonzero code, and then closes the port and releases the busy state.
 * Barcode capture is the one exception: it keeps the port open and the state busy from
 * beginBarCodeCapture() to endBarCodeCapture(), and the destructor ends a capture still running.
 */
#include "services/devicefunctions.h"

#include "core/messages.h"
#include "exchange/device.h"
#include "services/baseoperations.h"
#include "services/basesession.h"
#include "services/devicecall.h"
#include "services/operationtexts.h"

namespace kvelto {

namespace {

constexpr int kLabelScale = 7;
constexpr int kKvimScale = 22;
constexpr int kTerminal = 17;
constexpr uint16_t kNoProduct = 4000;

struct KeyLimits {
    int keys;       // keys of the scale
    int maxProduct; // largest product a key may recall
};

// Keys are numbered 1..keys; a kind with no hot-key table gets {0, 0}, which every caller treats
// as "nothing to do".
KeyLimits limits(int kind)
{
    if (kind == kLabelScale)
        return {63, 999};
    if (kind == kKvimScale)
        return {54, 3999};
    return {0, 0};
}

} // namespace

int hotKeyCount(int kind) { return limits(kind).keys; }

void checkHotKeyRow(int kind, HotKeyRow &row)
{
    const KeyLimits l = limits(kind);
    // For a kind without keys, the row is left exactly as entered.
    if (l.keys == 0)
        return;
    // Key 0 passes this check unchanged, but keysFromRows ignores it. Only values outside 0..keys
    // become 1; for kind 22, for example, key 60 becomes 1.
    if (row.KeyNum < 0 || row.KeyNum > l.keys)
        row.KeyNum = 1;
    // Products above the limit become 1. For kind 22, the no-product value 4000 typed into a row
    // becomes 1, since the limit is 3999.
    if (row.TovNum < 0 || row.TovNum > l.maxProduct)
        row.TovNum = 1;
}

std::vector<uint16_t> keysFromRows(int kind, const std::vector<HotKeyRow> &rows)
{
    const int n = hotKeyCount(kind);
    std::vector<uint16_t> keys(static_cast<size_t>(n));
    // Kind 7 with no rows gives [1, 2, ..., 63]. Kind 22 with no rows gives 54 entries of 4000.
    for (int k = 1; k <= n; ++k)
        keys[size_t(k - 1)] = kind == kLabelScale ? uint16_t(k) : kNoProduct;
    // Rows are applied in order, so a later row for the same key wins. For kind 22, row {3, 17}
    // sets keys[2] = 17 and leaves the rest at 4000.
    for (const HotKeyRow &r : rows)
        if (r.KeyNum >= 1 && r.KeyNum <= n)
            keys[size_t(r.KeyNum - 1)] = uint16_t(r.TovNum);
    return keys;
}

std::vector<HotKeyRow> rowsFromKeys(int kind, const std::vector<uint16_t> &keys)
{
    std::vector<HotKeyRow> rows;
    // Key numbers come from the array position (index 0 is key 1). Only kind 22 drops keys; every
    // other kind keeps one row per entry.
    for (size_t i = 0; i < keys.size(); ++i)
        if (kind != kKvimScale || keys[i] != kNoProduct)
            rows.push_back({int(i + 1), keys[i]});
    return rows;
}

DeviceFunctions::DeviceFunctions(BaseOperations &ops, OperationHost &host) : m_ops(ops), m_host(host) {}

DeviceFunctions::~DeviceFunctions()
{
    if (m_capturing)
        endBarCodeCapture();
}

bool DeviceFunctions::claim()
{
    if (m_ops.busy())
        return false;
    // Marks the line busy so that no base operation or other function starts on it until
    // release().
    m_ops.state().Busy = BusyRunning;
    return true;
}

void DeviceFunctions::release() { m_ops.state().Busy = BusyIdle; }

void DeviceFunctions::say(const QString &text)
{
    m_host.showMessage({captions::Information, text, MessageIcon::Information, MessageButtons::Ok});
}

bool DeviceFunctions::reopen(TDevice &dev)
{
    // Closing first resets a port that an earlier step left open, so Open() always starts fresh.
    dev.Port.Close();
    return dev.Port.Open();
}

int DeviceFunctions::exchange(const std::function<bool(TDevice &)> &call, bool *portFailed)
{
    TDevice &dev = m_ops.session().activeDevice();
    // A busy line is reported before the port is touched, and the busy state is left to its owner.
    if (!claim())
        return ResultNotRun;
    int result = 0;
    const bool opened = reopen(dev);
    // A port that does not open skips the call. Either way the result is failureCode(), which is
    // never 0.
    if (!opened || !deviceCall([&] { return call(dev); }))
        result = failureCode();
    if (portFailed)
        *portFailed = !opened;
    // Reached on every path after a successful claim, so the port is closed and the line released
    // even when the call fails.
    dev.Port.Close();
    release();
    return result;
}

int DeviceFunctions::onPort(const std::function<bool(TDevice &)> &call, const Text &portText, const Text &linkText)
{
    bool portFailed = false;
    const int result = exchange(call, &portFailed);
    // Only positive results show a text, and a text is built only at that moment.
    if (result > 0)
        say(portFailed ? portText() : linkText());
    return result;
}

DeviceFunctions::Text DeviceFunctions::portText()
{
    return [this] { return m_ops.portFailureText(); };
}

DeviceFunctions::Text DeviceFunctions::linkText()
{
    return [] { return texts::LinkError; };
}

int DeviceFunctions::WriteKeybParamMMClick(const std::vector<HotKeyRow> &rows)
{
    const std::vector<uint16_t> keys = keysFromRows(m_ops.session().activeKind(), rows);
    const int result = onPort([&](TDevice &dev) { return dev.WriteHotKeys(keys); }, portText(), linkText());
    if (result == 0)
        say(QStringLiteral("Параметры клавиатуры успешно записаны"));
    return result;
}

int DeviceFunctions::ReadKeybParamMMClick(std::vector<HotKeyRow> &rows)
{
    std::vector<uint16_t> keys;
    const int result = onPort([&](TDevice &dev) { return dev.ReadHotKeys(keys); }, portText(), linkText());
    if (result != 0)
        return result;
    rows = rowsFromKeys(m_ops.session().activeKind(), keys);
    say(QStringLiteral("Параметры клавиатуры успешно прочитаны"));
    return 0;
}

int DeviceFunctions::lock(bool lock)
{
    // The terminal tells its own error in both cases.
    const bool terminal = m_ops.session().activeKind() == kTerminal;
    // For kind 17, the terminal's own failure text replaces both the port text and the link text.
    const Text terminalText = [this] { return m_ops.terminalFailureText(); };
    const int result = onPort([lock](TDevice &dev) { return lock ? dev.LockBase() : dev.UnlockBase(); },
                              terminal ? terminalText : portText(), terminal ? terminalText : linkText());
    if (result == 0)
        say(lock ? QStringLiteral("База блокирована") : QStringLiteral("База разблокирована"));
    return result;
}

int DeviceFunctions::beginBarCodeCapture()
{
    TDevice &dev = m_ops.session().activeDevice();
    // A second begin while capturing returns success without claiming again, so one end releases
    // the line.
    if (m_capturing)
        return 0;
    if (!claim())
        return ResultNotRun;
    if (!reopen(dev)) {
        dev.Port.Close();
        release();
        say(m_ops.portFailureText());
        // The line is released here because no capture started, and endBarCodeCapture() would see
        // m_capturing false and do nothing.
        return 1;
    }
    // The result of CheckConnection() is not used; capture starts whatever it returns.
    if (oneOf(dev.Kind, {10, 15}))
        dev.CheckConnection();
    m_capturing = true;
    return 0;
}

std::optional<QString> DeviceFunctions::readBarCode()
{
    if (!m_capturing)
        return std::nullopt;
    TDevice &dev = m_ops.session().activeDevice();
    // No claim here: the running capture already holds the line and keeps the port open.
    // deviceCall leaves a nonzero ExchangeError on failure.
    if (!deviceCall([&] { return dev.ReadBarCode(); }))
        return std::nullopt;
    return dev.LastBarCode;
}

void DeviceFunctions::endBarCodeCapture()
{
    // Safe to call repeatedly or without a capture; only the first call after a begin closes and
    // releases.
    if (!m_capturing)
        return;
    m_ops.session().activeDevice().Port.Close();
    m_capturing = false;
    release();
}

std::optional<double> DeviceFunctions::readCurrentWeight()
{
    TDevice &dev = m_ops.session().activeDevice();
    // Returns nothing when the line is busy, the same as when the read fails.
    if (!claim())
        return std::nullopt;
    std::optional<double> kg;
    double value = 0;
    if (reopen(dev) && deviceCall([&] { return dev.ReadCurrentWeight(value); }))
        kg = value;
    dev.Port.Close();
    release();
    return kg;
}

} // namespace kvelto
