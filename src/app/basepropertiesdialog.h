#pragma once
// "Свойства базы": one base of the device list. The fields offered, the
// number caption and the proposed baud rate follow the chosen kind; OK
// checks the administrator fields of the network register and the
// uniqueness of type and number against the other bases of the list. The
// connection check ("Проверить связь") talks to the device through a
// short-lived device object on the configured line.

#include "core/devicelist.h"

#include <QDialog>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kvelto {

class MessageSink;
class TCEOrdersForm;
struct DeviceEnvironment;

// How a kind's base is told apart from the others of its type.
enum class UniqueBy { None, DeviceNum, KKMNum };

// What the properties dialog does differently per kind, beside the
// connection parameters of the kind table.
struct BasePropRules {
    UniqueBy unique;
    bool connectionCheck;  // "Проверить связь" and "Режим \"Без копеек\"" shown
};
const BasePropRules &basePropRules(int kind);

class TBasePropForm : public QDialog {
    Q_OBJECT
public:
    enum Mode { AddMode = 0, EditMode = 1 };
    enum Tag { Accepted = 1, Cancelled = 2 };

    // Messages go to `sink`; the connection check opens lines through `env`.
    TBasePropForm(MessageSink &sink, DeviceEnvironment &env, QWidget *parent = nullptr);

    // The fields from a base (the password is kept, never put into its box).
    void setDevice(const DeviceConfig &device, Mode mode);
    // The base as the fields give it; `KKMNum` is the device number, and the
    // password is dropped for the kinds that have none.
    DeviceConfig device() const;
    // The other bases of the list, which the chosen type and number must not
    // repeat.
    void setOtherBases(std::vector<DeviceConfig> others) { m_others = std::move(others); }

    int tag() const { return m_tag; }
    Mode mode() const { return m_mode; }
    int kind() const;
    void setKind(int kind); // as if chosen in the type list

    // ---- Handlers ----
    void FormActivate();
    void EnableControls();
    void DeviceTypeComboSelect();
    void OkButtonClick();
    void CancelButtonClick();
    void CheckConnectButtonClick();
    void CECheckBoxClick();
    void CEOrdersButtonClick();

    // Shows "Операции" and tells whether it was accepted; tests tick and
    // accept it in place.
    std::function<bool(TCEOrdersForm &)> runOrders;

    // ---- Controls (tests fill them as the operator would) ----
    QComboBox *typeCombo() const { return m_type; }
    QSpinBox *numberEdit() const { return m_number; }
    QLabel *numberLabel() const { return m_numberLabel; }
    QSpinBox *portEdit() const { return m_port; }
    QComboBox *baudCombo() const { return m_baud; }
    QLineEdit *descriptionEdit() const { return m_description; }
    QLineEdit *ipEdit() const { return m_ip; }
    QCheckBox *noCommaCheck() const { return m_noComma; }
    QGroupBox *adminGroup() const { return m_admin; }
    QLineEdit *loginEdit() const { return m_login; }
    QLineEdit *passwordEdit() const { return m_password; }
    QCheckBox *ceCheck() const { return m_ce; }
    QPushButton *ceOrdersButton() const { return m_ceOrders; }
    QPushButton *checkConnectButton() const { return m_checkConnect; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool validate();
    QString password() const;

    MessageSink &m_sink;
    DeviceEnvironment &m_env;
    Mode m_mode = AddMode;
    int m_tag = Cancelled;
    DeviceConfig m_device;           // CE flags and the stored password
    std::vector<DeviceConfig> m_others;

    QComboBox *m_type;
    QLabel *m_numberLabel;
    QSpinBox *m_number;
    QSpinBox *m_port;
    QComboBox *m_baud;
    QLineEdit *m_description;
    QLineEdit *m_ip;
    QCheckBox *m_noComma;
    QGroupBox *m_admin;
    QLineEdit *m_login;
    QLineEdit *m_password;
    QCheckBox *m_ce;
    QPushButton *m_ceOrders;
    QPushButton *m_checkConnect;
};

// The connection check of "Проверить связь", without the dialog: opens a
// device object of `kind` (9 for "ДОРК - 51", else 0) on the given line,
// asks for its version and, for kind 9, offers the search of its number.
void checkDeviceConnection(MessageSink &sink, DeviceEnvironment &env, int kind, int deviceNum, int comNum,
                           int baudRate);

} // namespace kvelto
