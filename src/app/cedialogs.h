#pragma once
// The two small windows of the CE companion: the choice among the data files
// it brought ("Работа с Kvelto CE", TCEDialogForm) and the operations it is
// to perform for a base ("Операции", TCEOrdersForm).

#include <QDialog>
#include <array>

class QCheckBox;
class QListWidget;

namespace kvelto {

class TCEDialogForm : public QDialog {
    Q_OBJECT
public:
    explicit TCEDialogForm(QWidget *parent = nullptr);

    // Fills the list with the date-time texts of the data files.
    void setDateTimes(const QStringList &texts);
    // Position of the chosen entry, -1 when none is selected.
    int selectedIndex() const;
    bool deleteAfter() const;

    void FormActivate();      // the check box starts cleared every time
    void ListBoxDblClick();   // as the OK button

    QListWidget *listBox() const { return m_list; }
    QCheckBox *deleteCheck() const { return m_delete; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QListWidget *m_list;
    QCheckBox *m_delete;
};

// The six operation flags in the order CE_ReadBase, CE_ReadUchet, CE_ReadKL,
// CE_ClearUchet, CE_ClearKL, CE_WriteBase.
using CeOrders = std::array<bool, 6>;

class TCEOrdersForm : public QDialog {
    Q_OBJECT
public:
    explicit TCEOrdersForm(QWidget *parent = nullptr);

    void setOrders(const CeOrders &orders);
    CeOrders orders() const;
    QListWidget *list() const { return m_list; }

private:
    QListWidget *m_list;
};

} // namespace kvelto
