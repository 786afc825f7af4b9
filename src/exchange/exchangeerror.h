#pragma once
// The exchange error code every device operation leaves behind, and the
// texts the callers show for it.

#include <QString>
#include <cstdint>

namespace kvelto {

// Result of the last device operation on this thread: 0 on success,
// otherwise one of the codes of the text table. Some failures leave it as it
// was (a false result with the code unchanged); callers read it right after
// the call. Each thread has its own, so bases worked on side by side (one
// thread per line) never see each other's codes.
inline thread_local int32_t ExchangeError = 0;

// The two usual ends of an operation: the code set, the result returned.
inline bool failWith(int code)
{
    ExchangeError = code;
    return false;
}
inline bool succeedWith0()
{
    ExchangeError = 0;
    return true;
}

// Text of a code: the initial table unless replaced during this run; empty for
// a code without a text.
QString exchangeErrorText(int code);
// Replaces the text of a code, on this thread, for the rest of the run (the file-exchange
// registers put their own texts under 25, 28, 29 and 30 before they set them).
void setExchangeErrorText(int code, const QString &text);
// Back to the initial table.
void resetExchangeErrorTexts();

} // namespace kvelto
