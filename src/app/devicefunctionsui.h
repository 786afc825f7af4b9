#pragma once
// The window's side of the small device functions: the tab "Параметры
// клавиатуры" with its hot-key grid, the barcode capture window "Ввод
// штриховых кодов", the current-weight window "Текущий вес", and the menu
// entries that drive them and the base lock.

#include "services/devicefunctions.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <functional>
#include <memory>

class QLabel;
class QTableView;
class QTimer;

namespace kvelto {

class BaseOperations;
class OperationHost;

// HotKeyMemTable: "Номер клавиши", "Номер товара". A trailing empty row takes
// new entries; every edit passes the row check of the active kind.
class HotKeyModel : public QAbstractTableModel {
    Q_OBJECT
public:
    HotKeyModel(std::function<int()> kind, QObject *parent = nullptr);

    const std::vector<HotKeyRow> &rows() const { return m_rows; }
    void setRows(std::vector<HotKeyRow> rows);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::function<int()> m_kind;
    std::vector<HotKeyRow> m_rows;
};

// "Ввод штриховых кодов": polls the device for its last barcode while shown.
class BarCodeWindow : public QDialog {
    Q_OBJECT
public:
    BarCodeWindow(DeviceFunctions &functions, QWidget *parent = nullptr);

    QString shownCode() const;

signals:
    // "Запомнить штрих-код".
    void remember(const QString &code);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void poll();
    void finish();

    DeviceFunctions &m_functions;
    QLabel *m_code;
    QTimer *m_timer;
};

// "Текущий вес": one reading after the other while shown.
class WeightWindow : public QDialog {
    Q_OBJECT
public:
    WeightWindow(DeviceFunctions &functions, QWidget *parent = nullptr);
    QString shownWeight() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void poll();

    DeviceFunctions &m_functions;
    QLabel *m_display;
    QTimer *m_timer;
};

// The menu entries of the small functions.
class DeviceFunctionsUi : public QObject {
    Q_OBJECT
public:
    // `rememberCode` puts a barcode into the current product row.
    DeviceFunctionsUi(BaseOperations &ops, OperationHost &host, std::function<void(const QString &)> rememberCode,
                      QWidget *window);
    ~DeviceFunctionsUi() override;

    QWidget *keyboardTab() const { return m_tab; }
    HotKeyModel *hotKeys() const { return m_hotKeys; }
    BarCodeWindow *barCodeWindow() const { return m_barCode; }
    DeviceFunctions &functions() { return *m_functions; }

    void WriteKeybParamMMClick();
    void ReadKeybParamMMClick();
    void ReadBarCodeButtonClick();
    // Shows "Текущий вес" modally; returns when it is closed.
    void ReadCurrentWeightMMClick();
    void LockBaseMMClick();
    void UnlockBaseMMClick();

private:
    BaseOperations &m_ops;
    std::unique_ptr<DeviceFunctions> m_functions;
    QWidget *m_window;
    QWidget *m_tab;
    QTableView *m_grid;
    HotKeyModel *m_hotKeys;
    BarCodeWindow *m_barCode = nullptr;
};

} // namespace kvelto
