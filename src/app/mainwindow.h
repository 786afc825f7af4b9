#pragma once
// The main window: toolbar, range bar, the five tabs, the active-base panel,
// the status bar with its gauge and "Стоп", the menus, the tray icon, and
// the start-up, base selection and closing around them. The base itself
// (device list, active base, range, table, mirrors) is a BaseSession; the
// operations on it run through BaseOperations with the window as their host.

#include "core/basetable.h"
#include "core/devicelist.h"
#include "core/ini.h"
#include "core/workfolder.h"
#include "services/basesession.h"
#include "services/baseoperations.h"
#include "services/operationhost.h"
#include "services/tapeoperations.h"
#include "app/tapetables.h"

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTableView;
class QToolButton;

namespace kvelto {

class BaseTableModel;
class GridPopupMenu;
class DeviceFunctionsUi;
class GridSearch;
class HelpWindow;
class MessageSink;
class ProductGrid;
class ReportsUi;
class TEditBaseForm;
class TNastrForm;
class TCEDialogForm;
class TKveltoCE;
class CeParts;
class TPosFilesForm;
struct DeviceKindInfo;

class TMainForm : public QMainWindow, public OperationHost {
    Q_OBJECT
public:
    // `workFolder` is the resolved work folder; every message box goes
    // through `sink`, which must outlive the window. The device objects use
    // `env` (the program's shared one unless given).
    TMainForm(const QString &workFolder, MessageSink *sink, QWidget *parent = nullptr);
    TMainForm(const QString &workFolder, MessageSink *sink, DeviceEnvironment &env, QWidget *parent = nullptr);
    ~TMainForm() override;

    BaseSession &session() { return *m_session; }
    BaseOperations &operations() { return *m_ops; }

    // Number of objects automation clients hold; decides the closing question.
    std::function<int()> automationClientCount = [] { return 0; };
    // Runs the device list dialog ("Параметры баз"); modal unless a test
    // drives it.
    std::function<void(TEditBaseForm &)> runDeviceListDialog;
    // Runs the settings dialog ("Настройка"); modal unless a test drives it.
    std::function<void(TNastrForm &)> runSettingsDialog;
    // Runs the choice of a CE data file and tells whether it was accepted;
    // modal unless a test drives it.
    std::function<bool(TCEDialogForm &)> runCeDialog;
    // CE mode: the companion's steps of the operations; null otherwise.
    CeParts *ceParts() const { return m_ceParts.get(); }
    // Progress of the terminal's card transfers (number of blocks, blocks
    // done), for the terminal file window.
    std::function<void(int maximum, int position)> terminalProgress;
    // The terminal object, when the active base is the POS terminal and no
    // usable one exists yet.
    void ensureTerminal();
    // "Дополнительно" -> "Работа с файлами POS-ZT01"; the window is shown by
    // runPosFilesForm when set (tests), else modally.
    void PosFilesMMClick();
    std::function<void(TPosFilesForm &)> runPosFilesForm;

    static const QString Caption; // "Менеджер удаленных баз товаров"

    // ---- Start-up and closing ----
    void FormActivate();       // first activation only (later calls do nothing)
    void StartTimerTimer();
    bool FormCloseQuery();     // asks; true when the window may close
    void SavePosition();
    void TryButtonClick();     // hide to the tray
    void TrayIconDblClick();   // back from the tray
    void HelpMMClick();
    void AboutMMClick();
    void FileMMClick();
    void ActionsMMClick();
    void ExtMMClick();
    void FormResize();

    // ---- Range ----
    void SetRange(int first, int last);
    void SetRangeButtonClick();

    // ---- Per-kind rules ----
    void TabSheetVisible();
    void ColumnsVisible();
    void MainMenuEnabled();
    void ToggleAllButtons(bool on);

    // ---- Active base and mirrors ----
    void SelectBase();
    void SelectBaseMenuPopup();
    void BasePMClick(int base);
    void EditBaseButtonClick();
    // "Настройка": the settings dialog, then the grids' widths, the terminal
    // card mode and the active base applied again.
    void NastrButtonClick();
    void SaveMirror();

    // ---- Base operations ----
    void ReadBaseButtonClick();
    void WriteBaseButtonClick();
    void WriteChangedButtonClick();
    void ReadUchetButtonClick();
    void ClearUchetButtonClick();
    void ClearTableButtonClick();
    void StopButtonClick();
    // Automation entries: queued, run on this thread from the event loop;
    // false (refused) while an operation runs.
    bool OLEReadBase() { return m_ops->postRequest(AutomationRequest::ReadBase); }
    bool OLEWriteBase() { return m_ops->postRequest(AutomationRequest::WriteBase); }
    bool OLEReadUchet() { return m_ops->postRequest(AutomationRequest::ReadUchet); }
    bool OLEClearUchet() { return m_ops->postRequest(AutomationRequest::ClearUchet); }
    bool OLEReadKLInfo(int blocks) { return m_ops->postRequest(AutomationRequest::ReadKLInfo, blocks); }
    bool OLEReadKL(int block, int lines) { return m_ops->postRequest(AutomationRequest::ReadKL, block, lines); }
    bool OLEReadFreeSumm() { return m_ops->postRequest(AutomationRequest::ReadFreeSums); }

    // Control tape and free sums ("Дополнительно").
    TapeOperations &tapeOperations() { return *m_tape; }
    // Hot keys, barcode capture, current weight, base lock ("Дополнительно").
    DeviceFunctionsUi &deviceFunctions() { return *m_functionsUi; }
    // Reports and barcode labels ("Файл").
    ReportsUi &reports() { return *m_reports; }
    void ReadKLInfoMMClick();
    void ReadKlMMClick();
    void ClearKLMMClick();
    void FreeSumMMClick();
    void ClearFreeSumMMClick();
    // The block "Читать выбранную КЛ" reads: the directory row the operator
    // chose, else the current tape ("Текущая"), else the last row; -1 for
    // an empty directory.
    int chosenBlockRow() const;

    // ---- Frame of an operation ----
    // Shows the status text, the gauge (0..gaugeMax, at 0) and "Стоп",
    // clears the stop request and switches the operation controls off.
    void beginOperation(const QString &statusText, int gaugeMax);
    // Hides them again and switches the controls back on.
    void endOperation();
    bool stopRequested() const override { return m_ops->state().StopRequest; }
    QProgressBar *gauge() const { return m_gauge; }
    QString trayHint() const;

    // ---- OperationHost ----
    MessageAnswer showMessage(const Message &message) override;
    void progressBegin(int maximum) override;
    void setProgressMaximum(int maximum) override;
    void setProgressPosition(int position) override;
    int progressPosition() const override { return m_progressPosition; }
    int progressMaximum() const override { return m_progressMaximum; }
    void setStatusText(const QString &text) override; // shows the status text
    void hideStatusText() override;
    void setTrayHint(const QString &hint) override;
    void processEvents() override;
    void setBusyCursor(bool on) override;
    void beginRun(const QString &statusText, bool showIndicators, bool stoppable) override;
    void endRun() override;
    void runFinished() override;
    void activeBaseApplied() override;
    void rangeChanged() override;
    void setTapeGridsEnabled(bool on) override;
    void showTapeRow(TapeTable table, int row) override;

    // ---- State ----
    IniFile &ini() { return m_session->ini(); }
    const WorkFolder &workFolder() const { return m_session->workFolder(); }
    MessageSink *messages() const { return m_sink; }
    DeviceConfigs &devices() { return m_session->configs(); }
    SecretStore *secrets() const { return m_session->secrets(); }
    int activeBase() const { return m_session->activeBase(); }
    int activeKind() const { return m_session->activeKind(); }
    const DeviceConfig &activeDevice() const { return m_session->activeConfig(); }
    int rangeBegin() const { return m_session->RangeBegin; }
    int rangeEnd() const { return m_session->RangeEnd; }
    bool baseModified() const { return m_session->BaseModified; }
    void setBaseModified(bool modified) { m_session->BaseModified = modified; }
    BaseTable &table() { return m_session->table(); }
    BaseTableModel *tableModel() const { return m_model; }
    ProductGrid *productGrid() const { return m_grid; }
    KLInfoMemTable *klInfoTable() const { return m_klInfo; }
    KLMemTable *klTable() const { return m_kl; }
    FreeSumMemTable *freeSumTable() const { return m_freeSums; }
    QTabWidget *tabs() const { return m_tabs; }
    bool mirrorsOn() const { return m_session->mirrorsOn(); }
    bool ceMode() const { return m_session->ceMode(); }     // "Общие"/"KveltoCE", read once at start
    bool cardMode() const { return m_session->cardMode(); } // "Терминал ZT-01"/"PosZT01CardMode"

    // Commits an open cell editor and posts the row left in edit state.
    void postPendingEdit();
    void applyAutoWidth(); // "Импорт/Экспорт"/"AutoWidth" to the grids

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createActions();
    void createMenus();
    void createToolBar();
    QWidget *createRangeBar();
    QWidget *createTabs();
    QWidget *createRightPanel();
    void createStatusBar();
    void placeWindow();
    void showActiveBase(); // number panels and caption
    void showSelectedBase(); // everything SelectBase shows after the session applied the base
    // Runs an operator entry; afterwards a close asked for during the run happens.
    void runEntry(int (BaseOperations::*entry)());
    void runTapeEntry(const std::function<int()> &entry);
    void closeAfterRun();
    bool askToClose();
    void setBaseControlsEnabled(bool on);
    void applyRangeBoxes();
    void rangeEdited();
    // The grid of the current tab; null on the keyboard tab.
    QTableView *activeGrid() const;
    void connectGridTools();

    // The base and its operations.
    MessageSink *m_sink;
    std::unique_ptr<BaseSession> m_session;
    std::unique_ptr<BaseOperations> m_ops;
    std::unique_ptr<TapeOperations> m_tape;
    // CE mode: the link to the companion, its steps and its file choice.
    void startCeLink();
    std::unique_ptr<TKveltoCE> m_ceLink;
    std::unique_ptr<CeParts> m_ceParts;
    QPointer<TCEDialogForm> m_ceDialog;
    bool m_activated = false;
    bool m_closeAfterRun = false;   // closing was asked for during a run
    bool m_closeConfirmed = false;  // ... and answered Yes
    int m_progressPosition = 0;
    int m_progressMaximum = 0;

    // Tables and grids.
    BaseTableModel *m_model = nullptr;
    ProductGrid *m_grid = nullptr;
    KLInfoMemTable *m_klInfo = nullptr;
    KLMemTable *m_kl = nullptr;
    FreeSumMemTable *m_freeSums = nullptr;
    QTableView *m_klInfoGrid = nullptr;
    QTableView *m_klGrid = nullptr;
    QTableView *m_freeSumGrid = nullptr;
    GridPopupMenu *m_gridMenu = nullptr;

    // Tabs.
    QTabWidget *m_tabs = nullptr;
    QWidget *m_productTab = nullptr;
    QWidget *m_klInfoTab = nullptr;
    QWidget *m_klTab = nullptr;
    QWidget *m_freeSumTab = nullptr;
    QWidget *m_keyboardTab = nullptr;
    DeviceFunctionsUi *m_functionsUi = nullptr;
    ReportsUi *m_reports = nullptr;

    // Range bar.
    QLineEdit *m_firstEdit = nullptr;
    QLineEdit *m_lastEdit = nullptr;
    QPushButton *m_setRangeButton = nullptr;

    // Right panel.
    QLabel *m_typeValue = nullptr;
    QWidget *m_kkmPanel = nullptr;
    QLabel *m_kkmLabel = nullptr;
    QLabel *m_kkmValue = nullptr;
    QWidget *m_devicePanel = nullptr;
    QLabel *m_deviceValue = nullptr;
    QPushButton *m_editBaseButton = nullptr;
    QToolButton *m_selectBaseButton = nullptr;
    QMenu *m_basePM = nullptr;
    std::array<QAction *, MaxBases> m_baseEntries{};

    // Status bar.
    QWidget *m_statusPanel = nullptr;
    QLabel *m_statusText = nullptr;
    QProgressBar *m_gauge = nullptr;
    QPushButton *m_stopButton = nullptr;

    // Menus.
    QMenu *m_fileMenu = nullptr;
    QMenu *m_actionsMenu = nullptr;
    QMenu *m_extMenu = nullptr;
    QMenu *m_helpMenu = nullptr;
    // "Файл"
    QAction *m_importMM, *m_exportMM, *m_saveKLInfoMM, *m_saveKLMM, *m_saveFreeSumMM,
        *m_reportMM, *m_labelsMM, *m_exitMM;
    // "Действия"
    QAction *m_writeChangedMM, *m_writeChangedButton;
    QAction *m_readBaseMM, *m_writeBaseMM, *m_readUchetMM, *m_clearUchetMM, *m_readBarCodeMM,
        *m_clearTableMM, *m_findMM, *m_findNextMM, *m_selectAllMM, *m_copyMM,
        *m_saveSelectionAsMM, *m_settingsMM;
    // "Дополнительно"
    QAction *m_readKLInfoMM, *m_readKLMM, *m_clearKLMM, *m_freeSumMM, *m_clearFreeSumMM,
        *m_writeKeybParamMM, *m_readKeybParamMM, *m_readCurrentWeightMM, *m_lockBaseMM,
        *m_unlockBaseMM, *m_posFilesMM;
    // "Справка"
    QAction *m_contentsMM, *m_aboutMM;
    // Toolbar.
    QAction *m_importButton, *m_exportButton, *m_readBaseButton, *m_writeBaseButton,
        *m_readUchetButton, *m_clearUchetButton, *m_readBarCodeButton, *m_settingsButton,
        *m_clearTableButton, *m_helpButton, *m_exitButton;

    QSystemTrayIcon *m_trayIcon = nullptr;
    QPointer<HelpWindow> m_helpWindow;
    std::unique_ptr<GridSearch> m_search;
};

} // namespace kvelto
