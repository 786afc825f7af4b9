/*
 * Implements a two-pane file manager between a local folder and a terminal reached through
 * `TDevice`. The left list mirrors `m_pc`, filled by `posfiles::listComputer`, and the right list
 * mirrors `m_pos`, filled by `posfiles::listTerminal`, row for row by index. The pane that last
 * had focus, held in `m_terminalHadFocus`, decides whether refresh and commands work on the
 * terminal side or the computer side. A right click or right drag toggles the rows' Selected
 * flags. Copy, move and delete go through `command`, which confirms, opens a modal
 * `TPosZTProgressForm`, runs the transfer from a timer inside that dialog's event loop, and then
 * re-reads the lists it touched.
 */
#include "app/posfilesform.h"

#include "exchange/device.h"
#include "exchange/terminallink.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QStorageInfo>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kvelto {

namespace {

// This is the title used for every message box the form shows.
const QString kProgram = QStringLiteral("Kvelto");

// Cells are read-only and only one row can be selected at a time. The context menu is suppressed
// so the right button is free for toggling rows in `eventFilter`.
QTableWidget *makeList(QWidget *parent, const QStringList &captions)
{
    auto *t = new QTableWidget(0, captions.size(), parent);
    t->setHorizontalHeaderLabels(captions);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->hide();
    t->setContextMenuPolicy(Qt::PreventContextMenu);
    return t;
}

// Each cell gets a fresh item. Bold red text is the only visible sign of a row's Selected flag.
void setRow(QTableWidget *t, int r, const QStringList &cells, bool selected)
{
    for (int c = 0; c < cells.size(); ++c) {
        auto *item = new QTableWidgetItem(cells[c]);
        if (selected) {
            QFont f = item->font();
            f.setBold(true);
            item->setFont(f);
            item->setForeground(Qt::red);
        }
        t->setItem(r, c, item);
    }
}

// Waits `ms` milliseconds while still handling events: a local event loop runs until a single-shot
// timer quits it. Zero or a negative value returns at once.
void pause(int ms)
{
    if (ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// ---------------------------------------------------------------------------

TPosZTProgressForm::TPosZTProgressForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PosZTProgressForm"));
    m_label = new QLabel(this);
    m_master = new QProgressBar(this);
    m_detail = new QProgressBar(this);
    auto *stop = new QPushButton(QStringLiteral("Прервать"), this);
    auto *l = new QVBoxLayout(this);
    l->addWidget(m_label);
    l->addWidget(m_master);
    l->addWidget(m_detail);
    l->addWidget(stop, 0, Qt::AlignHCenter);
    connect(stop, &QPushButton::clicked, this, &TPosZTProgressForm::cancelRun);
    setMinimumWidth(360);
}

void TPosZTProgressForm::cancelRun()
{
    // `run` polls this flag through `hooks.cancelled`. The dialog is not closed here; the timer
    // lambda in `command` accepts it once the run returns.
    m_cancelled = true;
    if (onCancel)
        onCancel();
}

// ---------------------------------------------------------------------------

TPosFilesForm::TPosFilesForm(TDevice &device, QString programFolder, MessageSink &sink, QWidget *parent)
    : QDialog(parent), m_device(device), m_programFolder(std::move(programFolder)), m_sink(sink)
{
    setObjectName(QStringLiteral("PosFilesForm"));
    setWindowTitle(QStringLiteral("Работа с файлами терминала POS-ZT01"));
    setMinimumSize(600, 400);

    m_drives = new QComboBox(this);
    // Only mounted volumes that are valid and ready are offered. Picking one lists its root and
    // moves focus to the computer pane.
    for (const QStorageInfo &v : QStorageInfo::mountedVolumes())
        if (v.isValid() && v.isReady())
            m_drives->addItem(v.rootPath());
    connect(m_drives, &QComboBox::activated, this, [this](int i) {
        readComputer(m_drives->itemText(i));
        m_pcList->setFocus();
        // Setting the flag directly makes the next command act on the computer side.
        m_terminalHadFocus = false;
    });

    m_splitter = new QSplitter(this);
    m_pcList = makeList(m_splitter, {QString(), QStringLiteral("Имя"), QStringLiteral("Тип"), QStringLiteral("Размер"),
                                     QStringLiteral("Дата")});
    m_pcList->setMinimumWidth(200);
    m_posList = makeList(m_splitter, {QString(), QStringLiteral("Имя"), QStringLiteral("Тип"), QStringLiteral("Размер")});
    m_splitter->addWidget(m_pcList);
    m_splitter->addWidget(m_posList);
    // Moving the splitter keeps the folder label under the computer pane the same width as that
    // pane.
    connect(m_splitter, &QSplitter::splitterMoved, this, &TPosFilesForm::sizePanels);
    connect(m_pcList, &QTableWidget::cellDoubleClicked, this, [this](int r) { openComputerRow(r); });
    for (QTableWidget *list : {m_pcList, m_posList}) {
        // Filters go on both the table and its viewport, because keys reach the table while mouse
        // events reach the viewport.
        list->installEventFilter(this);
        list->viewport()->installEventFilter(this);
    }

    auto *buttons = new QHBoxLayout;
    // The order matters: the shortcut table below refers to these buttons by their index in
    // `m_buttons`.
    const std::pair<const char *, void (TPosFilesForm::*)()> defs[] = {
        {"Ctrl+R Обновить ", &TPosFilesForm::RefreshButtonClick},
        {"F4 Правка", &TPosFilesForm::EditButtonClick},
        {"F5 Копия", &TPosFilesForm::CopyButtonClick},
        {"F6 Перемещ", &TPosFilesForm::MoveButtonClick},
        {"F8 Удалить", &TPosFilesForm::DeleteButtonClick},
    };
    for (const auto &[text, slot] : defs) {
        auto *b = new QPushButton(QString::fromUtf8(text), this);
        // Not auto-default, so Return does not trigger a button.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
        m_buttons << b;
    }
    // Both Ctrl+R and Ctrl+F3 refresh. Shortcuts go through `click`, so they do nothing while
    // their button is disabled.
    const std::pair<QKeySequence, QPushButton *> keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_R), m_buttons[0]}, {QKeySequence(Qt::CTRL | Qt::Key_F3), m_buttons[0]},
        {QKeySequence(Qt::Key_F4), m_buttons[1]},           {QKeySequence(Qt::Key_F5), m_buttons[2]},
        {QKeySequence(Qt::Key_F6), m_buttons[3]},           {QKeySequence(Qt::Key_F8), m_buttons[4]},
    };
    for (const auto &[key, button] : keys) {
        auto *s = new QShortcut(key, this);
        connect(s, &QShortcut::activated, button, &QPushButton::click);
    }

    auto *status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    m_folderPanel = new QLabel(status);
    m_stateLabel = new QLabel(status);
    status->addWidget(m_folderPanel);
    status->addWidget(m_stateLabel, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_drives);
    layout->addWidget(m_splitter, 1);
    layout->addLayout(buttons);
    layout->addWidget(status);

    // The viewer folder, `startProgram` and `askReplace` are hooks with these defaults.
    // `EditButtonClick` and `run` call through them instead of using QProcess and QMessageBox
    // directly.
    viewerFolder = QCoreApplication::applicationDirPath();
    startProgram = [](const QString &program, const QStringList &args) {
        return QProcess::startDetached(program, args);
    };
    askReplace = [this](const QString &text) {
        const auto a = QMessageBox::question(this, kProgram, text,
                                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // Any answer other than Yes or No, such as closing the box, counts as Cancel.
        return a == QMessageBox::Yes ? ReplaceAnswer::Yes : a == QMessageBox::No ? ReplaceAnswer::No : ReplaceAnswer::Cancel;
    };
}

TPosFilesForm::~TPosFilesForm() = default;

void TPosFilesForm::sizePanels() { m_folderPanel->setFixedWidth(m_pcList->width() + 3); }

void TPosFilesForm::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // Each resize resets the panes to halves, and an odd width gives the extra pixel to the
    // terminal pane; for example, 601 splits into 300 and 301.
    m_splitter->setSizes({width() / 2, width() - width() / 2});
    for (QPushButton *b : m_buttons)
        b->setMinimumWidth(std::max(0, width() / 5 - 9));
    sizePanels();
}

void TPosFilesForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    sizePanels();
    readComputer(m_programFolder);
    // The terminal is read from the event loop, after the dialog has been shown and the computer
    // pane filled.
    QTimer::singleShot(0, this, &TPosFilesForm::readTerminal);
}

bool TPosFilesForm::terminalFocused() const { return m_terminalHadFocus; }

void TPosFilesForm::focusTerminal(bool on)
{
    (on ? m_posList : m_pcList)->setFocus();
    m_terminalHadFocus = on;
}

bool TPosFilesForm::eventFilter(QObject *watched, QEvent *event)
{
    // This maps the watched object, table or viewport, to its list. Objects not being watched go
    // to the base filter unchanged.
    QTableWidget *list = watched == m_pcList || watched == m_pcList->viewport() ? m_pcList
        : watched == m_posList || watched == m_posList->viewport()              ? m_posList
                                                                                : nullptr;
    if (!list)
        return QDialog::eventFilter(watched, event);
    // A focus change into either pane records which side later commands act on.
    if (event->type() == QEvent::FocusIn)
        m_terminalHadFocus = list == m_posList;
    if (event->type() == QEvent::KeyPress && list == m_pcList) {
        const auto *k = static_cast<QKeyEvent *>(event);
        // Return or Enter in the computer list opens the current folder row and is consumed.
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            openComputerRow(m_pcList->currentRow());
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove) {
        const auto *m = static_cast<QMouseEvent *>(event);
        // A press checks the button that changed, while a move checks the held buttons, so
        // dragging with the right button toggles rows along the way.
        const bool right = event->type() == QEvent::MouseButtonPress ? m->button() == Qt::RightButton
                                                                     : (m->buttons() & Qt::RightButton);
        if (right) {
            const int row = list->rowAt(int(m->position().y()));
            if (row >= 0) {
                // This relies on the rows mirroring `m_pc` and `m_pos` by index.
                const QString name = list == m_pcList ? m_pc[size_t(row)].FullName : m_pos[size_t(row)].FullName;
                QString &last = list == m_pcList ? m_lastPcToggle : m_lastPosToggle;
                // The last toggled name stops a drag from flipping the same row on every move
                // event. A new press toggles even the same row again.
                if (event->type() == QEvent::MouseButtonPress || name != last) {
                    last = name;
                    list == m_pcList ? toggleComputerRow(row) : toggleTerminalRow(row);
                }
            }
            // A right press is consumed, while right-drag moves still reach the table.
            return event->type() == QEvent::MouseButtonPress;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- Lists ----

void TPosFilesForm::readComputer(const QString &folder)
{
    // `m_folder` is both the target for copies from the terminal and the folder re-read after
    // commands.
    m_folder = posfiles::withSlash(folder);
    m_pc = posfiles::listComputer(m_folder);
    fillComputer();
    m_folderPanel->setText(m_folder);
    if (!m_pc.empty())
        m_pcList->setCurrentCell(0, 1);
}

void TPosFilesForm::fillComputer()
{
    // Every row is rebuilt from `m_pc`, so a single toggle redraws the whole list.
    m_pcList->setRowCount(int(m_pc.size()));
    for (int r = 0; r < int(m_pc.size()); ++r) {
        const PcFileRow &f = m_pc[size_t(r)];
        setRow(m_pcList, r,
               {f.DirTag ? QStringLiteral("[..]") : QString(), f.FileName, f.FileExt,
                f.DirTag ? QString() : QString::number(f.FileSize), f.FileDate},
               f.Selected);
    }
}

void TPosFilesForm::fillTerminal()
{
    m_posList->setRowCount(int(m_pos.size()));
    for (int r = 0; r < int(m_pos.size()); ++r) {
        const PosFileRow &f = m_pos[size_t(r)];
        setRow(m_posList, r, {QString(), f.FileName, f.FileExt, QString::number(f.FileSize)}, f.Selected);
    }
}

void TPosFilesForm::setControlsEnabled(bool on)
{
    for (QWidget *w : std::initializer_list<QWidget *>{m_drives, m_pcList, m_posList})
        w->setEnabled(on);
    for (QPushButton *b : m_buttons)
        b->setEnabled(on);
}

void TPosFilesForm::readTerminal()
{
    // Controls stay disabled while the terminal is listed. The list is emptied first, so a failed
    // read leaves an empty terminal pane.
    setControlsEnabled(false);
    m_pos.clear();
    fillTerminal();
    m_stateLabel->setText(QStringLiteral(" Обновление списка файлов ..."));
    QString error;
    const bool ok = posfiles::listTerminal(m_device, m_pos, error);
    fillTerminal();
    setControlsEnabled(true);
    m_stateLabel->clear();
    // After a failure, focus and the side flag stay where they were.
    if (!ok) {
        m_sink.show({kProgram, posfiles::terminalError(error), MessageIcon::Error, MessageButtons::Ok});
        return;
    }
    if (!m_pos.empty())
        m_posList->setCurrentCell(0, 1);
    m_posList->setFocus();
    // After a successful read, focus and the side flag both move to the terminal pane.
    m_terminalHadFocus = true;
}

void TPosFilesForm::openComputerRow(int row)
{
    // Only rows with DirTag 1 can be entered; all other rows are ignored.
    if (row < 0 || row >= int(m_pc.size()) || m_pc[size_t(row)].DirTag != 1)
        return;
    const QString name = m_pc[size_t(row)].FileName;
    // ".." climbs one level and puts the cursor on the folder just left. From /a/b, dirName is b,
    // and after /a is listed the row named b becomes current. At the top, `cdUp` fails and nothing
    // changes.
    if (name == QLatin1String("..")) {
        QDir dir(m_folder);
        const QString left = dir.dirName();
        if (!dir.cdUp())
            return;
        readComputer(dir.absolutePath());
        for (int r = 0; r < int(m_pc.size()); ++r)
            if (m_pc[size_t(r)].FileName == left)
                m_pcList->setCurrentCell(r, 1);
        return;
    }
    readComputer(m_pc[size_t(row)].FullName);
}

void TPosFilesForm::toggleComputerRow(int row)
{
    // Folder rows with DirTag 1 cannot be selected. Terminal rows have no such rule.
    if (row < 0 || row >= int(m_pc.size()) || m_pc[size_t(row)].DirTag == 1)
        return;
    m_pc[size_t(row)].Selected = !m_pc[size_t(row)].Selected;
    fillComputer();
}

void TPosFilesForm::toggleTerminalRow(int row)
{
    if (row < 0 || row >= int(m_pos.size()))
        return;
    m_pos[size_t(row)].Selected = !m_pos[size_t(row)].Selected;
    fillTerminal();
}

// ---- Commands ----

void TPosFilesForm::RefreshButtonClick()
{
    // Refreshing the computer side re-reads the folder shown in the status label.
    if (terminalFocused())
        readTerminal();
    else
        readComputer(m_folderPanel->text());
}

void TPosFilesForm::EditButtonClick()
{
    const int row = m_pcList->currentRow();
    // Works only on a row with DirTag 0 in the computer pane, and only while the computer side has
    // focus.
    if (terminalFocused() || row < 0 || row >= int(m_pc.size()) || m_pc[size_t(row)].DirTag != 0)
        return;
    const PcFileRow &f = m_pc[size_t(row)];
    if (f.FileExt.compare(QLatin1String("DBF"), Qt::CaseInsensitive) == 0) {
        // A DBF file opens in the viewer program under `viewerFolder`, and only if that file is
        // executable; otherwise nothing opens.
        const QString viewer = viewerFolder + QStringLiteral("/Tabulo");
        if (QFileInfo(viewer).isExecutable())
            startProgram(viewer, {f.FullName});
        return;
    }
    // The text editor of the desktop unless one is named.
    const QString editor = qEnvironmentVariable("KVELTO_EDITOR", QStringLiteral("xdg-open"));
    // The result of `startProgram` is ignored, so a failed start gives no message.
    startProgram(editor, {f.FullName});
}

void TPosFilesForm::terminalProgress(int maximum, int position)
{
    // `m_progress` is set only while `command`'s dialog runs, so calls at other times do nothing.
    if (!m_progress)
        return;
    m_progress->detail()->setMaximum(maximum);
    // The position is clamped into 0..maximum, with a negative maximum read as 0. For example,
    // (100, 150) shows 100.
    m_progress->detail()->setValue(std::clamp(position, 0, std::max(0, maximum)));
}

void TPosFilesForm::command(FileRunKind kind)
{
    // Both arrays are indexed by the FileRunKind value, in the order copy, move, delete.
    const char *questions[] = {"Копировать выбранные файлы?", "Переместить выбранные файлы?", "Удалить выбранные файлы?"};
    const char *captions[] = {"Копирование файлов", "Перемещение файлов", "Удаление файлов"};
    const int k = int(kind);
    if (m_sink.show({kProgram, QString::fromUtf8(questions[k]), MessageIcon::Question, MessageButtons::YesNo})
        != MessageAnswer::Yes)
        return;
    // The side is fixed before the dialog opens and takes focus away from the lists.
    const bool fromTerminal = terminalFocused();
    TPosZTProgressForm progress(this);
    progress.setWindowTitle(QString::fromUtf8(captions[k]));
    // Deleting has no per-file transfer, so the detail bar is hidden.
    progress.detail()->setVisible(kind != FileRunKind::Delete);
    progress.master()->setValue(0);
    progress.detail()->setValue(0);
    // Cancel breaks the terminal object, but only when the device environment has one.
    progress.onCancel = [this] {
        if (TerminalObject *t = m_device.environment().terminal)
            t->Break();
    };
    // The dialog lives in this stack frame, so the pointer is cleared as soon as `exec` returns.
    m_progress = &progress;
    // Starting from a timer inside `exec` means the modal dialog is shown and handling events
    // before work begins. Afterwards, the bars are filled, the dialog stays up for `closeDelayMs`,
    // and `accept` ends `exec`.
    QTimer::singleShot(runDelayMs, &progress, [this, kind, fromTerminal, &progress] {
        run(kind, fromTerminal, progress);
        progress.master()->setValue(progress.master()->maximum());
        progress.detail()->setValue(progress.detail()->maximum());
        pause(closeDelayMs);
        progress.accept();
    });
    progress.exec();
    m_progress = nullptr;
}

void TPosFilesForm::run(FileRunKind kind, bool fromTerminal, TPosZTProgressForm &progress)
{
    // The cancel flag is cleared, so a cancel from an earlier run does not stop this one.
    progress.setCancelled(false);
    FileRunHooks hooks;
    hooks.askReplace = [this](const QString &name) {
        return askReplace(QStringLiteral("Файл ") + name + QStringLiteral(" уже существует. Заменить?"));
    };
    hooks.label = [&progress](const QString &text) { progress.fileLabel()->setText(text); };
    // The master bar advances one step per file. Its maximum is at least 1, so an empty choice
    // still ends on a full bar.
    hooks.step = [&progress] { progress.master()->setValue(progress.master()->value() + 1); };
    hooks.error = [this](const QString &text) {
        m_sink.show({kProgram, text, MessageIcon::Error, MessageButtons::Ok});
    };
    hooks.cancelled = [&progress] { return progress.cancelled(); };
    // Processing events lets the cancel button be pressed during the run.
    hooks.processEvents = [] { QCoreApplication::processEvents(); };

    setControlsEnabled(false);
    if (fromTerminal) {
        // The Selected flags and the current row both go to `posfiles::chosenRows`, which picks
        // the rows to work on.
        const std::vector<int> chosen = posfiles::chosenRows(m_pos, m_posList->currentRow());
        progress.master()->setMaximum(std::max<int>(1, int(chosen.size())));
        posfiles::runFromTerminal(m_device, kind, m_pos, chosen, m_folder, hooks);
    } else {
        const std::vector<int> chosen = posfiles::chosenRows(m_pc, m_pcList->currentRow());
        progress.master()->setMaximum(std::max<int>(1, int(chosen.size())));
        posfiles::runFromComputer(m_device, kind, m_pc, chosen, m_pos, hooks);
    }
    setControlsEnabled(true);
    // A delete re-reads only the side it deleted from.
    if (kind == FileRunKind::Delete) {
        if (fromTerminal)
            readTerminal();
        else
            readComputer(m_folder);
        return;
    }
    // The side that received the files, the source too after a move; the
    // source list keeps the focus.
    if (fromTerminal || kind == FileRunKind::Move)
        readComputer(m_folder);
    if (!fromTerminal || kind == FileRunKind::Move)
        readTerminal();
    (fromTerminal ? m_posList : m_pcList)->setFocus();
    // Set explicitly because `readTerminal` may have just set it to true.
    m_terminalHadFocus = fromTerminal;
}

} // namespace kvelto
