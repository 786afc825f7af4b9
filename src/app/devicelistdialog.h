#pragma once
// "Настройка удаленных баз товаров": the operator's list of up to 16 bases.
// The dialog works on its own copy of "Device.ini"; nothing reaches the file
// (or the administrator passwords in the secret store) before OK.

#include "core/devicelist.h"

#include <QDialog>
#include <functional>
#include <vector>

class QPushButton;
class QTableWidget;

namespace kvelto {

class IniFile;
class MessageSink;
class TBasePropForm;
struct DeviceEnvironment;

class TEditBaseForm : public QDialog {
    Q_OBJECT
public:
    // The list is "Device.ini" at `deviceListPath`, its passwords in
    // `secrets`; the grid layout and the position are kept in `ini`.
    TEditBaseForm(const QString &deviceListPath, IniFile &ini, SecretStore *secrets, MessageSink &sink,
                  DeviceEnvironment &env, QWidget *parent = nullptr);
    ~TEditBaseForm() override;

    // Shows the properties dialog and tells whether it was accepted; the
    // window runs it modally, tests fill and accept it in place.
    std::function<bool(TBasePropForm &)> runProperties;

    // The list as it stands in the dialog (every entry Used), in base order.
    const std::vector<DeviceConfig> &bases() const { return m_rows; }
    int currentRow() const;
    void setCurrentRow(int row);

    // ---- Handlers ----
    void FormActivate();
    void FormCloseQuery();
    void AddButtonClick();
    void EditButtonClick();
    void DelButtonClick();
    void ClearButtonClick();
    bool OkButtonClick();     // false when the list could not be written
    void CancelButtonClick();
    // CE mode: the companion's devices into the list.
    void ReadFromCEButtonClick();

    QTableWidget *grid() const { return m_grid; }
    QPushButton *readFromCEButton() const { return m_readFromCE; }

    static DeviceConfig defaultRecord();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    bool showProperties(DeviceConfig &device, int editedRow);
    void resetToDefault();
    void refreshGrid();
    // CE mode, OK: the companion lists every CE base and stores its list.
    bool storeInCompanion();

    QString m_path;
    IniFile &m_ini;
    SecretStore *m_secrets;
    MessageSink &m_sink;
    DeviceEnvironment &m_env;
    std::vector<DeviceConfig> m_rows;
    bool m_layoutRestored = false;

    QTableWidget *m_grid;
    QPushButton *m_readFromCE;
};

} // namespace kvelto
