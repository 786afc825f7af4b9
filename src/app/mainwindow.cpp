/*
 * Builds and drives the main window: menus, toolbar, range bar, tabbed grids for the product table
 * and the tape tables, the active-base panel and a status bar placed by hand. The window owns the
 * BaseSession and the BaseOperations and TapeOperations working on it, and acts as their host. A
 * run calls beginOperation or beginRun, the progress setters and then endOperation, and controls
 * stay disabled in between. Menu, toolbar and automation requests pass a busy check, and
 * closeAfterRun completes a close that arrived during a run. Window geometry and grid layouts are
 * read from the session's ini file and saved back to it.
 */
#include "app/mainwindow.h"

#include "app/aboutdialog.h"
#include "app/devicefunctionsui.h"
#include "app/basetablemodel.h"
#include "app/cedialogs.h"
#include "app/devicelistdialog.h"
#include "app/settingsdialog.h"
#include "app/exchangecommands.h"
#include "app/gridlayout.h"
#include "app/helpwindow.h"
#include "app/posfilesform.h"
#include "app/productgrid.h"
#include "app/reportsui.h"
#include "app/searchdialog.h"
#include "app/selectionexport.h"
#include "app/tapetables.h"
#include "core/config.h"
#include "core/devicekinds.h"
#include "core/messages.h"
#include "core/recordline.h"
#include "core/windowlayout.h"
#include "drivers/ce/kveltoce.h"
#include "services/ceparts.h"
#include "services/operationtexts.h"
#include "services/terminalclient.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

// The resources live in a static library: nothing would pull them in
// unless they are registered by name.
static void initResources() { Q_INIT_RESOURCE(resources); }

namespace kvelto {

// The base title; showActiveBase appends the active device's user string in brackets.
const QString TMainForm::Caption = QStringLiteral("Менеджер удаленных баз товаров");

namespace {

// The close question when no automation client is connected; askToClose uses kClientsQuestion when
// automationClientCount is above zero.
const QString kQuitQuestion = QStringLiteral("Выйти из программы ?");
const QString kClientsQuestion = QStringLiteral(
    "К Kvelto подключены программы клиенты. Его закрытие\r\n"
    "может привести к некорректной работе этих программ.\r\n"
    "Завершить работу Kvelto ?");
// The default caption of the KKM panel. TabSheetVisible and activeBaseApplied set it back before a
// kind may put its own label in its place.
const QString kKkmLabel = QStringLiteral("Номер ККМ");

// Turns a cfg section name into the QString that the grid layout helpers take.
QString section(const char *name) { return QString::fromUtf8(name); }

// Builds a read-only tape grid: whole-row extended selection, movable columns, rows the font
// height plus 6 pixels tall, then the column set and widths from the shared helpers.
QTableView *createTapeGrid(QAbstractItemModel *model, const char *name, QWidget *parent)
{
    auto *view = new QTableView(parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setSectionsMovable(true);
    resetMemTableColumns(*view);
    setContentWidths(*view);
    return view;
}

// Wraps a tab's content in a page with 2-pixel margins. activeGrid and TabSheetVisible compare the
// current tab against these pages, not against the grids inside them.
QWidget *tabPage(QWidget *content)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(content);
    return page;
}

} // namespace

// ---------------------------------------------------------------------------
// Creation (FormCreate)

TMainForm::TMainForm(const QString &workFolder, MessageSink *sink, QWidget *parent)
    : TMainForm(workFolder, sink, DeviceEnvironment::shared(), parent)
{
}

// The session is built in the initializer list, so the ini file and device list are loaded before
// any widget reads them. The steps below depend on m_ops, the model and the tape tables already
// existing.
TMainForm::TMainForm(const QString &workFolder, MessageSink *sink, DeviceEnvironment &env, QWidget *parent)
    : QMainWindow(parent), m_sink(sink),
      // Loads the device list and takes the active base from "Kvelto.ini".
      m_session(std::make_unique<BaseSession>(workFolder, sink, env))
{
    // Registers the resources before the window icon and the toolbar icons load ':/' paths.
    initResources();
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(Caption);
    setWindowIcon(QIcon(QStringLiteral(":/icons/kvelto.png")));
    setMinimumSize(750, 500);

    // The operations work on the session and report through this window as their host.
    m_ops = std::make_unique<BaseOperations>(*m_session, *this);
    // Automation requests run from the event loop, never inside the call
    // that posted them. A zero timer, not a posted call: a request posted
    // while posted events are being delivered (an automation client's call)
    // would otherwise wait for the next event to come.
    auto *automationRuns = new QTimer(this);
    // Single-shot with a zero interval: wake calls that come before the loop runs restart the same
    // timer, so queued requests run in one pass, followed by any close held back by a busy run.
    automationRuns->setSingleShot(true);
    connect(automationRuns, &QTimer::timeout, this, [this] {
        m_ops->runQueuedRequests();
        closeAfterRun();
    });
    m_ops->wake = [automationRuns] { automationRuns->start(0); };

    // The table fills itself with its 25000 start rows when constructed.
    m_model = new BaseTableModel(&m_session->table(), this);
    // Any row the model posts marks the base as modified.
    connect(m_model, &BaseTableModel::rowPosted, this, [this] { m_session->BaseModified = true; });
    // Lets the session show or clear the status text; an empty string hides the label instead of
    // showing an empty one.
    m_session->statusText = [this](const QString &text) {
        if (text.isEmpty())
            hideStatusText();
        else
            setStatusText(text);
    };
    // Session callbacks into the window: commit an open cell edit before the session uses the
    // table, and reset the model after the table is reloaded.
    m_session->postPendingEdit = [this] { postPendingEdit(); };
    m_session->tableReloaded = [this] { m_model->resetTable(); };
    m_klInfo = new KLInfoMemTable(this);
    m_kl = new KLMemTable(this);
    m_freeSums = new FreeSumMemTable(this);
    m_tape = std::make_unique<TapeOperations>(*m_ops, *m_klInfo, *m_kl, *m_freeSums);
    // Only in CE mode is the CE link started, here before the menus and tabs are built.
    if (ceMode())
        startCeLink();

    // Order matters: the actions must exist before the menus, the toolbar and ExchangeCommands add
    // them, and createTabs connects m_findMM and the device-function entries.
    createActions();
    createMenus();
    createToolBar();
    new ExchangeCommands(this); // the exchange-file entries of "Файл" and the toolbar

    auto *central = new QWidget(this);
    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    // The tabs take all the spare width; the right panel has a fixed width of 170 pixels.
    body->addWidget(createTabs(), 1);
    body->addWidget(createRightPanel());
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(4, 2, 4, 2);
    column->addWidget(createRangeBar());
    column->addLayout(body, 1);
    setCentralWidget(central);
    createStatusBar();
    m_reports = new ReportsUi(*this); // "Сформировать отчет", "Штрих-этикетки"

    // Created hidden: TryButtonClick shows it and TrayIconDblClick hides it again. Only a double
    // click restores the window.
    m_trayIcon = new QSystemTrayIcon(windowIcon(), this);
    m_trayIcon->setToolTip(QStringLiteral("Kvelto"));
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            TrayIconDblClick();
    });

    // Size and position are set before the grid layouts are restored and before the window is
    // first shown.
    placeWindow();

    IniFile &ini = m_session->ini();
    // The grids exist by now (createTabs), so their saved column layouts can be applied.
    restoreGridLayout(*m_grid, ini, section(cfg::GridColumn));
    restoreGridLayout(*m_klInfoGrid, ini, section(cfg::KLInfoGridColumn));
    restoreGridLayout(*m_klGrid, ini, section(cfg::KLGridColumn));
    restoreGridLayout(*m_freeSumGrid, ini, section(cfg::FreeSumGridColumn));

    // Buttons stay off until FormActivate calls ToggleAllButtons(true).
    ToggleAllButtons(false); // until the first activation has applied the active base
}

// Removes the CE link from the shared environment before m_ceLink is destroyed, so the environment
// no longer points at it.
TMainForm::~TMainForm()
{
    if (m_ceLink) {
        m_ceLink->Disconnect();
        m_session->environment().ceLink = nullptr;
    }
}

// Creates the CE folder under the work folder, creates the link with the environment's clock and
// publishes it in the environment. It then wires CeParts to the session, this window, a stop check
// and a file chooser. A failed connection at start is only reported, and startup goes on.
void TMainForm::startCeLink()
{
    QDir().mkpath(workFolder().file(QStringLiteral("CE")));
    DeviceEnvironment &env = m_session->environment();
    m_ceLink = std::make_unique<TKveltoCE>(workFolder().root(), *env.clock);
    env.ceLink = m_ceLink.get();
    m_ceParts = std::make_unique<CeParts>(*m_ceLink, *m_session, *this, [this] { return stopRequested(); });
    // The dialog is made once and reused. runCeDialog, when set, replaces exec. A rejected dialog
    // gives nullopt; an accepted one gives the selected index and the delete-after flag.
    m_ceParts->setChooser([this](const QStringList &texts) -> std::optional<CeFileChoice> {
        if (!m_ceDialog)
            m_ceDialog = new TCEDialogForm(this);
        m_ceDialog->setDateTimes(texts);
        const bool accepted = runCeDialog ? runCeDialog(*m_ceDialog) : m_ceDialog->exec() == QDialog::Accepted;
        if (!accepted)
            return std::nullopt;
        return CeFileChoice{m_ceDialog->selectedIndex(), m_ceDialog->deleteAfter()};
    });
    m_ops->setExternalParts(*m_ceParts);
    QString text;
    if (!m_ceParts->connectAtStart(text))
        m_sink->show({texts::CeCaption, text, MessageIcon::Information, MessageButtons::Ok});
}

void TMainForm::createActions()
{
    auto entry = [this](const char *text, const char *name) {
        auto *a = new QAction(QString::fromUtf8(text), this);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };

    // "Файл"
    m_importMM = entry("Загрузить из файла", "ImportMM");
    m_exportMM = entry("Сохранить в файл", "ExportMM");
    m_saveKLInfoMM = entry("Сохранить информацию о блоках контрольных лент", "SaveKLInfoMM");
    m_saveKLMM = entry("Сохранить информацию о контролной ленте", "SaveKLMM");
    m_saveFreeSumMM = entry("Сохранить свободные суммы по отделам", "SaveFreeSumMM");
    m_reportMM = entry("Сформировать отчет", "ReportMM");
    m_labelsMM = entry("Штрих-этикетки", "LabelsMM");
    m_exitMM = entry("Выход", "ExitMM");
    // Exit goes through close, so closeEvent asks the question and saves the state.
    connect(m_exitMM, &QAction::triggered, this, &QWidget::close);

    // "Действия"
    m_readBaseMM = entry("Чтение активной базы", "ReadBaseMM");
    m_writeBaseMM = entry("Запись активной базы", "WriteBaseMM");
    m_writeChangedMM = entry("Записать изменения", "WriteChangedMM");
    m_readUchetMM = entry("Чтение данных товароучета", "ReadUchetMM");
    m_clearUchetMM = entry("Сброс данных товароучета", "ClearUchetMM");
    m_readBarCodeMM = entry("Чтение последнего штрихового кода", "ReadBarCodeMM");
    m_clearTableMM = entry("Очистка таблицы базы товаров", "ClearTableMM");
    m_findMM = entry("Поиск в таблице базы товаров", "FindMM");
    // Ctrl+S here saves the grid selection, not the base.
    m_findMM->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    m_findNextMM = entry("Найти далее", "FindNextMM");
    m_findNextMM->setShortcut(QKeySequence(Qt::Key_F3));
    m_selectAllMM = entry("Выделить все", "SelectAllMM");
    m_selectAllMM->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    m_copyMM = entry("Копировать", "CopyMM");
    m_copyMM->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    m_saveSelectionAsMM = entry("Сохранить выделение как ...", "SaveSelectionAsMM");
    m_saveSelectionAsMM->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    m_settingsMM = entry("Настройка", "SettingsMM");

    // "Дополнительно"
    m_readKLInfoMM = entry("Читать информацию о блоках КЛ", "ReadKLInfoMM");
    connect(m_readKLInfoMM, &QAction::triggered, this, &TMainForm::ReadKLInfoMMClick);
    m_readKLMM = entry("Читать выбранную контрольную ленту", "ReadKLMM");
    connect(m_readKLMM, &QAction::triggered, this, &TMainForm::ReadKlMMClick);
    m_clearKLMM = entry("Очистить блок контрольных лент", "ClearKLMM");
    connect(m_clearKLMM, &QAction::triggered, this, &TMainForm::ClearKLMMClick);
    m_freeSumMM = entry("Свободные суммы по отделам", "FreeSumMM");
    connect(m_freeSumMM, &QAction::triggered, this, &TMainForm::FreeSumMMClick);
    m_clearFreeSumMM = entry("Очистить блок свободных сумм", "ClearFreeSumMM");
    connect(m_clearFreeSumMM, &QAction::triggered, this, &TMainForm::ClearFreeSumMMClick);
    m_writeKeybParamMM = entry("Запись параметров клавиатуры", "WriteKeybParamMM");
    m_readKeybParamMM = entry("Чтение параметров клавиатуры", "ReadKeybParamMM");
    m_readCurrentWeightMM = entry("Чтение текущего веса", "ReadCurrentWeightMM");
    m_lockBaseMM = entry("Блокировать базу", "LockBaseMM");
    m_unlockBaseMM = entry("Разблокировать базу", "UnlockBaseMM");
    m_posFilesMM = entry("Работа с файлами POS-ZT01", "PosFilesMM");
    connect(m_posFilesMM, &QAction::triggered, this, &TMainForm::PosFilesMMClick);

    // "Справка"
    m_contentsMM = entry("Содержание", "ContentsMM");
    connect(m_contentsMM, &QAction::triggered, this, &TMainForm::HelpMMClick);
    m_aboutMM = entry("О программе", "AboutMM");
    connect(m_aboutMM, &QAction::triggered, this, &TMainForm::AboutMMClick);

    // Toolbar buttons: icon, hint.
    auto button = [this](const char *icon, const char *hint, const char *name) {
        auto *a = new QAction(QIcon(QStringLiteral(":/icons/%1.png").arg(QLatin1String(icon))),
                              QString::fromUtf8(hint), this);
        a->setToolTip(a->text());
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    m_importButton = button("import", "Загрузить из файла", "ImportButton");
    m_exportButton = button("export", "Сохранить в файл", "ExportButton");
    m_readBaseButton = button("readbase", "Чтение базы", "ReadBaseButton");
    m_writeBaseButton = button("writebase", "Запись базы", "WriteBaseButton");
    // The base write's icon with a mark: only what changed.
    m_writeChangedButton = button("writebase", "Записать изменения", "WriteChangedButton");
    {
        // Draws an orange dot in the lower-right corner of a copy of the write icon. With a
        // 32-pixel pixmap d is 16, so the circle spans 15 to 30 on both axes.
        QPixmap pixmap = m_writeBaseButton->icon().pixmap(QSize(32, 32));
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(QColor(0xF0, 0x90, 0x10));
        const int d = pixmap.width() / 2;
        painter.drawEllipse(QRect(pixmap.width() - d - 1, pixmap.height() - d - 1, d, d));
        painter.end();
        m_writeChangedButton->setIcon(QIcon(pixmap));
    }
    m_readUchetButton = button("readuchet", "Чтение учета", "ReadUchetButton");
    m_clearUchetButton = button("clearuchet", "Сброс учета", "ClearUchetButton");
    m_readBarCodeButton = button("barcode", "Чтение последнего штрих-кода", "ReadBarCodeButton");
    m_settingsButton = button("settings", "Настройка", "SettingsButton");
    m_clearTableButton = button("cleartable", "Очистка таблицы товаров", "ClearTableButton");
    m_helpButton = button("help", "Справка", "HelpButton");
    connect(m_helpButton, &QAction::triggered, this, &TMainForm::HelpMMClick);
    m_exitButton = button("exit", "Выход", "ExitButton");
    connect(m_exitButton, &QAction::triggered, this, &QWidget::close);

    // The operations, from the menu and the toolbar alike.
    struct Operation { QAction *menuEntry, *button; void (TMainForm::*handler)(); };
    // Each operation's menu entry and toolbar button go to the same handler, and so through the
    // same busy check in runEntry.
    const Operation operations[] = {
        {m_readBaseMM, m_readBaseButton, &TMainForm::ReadBaseButtonClick},
        {m_writeBaseMM, m_writeBaseButton, &TMainForm::WriteBaseButtonClick},
        {m_writeChangedMM, m_writeChangedButton, &TMainForm::WriteChangedButtonClick},
        {m_readUchetMM, m_readUchetButton, &TMainForm::ReadUchetButtonClick},
        {m_clearUchetMM, m_clearUchetButton, &TMainForm::ClearUchetButtonClick},
        {m_clearTableMM, m_clearTableButton, &TMainForm::ClearTableButtonClick},
        {m_settingsMM, m_settingsButton, &TMainForm::NastrButtonClick},
    };
    for (const Operation &op : operations) {
        connect(op.menuEntry, &QAction::triggered, this, op.handler);
        connect(op.button, &QAction::triggered, this, op.handler);
    }
}

// Returns nullptr on the keyboard tab; the select, copy and save helpers receive that nullptr as
// it is.
QTableView *TMainForm::activeGrid() const
{
    QWidget *tab = m_tabs->currentWidget();
    if (tab == m_productTab)
        return m_grid;
    if (tab == m_klInfoTab)
        return m_klInfoGrid;
    if (tab == m_klTab)
        return m_klGrid;
    if (tab == m_freeSumTab)
        return m_freeSumGrid;
    return nullptr;
}

// Search works on the product table; select all, copy and saving the
// selection on the grid of the current tab, from the menu and the grids'
// context menu alike.
void TMainForm::connectGridTools()
{
    // One GridSearch object keeps the search state between Find and Find next.
    m_search = std::make_unique<GridSearch>(this);
    // Find and Find next do something only while the product tab is current; on other tabs their
    // shortcuts do nothing.
    connect(m_findMM, &QAction::triggered, this, [this] {
        if (m_tabs->currentWidget() == m_productTab)
            m_search->find(m_grid, *m_sink);
    });
    connect(m_findNextMM, &QAction::triggered, this, [this] {
        if (m_tabs->currentWidget() == m_productTab)
            m_search->findNext(m_grid, *m_sink);
    });
    // The menu entry and the grid popup's action share one handler, which picks the grid when it
    // is triggered.
    for (QAction *a : {m_selectAllMM, m_gridMenu->selectAllAction()})
        connect(a, &QAction::triggered, this, [this] { selectAllRows(activeGrid()); });
    for (QAction *a : {m_copyMM, m_gridMenu->copyAction()})
        connect(a, &QAction::triggered, this, [this] { copySelection(activeGrid()); });
    for (QAction *a : {m_saveSelectionAsMM, m_gridMenu->saveSelectionAction()})
        connect(a, &QAction::triggered, this, [this] { saveSelectionAs(this, activeGrid(), *m_sink); });
}

void TMainForm::createMenus()
{
    m_fileMenu = menuBar()->addMenu(QStringLiteral("Файл"));
    m_fileMenu->setObjectName(QStringLiteral("FileMM"));
    m_fileMenu->addActions({m_importMM, m_exportMM});
    m_fileMenu->addSeparator();
    m_fileMenu->addActions({m_saveKLInfoMM, m_saveKLMM, m_saveFreeSumMM});
    m_fileMenu->addSeparator();
    m_fileMenu->addActions({m_reportMM, m_labelsMM});
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_exitMM);
    // aboutToShow recomputes the entries' enabled state from the active kind each time the menu
    // opens.
    connect(m_fileMenu, &QMenu::aboutToShow, this, &TMainForm::FileMMClick);

    m_actionsMenu = menuBar()->addMenu(QStringLiteral("Действия"));
    m_actionsMenu->setObjectName(QStringLiteral("ActionsMM"));
    m_actionsMenu->addActions({m_readBaseMM, m_writeBaseMM, m_writeChangedMM, m_readUchetMM, m_clearUchetMM, m_readBarCodeMM});
    m_actionsMenu->addSeparator();
    m_actionsMenu->addAction(m_clearTableMM);
    m_actionsMenu->addSeparator();
    m_actionsMenu->addActions({m_findMM, m_findNextMM});
    m_actionsMenu->addSeparator();
    m_actionsMenu->addActions({m_selectAllMM, m_copyMM, m_saveSelectionAsMM});
    m_actionsMenu->addSeparator();
    m_actionsMenu->addAction(m_settingsMM);
    connect(m_actionsMenu, &QMenu::aboutToShow, this, &TMainForm::ActionsMMClick);

    m_extMenu = menuBar()->addMenu(QStringLiteral("Дополнительно"));
    m_extMenu->setObjectName(QStringLiteral("ExtMM"));
    m_extMenu->addActions({m_readKLInfoMM, m_readKLMM, m_clearKLMM});
    m_extMenu->addSeparator();
    m_extMenu->addActions({m_freeSumMM, m_clearFreeSumMM});
    m_extMenu->addSeparator();
    m_extMenu->addActions({m_writeKeybParamMM, m_readKeybParamMM, m_readCurrentWeightMM});
    m_extMenu->addSeparator();
    m_extMenu->addActions({m_lockBaseMM, m_unlockBaseMM});
    m_extMenu->addSeparator();
    m_extMenu->addAction(m_posFilesMM);
    connect(m_extMenu, &QMenu::aboutToShow, this, &TMainForm::ExtMMClick);

    m_helpMenu = menuBar()->addMenu(QStringLiteral("Справка"));
    m_helpMenu->setObjectName(QStringLiteral("HelpMM"));
    m_helpMenu->addActions({m_contentsMM, m_aboutMM});

    // The title bar cannot take a button of ours; the menu bar's corner holds
    // the "hide to tray" control instead.
    auto *tray = new QToolButton(menuBar());
    tray->setObjectName(QStringLiteral("TryButton"));
    tray->setIcon(QIcon(QStringLiteral(":/icons/tray.png")));
    tray->setToolTip(QStringLiteral("Свернуть в область уведомлений"));
    tray->setAutoRaise(true);
    connect(tray, &QToolButton::clicked, this, &TMainForm::TryButtonClick);
    menuBar()->setCornerWidget(tray, Qt::TopRightCorner);
}

void TMainForm::createToolBar()
{
    QToolBar *bar = addToolBar(QStringLiteral("Панель инструментов"));
    bar->setObjectName(QStringLiteral("ToolBar"));
    bar->setMovable(false);
    bar->setIconSize(QSize(24, 24));
    bar->addActions({m_importButton, m_exportButton});
    bar->addSeparator();
    bar->addActions({m_readBaseButton, m_writeBaseButton, m_writeChangedButton, m_readUchetButton, m_clearUchetButton,
                     m_readBarCodeButton});
    bar->addSeparator();
    bar->addActions({m_settingsButton, m_clearTableButton});
    bar->addSeparator();
    bar->addActions({m_helpButton, m_exitButton});
}

QWidget *TMainForm::createRangeBar()
{
    auto *bar = new QWidget(this);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 2, 0, 2);

    // Each box holds at most 5 characters and is as wide as six zeros plus 12 pixels.
    auto makeEdit = [bar](const char *name) {
        auto *edit = new QLineEdit(bar);
        edit->setObjectName(QString::fromLatin1(name));
        // No validator: every text reaches the range rules, which answer it.
        edit->setMaxLength(5);
        edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 12);
        return edit;
    };
    m_firstEdit = makeEdit("FirstEdit");
    m_lastEdit = makeEdit("LastEdit");
    m_setRangeButton = new QPushButton(QStringLiteral("Изменить диапазон"), bar);
    m_setRangeButton->setObjectName(QStringLiteral("SetRangeButton"));
    // Stays off until a box is edited (rangeEdited); SetRange turns it off again.
    m_setRangeButton->setEnabled(false);

    layout->addWidget(new QLabel(QStringLiteral("Диапазон базы   с "), bar));
    layout->addWidget(m_firstEdit);
    layout->addWidget(new QLabel(QStringLiteral("по"), bar));
    layout->addWidget(m_lastEdit);
    layout->addSpacing(8);
    layout->addWidget(m_setRangeButton);
    layout->addStretch();

    // Typing enables the apply button and disables the operation buttons; Enter in either box
    // applies the range the same way the button does.
    for (QLineEdit *edit : {m_firstEdit, m_lastEdit}) {
        connect(edit, &QLineEdit::textEdited, this, &TMainForm::rangeEdited);
        connect(edit, &QLineEdit::returnPressed, this, &TMainForm::SetRangeButtonClick);
    }
    connect(m_setRangeButton, &QPushButton::clicked, this, &TMainForm::SetRangeButtonClick);
    return bar;
}

QWidget *TMainForm::createTabs()
{
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("PageControl"));

    m_grid = new ProductGrid(m_model, this);
    m_grid->setObjectName(QStringLiteral("TovarDBGrid"));
    m_klInfoGrid = createTapeGrid(m_klInfo, "KLInfoDBGrid", this);
    m_klGrid = createTapeGrid(m_kl, "KLDBGrid", this);
    m_freeSumGrid = createTapeGrid(m_freeSums, "FreeSumDBGrid", this);

    // One popup menu serves all four grids. Its actions are connected in connectGridTools, which
    // must therefore run after the menu is made.
    m_gridMenu = new GridPopupMenu(this);
    for (QAbstractItemView *view : std::initializer_list<QAbstractItemView *>{m_grid, m_klInfoGrid, m_klGrid, m_freeSumGrid})
        m_gridMenu->attach(view);
    connectGridTools();

    // Hot keys, barcode capture, current weight and the base lock.
    m_functionsUi = new DeviceFunctionsUi(*m_ops, *this, [this](const QString &code) {
        const int row = m_grid->currentSourceRow();
        if (row >= 0)
            m_model->setCellText(row, BaseField::Code, code);
        m_grid->setFocus();
    }, this);
    using Ui = DeviceFunctionsUi;
    // Both the barcode menu entry and the toolbar button go to the same DeviceFunctionsUi handler.
    const std::pair<QAction *, void (Ui::*)()> functions[] = {
        {m_writeKeybParamMM, &Ui::WriteKeybParamMMClick}, {m_readKeybParamMM, &Ui::ReadKeybParamMMClick},
        {m_readBarCodeMM, &Ui::ReadBarCodeButtonClick},   {m_readBarCodeButton, &Ui::ReadBarCodeButtonClick},
        {m_readCurrentWeightMM, &Ui::ReadCurrentWeightMMClick}, {m_lockBaseMM, &Ui::LockBaseMMClick},
        {m_unlockBaseMM, &Ui::UnlockBaseMMClick},
    };
    for (const auto &[action, handler] : functions)
        connect(action, &QAction::triggered, m_functionsUi, handler);
    QWidget *keyboard = m_functionsUi->keyboardTab();

    // The pages are kept as members so tabs can be found and hidden by page; indexOf in
    // TabSheetVisible relies on them.
    m_productTab = tabPage(m_grid);
    m_klInfoTab = tabPage(m_klInfoGrid);
    m_klTab = tabPage(m_klGrid);
    m_freeSumTab = tabPage(m_freeSumGrid);
    m_keyboardTab = tabPage(keyboard);
    m_tabs->addTab(m_productTab, QStringLiteral("Таблица базы товаров"));
    m_tabs->addTab(m_klInfoTab, QStringLiteral("Информация о блоках КЛ"));
    m_tabs->addTab(m_klTab, QStringLiteral("Контрольные ленты"));
    m_tabs->addTab(m_freeSumTab, QStringLiteral("Свободные суммы"));
    m_tabs->addTab(m_keyboardTab, QStringLiteral("Параметры клавиатуры"));
    return m_tabs;
}

QWidget *TMainForm::createRightPanel()
{
    auto *panel = new QWidget(this);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(4, 0, 0, 0);

    // A caption over a sunken value.
    auto captioned = [](const QString &caption, const char *name, QLabel **captionLabel, QLabel **value) {
        auto *box = new QWidget;
        box->setObjectName(QString::fromLatin1(name));
        auto *l = new QVBoxLayout(box);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(1);
        auto *cap = new QLabel(caption, box);
        auto *val = new QLabel(box);
        val->setObjectName(QString::fromLatin1(name) + QStringLiteral("Value"));
        val->setFrameShape(QFrame::Panel);
        val->setFrameShadow(QFrame::Sunken);
        val->setAlignment(Qt::AlignCenter);
        val->setMinimumHeight(val->fontMetrics().height() + 8);
        l->addWidget(cap);
        l->addWidget(val);
        if (captionLabel)
            *captionLabel = cap;
        *value = val;
        return box;
    };

    auto *group = new QGroupBox(QStringLiteral("Активная база товаров"), panel);
    auto *g = new QVBoxLayout(group);
    g->addWidget(captioned(QStringLiteral("Тип устройства"), "TypePanel", nullptr, &m_typeValue));
    m_kkmPanel = captioned(kKkmLabel, "KKMPanel", &m_kkmLabel, &m_kkmValue);
    g->addWidget(m_kkmPanel);
    m_devicePanel = captioned(QStringLiteral("Номер устройства"), "DevicePanel", nullptr, &m_deviceValue);
    g->addWidget(m_devicePanel);

    m_editBaseButton = new QPushButton(QStringLiteral("Параметры баз"), group);
    m_editBaseButton->setObjectName(QStringLiteral("EditBaseButton"));
    connect(m_editBaseButton, &QPushButton::clicked, this, &TMainForm::EditBaseButtonClick);

    m_basePM = new QMenu(this);
    m_basePM->setObjectName(QStringLiteral("BasePM"));
    QFont font = m_basePM->font();
    font.setBold(true);
    font.setPointSize(8);
    m_basePM->setFont(font);
    // MaxBases entries are made once and hidden. SelectBaseMenuPopup shows and names those whose
    // device is in use. n is captured by value, so each entry passes its own 1-based number.
    for (int n = 1; n <= MaxBases; ++n) {
        QAction *a = m_basePM->addAction(QStringLiteral("База %1").arg(n));
        a->setObjectName(QStringLiteral("BasePM%1").arg(n));
        a->setVisible(false);
        connect(a, &QAction::triggered, this, [this, n] { BasePMClick(n); });
        m_baseEntries[size_t(n - 1)] = a;
    }
    connect(m_basePM, &QMenu::aboutToShow, this, &TMainForm::SelectBaseMenuPopup);

    m_selectBaseButton = new QToolButton(group);
    m_selectBaseButton->setObjectName(QStringLiteral("SelectBaseButton"));
    m_selectBaseButton->setArrowType(Qt::DownArrow);
    m_selectBaseButton->setToolTip(QStringLiteral("Выбор активной базы"));
    m_selectBaseButton->setPopupMode(QToolButton::InstantPopup);
    m_selectBaseButton->setMenu(m_basePM);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->addWidget(m_editBaseButton, 1);
    buttons->addWidget(m_selectBaseButton);
    // Gives the arrow button the same height as "Параметры баз" beside it.
    m_selectBaseButton->setFixedHeight(m_editBaseButton->sizeHint().height());
    g->addSpacing(6);
    g->addLayout(buttons);

    auto *picture = new QLabel(panel);
    picture->setPixmap(QPixmap(QStringLiteral(":/icons/device.png")));
    picture->setAlignment(Qt::AlignCenter);

    layout->addWidget(group);
    layout->addStretch();
    layout->addWidget(picture);
    layout->addStretch();
    panel->setFixedWidth(170);
    return panel;
}

void TMainForm::createStatusBar()
{
    // Placed by FormResize, not by a layout: the text at the left, "Стоп"
    // 3 pixels from the right edge, the gauge between them.
    m_statusPanel = new QWidget(this);
    m_statusText = new QLabel(m_statusPanel);
    m_statusText->setObjectName(QStringLiteral("StatusText"));
    m_gauge = new QProgressBar(m_statusPanel);
    m_gauge->setObjectName(QStringLiteral("Gauge"));
    m_stopButton = new QPushButton(QStringLiteral("Стоп"), m_statusPanel);
    m_stopButton->setObjectName(QStringLiteral("StopButton"));
    connect(m_stopButton, &QPushButton::clicked, this, &TMainForm::StopButtonClick);
    m_statusText->hide();
    m_gauge->hide();
    m_stopButton->hide();
    m_statusPanel->setMinimumHeight(m_stopButton->sizeHint().height());
    // The panel's resize events reach eventFilter, which lays out its children through FormResize.
    m_statusPanel->installEventFilter(this);
    statusBar()->addWidget(m_statusPanel, 1);
    statusBar()->setSizeGripEnabled(true);
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_statusPanel && event->type() == QEvent::Resize)
        FormResize();
    return QMainWindow::eventFilter(watched, event);
}

// Width and height are always read through cfg, while left and top are read only when their keys
// exist and otherwise stay at SavedGeometry's defaults. fitWindowGeometry fits the result to the
// screen area and the window's minimum size.
void TMainForm::placeWindow()
{
    const IniFile &ini = m_session->ini();
    // The whole geometry is known here, so the window is placed before it is
    // first shown instead of being parked off-screen until the start timer.
    // What the file says is fitted to the screen: a size saved on a larger
    // screen, or damaged, never exceeds it.
    SavedGeometry saved;
    saved.width = cfg::get(ini, cfg::MainWidth);
    saved.height = cfg::get(ini, cfg::MainHeight);
    const QString section = QString::fromUtf8(cfg::MainForm);
    if (ini.hasKey(section, QString::fromUtf8(cfg::MainLeft.key)))
        saved.left = cfg::get(ini, cfg::MainLeft);
    if (ini.hasKey(section, QString::fromUtf8(cfg::MainTop.key)))
        saved.top = cfg::get(ini, cfg::MainTop);
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen the area is the saved size placed at the origin.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, saved.width, saved.height);
    const ScreenRect r = fitWindowGeometry(saved, {area.x(), area.y(), area.width(), area.height()},
                                           minimumWidth(), minimumHeight());
    resize(r.width, r.height);
    move(r.x, r.y);
}

// ---------------------------------------------------------------------------
// First activation and the start timer

void TMainForm::showEvent(QShowEvent *event)
{
    // The first show runs FormActivate. When the bus starts the program, main calls FormActivate
    // without showing the window, and m_activated keeps it from running twice.
    QMainWindow::showEvent(event);
    if (!m_activated)
        FormActivate();
}

void TMainForm::FormActivate()
{
    if (m_activated)
        return;
    m_activated = true;

    m_tabs->setCurrentWidget(m_productTab);
    m_grid->setFocus();

    // Mirror files made or deleted, the first start's base, the active
    // base's mirror loaded, the range read back.
    m_session->activate();
    // Runs after the session has activated the active base, because it checks the active kind.
    ensureTerminal();

    TabSheetVisible();
    ColumnsVisible();
    showActiveBase();
    SetRange(m_session->RangeBegin, m_session->RangeEnd);

    // Every visible tab is made current once, in order, before the product tab is made current
    // again.
    for (int i = 0; i < m_tabs->count(); ++i)
        if (m_tabs->isTabVisible(i))
            m_tabs->setCurrentIndex(i);
    m_tabs->setCurrentWidget(m_productTab);
    applyAutoWidth();
    ToggleAllButtons(true);

    // Deferred to the event loop, so the tray check runs after activation and the show that
    // triggered it have finished.
    QTimer::singleShot(0, this, &TMainForm::StartTimerTimer);
}

void TMainForm::StartTimerTimer()
{
    // The position was applied before the window was first shown (placeWindow).
    if (cfg::get(m_session->ini(), cfg::TrayIcon))
        TryButtonClick();
}

// ---------------------------------------------------------------------------
// Closing and the saved state

void TMainForm::closeEvent(QCloseEvent *event)
{
    // While an operation runs, every close is ignored. The first close asks, and on Yes sets
    // m_closeAfterRun and requests a stop. Later closes during the same run do not ask again.
    if (m_ops->busy()) {
        // The run ends before its next product; the window closes after
        // the finishing step (closeAfterRun).
        if (!m_closeAfterRun && askToClose()) {
            m_closeAfterRun = true;
            StopButtonClick();
        }
        event->ignore();
        return;
    }
    // Only closeAfterRun sets m_closeConfirmed, and its question was already answered, so this
    // close saves without asking again.
    if (m_closeConfirmed) {
        m_closeConfirmed = false;
        SavePosition();
    } else if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    if (m_helpWindow)
        m_helpWindow->close();
    // Hides the tray icon, which could otherwise still be showing after the window closes.
    m_trayIcon->hide();
    event->accept();
}

bool TMainForm::askToClose()
{
    // With automation clients connected the question warns about them and uses the information
    // icon; otherwise it is the plain quit question.
    const Message question = automationClientCount() > 0
        ? Message{captions::Program, kClientsQuestion, MessageIcon::Information, MessageButtons::YesNo}
        : Message{captions::Program, kQuitQuestion, MessageIcon::Question, MessageButtons::YesNo};
    return m_sink->show(question) == MessageAnswer::Yes;
}

bool TMainForm::FormCloseQuery()
{
    if (!askToClose())
        return false;
    SavePosition();
    return true;
}

// Runs after every run entry and after queued automation requests. It does nothing unless a close
// was held back and no run is still busy, then closes with the close already confirmed.
void TMainForm::closeAfterRun()
{
    if (!m_closeAfterRun || m_ops->busy())
        return;
    m_closeAfterRun = false;
    m_closeConfirmed = true; // asked when the close came in
    close();
}

void TMainForm::SavePosition()
{
    IniFile &ini = m_session->ini();
    // Grid layouts, geometry, session state and mirror go into one batch; a false result from
    // endBatch is reported with the ini path.
    ini.beginBatch();
    saveGridLayout(*m_grid, ini, section(cfg::GridColumn));
    saveGridLayout(*m_klInfoGrid, ini, section(cfg::KLInfoGridColumn));
    saveGridLayout(*m_klGrid, ini, section(cfg::KLGridColumn));
    saveGridLayout(*m_freeSumGrid, ini, section(cfg::FreeSumGridColumn));
    cfg::set(ini, cfg::MainTop, y());
    cfg::set(ini, cfg::MainLeft, x());
    cfg::set(ini, cfg::MainHeight, height());
    cfg::set(ini, cfg::MainWidth, width());
    m_session->saveState();
    SaveMirror();
    if (!ini.endBatch())
        m_sink->error(QStringLiteral("Не удается создать файл ") + ini.path());
}

// ---------------------------------------------------------------------------
// Tray, help, about, menus

void TMainForm::TryButtonClick()
{
    // Without a system tray (a bare X server, the offscreen platform) the
    // window would vanish for good; it is minimised instead.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // The tray icon is left hidden in this case.
        showMinimized();
        return;
    }
    m_trayIcon->show();
    hide();
}

void TMainForm::TrayIconDblClick()
{
    // Restores from both hidden and minimised states and takes focus before the tray icon goes
    // away.
    showNormal();
    raise();
    activateWindow();
    m_trayIcon->hide();
}

void TMainForm::HelpMMClick()
{
    // Made on first use and then reused; each call reloads the help file, which may have changed
    // since.
    if (!m_helpWindow)
        m_helpWindow = new HelpWindow(this);
    m_helpWindow->showContents(workFolder().helpPath());
}

void TMainForm::AboutMMClick()
{
    AboutDialog about(this);
    about.exec();
}

void TMainForm::FileMMClick()
{
    // Report and labels are enabled whenever the File menu opens, whatever the active kind.
    m_reportMM->setEnabled(true);
    m_labelsMM->setEnabled(true);
    MainMenuEnabled();
}

void TMainForm::ActionsMMClick()
{
    MainMenuEnabled();
}

void TMainForm::ExtMMClick()
{
    MainMenuEnabled();
}

void TMainForm::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

// Does nothing until createStatusBar has made the panel. Example: panel 600 wide, "Стоп" 60 wide,
// status text 100 wide: stopLeft is 537, x is 106, and the gauge is 537-6-106 = 425 wide.
void TMainForm::FormResize()
{
    if (!m_statusPanel)
        return;
    const int h = m_statusPanel->height();
    int x = 0;
    if (!m_statusText->isHidden()) {
        const int w = m_statusText->sizeHint().width();
        m_statusText->setGeometry(0, 0, w, h);
        x = w + 6;
    }
    const QSize stop = m_stopButton->sizeHint();
    const int stopLeft = m_statusPanel->width() - 3 - stop.width();
    m_stopButton->setGeometry(stopLeft, (h - stop.height()) / 2, stop.width(), stop.height());
    // The gauge is never taller than the panel; qMax keeps its width at zero or more on a narrow
    // panel.
    const int gaugeHeight = qMin(h, m_gauge->sizeHint().height());
    m_gauge->setGeometry(x, (h - gaugeHeight) / 2, qMax(0, stopLeft - 6 - x), gaugeHeight);
}

// ---------------------------------------------------------------------------
// Range

void TMainForm::SetRange(int first, int last)
{
    // The session stores the range first, so the boxes and the model's filter read the stored
    // values.
    m_session->setRange(first, last);
    applyRangeBoxes();
    m_model->setRange(first, last);
    // A range just applied leaves nothing pending, so the apply button goes off and the operation
    // buttons come back.
    m_setRangeButton->setEnabled(false);
    ToggleAllButtons(true);
}

void TMainForm::applyRangeBoxes()
{
    m_firstEdit->setText(QString::number(m_session->RangeBegin));
    m_lastEdit->setText(QString::number(m_session->RangeEnd));
}

// A pending, unapplied range blocks every operation until it is applied.
void TMainForm::rangeEdited()
{
    m_setRangeButton->setEnabled(true);
    ToggleAllButtons(false);
}

void TMainForm::SetRangeButtonClick()
{
    // checkRangeChange gets the raw texts, the current range, the active kind and the label-scale
    // base size, and decides on applying, the texts to restore and a message.
    const RangeChange change = checkRangeChange(m_firstEdit->text(), m_lastEdit->text(), m_session->RangeBegin,
                                                m_session->RangeEnd, activeKind(),
                                                cfg::labelScaleBaseSize(m_session->ini()));
    if (change.applied) {
        SetRange(change.first, change.last);
    } else {
        // Refused: the boxes show the restored (or corrected) values and the
        // button stays on, so the operator can apply them.
        m_firstEdit->setText(change.firstText);
        m_lastEdit->setText(change.lastText);
    }
    // The message is shown whether or not the change was applied.
    if (!change.message.isEmpty())
        m_sink->show({captions::Information, change.message, MessageIcon::Information, MessageButtons::Ok});
}

// ---------------------------------------------------------------------------
// Per-kind rules

void TMainForm::TabSheetVisible()
{
    // The kind's tabs bitmask shows or hides each tape and keyboard tab; the product tab is always
    // shown.
    const DeviceKindInfo &info = deviceKind(activeKind());
    m_kkmLabel->setText(kKkmLabel);
    if (info.kkmLabel)
        m_kkmLabel->setText(QString::fromUtf8(info.kkmLabel));
    m_tabs->setTabVisible(m_tabs->indexOf(m_klInfoTab), info.tabs & TabKLInfo);
    m_tabs->setTabVisible(m_tabs->indexOf(m_klTab), info.tabs & TabKL);
    m_tabs->setTabVisible(m_tabs->indexOf(m_freeSumTab), info.tabs & TabFreeSums);
    m_tabs->setTabVisible(m_tabs->indexOf(m_keyboardTab), info.tabs & TabKeyboard);
    m_kkmPanel->setVisible(info.kkmPanel);
    m_devicePanel->setVisible(info.devicePanel);
}

void TMainForm::ColumnsVisible()
{
    const int kind = activeKind();
    // The model gets the kind before the grid, so validation matches the columns shown.
    m_model->setKind(kind); // the grid validates for the kind whose columns it shows
    m_grid->applyKind(kind);
    applyTapeColumns(*m_klGrid, kind);
    fitGridColumns(*m_grid);
    fitGridColumns(*m_klGrid);
}

void TMainForm::showActiveBase()
{
    const DeviceConfig &device = activeDevice();
    const DeviceKindInfo &info = deviceKind(device.Kind);
    // A kind's panelText is shown when it has one, otherwise its name.
    m_typeValue->setText(QString::fromUtf8(info.panelText ? info.panelText : info.name));
    m_kkmValue->setText(QString::number(device.KKMNum));
    m_deviceValue->setText(QString::number(device.DeviceNum));
    setWindowTitle(Caption + QStringLiteral("  [") + device.UserString + QStringLiteral("]"));
}

void TMainForm::MainMenuEnabled()
{
    // Read, write and write-changed are always enabled. Each other entry follows one bit of the
    // kind's menus mask, and some entries share a bit.
    const uint32_t menus = deviceKind(activeKind()).menus;
    m_readBaseMM->setEnabled(true);
    m_writeBaseMM->setEnabled(true);
    m_writeChangedMM->setEnabled(true);
    const std::pair<QAction *, uint32_t> entries[] = {
        {m_readUchetMM, MenuReadUchet},       {m_clearUchetMM, MenuClearUchet},
        {m_readBarCodeMM, MenuLastBarcode},   {m_readKLInfoMM, MenuReadKLInfo},
        {m_readKLMM, MenuReadKL},             {m_clearKLMM, MenuClearKL},
        {m_freeSumMM, MenuFreeSums},          {m_clearFreeSumMM, MenuFreeSums},
        {m_writeKeybParamMM, MenuKeyboard},   {m_readKeybParamMM, MenuKeyboard},
        {m_readCurrentWeightMM, MenuWeight},  {m_lockBaseMM, MenuLock},
        {m_unlockBaseMM, MenuLock},           {m_posFilesMM, MenuPosFiles},
        {m_saveKLInfoMM, MenuSaveKLInfo},     {m_saveKLMM, MenuSaveKL},
        {m_saveFreeSumMM, MenuSaveFreeSums},
    };
    for (const auto &[action, flag] : entries)
        action->setEnabled(menus & flag);
    // Replaces the read-tape entry's text only when the kind defines its own caption.
    if (const char *caption = deviceKind(activeKind()).readKLCaption)
        m_readKLMM->setText(QString::fromUtf8(caption));
}

void TMainForm::ToggleAllButtons(bool on)
{
    // Read, write and write-changed follow on alone; the three device buttons also need the kind's
    // button bits. The menus and the lock entries follow on as well.
    const uint32_t buttons = deviceKind(activeKind()).buttons;
    m_readBaseButton->setEnabled(on);
    m_writeBaseButton->setEnabled(on);
    m_writeChangedButton->setEnabled(on);
    m_readUchetButton->setEnabled(on && (buttons & BtnReadUchet));
    m_clearUchetButton->setEnabled(on && (buttons & BtnClearUchet));
    m_readBarCodeButton->setEnabled(on && (buttons & BtnLastBarcode));
    for (QAction *a : {m_exportButton, m_importButton, m_helpButton, m_settingsButton, m_clearTableButton,
                       m_exitButton, m_fileMenu->menuAction(), m_actionsMenu->menuAction(),
                       m_extMenu->menuAction(), m_lockBaseMM, m_unlockBaseMM})
        a->setEnabled(on);
}

// ---------------------------------------------------------------------------
// Active base and mirrors

void TMainForm::SelectBase()
{
    // After the session switches, the window mirrors the new active base.
    m_session->SelectBase(); // the mirror loaded, the range fitted to the kind
    activeBaseApplied();
}

// Runs after SelectBase, after a base menu choice and when an automation client selects a base.
void TMainForm::activeBaseApplied()
{
    ensureTerminal(); // a terminal base's module object, whoever chose the base
    m_kkmLabel->setText(kKkmLabel);
    showActiveBase();
    m_grid->setEnabled(true);
    SetRange(m_session->RangeBegin, m_session->RangeEnd); // boxes, filter, "Изменить диапазон" off, buttons on
    // Makes the first visible row current when the filtered table has any rows.
    if (m_model->visibleRowCount() > 0)
        m_grid->setCurrentSourceRow(m_model->sourceRow(0));
    hideStatusText();
    TabSheetVisible();
    ColumnsVisible();
}

// Rereads the device list each time the menu opens, so changes made in the base dialog show up at
// once.
void TMainForm::SelectBaseMenuPopup()
{
    m_session->LoadDevices();
    const DeviceConfigs &configs = m_session->configs();
    for (int i = 0; i < MaxBases; ++i) {
        QAction *entry = m_baseEntries[size_t(i)];
        const DeviceConfig &device = configs[size_t(i)];
        entry->setVisible(device.Used);
        if (device.Used) {
            QString description = device.UserString;
            // Doubling '&' keeps it as literal text instead of marking a shortcut letter.
            description.replace(QLatin1Char('&'), QLatin1String("&&")); // no mnemonics
            entry->setText(QStringLiteral("База %1   ").arg(i + 1) + description);
        }
    }
}

void TMainForm::BasePMClick(int base)
{
    // Bases are numbered 1 to MaxBases; a choice out of range or made during a run is ignored.
    if (base < 1 || base > MaxBases || m_ops->busy())
        return;
    m_session->switchBase(base); // the old base's mirror saved, the new one loaded
    activeBaseApplied();         // the terminal's object, ..., the tab and column rules of the new kind
}

void TMainForm::PosFilesMMClick()
{
    // Only for the active kind 17 and only when no run is busy.
    if (m_ops->busy() || m_session->activeKind() != 17)
        return;
    ensureTerminal();
    TPosFilesForm form(m_session->activeDevice(), m_session->workFolder().root(), *m_sink, this);
    // Forwards terminal progress to the form while it is open and is cleared once the local form
    // has finished.
    terminalProgress = [&form](int maximum, int position) { form.terminalProgress(maximum, position); };
    if (runPosFilesForm)
        runPosFilesForm(form);
    else
        form.exec();
    terminalProgress = nullptr;
}

void TMainForm::ensureTerminal()
{
    // Does nothing unless the active kind is 17.
    if (m_session->activeKind() != 17)
        return;
    // TerminalProgressHandler: the status gauge, and the detail gauge of
    // the terminal file window while it shows a run.
    terminal::ensureObject(*m_session, m_sink, [this](int32_t, int32_t maximum, int32_t position) {
        setProgressMaximum(maximum);
        setProgressPosition(position);
        if (terminalProgress)
            terminalProgress(maximum, position);
    });
}

void TMainForm::EditBaseButtonClick()
{
    if (m_ops->busy())
        return;
    // The open edit is committed and the mirror saved before the dialog, which may change or
    // remove the active device.
    postPendingEdit();
    SaveMirror();
    {
        TEditBaseForm form(m_session->workFolder().deviceListPath(), m_session->ini(), m_session->secrets(), *m_sink,
                           m_session->environment(), this);
        // runDeviceListDialog, when set, replaces the modal exec.
        if (runDeviceListDialog)
            runDeviceListDialog(form);
        else
            form.exec();
    }
    m_session->LoadDevices();
    // When the active base is out of range or no longer used, base 1 becomes active.
    if (!m_session->activeBaseValid() || !m_session->activeConfig().Used)
        m_session->setActiveBase(1);
    SelectBase(); // the mirror, the range, the panels, the caption, the terminal's object and the per-kind rules
}

void TMainForm::NastrButtonClick()
{
    if (m_ops->busy())
        return;
    postPendingEdit();
    SaveMirror();
    {
        // The dialog edits the ini directly; after it closes, column auto width, card mode and the
        // base are read again from it.
        TNastrForm form(m_session->ini(), m_session->workFolder(), m_session->ceMode(), *m_sink, this);
        form.editBarcodeTemplate = [this](const QString &file) { m_reports->editTemplate(reports::ReportKind::Labels, file); };
        if (runSettingsDialog)
            runSettingsDialog(form);
        else
            form.exec();
    }
    applyAutoWidth();
    m_session->readCardMode();
    SelectBase();
}

void TMainForm::applyAutoWidth()
{
    const bool autoWidth = cfg::get(m_session->ini(), cfg::AutoWidth);
    // The cast gives the list one element type, since m_grid is a ProductGrid.
    for (QTableView *view : {static_cast<QTableView *>(m_grid), m_klInfoGrid, m_klGrid, m_freeSumGrid})
        setGridAutoWidth(*view, autoWidth);
}

void TMainForm::postPendingEdit()
{
    // An open cell editor holds text the model has not seen yet.
    if (QWidget *editor = m_grid->indexWidget(m_grid->currentIndex()))
        QMetaObject::invokeMethod(m_grid, "commitData", Q_ARG(QWidget *, editor));
    // The model then posts any edit it still holds, marking the base modified through rowPosted.
    m_model->postPending();
}

void TMainForm::SaveMirror()
{
    m_session->SaveMirror();
}

// ---------------------------------------------------------------------------
// Base operations

void TMainForm::runEntry(int (BaseOperations::*entry)())
{
    // Ignored while a run is busy. The entry's int result is discarded, and closeAfterRun runs
    // afterwards in case a close was held back during the entry.
    if (m_ops->busy())
        return;
    ((*m_ops).*entry)();
    closeAfterRun();
}

void TMainForm::ReadBaseButtonClick() { runEntry(&BaseOperations::ReadBaseButtonClick); }
void TMainForm::WriteBaseButtonClick() { runEntry(&BaseOperations::WriteBaseButtonClick); }
void TMainForm::WriteChangedButtonClick() { runEntry(&BaseOperations::WriteChangedButtonClick); }
void TMainForm::ReadUchetButtonClick() { runEntry(&BaseOperations::ReadUchetButtonClick); }
void TMainForm::ClearUchetButtonClick() { runEntry(&BaseOperations::ClearUchetButtonClick); }
void TMainForm::ClearTableButtonClick() { runEntry(&BaseOperations::ClearTableButtonClick); }

void TMainForm::runTapeEntry(const std::function<int()> &entry)
{
    // Same busy guard and deferred-close step as runEntry, for tape entries taken as callables.
    if (m_ops->busy())
        return;
    entry();
    closeAfterRun();
}

void TMainForm::ReadKLInfoMMClick() { runTapeEntry([this] { return m_tape->ReadKLInfoMMClick(); }); }
void TMainForm::ReadKlMMClick()
{
    runTapeEntry([this] { return m_tape->ReadKlMMClick(chosenBlockRow()); });
}

// Example: with no selection, five directory rows and "Текущая" at row 3, the result is 3. With no
// such row it is 4, and with an empty directory -1.
int TMainForm::chosenBlockRow() const
{
    // The row the operator chose: the current one when it is selected, else
    // the first selected one.
    const QModelIndex current = m_klInfoGrid->currentIndex();
    const QItemSelectionModel *selection = m_klInfoGrid->selectionModel();
    if (current.isValid() && selection->isRowSelected(current.row(), QModelIndex()))
        return current.row();
    const QModelIndexList rows = selection->selectedRows();
    if (!rows.isEmpty())
        return rows.first().row();
    // None chosen: the current tape, which is the directory's last row.
    for (int row = m_klInfo->size() - 1; row >= 0; --row)
        if (m_klInfo->row(row).KLNumber == QStringLiteral("Текущая"))
            return row;
    return m_klInfo->size() - 1;
}
void TMainForm::ClearKLMMClick() { runTapeEntry([this] { return m_tape->ClearKLMMClick(); }); }
void TMainForm::FreeSumMMClick() { runTapeEntry([this] { return m_tape->FreeSumMMClick(); }); }
void TMainForm::ClearFreeSumMMClick() { runTapeEntry([this] { return m_tape->ClearFreeSumMMClick(); }); }

void TMainForm::StopButtonClick()
{
    // Only requests the stop; closeEvent relies on the run ending by itself and then calling
    // closeAfterRun.
    m_ops->StopButtonClick();
}

// ---------------------------------------------------------------------------
// Frame of an operation (the window as the operations' host)

MessageAnswer TMainForm::showMessage(const Message &message)
{
    // Routes operation messages to the same sink as the window's own dialogs.
    return m_sink->show(message);
}

void TMainForm::setStatusText(const QString &text)
{
    m_statusText->setText(text);
    m_statusText->show();
    FormResize();
}

void TMainForm::hideStatusText()
{
    m_statusText->hide();
    FormResize();
}

void TMainForm::progressBegin(int maximum)
{
    // The gauge restarts at zero with the new maximum.
    m_progressMaximum = maximum;
    m_progressPosition = 0;
    m_gauge->setRange(0, maximum);
    m_gauge->setValue(0);
}

void TMainForm::setProgressMaximum(int maximum)
{
    m_progressMaximum = maximum;
    m_gauge->setMaximum(maximum);
}

void TMainForm::setProgressPosition(int position)
{
    // The bar ignores a value beyond its maximum; the count goes on anyway.
    m_progressPosition = position;
    // Example: maximum 100 and position 130: the bar shows 100 while m_progressPosition keeps 130.
    m_gauge->setValue(qBound(0, position, m_progressMaximum));
}

void TMainForm::setTrayHint(const QString &hint)
{
    m_trayIcon->setToolTip(hint);
}

QString TMainForm::trayHint() const
{
    return m_trayIcon->toolTip();
}

void TMainForm::processEvents()
{
    QCoreApplication::processEvents();
}

void TMainForm::setBusyCursor(bool on)
{
    // Override cursors stack, so each true call needs a matching false call.
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// Covers the base and range controls that ToggleAllButtons does not.
void TMainForm::setBaseControlsEnabled(bool on)
{
    for (QWidget *w : std::initializer_list<QWidget *>{m_editBaseButton, m_selectBaseButton, m_firstEdit, m_lastEdit})
        w->setEnabled(on);
}

void TMainForm::beginRun(const QString &statusText, bool showIndicators, bool stoppable)
{
    // With showIndicators false, only the controls are disabled; gauge, "Стоп" and status text
    // stay as they were.
    if (showIndicators) {
        m_gauge->show();
        m_stopButton->setVisible(stoppable);
        setStatusText(statusText);
    }
    ToggleAllButtons(false);
    // The operation stores its rows itself: no validation, no repaint of
    // rows that change under the grid.
    m_model->setValidationAttached(false);
    m_grid->setEnabled(false);
    setBaseControlsEnabled(false);
}

void TMainForm::endRun()
{
    // Only the base and range controls come back here; runFinished restores the rest.
    setBaseControlsEnabled(true);
}

void TMainForm::runFinished()
{
    m_gauge->hide();
    m_stopButton->hide();
    hideStatusText();
    ToggleAllButtons(true);
    // The table is reset before validation is attached again, so the grid shows the rows the run
    // stored.
    m_model->resetTable();
    m_model->setValidationAttached(true);
    m_grid->setEnabled(true);
    if (m_model->visibleRowCount() > 0)
        m_grid->setCurrentSourceRow(m_model->sourceRow(0));
    m_klGrid->setEnabled(true);
}

void TMainForm::setTapeGridsEnabled(bool on)
{
    m_klInfoGrid->setEnabled(on);
    m_klGrid->setEnabled(on);
}

void TMainForm::showTapeRow(TapeTable table, int row)
{
    QTableView *grid = table == TapeTable::Directory ? m_klInfoGrid : table == TapeTable::Lines ? m_klGrid : m_freeSumGrid;
    // Keeps the grid's current column, or column 0 when nothing is current; a row outside the
    // model gives an invalid index and is ignored.
    const QModelIndex index = grid->model()->index(row, std::max(grid->currentIndex().column(), 0));
    if (index.isValid())
        grid->setCurrentIndex(index);
}

void TMainForm::rangeChanged()
{
    // Shows a range already stored in the session; unlike SetRange, it leaves the apply button and
    // the operation buttons alone.
    applyRangeBoxes();
    m_model->setRange(m_session->RangeBegin, m_session->RangeEnd);
}

void TMainForm::beginOperation(const QString &statusText, int gaugeMax)
{
    // A stop left over from the last run is cleared before this one begins.
    m_ops->state().StopRequest = false;
    progressBegin(gaugeMax);
    beginRun(statusText, true, true);
}

void TMainForm::endOperation()
{
    // runFinished restores the grid and buttons first; endRun then enables the base controls.
    runFinished();
    endRun();
}

} // namespace kvelto
