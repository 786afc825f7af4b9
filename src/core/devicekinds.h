#pragma once
// The 27 device kinds and what the main window offers for each, as data.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace kvelto {

constexpr int DeviceKindCount = 27;

enum class DeviceFamily {
    ScannerTerminal, NetworkScannerTerminal, DataTerminal, CashRegister, CashRegisterFiles,
    CashRegisterNetworkFiles, ReceiptPrinterFiles, LabelScale, NetworkLabelScale, Scale, PosTerminal,
};

// Tabs of the main window beside the product tab.
enum Tab : uint32_t {
    TabKLInfo = 1u << 0,      // "Информация о блоках КЛ"
    TabKL = 1u << 1,          // "Контрольные ленты"
    TabFreeSums = 1u << 2,    // "Свободные суммы"
    TabKeyboard = 1u << 3,    // "Параметры клавиатуры"
};

// Toolbar buttons that depend on the kind (the others follow the on/off argument).
enum Button : uint32_t {
    BtnReadUchet = 1u << 0,       // "Чтение учета"
    BtnClearUchet = 1u << 1,      // "Сброс учета"
    BtnLastBarcode = 1u << 2,     // "Чтение последнего штрих-кода"
};

// Menu entries that depend on the kind.
enum MenuEntry : uint32_t {
    MenuReadUchet = 1u << 0,       // "Чтение данных товароучета"
    MenuClearUchet = 1u << 1,      // "Сброс данных товароучета"
    MenuLastBarcode = 1u << 2,     // "Чтение последнего штрихового кода"
    MenuReadKLInfo = 1u << 3,      // "Читать информацию о блоках КЛ"
    MenuReadKL = 1u << 4,          // "Читать выбранную контрольную ленту"
    MenuClearKL = 1u << 5,         // "Очистить блок контрольных лент"
    MenuFreeSums = 1u << 6,        // "Свободные суммы по отделам", "Очистить блок свободных сумм"
    MenuKeyboard = 1u << 7,        // "Запись/Чтение параметров клавиатуры"
    MenuWeight = 1u << 8,          // "Чтение текущего веса"
    MenuLock = 1u << 9,            // "Блокировать базу", "Разблокировать базу"
    MenuPosFiles = 1u << 10,       // "Работа с файлами POS-ZT01"
    MenuSaveKLInfo = 1u << 11,     // "Сохранить информацию о блоках контрольных лент"
    MenuSaveKL = 1u << 12,         // "Сохранить информацию о контролной ленте"
    MenuSaveFreeSums = 1u << 13,   // "Сохранить свободные суммы по отделам"
};

struct ColumnCaption {
    const char *field;   // column field name
    const char *caption; // UTF-8
};

struct DeviceKindInfo {
    int kind;
    const char *name;          // shown in the device list, "DeviceType" in Device.ini
    DeviceFamily family;
    const char *numberLabel;   // caption of the number field in the properties dialog
    const char *panelText;     // "Тип устройства" panel when it differs from the name, else nullptr
    // Connection parameters of the properties dialog.
    bool portEnabled;
    bool baudEnabled;
    int baudPreset;            // value put into the baud field, 0 = none
    bool ipEnabled;
    bool adminCredentials;     // technical administrator login and password
    // Base size: the largest last product number (-1 = from the label
    // capacity table, kind 7); `exactSize` when the last number must equal it.
    int baseSize;
    bool exactSize;
    bool firstMustBeOne;       // the range must start at 1
    int selectLimit;           // range limit applied when the base is (re)applied (-1: label table)
    bool selectFirstToOne;     // the first number always becomes 1 when (re)applied
    int sectionMax;            // largest valid Section (8 or 16)
    // Main window.
    uint32_t tabs;             // Tab flags
    bool kkmPanel;             // "Номер ККМ" panel visible
    bool devicePanel;          // "Номер устройства" panel visible
    const char *kkmLabel;      // caption of the register-number label (nullptr = "Номер ККМ")
    std::vector<const char *> hiddenProductColumns;
    std::vector<ColumnCaption> productCaptions;
    std::vector<const char *> hiddenTapeColumns;
    std::vector<ColumnCaption> tapeCaptions;
    uint32_t buttons;          // Button flags enabled with ToggleAllButtons(on)
    uint32_t menus;            // MenuEntry flags enabled by MainMenuEnabled
    const char *readKLCaption; // caption of "Читать выбранную контрольную ленту" (nullptr = keep)
};

const DeviceKindInfo &deviceKind(int kind); // kind outside 0..26 gives kind 0
QString deviceKindName(int kind);
int deviceKindByName(const QString &name);  // exact match; unknown names give 0
// The order of the kind list in the properties dialog.
const std::vector<int> &deviceKindDialogOrder();
constexpr int NewBaseKind = 26;
const QStringList &offeredBaudRates();

} // namespace kvelto
