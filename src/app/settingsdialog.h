#pragma once
// "Настройка программы": the keys of "Kvelto.ini" the operator may change,
// the five mapping files of the exchange formats and the label format of the
// label scale, on four pages. Everything is read when the dialog opens and
// written only by OK; "Отмена" writes nothing.
//
// The page "Log-файл" (the log switches, the log password, unpacking the
// log) stays covered until its password is given. The password is kept as a
// salted hash (services/logpassword.h); the password box starts empty and
// takes the password given to open the page, so OK keeps it unless the
// operator types another one.
//
// Every control carries the name of its key as object name.

#include "core/config.h"
#include "core/workfolder.h"

#include <QDialog>
#include <array>
#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace kvelto {

class IniFile;
class MessageSink;
class TFilesForm;
class TMappingEditor;

class TNastrForm : public QDialog {
    Q_OBJECT
public:
    // `ceModeInForce`: the CE mode the program started with.
    TNastrForm(IniFile &ini, const WorkFolder &folder, bool ceModeInForce, MessageSink &sink,
               QWidget *parent = nullptr);
    ~TNastrForm() override;

    static const QString Caption;       // "Настройка программы"
    static const QString MirrorsNotice; // shown when "Вести зеркала баз в файлах" is ticked
    static const QString RestartNotice; // "Установка вступит в силу после перезапуска прграммы."
    static const QString CeNotice;      // what the CE mode needs on the computer

    enum Page { GeneralPage, ExchangePage, LogPage, ScalePage };

    // The typed password, or nothing when "Отмена" was chosen ("Ввод пароля").
    std::function<std::optional<QString>()> askPassword;
    // The file the log is unpacked to, empty when cancelled ("Сохранить как ...").
    std::function<QString()> askUnpackTarget;
    // Opens the template editor on an existing barcode template.
    std::function<void(const QString &)> editBarcodeTemplate;
    // Runs the exchange-files dialog ("Файлы"); modal unless a test drives it.
    std::function<void(TFilesForm &)> runFilesForm;

    // Loads every control from the files; page "Общие" shown.
    void FormActivate();
    // Writes everything and closes; false (the dialog stays open) when a
    // file could not be written.
    bool OkButtonClick();
    void CancelButtonClick();
    void NastrPageControlChange(int page);
    void UnLogButtonClick();
    void MirrorsCheckBoxClick();
    void LabelKindComboChange();
    void BarcodeRepEditButtonClick();
    void PosVT01DirCBClick();
    void FilesButtonClick();

    QTabWidget *pages() const { return m_pages; }
    bool logPanelVisible() const;
    TMappingEditor *mappingEditor(int i) const { return m_mappings[size_t(i)]; }

    int exec() override;

private:
    struct BoolControl { QCheckBox *box; cfg::BoolKey key; };

    QWidget *buildGeneralPage();
    QWidget *buildExchangePage();
    QWidget *buildLogPage();
    QWidget *buildScalePage();
    QCheckBox *addCheck(QWidget *parent, const char *text, const cfg::BoolKey &key);
    void setLogPanelVisible(bool on);
    void writeKeys();

    IniFile &m_ini;
    WorkFolder m_folder;
    bool m_ceModeInForce;
    MessageSink &m_sink;

    QTabWidget *m_pages = nullptr;
    std::vector<BoolControl> m_checks; // plain check boxes, loaded and written by key
    QCheckBox *m_mirrors = nullptr;
    QCheckBox *m_ce = nullptr;
    QCheckBox *m_cardMode = nullptr;
    QLineEdit *m_cardDir = nullptr;
    QLineEdit *m_barcodeRep = nullptr;
    QComboBox *m_separator = nullptr;
    QComboBox *m_codePage = nullptr;
    QRadioButton *m_skip = nullptr;
    QRadioButton *m_replace = nullptr;
    std::array<TMappingEditor *, 5> m_mappings{};
    QWidget *m_logPanel = nullptr;
    QWidget *m_logCover = nullptr;
    QLineEdit *m_password = nullptr;
    bool m_passwordGiven = false; // the log page was opened with its password
    QComboBox *m_labelKind = nullptr;
    QComboBox *m_labelLen = nullptr;
    QLabel *m_labelPicture = nullptr;
    QSpinBox *m_weightSect = nullptr;
    QSpinBox *m_pieceSect = nullptr;
    QComboBox *m_barcodeKind = nullptr;
    QLineEdit *m_certCode = nullptr;
    std::array<QLineEdit *, 4> m_scaleTexts{};
    bool m_loading = false;
};

// The picture of a label kind ("Вид A".."Вид D") on the label-scale page.
QPixmap labelKindPicture(const QString &kind);

} // namespace kvelto
