// The device kinds as one table, one row per kind.
//
// Column lists are written out in full per kind, so that a row can be read
// on its own. Field names are those of the product table and of the
// control-tape table.

#include "core/devicekinds.h"

#include <array>

namespace kvelto {

namespace {

using F = DeviceFamily;

// Two tab bits used together; kinds 2, 3, 11, 17 and 20 take KL2 alone and kind 5 adds TabFreeSums
// to it. Kinds 9, 10, 15 and 18 use TabKL without TabKLInfo, so if a kind gains or loses the block
// directory tab, change its row rather than this constant, which would alter all six rows at once.
constexpr uint32_t KL2 = TabKLInfo | TabKL; // block directory and tapes

// The three scanner buttons read, clear and last barcode. Eleven rows take this whole set, the
// cash register kind 4 among them. Kind 13 has only the clear and last-barcode buttons, several
// rows have only BtnReadUchet, and kinds 14, 17, 21, 22 and 26 have no buttons (0).
constexpr uint32_t BtnScanner = BtnReadUchet | BtnClearUchet | BtnLastBarcode;

// The menu counterpart of BtnScanner, with the same three actions. Kinds 0, 1 and 4 add MenuLock
// to it, and the tape-reading terminals add their KL entries. Kind 13 has MenuClearUchet only, and
// kinds 12, 14, 21 and 26 have no menu bits at all (0).
constexpr uint32_t MenuUchet3 = MenuReadUchet | MenuClearUchet | MenuLastBarcode;

// Column captions that differ from the defaults.
const ColumnCaption CapGroupCode{"GroupCode", "Групповой код"};
// Kinds 21 and 22 list this caption together with CapGroupCode, and kind 7 uses CapGroupCode
// alone. Kinds 17 and 26 give GroupCode an inline caption instead, with the text of CapCode, so
// editing these constants does not change those two rows.
const ColumnCaption CapCode{"Code", "Код"};

// Caption for the read-tapes action in rows 9, 10, 15 and 18. All of these use TabKL without
// TabKLInfo.
const char *const ReadKLAll = "Читать контрольные ленты";
// Caption used by kinds 2, 3, 5 and 11, all of which carry the TabKLInfo bit through KL2. Kinds 17
// and 20 also have MenuReadKL but leave readKLCaption null.
const char *const ReadKLSelected = "Читать выбранную контрольную ленту";

// Builds every row by value. The designated initializers must name the DeviceKindInfo members in
// their declaration order, as C++20 requires, so a new member is either listed at the same
// position in every row or left out everywhere and takes its default. The rows must also stay in
// kind order, so that each row's .kind equals its index. deviceKind looks rows up by position,
// while deviceKindByName returns .kind, and the two only agree while kind and position match.
std::array<DeviceKindInfo, DeviceKindCount> buildTable()
{
    // The outer braces belong to std::array and the inner ones to the plain array it wraps. Some
    // columns set single rows apart. Only kind 7 stores -1 in baseSize and selectLimit. Only kind
    // 12 has a selectLimit different from baseSize (900 against 1000). Only kinds 6 and 16 set
    // exactSize. firstMustBeOne is set for kinds 16, 17, 20 and 23 to 26, and selectFirstToOne
    // only for 20 and 23 to 26.
    return {{
        {.kind = 0, .name = "ДОРК - 10", .family = F::ScannerTerminal, .numberLabel = "Номер ДОРК", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = false, .baudPreset = 9600, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 4096, .exactSize = false, .firstMustBeOne = false, .selectLimit = 4096, .selectFirstToOne = false, .sectionMax = 8,
         .tabs = 0, .kkmPanel = false, .devicePanel = true, .kkmLabel = nullptr,
         .hiddenProductColumns = {"TG", "TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {}, .hiddenTapeColumns = {}, .tapeCaptions = {},
         .buttons = BtnScanner, .menus = MenuUchet3 | MenuLock, .readKLCaption = nullptr},

        {.kind = 1, .name = "ДОРК - 20", .family = F::ScannerTerminal, .numberLabel = "Номер ДОРК", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = false, .baudPreset = 19200, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 4096, .exactSize = false, .firstMustBeOne = false, .selectLimit = 4096, .selectFirstToOne = false, .sectionMax = 8,
         .tabs = 0, .kkmPanel = false, .devicePanel = true, .kkmLabel = nullptr,
         .hiddenProductColumns = {"TG", "TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume", "Vesi"},
         .productCaptions = {}, .hiddenTapeColumns = {}, .tapeCaptions = {},
         .buttons = BtnScanner, .menus = MenuUchet3 | MenuLock, .readKLCaption = nullptr},

        {.kind = 2, .name = "ДОРК - 30", .family = F::ScannerTerminal, .numberLabel = "Номер ДОРК", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = true, .baudPreset = 0, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 12288, .exactSize = false, .firstMustBeOne = false, .selectLimit = 12288, .selectFirstToOne = false, .sectionMax = 8,
         .tabs = KL2, .kkmPanel = false, .devicePanel = true, .kkmLabel = nullptr,
         .hiddenProductColumns = {"TG", "TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {},
         .hiddenTapeColumns = {"TG", "Sum", "Credit", "Nalog", "Discount", "KLNo", "AddSumTag", "SubSumTag", "AnnTag", "Date", "TaraTag", "CashierNo"},
         .tapeCaptions = {},
         .buttons = BtnScanner,
         .menus = MenuUchet3 | MenuReadKLInfo | MenuReadKL | MenuClearKL | MenuSaveKLInfo | MenuSaveKL,
         .readKLCaption = ReadKLSelected},

        {.kind = 3, .name = "ДОРК - 50", .family = F::ScannerTerminal, .numberLabel = "Номер ДОРК", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = true, .baudPreset = 0, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 12288, .exactSize = false, .firstMustBeOne = false, .selectLimit = 12288, .selectFirstToOne = false, .sectionMax = 8,
         .tabs = KL2, .kkmPanel = false, .devicePanel = true, .kkmLabel = nullptr,
         .hiddenProductColumns = {"TG", "TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {},
         .hiddenTapeColumns = {"TG", "Sum", "Credit", "Nalog", "Discount", "KLNo", "AddSumTag", "SubSumTag", "AnnTag", "Date", "TaraTag", "CashierNo"},
         .tapeCaptions = {},
         .buttons = BtnScanner,
         .menus = MenuUchet3 | MenuReadKLInfo | MenuReadKL | MenuClearKL | MenuSaveKLInfo | MenuSaveKL,
         .readKLCaption = ReadKLSelected},

        {.kind = 4, .name = "ККМ Тирос-20", .family = F::CashRegister, .numberLabel = "Номер ККМ", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = true, .baudPreset = 0, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 4000, .exactSize = false, .firstMustBeOne = false, .selectLimit = 4000, .selectFirstToOne = false, .sectionMax = 16,
         .tabs = 0, .kkmPanel = true, .devicePanel = false, .kkmLabel = nullptr,
         .hiddenProductColumns = {"Vesi", "TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {}, .hiddenTapeColumns = {}, .tapeCaptions = {},
         .buttons = BtnScanner, .menus = MenuUchet3 | MenuLock, .readKLCaption = nullptr},

        {.kind = 5, .name = "ДОРК - 70", .family = F::ScannerTerminal, .numberLabel = "Номер ДОРК", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = true, .baudPreset = 0, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 11234, .exactSize = false, .firstMustBeOne = false, .selectLimit = 11234, .selectFirstToOne = false, .sectionMax = 16,
         .tabs = KL2 | TabFreeSums, .kkmPanel = false, .devicePanel = true, .kkmLabel = nullptr,
         .hiddenProductColumns = {"TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {},
         .hiddenTapeColumns = {"KLNo", "AddSumTag", "SubSumTag", "AnnTag", "Date", "TaraTag", "CashierNo"},
         .tapeCaptions = {{"Discount", "Скидка/надбавка,%"}},
         .buttons = BtnScanner,
         .menus = MenuUchet3 | MenuReadKLInfo | MenuReadKL | MenuClearKL | MenuFreeSums | MenuSaveKLInfo | MenuSaveKL | MenuSaveFreeSums,
         .readKLCaption = ReadKLSelected},

        {.kind = 6, .name = "ККМ Ранта-А", .family = F::CashRegister, .numberLabel = "Номер ККМ", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = false, .baudPreset = 9600, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 1800, .exactSize = true, .firstMustBeOne = false, .selectLimit = 1800, .selectFirstToOne = false, .sectionMax = 8,
         .tabs = 0, .kkmPanel = true, .devicePanel = false, .kkmLabel = nullptr,
         .hiddenProductColumns = {"TG", "TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {}, .hiddenTapeColumns = {}, .tapeCaptions = {},
         .buttons = BtnReadUchet, .menus = MenuReadUchet, .readKLCaption = nullptr},

        // Base size and range follow the label capacity table of the scale.
        {.kind = 7, .name = "Весы ЛМ-30", .family = F::LabelScale, .numberLabel = "Номер весов", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = false, .baudPreset = 9600, .ipEnabled = false, .adminCredentials = false,
         .baseSize = -1, .exactSize = false, .firstMustBeOne = false, .selectLimit = -1, .selectFirstToOne = false, .sectionMax = 8,
         .tabs = TabKeyboard, .kkmPanel = false, .devicePanel = true, .kkmLabel = nullptr,
         .hiddenProductColumns = {},
         .productCaptions = {CapGroupCode}, .hiddenTapeColumns = {}, .tapeCaptions = {},
         .buttons = BtnReadUchet, .menus = MenuReadUchet | MenuKeyboard | MenuWeight, .readKLCaption = nullptr},

        {.kind = 8, .name = "ККМ Тирос-11", .family = F::CashRegister, .numberLabel = "Сет. номер ККМ", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = false, .baudPreset = 9600, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 200, .exactSize = false, .firstMustBeOne = false, .selectLimit = 200, .selectFirstToOne = false, .sectionMax = 8,
         .tabs = 0, .kkmPanel = false, .devicePanel = true, .kkmLabel = nullptr,
         .hiddenProductColumns = {"TG", "TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume", "Vesi"},
         .productCaptions = {}, .hiddenTapeColumns = {}, .tapeCaptions = {},
         .buttons = BtnReadUchet, .menus = MenuReadUchet, .readKLCaption = nullptr},

        {.kind = 9, .name = "ДОРК - 51", .family = F::ScannerTerminal, .numberLabel = "Номер ДОРК", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = true, .baudPreset = 0, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 25000, .exactSize = false, .firstMustBeOne = false, .selectLimit = 25000, .selectFirstToOne = false, .sectionMax = 8,
         .tabs = TabKL | TabFreeSums, .kkmPanel = false, .devicePanel = true, .kkmLabel = nullptr,
         .hiddenProductColumns = {"TG", "TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {},
         .hiddenTapeColumns = {"NumInBase", "TG", "Nalog", "AddSumTag", "SubSumTag", "TaraTag", "NN", "Vesi", "Name"},
         .tapeCaptions = {{"Date", "Дата"}, {"Time", "Время"}, {"AnnTag", "Старт"}},
         .buttons = BtnScanner,
         .menus = MenuUchet3 | MenuReadKL | MenuClearKL | MenuFreeSums | MenuSaveKL | MenuSaveFreeSums,
         .readKLCaption = ReadKLAll},

        {.kind = 10, .name = "ДОРК - 52", .family = F::ScannerTerminal, .numberLabel = "Номер ДОРК", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = true, .baudPreset = 0, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 9999, .exactSize = false, .firstMustBeOne = false, .selectLimit = 9999, .selectFirstToOne = false, .sectionMax = 16,
         .tabs = TabKL, .kkmPanel = false, .devicePanel = true, .kkmLabel = nullptr,
         .hiddenProductColumns = {"TG", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {},
         .hiddenTapeColumns = {"TG", "Name", "Vesi"},
         .tapeCaptions = {{"Discount", "Сумма скидки/надбавки"}},
         .buttons = BtnScanner,
         .menus = MenuUchet3 | MenuReadKL | MenuClearKL | MenuSaveKL,
         .readKLCaption = ReadKLAll},

        {.kind = 11, .name = "ДОРК - 53", .family = F::NetworkScannerTerminal, .numberLabel = "Номер ДОРК", .panelText = nullptr,
         .portEnabled = false, .baudEnabled = false, .baudPreset = 0, .ipEnabled = true, .adminCredentials = false,
         .baseSize = 12288, .exactSize = false, .firstMustBeOne = false, .selectLimit = 12288, .selectFirstToOne = false, .sectionMax = 8,
         .tabs = KL2, .kkmPanel = false, .devicePanel = false, .kkmLabel = nullptr,
         .hiddenProductColumns = {"TG", "TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {},
         .hiddenTapeColumns = {"TG", "Sum", "Credit", "Nalog", "Discount", "KLNo", "AddSumTag", "SubSumTag", "AnnTag", "Date", "TaraTag", "CashierNo"},
         .tapeCaptions = {},
         .buttons = BtnScanner,
         .menus = MenuUchet3 | MenuReadKLInfo | MenuReadKL | MenuClearKL | MenuSaveKLInfo | MenuSaveKL,
         .readKLCaption = ReadKLSelected},

        // The scale has no entry of its own in the menu rules: it gets only the
        // two entries that are always enabled, like the other scale without an
        // accounting function (kind 14). The range limit when the base is
        // re-applied (900) is below its base size (1000) on purpose.
        {.kind = 12, .name = "Весы Olvex L7", .family = F::Scale, .numberLabel = "Номер весов", .panelText = "Olvex L7",
         .portEnabled = true, .baudEnabled = false, .baudPreset = 0, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 1000, .exactSize = false, .firstMustBeOne = false, .selectLimit = 900, .selectFirstToOne = false, .sectionMax = 8,
         .tabs = 0, .kkmPanel = false, .devicePanel = true, .kkmLabel = nullptr,
         .hiddenProductColumns = {"TG", "Vesi", "Section", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {}, .hiddenTapeColumns = {}, .tapeCaptions = {},
         .buttons = BtnReadUchet, .menus = 0, .readKLCaption = nullptr},

        {.kind = 13, .name = "ТР-4", .family = F::DataTerminal, .numberLabel = "Номер терминала", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = true, .baudPreset = 115200, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 15000, .exactSize = false, .firstMustBeOne = false, .selectLimit = 15000, .selectFirstToOne = false, .sectionMax = 8,
         .tabs = 0, .kkmPanel = false, .devicePanel = true, .kkmLabel = nullptr,
         .hiddenProductColumns = {"Price", "Section", "Vesi", "TG", "TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo"},
         .productCaptions = {}, .hiddenTapeColumns = {}, .tapeCaptions = {},
         .buttons = BtnClearUchet | BtnLastBarcode, .menus = MenuClearUchet, .readKLCaption = nullptr},

        {.kind = 14, .name = "Весы Тирос-В5", .family = F::Scale, .numberLabel = "Номер весов", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = true, .baudPreset = 0, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 1000, .exactSize = false, .firstMustBeOne = false, .selectLimit = 1000, .selectFirstToOne = false, .sectionMax = 8,
         .tabs = 0, .kkmPanel = false, .devicePanel = true, .kkmLabel = nullptr,
         .hiddenProductColumns = {"Vesi", "TovarType", "GroupCode", "MassOfCont", "Name2", "ExtInfo", "TG", "Section", "Uchet", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {}, .hiddenTapeColumns = {}, .tapeCaptions = {},
         .buttons = 0, .menus = 0, .readKLCaption = nullptr},

        {.kind = 15, .name = "ДОРК - 54", .family = F::ScannerTerminal, .numberLabel = "Номер ДОРК", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = true, .baudPreset = 0, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 9999, .exactSize = false, .firstMustBeOne = false, .selectLimit = 9999, .selectFirstToOne = false, .sectionMax = 16,
         .tabs = TabKL, .kkmPanel = false, .devicePanel = true, .kkmLabel = nullptr,
         .hiddenProductColumns = {"TG", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {},
         .hiddenTapeColumns = {"TG", "Name", "Vesi"},
         .tapeCaptions = {{"Discount", "Сумма скидки/надбавки"}},
         .buttons = BtnScanner,
         .menus = MenuUchet3 | MenuReadKL | MenuClearKL | MenuSaveKL,
         .readKLCaption = ReadKLAll},

        {.kind = 16, .name = "ККМ Ранта-В", .family = F::CashRegister, .numberLabel = "Номер ККМ", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = false, .baudPreset = 9600, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 100, .exactSize = true, .firstMustBeOne = true, .selectLimit = 100, .selectFirstToOne = false, .sectionMax = 8,
         .tabs = 0, .kkmPanel = true, .devicePanel = false, .kkmLabel = nullptr,
         .hiddenProductColumns = {"Vesi", "Name", "TG", "TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {}, .hiddenTapeColumns = {}, .tapeCaptions = {},
         .buttons = BtnReadUchet, .menus = MenuReadUchet, .readKLCaption = nullptr},

        {.kind = 17, .name = "Терминал-ZT01", .family = F::PosTerminal, .numberLabel = "Сет.номер терминала", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = true, .baudPreset = 0, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 10000, .exactSize = false, .firstMustBeOne = true, .selectLimit = 10000, .selectFirstToOne = false, .sectionMax = 16,
         .tabs = KL2, .kkmPanel = false, .devicePanel = true, .kkmLabel = nullptr,
         .hiddenProductColumns = {"MassOfCont", "WorkingLife", "ExtInfo", "Uchet", "TG", "Vesi", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {{"GroupCode", "Код"}, {"Name2", "Доп. информация"}},
         .hiddenTapeColumns = {"AnnTag", "TaraTag", "TG", "Vesi", "NN", "Nalog"},
         .tapeCaptions = {{"Discount", "Скидка/надбавка"}, {"NumInBase", "Код"}},
         .buttons = 0,
         .menus = MenuReadKLInfo | MenuReadKL | MenuClearKL | MenuLock | MenuPosFiles | MenuSaveKLInfo | MenuSaveKL,
         .readKLCaption = nullptr},

        {.kind = 18, .name = "ДОРК - 55", .family = F::NetworkScannerTerminal, .numberLabel = "Номер ДОРК", .panelText = nullptr,
         .portEnabled = false, .baudEnabled = false, .baudPreset = 0, .ipEnabled = true, .adminCredentials = false,
         .baseSize = 25000, .exactSize = false, .firstMustBeOne = false, .selectLimit = 25000, .selectFirstToOne = false, .sectionMax = 8,
         .tabs = TabKL | TabFreeSums, .kkmPanel = false, .devicePanel = true, .kkmLabel = nullptr,
         .hiddenProductColumns = {"TG", "TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {},
         .hiddenTapeColumns = {"NumInBase", "TG", "Nalog", "AddSumTag", "SubSumTag", "TaraTag", "NN", "Vesi", "Name"},
         .tapeCaptions = {{"Date", "Дата"}, {"Time", "Время"}, {"AnnTag", "Старт"}},
         .buttons = BtnScanner,
         .menus = MenuUchet3 | MenuReadKL | MenuClearKL | MenuFreeSums | MenuSaveKL | MenuSaveFreeSums,
         .readKLCaption = ReadKLAll},

        {.kind = 19, .name = "ККМ Ранта-Б", .family = F::CashRegister, .numberLabel = "Сет. номер ККМ", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = true, .baudPreset = 0, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 1800, .exactSize = false, .firstMustBeOne = false, .selectLimit = 1800, .selectFirstToOne = false, .sectionMax = 8,
         .tabs = 0, .kkmPanel = true, .devicePanel = false, .kkmLabel = nullptr,
         .hiddenProductColumns = {"TG", "Vesi", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {}, .hiddenTapeColumns = {}, .tapeCaptions = {},
         .buttons = BtnReadUchet, .menus = MenuReadUchet, .readKLCaption = nullptr},

        {.kind = 20, .name = "ККМ Тирос-12", .family = F::CashRegister, .numberLabel = "Сет. номер ККМ", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = true, .baudPreset = 0, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 9999, .exactSize = false, .firstMustBeOne = true, .selectLimit = 9999, .selectFirstToOne = true, .sectionMax = 8,
         .tabs = KL2, .kkmPanel = false, .devicePanel = true, .kkmLabel = nullptr,
         .hiddenProductColumns = {"TG", "Vesi", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {},
         .hiddenTapeColumns = {"TG", "Vesi", "Nalog", "NN", "KLNo", "CheckNo", "AnnTag", "TaraTag", "Date"},
         .tapeCaptions = {},
         .buttons = BtnReadUchet, .menus = MenuReadUchet | MenuReadKLInfo | MenuReadKL, .readKLCaption = nullptr},

        // The port field holds the TCP port of the scale.
        {.kind = 21, .name = "Весы Pirn Larm (TCP)", .family = F::NetworkLabelScale, .numberLabel = "Номер весов", .panelText = "Весы Pirn Larm",
         .portEnabled = true, .baudEnabled = false, .baudPreset = 0, .ipEnabled = true, .adminCredentials = false,
         .baseSize = 3999, .exactSize = false, .firstMustBeOne = false, .selectLimit = 3999, .selectFirstToOne = false, .sectionMax = 8,
         .tabs = 0, .kkmPanel = false, .devicePanel = true, .kkmLabel = nullptr,
         .hiddenProductColumns = {"Uchet", "TG", "Vesi", "Section", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {CapGroupCode, CapCode}, .hiddenTapeColumns = {}, .tapeCaptions = {},
         .buttons = 0, .menus = 0, .readKLCaption = nullptr},

        {.kind = 22, .name = "Весы Kvim KR6 M2", .family = F::LabelScale, .numberLabel = "Номер весов", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = false, .baudPreset = 9600, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 3999, .exactSize = false, .firstMustBeOne = false, .selectLimit = 3999, .selectFirstToOne = false, .sectionMax = 8,
         .tabs = TabKeyboard, .kkmPanel = false, .devicePanel = true, .kkmLabel = nullptr,
         .hiddenProductColumns = {"Uchet", "TG", "Vesi", "Section", "AlcCode", "Volume", "AlcVolume", "TovarType", "ExtInfo"},
         .productCaptions = {CapGroupCode, CapCode}, .hiddenTapeColumns = {}, .tapeCaptions = {},
         .buttons = 0, .menus = MenuKeyboard, .readKLCaption = nullptr},

        {.kind = 23, .name = "ЧПМ Ранта-Д", .family = F::ReceiptPrinterFiles, .numberLabel = "Сет. номер ЧПМ", .panelText = nullptr,
         .portEnabled = true, .baudEnabled = true, .baudPreset = 0, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 25000, .exactSize = false, .firstMustBeOne = true, .selectLimit = 25000, .selectFirstToOne = true, .sectionMax = 8,
         .tabs = 0, .kkmPanel = true, .devicePanel = false, .kkmLabel = "Номер ЧПМ",
         .hiddenProductColumns = {"TG", "Vesi", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "TovarType", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {}, .hiddenTapeColumns = {}, .tapeCaptions = {},
         .buttons = BtnReadUchet, .menus = MenuReadUchet, .readKLCaption = nullptr},

        {.kind = 24, .name = "ЧПМ Ранта-Е", .family = F::ReceiptPrinterFiles, .numberLabel = "Зав. номер ЧПМ", .panelText = nullptr,
         .portEnabled = false, .baudEnabled = false, .baudPreset = 0, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 25000, .exactSize = false, .firstMustBeOne = true, .selectLimit = 25000, .selectFirstToOne = true, .sectionMax = 8,
         .tabs = 0, .kkmPanel = true, .devicePanel = false, .kkmLabel = "Зав. номер ЧПМ",
         .hiddenProductColumns = {"TG", "Vesi", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "TovarType", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {}, .hiddenTapeColumns = {}, .tapeCaptions = {},
         .buttons = BtnReadUchet, .menus = MenuReadUchet, .readKLCaption = nullptr},

        {.kind = 25, .name = "ККМ Ранта-Г", .family = F::CashRegisterFiles, .numberLabel = "Зав. номер ККМ", .panelText = nullptr,
         .portEnabled = false, .baudEnabled = false, .baudPreset = 0, .ipEnabled = false, .adminCredentials = false,
         .baseSize = 25000, .exactSize = false, .firstMustBeOne = true, .selectLimit = 25000, .selectFirstToOne = true, .sectionMax = 8,
         .tabs = 0, .kkmPanel = true, .devicePanel = false, .kkmLabel = "Зав. номер ККМ",
         .hiddenProductColumns = {"TG", "Vesi", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "TovarType", "AlcCode", "Volume", "AlcVolume"},
         .productCaptions = {}, .hiddenTapeColumns = {}, .tapeCaptions = {},
         .buttons = BtnReadUchet, .menus = MenuReadUchet, .readKLCaption = nullptr},

        {.kind = 26, .name = "ККТ Тирос-13", .family = F::CashRegisterNetworkFiles, .numberLabel = "Номер ККТ", .panelText = nullptr,
         .portEnabled = false, .baudEnabled = false, .baudPreset = 0, .ipEnabled = true, .adminCredentials = true,
         .baseSize = 10000, .exactSize = false, .firstMustBeOne = true, .selectLimit = 10000, .selectFirstToOne = true, .sectionMax = 8,
         .tabs = 0, .kkmPanel = true, .devicePanel = false, .kkmLabel = "Зав. номер ККМ",
         .hiddenProductColumns = {"TG", "Vesi", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "TovarType", "Uchet"},
         .productCaptions = {{"GroupCode", "Код"}}, .hiddenTapeColumns = {}, .tapeCaptions = {},
         .buttons = 0, .menus = 0, .readKLCaption = nullptr},
    }};
}

// Every caller shares one array, so the references and name pointers handed out by deviceKind stay
// valid for the rest of the program. The names are string literals with static storage, so the
// pointers stay valid after the copy as well.
const std::array<DeviceKindInfo, DeviceKindCount> &table()
{
    // A function-local static is built on the first call. C++ makes concurrent first calls wait
    // until it is ready, so buildTable runs once no matter which thread asks first.
    static const std::array<DeviceKindInfo, DeviceKindCount> t = buildTable();
    return t;
}

} // namespace

// Never fails. Any kind outside 0..DeviceKindCount-1 is read as kind 0, so deviceKind(-3) and
// deviceKind(DeviceKindCount) both return the "ДОРК - 10" row. A caller that has to tell unknown
// kinds apart must check the range itself before calling.
const DeviceKindInfo &deviceKind(int kind)
{
    // This check runs on the signed int before the cast below. A negative kind cast to size_t
    // first would turn into a huge index past the end of the array.
    if (kind < 0 || kind >= DeviceKindCount)
        kind = 0;
    // Indexes by position, relying on row i having .kind == i.
    return table()[static_cast<size_t>(kind)];
}

// Takes on deviceKind's fallback, so an unknown kind gets the name of kind 0 and never an empty
// string.
QString deviceKindName(int kind)
{
    // The names are UTF-8 literals in Cyrillic and are decoded again on every call. They are not
    // translated, so the text shown is exactly the literal in the table.
    return QString::fromUtf8(deviceKind(kind).name);
}

// Reverse of deviceKindName: it searches the rows one by one and returns the kind whose name
// matches exactly. An unknown name gives 0, the same value a real "ДОРК - 10" gives, so a caller
// cannot tell a miss from a match on kind 0 by the result alone.
int deviceKindByName(const QString &name)
{
    // Goes through the rows in kind order, not in dialog order, so if two rows ever shared a name
    // the lower kind would win.
    for (const DeviceKindInfo &k : table()) {
        // QString equality is exact and case-sensitive, with no trimming. "ДОРК - 10" matches kind
        // 0, while "ДОРК-10" or "дорк - 10" matches nothing and falls through to 0 below.
        if (name == QString::fromUtf8(k.name))
            return k.kind;
    }
    // The same fallback deviceKind uses, so an unknown name and an out-of-range number both end on
    // the row of kind 0.
    return 0;
}

// The order in which kinds are offered in the device dialog, given as kind numbers. It lists kinds
// 0 to 26 once each, so a newly added kind needs an entry here to get a place in this order.
const std::vector<int> &deviceKindDialogOrder()
{
    // Kind 26 comes first and 4 comes after 5. The scales 7 and 12 are grouped near the end with
    // 16, 21 and 22, so this order is independent of kind numbers and must not be used to index
    // the table.
    static const std::vector<int> order{26, 0, 1, 2, 3, 5, 4, 8, 9, 10, 11, 13, 6, 14,
                                        15, 17, 18, 19, 20, 23, 24, 25, 7, 12, 16, 21, 22};
    // Returns a reference to the static vector, built once like the table.
    return order;
}

// Baud rates the port settings can offer, in ascending order. Every nonzero baudPreset in the
// table (9600, 19200 and 115200) appears among them, so a kind whose preset is one of these can be
// shown with a value from this list.
const QStringList &offeredBaudRates()
{
    // Kept as text, not numbers, so a preset has to be turned into a string before it is compared
    // with or selected from this list. QStringLiteral builds each string at compile time.
    static const QStringList rates{QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                                   QStringLiteral("57600"), QStringLiteral("115200")};
    // All callers share this one list, so it is built once and never changes afterwards.
    return rates;
}

} // namespace kvelto
