/*
 * Describes each setting of the INI file as a constexpr descriptor holding its section, key text
 * and default. Callers pass a descriptor to the get or set overload for its type, which reads or
 * writes through IniFile. The one-argument get passes the descriptor's own default. Section
 * constants are shared by their keys and by code that works on whole sections. The key texts are
 * what the file stores, so changing one stops existing entries from being found.
 */
#pragma once
// Every key of "Kvelto.ini" with its type and default, defined once.

#include "core/ini.h"

#include <QString>

namespace kvelto::cfg {

// The accessors decode section and key as UTF-8 on every call. def is what the one-argument get
// hands to IniFile as the default.
struct IntKey { const char *section; const char *key; int def; };
struct BoolKey { const char *section; const char *key; bool def; };
// def may be null; the one-argument get then passes an empty string.
struct StringKey { const char *section; const char *key; const char *def; };

int get(const IniFile &ini, const IntKey &k);
bool get(const IniFile &ini, const BoolKey &k);
QString get(const IniFile &ini, const StringKey &k);
// Keys whose default depends on the machine (window position, folders).
int get(const IniFile &ini, const IntKey &k, int def);
// The given def is used instead of the descriptor's def, which this overload ignores.
QString get(const IniFile &ini, const StringKey &k, const QString &def);
// Each overload returns the result of the matching IniFile write.
bool set(IniFile &ini, const IntKey &k, int v);
bool set(IniFile &ini, const BoolKey &k, bool v);
bool set(IniFile &ini, const StringKey &k, const QString &v);

// "Общие"
inline constexpr const char *General = "Общие";
inline constexpr IntKey ActiveBase{General, "ActiveBase", 0};
inline constexpr IntKey RangeBegin{General, "Начало диапазона", 1};
inline constexpr IntKey RangeEnd{General, "Конец диапазона", 100};
inline constexpr BoolKey MirrorFiles{General, "ЗеркалаБаз", false};
// The key text is stored as it stands and differs from the constant's name. Both must be kept as
// they are for existing files to be read.
inline constexpr BoolKey TrayIcon{General, "TryIcon", false};
inline constexpr BoolKey KveltoCE{General, "KveltoCE", false};
inline constexpr StringKey LogPassword{General, "Init", ""};

// "Common"
inline constexpr const char *Common = "Common";
inline constexpr BoolKey ConfirmRdB{Common, "ConfirmRdB", false};
inline constexpr BoolKey ConfirmWrB{Common, "ConfirmWrB", false};
inline constexpr BoolKey ConfirmRdU{Common, "ConfirmRdU", false};
inline constexpr BoolKey ConfirmClU{Common, "ConfirmClU", false};
inline constexpr BoolKey ConfirmRdKLI{Common, "ConfirmRdKLI", false};
inline constexpr BoolKey ConfirmRdKL{Common, "ConfirmRdKL", false};
inline constexpr BoolKey ConfirmClKL{Common, "ConfirmClKL", false};
inline constexpr BoolKey ConfirmFreeSum{Common, "ConfirmFreeSum", false};
inline constexpr BoolKey ConfirmClFreeSum{Common, "ConfirmClFreeSum", false};
inline constexpr BoolKey ConfirmClT{Common, "ConfirmClT", false};
inline constexpr BoolKey CalcCrcEan13{Common, "Calc_CRC_EAN13", false};
// Because the default is null, the one-argument get yields an empty string, so the path default
// has to be passed through the overload taking def.
inline constexpr StringKey BarcodeRep{Common, "BarcodeRep", nullptr}; // default: work folder + "Reports/Barcode.frf"

// "Импорт/Экспорт"
inline constexpr const char *ImpExp = "Импорт/Экспорт";
inline constexpr StringKey Separator{ImpExp, "Separator", ";"};
inline constexpr BoolKey Mark{ImpExp, "Mark", false};
inline constexpr BoolKey NotNull{ImpExp, "NotNull", false};
inline constexpr BoolKey Replace{ImpExp, "Replace", false};
inline constexpr BoolKey Skip{ImpExp, "Skip", true};
inline constexpr StringKey CodePage{ImpExp, "CodePage", "Win1251"};
inline constexpr BoolKey AutoWidth{ImpExp, "AutoWidth", true};
inline constexpr IntKey ImpFormat{ImpExp, "ImpFormat", 0};
inline constexpr IntKey ExpFormat{ImpExp, "ExpFormat", 0};
inline constexpr IntKey KLFormat{ImpExp, "KLFormat", 0};
inline constexpr BoolKey ImpQuery{ImpExp, "ImpQuery", true};
inline constexpr BoolKey ExpQuery{ImpExp, "ExpQuery", true};
inline constexpr BoolKey KLQuery{ImpExp, "KLQuery", true};
inline constexpr StringKey ImpExtFileName{ImpExp, "ImpExtFileName", ""};
inline constexpr StringKey ExpExtFileName{ImpExp, "ExpExtFileName", ""};
inline constexpr StringKey KLExtFileName{ImpExp, "KLExtFileName", ""};

// "Log"
inline constexpr const char *Log = "Log";
inline constexpr BoolKey LogRdb{Log, "Rdb", false};
inline constexpr BoolKey LogWrb{Log, "Wrb", false};
inline constexpr BoolKey LogRdU{Log, "RdU", false};
inline constexpr BoolKey LogClu{Log, "Clu", false};
inline constexpr BoolKey LogImp{Log, "Imp", false};
inline constexpr BoolKey LogRdbOLE{Log, "RdbOLE", false};
inline constexpr BoolKey LogWrbOLE{Log, "WrbOLE", false};
inline constexpr BoolKey LogRduOLE{Log, "RduOLE", false};
inline constexpr BoolKey LogCluOLE{Log, "CluOLE", false};

// "MainForm"
inline constexpr const char *MainForm = "MainForm";
inline constexpr IntKey MainTop{MainForm, "Top", 0};   // default: centred
inline constexpr IntKey MainLeft{MainForm, "Left", 0}; // default: centred
inline constexpr IntKey MainHeight{MainForm, "Height", 600};
inline constexpr IntKey MainWidth{MainForm, "Width", 800};
// The key text contains a dot and is looked up as a single key in MainForm.
inline constexpr IntKey ImportFilterIndex{MainForm, "ImportOpenDialog.FilterIndex", 1};
inline constexpr IntKey ExportFilterIndex{MainForm, "ExportSaveDialog.FilterIndex", 1};

// "DeviceForm"
inline constexpr IntKey DeviceFormTop{"DeviceForm", "Top", 0};   // default: centred
inline constexpr IntKey DeviceFormLeft{"DeviceForm", "Left", 0}; // default: centred

// Grid layouts (key layout: see app/gridlayout.h).
inline constexpr const char *GridColumn = "GridColumn";
inline constexpr const char *KLInfoGridColumn = "KLInfoGridColumn";
inline constexpr const char *KLGridColumn = "KLGridColumn";
inline constexpr const char *FreeSumGridColumn = "FreeSumGridColumn";
inline constexpr const char *DeviceGridCol = "DeviceGridCol";

// "Терминал ZT-01"
inline constexpr const char *Terminal = "Терминал ZT-01";
inline constexpr BoolKey PosZT01CardMode{Terminal, "PosZT01CardMode", false};
inline constexpr StringKey PosZT01CardDir{Terminal, "PosZT01CardDir", ""};

// "ЛМ30"
inline constexpr const char *LM30 = "ЛМ30";
// labelScaleBaseSize checks whether this key exists before reading it. A missing key therefore
// reaches labelCapacity as a null string instead of this default.
inline constexpr StringKey LabelKind{LM30, "LabelKind", "Вид A"};
// Stored as text rather than as an IntKey; labelScaleBaseSize passes it on the same way as
// LabelKind.
inline constexpr StringKey LabelLen{LM30, "LabelLen", "40"};
inline constexpr IntKey WeightTovSect{LM30, "WeightTovSect", 0};
inline constexpr IntKey PieceTovSect{LM30, "PieceTovSect", 0};
inline constexpr StringKey BarCodeKind{LM30, "BarCodeKind", "Вид 0 (не печатается)"};
inline constexpr BoolKey DateEnabled{LM30, "DateEnabled", false};
inline constexpr BoolKey PriceEnabled{LM30, "PriceEnabled", false};
inline constexpr BoolKey CertEnabled{LM30, "CertEnabled", false};
inline constexpr StringKey CertCode{LM30, "CertCode", ""};
inline constexpr StringKey Rekl1{LM30, "Rekl1", ""};
inline constexpr StringKey Rekl2{LM30, "Rekl2", ""};
inline constexpr StringKey NotWrite1{LM30, "NotWrite1", ""};
inline constexpr StringKey NotWrite2{LM30, "NotWrite2", ""};

// "ДОРК-53"
inline constexpr IntKey NetTimeOut{"ДОРК-53", "TimeOut", 5000};
// SNMP communities of the network scanners: secrets, never logged or shown.
inline constexpr StringKey NetReadCommunity{"ДОРК-53", "ReadCommunity", "mivolt"};
inline constexpr StringKey NetWriteCommunity{"ДОРК-53", "WriteCommunity", "qorvex"};

// "Ports": "COM<n>" -> device path or "sim:<socket>".
inline constexpr const char *Ports = "Ports";

// Report filter sections.
inline constexpr const char *BaseRepProp = "BaseRepProp";
inline constexpr const char *KLRepProp = "KLRepProp";


// The label scale's base size from "ЛМ30" (kind 7 range).
int labelScaleBaseSize(const IniFile &ini);

} // namespace kvelto::cfg
