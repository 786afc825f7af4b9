#pragma once
// "Работа с файлами терминала POS-ZT01": the computer's folders on the left,
// the POS terminal's card on the right; files opened in the DBF viewer or a
// text editor, copied, moved and deleted in either direction with the
// progress window "TPosZTProgressForm", which can interrupt a run.

#include "core/messages.h"
#include "services/terminalfiles.h"

#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTableWidget;

namespace kvelto {

class TDevice;

class TPosZTProgressForm : public QDialog {
    Q_OBJECT
public:
    explicit TPosZTProgressForm(QWidget *parent = nullptr);
    QLabel *fileLabel() const { return m_label; }
    QProgressBar *master() const { return m_master; }
    QProgressBar *detail() const { return m_detail; }
    bool cancelled() const { return m_cancelled; }
    void setCancelled(bool c) { m_cancelled = c; }
    // "Прервать": the cancel flag and the terminal's break.
    std::function<void()> onCancel;
    void cancelRun();

private:
    QLabel *m_label;
    QProgressBar *m_master;
    QProgressBar *m_detail;
    bool m_cancelled = false;
};

class TPosFilesForm : public QDialog {
    Q_OBJECT
public:
    // `programFolder`: the folder listed at each activation (the work folder).
    TPosFilesForm(TDevice &device, QString programFolder, MessageSink &sink, QWidget *parent = nullptr);
    ~TPosFilesForm() override;

    // ---- Lists ----
    void readComputer(const QString &folder);
    void readTerminal();
    const std::vector<PcFileRow> &computerRows() const { return m_pc; }
    const std::vector<PosFileRow> &terminalRows() const { return m_pos; }
    QTableWidget *computerList() const { return m_pcList; }
    QTableWidget *terminalList() const { return m_posList; }
    const QString &currentFolder() const { return m_folder; }
    QLabel *folderPanel() const { return m_folderPanel; }
    // Double click or Enter on a computer row.
    void openComputerRow(int row);
    // A right-button toggle of a row's selection.
    void toggleComputerRow(int row);
    void toggleTerminalRow(int row);

    // ---- Commands ----
    void RefreshButtonClick();
    void EditButtonClick();
    void CopyButtonClick() { command(FileRunKind::Copy); }
    void MoveButtonClick() { command(FileRunKind::Move); }
    void DeleteButtonClick() { command(FileRunKind::Delete); }

    // Progress of a card transfer for the detail gauge.
    void terminalProgress(int maximum, int position);
    // Which list the commands take as their source: the one last focused.
    bool terminalFocused() const;
    void focusTerminal(bool on);

    // Where the DBF viewer "Tabulo" is: the program's own folder.
    QString viewerFolder;
    // Starts a program with its arguments, not waiting for it.
    std::function<bool(const QString &program, const QStringList &args)> startProgram;
    // "Файл ... уже существует. Заменить?" (Yes/No/Cancel).
    std::function<ReplaceAnswer(const QString &text)> askReplace;
    // Delays of a run: before it starts, and before the progress window closes.
    int runDelayMs = 1000;
    int closeDelayMs = 200;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void command(FileRunKind kind);
    void run(FileRunKind kind, bool fromTerminal, TPosZTProgressForm &progress);
    void fillComputer();
    void fillTerminal();
    void setControlsEnabled(bool on);
    void sizePanels();

    TDevice &m_device;
    QString m_programFolder;
    MessageSink &m_sink;
    QString m_folder;
    std::vector<PcFileRow> m_pc;
    std::vector<PosFileRow> m_pos;
    QString m_lastPcToggle, m_lastPosToggle;
    bool m_terminalHadFocus = false;
    QComboBox *m_drives;
    QSplitter *m_splitter;
    QTableWidget *m_pcList;
    QTableWidget *m_posList;
    QList<QPushButton *> m_buttons;
    QLabel *m_folderPanel;
    QLabel *m_stateLabel;
    TPosZTProgressForm *m_progress = nullptr;
};

} // namespace kvelto
