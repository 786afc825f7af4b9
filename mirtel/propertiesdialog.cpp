/*
 * Builds the "Свойства" dialog for the module's single link: spin boxes for port and net number, a
 * combo box of the five rates, a test button with a status label, and Ok/Отмена. The fields start
 * from the link's current values. putIntoLink copies them into the link for both the test and Ok.
 * Ok writes them to Mirtel.ini through Module. Отмена reloads the link from the file, which undoes
 * any values a test put into the link.
 */
#include "mirtel/propertiesdialog.h"

#include "mirtel/minipos.h"
#include "mirtel/module.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace mirtel {

PropertiesDialog::PropertiesDialog(TMiniPos &link, Module &module, QWidget *parent)
    : QDialog(parent), m_link(link), m_module(module)
{
    setWindowTitle(QStringLiteral("Свойства"));
    auto *group = new QGroupBox(QStringLiteral(" Параметры связи "), this);
    auto *form = new QFormLayout(group);
    m_port = new QSpinBox(group);
    // Link values outside these ranges are clamped on display; for example, PortNum 0 shows as 1.
    m_port->setRange(1, 99);
    m_net = new QSpinBox(group);
    m_net->setRange(0, 255);
    m_baud = new QComboBox(group);
    // Items follow the rate table, so the combo index equals the index stored in the file.
    for (int i = 0; i < 5; ++i)
        m_baud->addItem(QString::number(Module::baudOfIndex(i)));
    form->addRow(QStringLiteral("COM-порт"), m_port);
    form->addRow(QStringLiteral("Номер"), m_net);
    form->addRow(QStringLiteral("Скорость"), m_baud);

    auto *test = new QPushButton(QStringLiteral("Проверка связи"), this);
    m_status = new QLabel(this);
    auto *testRow = new QHBoxLayout;
    testRow->addWidget(test);
    testRow->addWidget(m_status, 1);

    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(testRow);
    layout->addWidget(buttons);

    m_port->setValue(link.PortNum);
    m_net->setValue(link.NetNum);
    // A rate outside the five selects 9600, and pressing Ok would then store 9600.
    m_baud->setCurrentIndex(std::max(0, Module::indexOfBaud(link.BaudRate)));

    // The default failure display; a caller may replace it, for example to suppress the box.
    showFailure = [this](const QString &caption, const QString &text) {
        QMessageBox::information(this, caption, text);
    };
    connect(test, &QPushButton::clicked, this, &PropertiesDialog::testConnection);
    connect(buttons, &QDialogButtonBox::accepted, this, &PropertiesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PropertiesDialog::reject);
}

void PropertiesDialog::putIntoLink()
{
    m_link.PortNum = m_port->value();
    m_link.NetNum = m_net->value();
    m_link.BaudRate = Module::baudOfIndex(m_baud->currentIndex());
}

void PropertiesDialog::testConnection()
{
    m_status->clear();
    putIntoLink();
    // A port left open uses its old settings: the test opens it afresh.
    m_link.Disconnect();
    const bool ok = m_link.Connect();
    // The code is read right after Connect. A failed Connect that leaves ErrorCode at 0 turns the
    // label red but shows no message box.
    const int code = m_link.ErrorCode;
    m_status->setText(ok ? QStringLiteral("Связь установлена") : QStringLiteral("Связь не установлена"));
    m_status->setStyleSheet(ok ? QStringLiteral("color: green") : QStringLiteral("color: red"));
    if (code != 0 && showFailure)
        showFailure(QStringLiteral("Проверка связи"), resultText(code));
    // The port is closed after every test, whatever the outcome.
    m_link.Disconnect();
}

void PropertiesDialog::accept()
{
    // Write results are ignored, so the dialog closes even when Mirtel.ini cannot be written.
    putIntoLink();
    m_module.writePort(m_link.PortNum);
    m_module.writeNet(m_link.NetNum);
    m_module.writeBaud(m_link.BaudRate);
    QDialog::accept();
}

void PropertiesDialog::reject()
{
    // Restores the file's values, which also discards anything a connection test put into the
    // link.
    m_module.readSettings();
    QDialog::reject();
}

} // namespace mirtel
