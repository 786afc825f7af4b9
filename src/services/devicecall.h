#pragma once
// Small steps every operation core shares around the device object.

#include "exchange/exchangeerror.h"

#include <algorithm>
#include <initializer_list>

namespace kvelto {

inline bool oneOf(int kind, std::initializer_list<int> kinds)
{
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// A device operation with ExchangeError cleared first: a false result that
// leaves the code at 0 (a "silent" cell, a failure that keeps the code as it
// was) is a link failure, never a success.
template <class Op>
bool deviceCall(Op &&op)
{
    ExchangeError = 0;
    if (op())
        return true;
    if (ExchangeError == 0)
        ExchangeError = 2;
    return false;
}

inline int failureCode() { return ExchangeError != 0 ? ExchangeError : 2; }

} // namespace kvelto
