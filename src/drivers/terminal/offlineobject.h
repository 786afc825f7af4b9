#pragma once
// The terminal object of kind 17 as the program binds it: the terminal
// module's "ZtMiniPos.Offline", created by name through the class registry
// and called late-bound, member by member.
//
// Progress of the card transfers reaches the program through one procedure
// whose address is handed to the object; it calls the handler of the object
// that set it, as long as that object lives.

#include "exchange/terminallink.h"

#include <QString>
#include <memory>

namespace kvelto {

inline constexpr const char *TerminalProgId = "ZtMiniPos.Offline";

class OutsideObject;

// The object, or null with the reason in `error`.
std::unique_ptr<TerminalObject> createTerminalObject(QString *error = nullptr);
// An object of that class made some other way (a test's own).
std::unique_ptr<TerminalObject> bindTerminalObject(std::unique_ptr<OutsideObject> object);

} // namespace kvelto
