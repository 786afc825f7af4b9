/*
 * Edits one device entry of the base list. TBasePropForm loads a DeviceConfig through setDevice,
 * shows the controls each kind needs through EnableControls, and on OK validates and hands back
 * the edited copy through device(). The PropRules table sets, per kind, which number must be
 * unique among m_others and whether the connection check and no-kopecks box appear.
 * checkDeviceConnection opens a temporary TDevice to test the link, and for kind 9 it can fall
 * back to searchScannerNumber. All messages pass through a MessageSink.
 */
#include "app/basepropertiesdialog.h"

#include "app/cedialogs.h"

#include "core/devicekinds.h"
#include "core/messages.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/serialline.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <array>

namespace kvelto {

namespace {

using enum UniqueBy;

// Index = kind. The scanners, scales and terminals are told apart by their
// device number, the registers and receipt printers by their register
// number; "ДОРК - 54" by neither.
constexpr std::array<BasePropRules, DeviceKindCount> PropRules{{
    /* 0 */ {DeviceNum, false}, /* 1 */ {DeviceNum, false}, /* 2 */ {DeviceNum, false},
    /* 3 */ {DeviceNum, false}, /* 4 */ {KKMNum, false},    /* 5 */ {DeviceNum, false},
    /* 6 */ {KKMNum, false},    /* 7 */ {DeviceNum, false}, /* 8 */ {KKMNum, false},
    /* 9 */ {DeviceNum, true},  /* 10 */ {DeviceNum, false}, /* 11 */ {DeviceNum, false},
    /* 12 */ {DeviceNum, false}, /* 13 */ {DeviceNum, false}, /* 14 */ {DeviceNum, false},
    /* 15 */ {None, false},      /* 16 */ {KKMNum, false},    /* 17 */ {DeviceNum, false},
    /* 18 */ {DeviceNum, false}, /* 19 */ {KKMNum, false},    /* 20 */ {KKMNum, false},
    /* 21 */ {DeviceNum, false}, /* 22 */ {DeviceNum, false}, /* 23 */ {KKMNum, false},
    /* 24 */ {KKMNum, false},    /* 25 */ {KKMNum, false},    /* 26 */ {KKMNum, false},
}};

// Upper bound of the number spin box, which also accepts 0.
constexpr int MaxDeviceNum = 99999999;
constexpr int MaxComNum = 99999;
// Maximum length of both the login and the password.
constexpr int MaxAdminText = 20;
constexpr int MaxUserString = 50;
constexpr int MaxIPAddress = 255;
// These are the heights EnableControls resizes to; the taller one applies when the administrator
// group is shown.
constexpr int DialogHeight = 245;
constexpr int AdminDialogHeight = 330;
// Wait for each number's echo, in milliseconds.
constexpr int SearchEchoMs = 20;
constexpr int SearchLastNumber = 99;
// Picking kind 21 shows the port note; kind 9 alone gets the version display and the number
// search.
constexpr int LarmKind = 21;
constexpr int Dork51Kind = 9;

const QString LarmPortNote = QStringLiteral(
    "При выборе данной модели весов в параметре \"COM-порт\" необходимо\r\n"
    "устанавливать значение IP-порта (по умолчанию 5000).");
const QString NotConnected = QStringLiteral("Связь не установлена");

// Information caption with an Ok button; the icon defaults to Information.
void information(MessageSink &sink, const QString &text, MessageIcon icon = MessageIcon::Information)
{
    sink.show({captions::Information, text, icon, MessageButtons::Ok});
}

// Same as information but under the Program caption.
void program(MessageSink &sink, const QString &text, MessageIcon icon)
{
    sink.show({captions::Program, text, icon, MessageButtons::Ok});
}

// The number search of "ДОРК - 51": every number 1..99 as its address byte
// (the decimal digits read as hexadecimal) with the ninth bit set; the first
// whose byte comes back within 20 ms answers. 0 when none does.
int searchScannerNumber(TDevice &device)
{
    SerialLine *line = device.Port.line();
    // Mark parity sets the ninth bit on each byte written; a missing line or a refused parity
    // gives 0.
    if (!line || !line->setParity(Parity::Mark))
        return 0;
    for (int number = 1; number <= SearchLastNumber; ++number) {
        const uint8_t address = uint8_t(hexDigitsAddress(number));
        // Drops stale input so that only the echo of this address can be read.
        line->purge();
        if (line->write(std::span<const uint8_t>(&address, 1)) != 1)
            return 0;
        // A silent number is skipped, but a failed write ends the whole search.
        if (!line->waitQueued(1, SearchEchoMs, device.clock()))
            continue;
        uint8_t echo = 0;
        // A byte other than the address sent does not count, and the search moves on.
        if (line->read(std::span<uint8_t>(&echo, 1)) == 1 && echo == address)
            return number;
    }
    return 0;
}

} // namespace

const BasePropRules &basePropRules(int kind)
{
    // A kind outside the table falls back to row 0's rules.
    return PropRules[size_t(kind >= 0 && kind < DeviceKindCount ? kind : 0)];
}

void checkDeviceConnection(MessageSink &sink, DeviceEnvironment &env, int kind, int deviceNum, int comNum,
                           int baudRate)
{
    // The test device is kind 9 or kind 0, with deviceNum used as both DeviceNum and KKMNum. The
    // port is closed on every path.
    TDevice device(env);
    device.Kind = kind == Dork51Kind ? Dork51Kind : 0;
    device.DeviceNum = deviceNum;
    device.KKMNum = deviceNum;
    device.Port.ComNum = comNum;
    device.Port.BaudRate = baudRate;
    if (!device.Port.Open()) {
        program(sink, NotConnected, MessageIcon::Error);
        device.Port.Close();
        return;
    }
    if (device.CheckConnection()) {
        QString text = QStringLiteral("Связь установлена!");
        if (device.Kind == Dork51Kind)
            text += QStringLiteral("\r\nВерсия ПО - ") + QString::number(device.Version9.toInt() / 100.0, 'f', 2);
        program(sink, text, MessageIcon::Information);
    } else if (device.Kind == Dork51Kind) {
        const MessageAnswer a = sink.show(
            {captions::Program,
             QStringLiteral("Связь не установлена!\r\nВозможно введен не верный номер прибора. Попытаться\r\n"
                            "установить связь с ДОРК путем перебора всех номеров?"),
             MessageIcon::Question, MessageButtons::YesNo});
        // Only a Yes answer starts the search through 1..99, which can wait through up to 99 echo
        // timeouts. A number found is reported but not written into the form.
        if (a == MessageAnswer::Yes) {
            if (const int number = searchScannerNumber(device))
                program(sink, QStringLiteral("Связь установлена! Номер ДОРК - %1").arg(number),
                        MessageIcon::Information);
            else
                program(sink, NotConnected, MessageIcon::Error);
        }
    } else {
        program(sink, NotConnected, MessageIcon::Error);
    }
    device.Port.Close();
}

// Builds the controls and wires their signals, then loads a fresh AddMode entry: kind NewBaseKind,
// all numbers 1, 9600 baud.
TBasePropForm::TBasePropForm(MessageSink &sink, DeviceEnvironment &env, QWidget *parent)
    : QDialog(parent), m_sink(sink), m_env(env)
{
    setObjectName(QStringLiteral("BasePropForm"));
    setWindowTitle(QStringLiteral("Свойства базы"));

    m_type = new QComboBox(this);
    m_type->setObjectName(QStringLiteral("DeviceTypeCombo"));
    m_type->setEditable(false); // chosen, never typed
    // Each item keeps its kind as item data, so kind() and setDevice work by kind whatever the
    // list order.
    for (int kind : deviceKindDialogOrder())
        m_type->addItem(deviceKindName(kind), kind);

    m_numberLabel = new QLabel(this);
    m_number = new QSpinBox(this);
    m_number->setObjectName(QStringLiteral("NumberEdit"));
    m_number->setRange(0, MaxDeviceNum);
    m_numberLabel->setBuddy(m_number);

    m_port = new QSpinBox(this);
    m_port->setObjectName(QStringLiteral("ComEdit"));
    m_port->setRange(1, MaxComNum);

    m_baud = new QComboBox(this);
    m_baud->setObjectName(QStringLiteral("BaudCombo"));
    m_baud->setEditable(false);
    m_baud->addItems(offeredBaudRates());

    m_description = new QLineEdit(this);
    m_description->setObjectName(QStringLiteral("UserStringEdit"));
    m_description->setMaxLength(MaxUserString);
    m_ip = new QLineEdit(this);
    m_ip->setObjectName(QStringLiteral("IPEdit"));
    m_ip->setMaxLength(MaxIPAddress);

    m_noComma = new QCheckBox(QStringLiteral("Режим \"Без копеек\""), this);
    m_noComma->setObjectName(QStringLiteral("NoCommaCheckBox"));

    m_admin = new QGroupBox(QStringLiteral(" Техн. администратор "), this);
    m_admin->setObjectName(QStringLiteral("AdminGroup"));
    m_login = new QLineEdit(m_admin);
    m_login->setObjectName(QStringLiteral("LoginEdit"));
    m_login->setMaxLength(MaxAdminText);
    m_password = new QLineEdit(m_admin);
    m_password->setObjectName(QStringLiteral("PasswordEdit"));
    m_password->setMaxLength(MaxAdminText);
    m_password->setEchoMode(QLineEdit::Password);
    auto *adminForm = new QFormLayout(m_admin);
    adminForm->addRow(QStringLiteral("Логин"), m_login);
    adminForm->addRow(QStringLiteral("Пароль"), m_password);

    // The CE companion's controls live only in CE mode (a CE link exists).
    const bool ceMode = m_env.ceLink != nullptr;
    m_ce = new QCheckBox(QStringLiteral("Связь через Kvelto CE"), this);
    m_ce->setObjectName(QStringLiteral("CECheckBox"));
    m_ce->setVisible(ceMode);
    m_ceOrders = new QPushButton(QStringLiteral("Операции"), this);
    m_ceOrders->setObjectName(QStringLiteral("CEOrdersButton"));
    m_ceOrders->setVisible(ceMode);
    // Ticking the CE box enables the operations button, and unticking disables it.
    connect(m_ce, &QCheckBox::toggled, this, &TBasePropForm::CECheckBoxClick);
    connect(m_ceOrders, &QPushButton::clicked, this, &TBasePropForm::CEOrdersButtonClick);
    // runOrders is a replaceable hook. By default it runs the form modally and treats Accept as
    // confirmation.
    runOrders = [](TCEOrdersForm &form) { return form.exec() == QDialog::Accepted; };

    m_checkConnect = new QPushButton(QStringLiteral("Проверить связь"), this);
    m_checkConnect->setObjectName(QStringLiteral("CheckConnectButton"));
    connect(m_checkConnect, &QPushButton::clicked, this, &TBasePropForm::CheckConnectButtonClick);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Тип прибора"), m_type);
    form->addRow(m_numberLabel, m_number);
    form->addRow(QStringLiteral("COM-порт"), m_port);
    form->addRow(QStringLiteral("Скорость обмена"), m_baud);
    form->addRow(QStringLiteral("Описание"), m_description);
    form->addRow(QStringLiteral("IP адрес"), m_ip);

    auto *extra = new QHBoxLayout;
    extra->addWidget(m_noComma);
    extra->addStretch(1);
    extra->addWidget(m_ce);
    extra->addWidget(m_ceOrders);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OkButton"));
    ok->setDefault(true);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    connect(ok, &QPushButton::clicked, this, &TBasePropForm::OkButtonClick);
    connect(cancel, &QPushButton::clicked, this, &TBasePropForm::CancelButtonClick);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_checkConnect);
    bottom->addStretch(1);
    bottom->addWidget(buttons);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(extra);
    layout->addWidget(m_admin);
    layout->addStretch(1);
    layout->addLayout(bottom);

    // activated fires only on a user's choice, not on setCurrentIndex. So setDevice never shows
    // the port note, while setKind calls DeviceTypeComboSelect itself.
    connect(m_type, &QComboBox::activated, this, &TBasePropForm::DeviceTypeComboSelect);
    DeviceConfig fresh;
    fresh.Used = true;
    fresh.Kind = NewBaseKind;
    fresh.DeviceNum = fresh.KKMNum = fresh.ComNum = 1;
    fresh.BaudRate = 9600;
    setDevice(fresh, AddMode);
}

void TBasePropForm::CECheckBoxClick()
{
    m_ceOrders->setEnabled(m_ce->isChecked());
}

void TBasePropForm::CEOrdersButtonClick()
{
    TCEOrdersForm form(this);
    DeviceConfig &d = m_device;
    // The six CE flags go in and come back by index in this fixed order. m_device is changed only
    // when the form is accepted.
    form.setOrders({d.CE_ReadBase, d.CE_ReadUchet, d.CE_ReadKL, d.CE_ClearUchet, d.CE_ClearKL, d.CE_WriteBase});
    if (!runOrders(form))
        return;
    const CeOrders o = form.orders();
    d.CE_ReadBase = o[0];
    d.CE_ReadUchet = o[1];
    d.CE_ReadKL = o[2];
    d.CE_ClearUchet = o[3];
    d.CE_ClearKL = o[4];
    d.CE_WriteBase = o[5];
}

int TBasePropForm::kind() const
{
    return m_type->currentData().toInt();
}

void TBasePropForm::setKind(int kind)
{
    // An unknown kind selects the first item.
    m_type->setCurrentIndex(std::max(0, m_type->findData(kind)));
    DeviceTypeComboSelect();
}

void TBasePropForm::setDevice(const DeviceConfig &device, Mode mode)
{
    // m_device keeps the fields the form does not show, such as the CE operation flags, so
    // device() can return them unchanged.
    m_device = device;
    m_mode = mode;
    m_type->setCurrentIndex(std::max(0, m_type->findData(device.Kind)));
    m_number->setValue(device.DeviceNum);
    m_port->setValue(device.ComNum);
    // A baud rate that is not offered leaves the current choice in place.
    const int baud = m_baud->findText(QString::number(device.BaudRate));
    if (baud >= 0)
        m_baud->setCurrentIndex(baud);
    m_description->setText(device.UserString);
    m_ip->setText(device.IPAddress);
    m_login->setText(device.TAdminLogin);
    // The stored password never reaches the screen: the box starts empty and
    // an empty box keeps it.
    m_password->clear();
    m_password->setPlaceholderText(device.TAdminPassword.isEmpty() ? QString()
                                                                   : QStringLiteral("(без изменений)"));
    m_noComma->setChecked(device.NoComma);
    m_ce->setChecked(device.CE);
    m_ceOrders->setEnabled(device.CE);
    // May replace the baud rate with the kind's preset.
    EnableControls();
}

QString TBasePropForm::password() const
{
    // An empty box keeps the stored password.
    return m_password->text().isEmpty() ? m_device.TAdminPassword : m_password->text();
}

DeviceConfig TBasePropForm::device() const
{
    // KKMNum always equals DeviceNum here. The password is kept only for kinds with administrator
    // credentials and is cleared for all others.
    DeviceConfig d = m_device;
    d.Used = true;
    d.Kind = kind();
    d.DeviceNum = m_number->value();
    d.KKMNum = d.DeviceNum;
    d.ComNum = m_port->value();
    d.BaudRate = m_baud->currentText().toInt();
    d.UserString = m_description->text();
    d.IPAddress = m_ip->text();
    d.TAdminLogin = m_login->text();
    d.TAdminPassword = deviceKind(d.Kind).adminCredentials ? password() : QString();
    d.NoComma = m_noComma->isChecked();
    d.CE = m_ce->isChecked();
    return d;
}

void TBasePropForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TBasePropForm::FormActivate()
{
    // Each time the dialog is shown, m_tag resets to Cancelled, so closing without OK reads as a
    // cancel.
    m_tag = Cancelled;
    EnableControls();
}

void TBasePropForm::EnableControls()
{
    const DeviceKindInfo &info = deviceKind(kind());
    const BasePropRules &rules = basePropRules(kind());
    m_numberLabel->setText(QString::fromUtf8(info.numberLabel));
    m_port->setEnabled(info.portEnabled);
    m_baud->setEnabled(info.baudEnabled);
    // A kind with a baud preset forces that rate whenever the controls are refreshed.
    if (info.baudPreset > 0)
        m_baud->setCurrentIndex(std::max(0, m_baud->findText(QString::number(info.baudPreset))));
    m_ip->setEnabled(info.ipEnabled);
    m_admin->setVisible(info.adminCredentials);
    m_checkConnect->setVisible(rules.connectionCheck);
    // The no-kopecks box follows the same rule as the connection check.
    m_noComma->setVisible(rules.connectionCheck);
    // Only the height changes; the width stays as it is.
    resize(width(), info.adminCredentials ? AdminDialogHeight : DialogHeight);
}

void TBasePropForm::DeviceTypeComboSelect()
{
    EnableControls();
    if (kind() == LarmKind)
        information(m_sink, LarmPortNote);
}

bool TBasePropForm::validate()
{
    // Checks the values device() would return. For kinds with administrator credentials, the IP
    // address, the login and the password (stored or typed) are required, and only the first one
    // missing is reported.
    const DeviceConfig d = device();
    if (deviceKind(d.Kind).adminCredentials) {
        const std::pair<bool, const char *> required[] = {
            {d.IPAddress.isEmpty(), "Не указан IP-адрес"},
            {d.TAdminLogin.isEmpty(), "Не указан логин технического администратора"},
            {d.TAdminPassword.isEmpty(), "Не указан пароль технического администратора"},
        };
        for (const auto &[missing, text] : required) {
            if (missing) {
                information(m_sink, QString::fromUtf8(text), MessageIcon::Error);
                return false;
            }
        }
    }
    const UniqueBy unique = basePropRules(d.Kind).unique;
    if (unique == UniqueBy::None)
        return true;
    // Only entries of the same kind are compared, by the number the kind's rule names; the first
    // clash stops validation.
    for (const DeviceConfig &other : m_others) {
        if (other.Kind != d.Kind)
            continue;
        if (unique == UniqueBy::DeviceNum && other.DeviceNum == d.DeviceNum) {
            information(m_sink, QStringLiteral("В списке баз уже имеется устройство с таким типом и номером!"));
            return false;
        }
        if (unique == UniqueBy::KKMNum && other.KKMNum == d.KKMNum) {
            information(m_sink, QStringLiteral("В списке баз уже имеется ККМ с таким типом и номером!"));
            return false;
        }
    }
    return true;
}

void TBasePropForm::OkButtonClick()
{
    // Invalid input keeps the dialog open and leaves m_tag as it was.
    if (!validate())
        return;
    m_tag = Accepted;
    accept();
}

void TBasePropForm::CancelButtonClick()
{
    m_tag = Cancelled;
    reject();
}

void TBasePropForm::CheckConnectButtonClick()
{
    // Uses the current widget values rather than m_device, so unsaved edits are what gets tested.
    checkDeviceConnection(m_sink, m_env, kind(), m_number->value(), m_port->value(), m_baud->currentText().toInt());
}

} // namespace kvelto
