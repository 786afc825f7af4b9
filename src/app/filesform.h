#pragma once
// "Файлы импорта/экспорта ": the predefined files of the import, the export
// and the control-tape export (section "Импорт/Экспорт" of "Kvelto.ini").

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QRadioButton;

namespace kvelto {

class IniFile;

class TFilesForm : public QDialog {
    Q_OBJECT
public:
    // Loads the twelve keys from `ini`; "Ok" writes them back.
    TFilesForm(IniFile &ini, QWidget *parent = nullptr);

    struct Group {
        QRadioButton *query = nullptr;      // "Запрашивать файл"
        QRadioButton *predefined = nullptr; // the predefined file
        QLineEdit *fileName = nullptr;
        QComboBox *format = nullptr;
    };
    const Group &importGroup() const { return m_groups[0]; }
    const Group &exportGroup() const { return m_groups[1]; }
    const Group &tapeGroup() const { return m_groups[2]; }

    // "Ok": the keys written, the window closed. False when the file could
    // not be written (the window stays open).
    bool OkButtonClick();

private:
    IniFile &m_ini;
    Group m_groups[3];
};

} // namespace kvelto
