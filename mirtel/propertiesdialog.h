#pragma once
// "Свойства": the link settings of the terminal module (port, net number,
// rate) and the connection test.
//   "Проверка связи": the dialog's values into the link (not the file),
//     Connect, "Связь установлена" in green or "Связь не установлена" in red,
//     a failure's text in a message box ("Проверка связи"), the port closed.
//   "Ok": the values become the link settings and are written to the file.
//   "Отмена" or closing: the settings are read back from the file.

#include <QDialog>

class QComboBox;
class QLabel;
class QSpinBox;

namespace mirtel {

class Module;
class TMiniPos;

class PropertiesDialog : public QDialog {
    Q_OBJECT
public:
    PropertiesDialog(TMiniPos &link, Module &module, QWidget *parent = nullptr);

    QSpinBox *portBox() const { return m_port; }
    QSpinBox *netBox() const { return m_net; }
    QComboBox *baudBox() const { return m_baud; }
    QLabel *statusLabel() const { return m_status; }
    // The connection test; the message of a failure goes to `showFailure`
    // (a message box unless replaced).
    void testConnection();
    std::function<void(const QString &caption, const QString &text)> showFailure;

    void accept() override;
    void reject() override;

private:
    void putIntoLink();

    TMiniPos &m_link;
    Module &m_module;
    QSpinBox *m_port;
    QSpinBox *m_net;
    QComboBox *m_baud;
    QLabel *m_status;
};

} // namespace mirtel
