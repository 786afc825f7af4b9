#pragma once
// The report dialogs: "Настройка отчета по базе" (TBaseRepPropForm) and
// "Настройка отчета по контрольной ленте" (TKLRepPropForm). Non-modal, no
// title-bar buttons; every control mirrors a key of "BaseRepProp" or
// "KLRepProp" and is named after it.

#include "reports/reporttables.h"

#include <QDialog>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace kvelto {

class IniFile;

class TRepPropForm : public QDialog {
    Q_OBJECT
public:
    TRepPropForm(bool tape, IniFile &ini, QWidget *parent = nullptr);
    ~TRepPropForm() override;

    bool tape() const { return m_tape; }

    // Builds and shows the report; true when it was shown (the dialog is
    // then closed), false when it failed (the dialog stays usable).
    std::function<bool(const reports::ReportSettings &)> prepare;
    // "Шаблон".
    std::function<void()> editTemplate;

    // Controls from the keys, then the enabling rules.
    void FormActivate();
    void OkButtonClick();
    void CancelButtonClick() { close(); }
    void TemplateButtonClick();

    // The settings the controls show.
    reports::ReportSettings settings() const;
    // The dialog's progress bar, run by the preparation.
    QProgressBar *progressBar() const { return m_progress; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Mask;
    void applyRules();
    void showSettings(const reports::ReportSettings &s);

    bool m_tape;
    IniFile &m_ini;
    std::vector<Mask> m_masks;
    QCheckBox *m_sortCheck = nullptr;
    QComboBox *m_sortList = nullptr;
    QLabel *m_prepareLabel = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_template = nullptr;
};

class TBaseRepPropForm : public TRepPropForm {
    Q_OBJECT
public:
    explicit TBaseRepPropForm(IniFile &ini, QWidget *parent = nullptr) : TRepPropForm(false, ini, parent) {}
};

class TKLRepPropForm : public TRepPropForm {
    Q_OBJECT
public:
    explicit TKLRepPropForm(IniFile &ini, QWidget *parent = nullptr) : TRepPropForm(true, ini, parent) {}
};

} // namespace kvelto
