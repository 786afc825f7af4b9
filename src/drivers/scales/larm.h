#pragma once
// The network scale "Весы Pirn Larm (TCP)" (kind 21), driven through its
// maker's object "Larm_TCP_Dll.clsLarmTcp", bound by name at run time. One
// object serves the program: made by the first connect, released by the
// disconnect at the end of each base operation.
//
// Members used: properties "msgOut", "msgProc" (set to 1); "Connect"(address,
// port by reference, 5); "State"() -> 7 when connected; "DisConnect"();
// "BeginExchange"(), "StopExchange"(); "LoadPluStringToLarm"(line by
// reference) -> result; "ReadPluFromLarmToTXT"(first, last, file (all three
// by reference), ";") -> 0 on success, the product written to the file.

#include "core/tovar.h"

#include <QString>
#include <QStringList>

namespace kvelto {

class TDevice;

namespace larm {

inline constexpr const char *ClassName = "Larm_TCP_Dll.clsLarmTcp";
inline constexpr int Connected = 7;
inline constexpr int ConnectWaitMs = 3000;
inline constexpr int StatePollMs = 100;
inline constexpr int LoadAttempts = 3;
inline constexpr int LoadRetryPauseMs = 1000;

// Connects the object to the device's scale (error 18: the object cannot be
// made; 22: the scale is not connected within 3000 ms).
bool connect(TDevice &dev);
// "DisConnect" and release; safe when there is no object.
void disconnect();
bool beginExchange();
void stopExchange();

// The TAB-separated line of a product (23 fields).
QString pluLine(int plu, const TLabelRecord &label);
// The label record from the first line of the exchange file, split at ";".
void parsePluLine(const QString &line, TLabelRecord &label);
// ExchangeError of a load result, and the code the automation interface
// reports with it.
int loadError(int result);
int loadAutomationCode(int result);
// The automation code of the last write.
int lastAutomationCode();

} // namespace larm

void registerLarmDriver();

} // namespace kvelto
