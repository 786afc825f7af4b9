/*
 * Builds the two CE companion dialogs and moves values in and out of them. TCEDialogForm lists the
 * date-time texts passed to setDateTimes. After exec the caller reads selectedIndex and
 * deleteAfter, and a double click on an entry accepts the dialog as OK does. TCEOrdersForm shows
 * six checkable operations whose list positions are the CeOrders indices, so setOrders and orders
 * map flag i to item i.
 */
#include "app/cedialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kvelto {

TCEDialogForm::TCEDialogForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CEDialogForm"));
    setWindowTitle(QStringLiteral("Работа с Kvelto CE"));
    auto *label = new QLabel(QStringLiteral("В Kvelto CE содержаться необработанные \r\nданные, собранные в различное "
                                            "время. \r\nВыберите необходимые дату и время."),
                             this);
    label->setObjectName(QStringLiteral("Label1"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("ListBox"));
    // A double click closes the dialog with the accepted result, the same as pressing OK.
    connect(m_list, &QListWidget::itemDoubleClicked, this, &TCEDialogForm::ListBoxDblClick);
    m_delete = new QCheckBox(QStringLiteral("Удалить файл после обработки"), this);
    m_delete->setObjectName(QStringLiteral("CEDelFileCheckBox"));

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OkButton"));
    ok->setDefault(true);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_delete);
    layout->addWidget(buttons);
    // The dialog takes its layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize); // a fixed border
}

void TCEDialogForm::setDateTimes(const QStringList &texts)
{
    m_list->clear();
    m_list->addItems(texts);
}

int TCEDialogForm::selectedIndex() const
{
    const QList<QListWidgetItem *> chosen = m_list->selectedItems();
    // With several items selected only the first in selectedItems counts; with none the caller
    // gets -1.
    return chosen.isEmpty() ? -1 : m_list->row(chosen.front());
}

bool TCEDialogForm::deleteAfter() const { return m_delete->isChecked(); }

void TCEDialogForm::FormActivate() { m_delete->setChecked(false); }

void TCEDialogForm::ListBoxDblClick() { accept(); }

void TCEDialogForm::showEvent(QShowEvent *event)
{
    // The check box is cleared before the dialog is painted, so a choice from the previous showing
    // never carries over. Centring comes after the base show, so rect() has its final size.
    FormActivate();
    QDialog::showEvent(event);
    if (QWidget *p = parentWidget())
        move(p->geometry().center() - rect().center());
}

TCEOrdersForm::TCEOrdersForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CEOrdersForm"));
    setWindowTitle(QStringLiteral("Операции"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("CheckListBox"));
    // The text order is the CeOrders order, because setOrders and orders rely on item i being flag
    // i.
    for (const char *text : {"Чтение базы", "Чтение учета", "Чтение КЛ", "Сброс учета", "Сброс КЛ", "Запись базы"}) {
        auto *item = new QListWidgetItem(QString::fromUtf8(text), m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Only the Cancel text is replaced; OK keeps its standard text.
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
}

void TCEOrdersForm::setOrders(const CeOrders &orders)
{
    // Expects the six items the constructor added, in their original order.
    for (int i = 0; i < 6; ++i)
        m_list->item(i)->setCheckState(orders[size_t(i)] ? Qt::Checked : Qt::Unchecked);
}

CeOrders TCEOrdersForm::orders() const
{
    // Every flag starts false, and each checked item then sets its own flag.
    CeOrders o{};
    for (int i = 0; i < 6; ++i)
        o[size_t(i)] = m_list->item(i)->checkState() == Qt::Checked;
    return o;
}

} // namespace kvelto
