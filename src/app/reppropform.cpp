/*
 * Builds both report-settings dialogs from one table of filter masks and moves their values
 * between the controls, the ini keys and ReportSettings. The constructor fills m_masks for the
 * base or tape mode and creates one grid row of controls per mask. Each showing reloads the
 * controls from the ini, and applyRules enables a row's editors only while its mask is checked. OK
 * reads the controls back, writes them to the ini and runs the prepare callback, closing the
 * dialog on success.
 */
#include "app/reppropform.h"

#include "core/ini.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QButtonGroup>
#include <QVBoxLayout>

namespace kvelto {

using reports::ReportSettings;

// The decimal separator of list texts, as the grids show numbers.
static constexpr QChar kDecimalSeparator = QLatin1Char(',');

// One filter row. Its member pointers let showSettings and settings copy each row between the
// controls and ReportSettings in one loop. List kinds use text, Text also uses whole and contains,
// and Flag uses value and flagCaption instead of text. The constructor fills the widget pointers,
// and those a kind does not use stay null.
struct TRepPropForm::Mask {
    enum Kind { IntegerList, DecimalList, Text, Flag } kind;
    const char *key;
    const char *caption;
    const char *flagCaption; // Flag only
    bool ReportSettings::*active;
    QString ReportSettings::*text = nullptr;
    bool ReportSettings::*value = nullptr;    // Flag
    bool ReportSettings::*whole = nullptr;    // Text: "целиком"
    bool ReportSettings::*contains = nullptr; // Text: "вхождение"
    QCheckBox *check = nullptr;
    QLineEdit *edit = nullptr;
    QRadioButton *wholeButton = nullptr, *containsButton = nullptr;
    QCheckBox *flag = nullptr;
};

TRepPropForm::TRepPropForm(bool tape, IniFile &ini, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_tape(tape), m_ini(ini)
{
    setObjectName(tape ? QStringLiteral("KLRepPropForm") : QStringLiteral("BaseRepPropForm"));
    setWindowTitle(tape ? QStringLiteral("Настройка отчета по контрольной ленте") : QStringLiteral("Настройка отчета по базе"));
    setModal(false);
    using S = ReportSettings;
    using M = Mask;
    // The push order is the row order of the grid. The tape dialog begins with NumInBaseMask, has
    // KolMask where the base dialog has UchetMask, and adds PrRetMask and SumMask at the end.
    if (tape)
        m_masks.push_back({M::IntegerList, "NumInBaseMask", "Использовать маску номера в базе", nullptr, &S::NumInBaseMask, &S::NumInBaseMaskText});
    // Aggregate order is kind, key, caption, flagCaption, active, text, value, whole, contains, so
    // this nullptr skips value and the last two pointers go to whole and contains.
    m_masks.push_back({M::Text, "BarCodeMask", "Использовать маску штрих-кода", nullptr, &S::BarCodeMask, &S::BarCodeMaskText,
                       nullptr, &S::BarCodeMask1, &S::BarCodeMask2});
    m_masks.push_back({M::Text, "NameMask", "Использовать маску наименования", nullptr, &S::NameMask, &S::NameMaskText,
                       nullptr, &S::NameMask1, &S::NameMask2});
    m_masks.push_back({M::DecimalList, "PriceMask", "Использовать маску стоимости", nullptr, &S::PriceMask, &S::PriceMaskText});
    m_masks.push_back({M::IntegerList, "SectionMask", "Использовать маску отдела", nullptr, &S::SectionMask, &S::SectionMaskText});
    if (!tape)
        m_masks.push_back({M::DecimalList, "UchetMask", "Использовать маску учета", nullptr, &S::UchetMask, &S::UchetMaskText});
    else
        m_masks.push_back({M::DecimalList, "KolMask", "Использовать маску количества", nullptr, &S::KolMask, &S::KolMaskText});
    m_masks.push_back({M::IntegerList, "TGMask", "Использовать маску тов. группы", nullptr, &S::TGMask, &S::TGMaskText});
    m_masks.push_back({M::Flag, "VesiMask", "Использовать маску пр. весов", tape ? " признак включен" : "признак включен",
                       &S::VesiMask, nullptr, &S::VesiMaskValue});
    if (tape) {
        m_masks.push_back({M::Flag, "PrRetMask", "Использовать маску пр. возврата", "по возврату", &S::PrRetMask, nullptr, &S::PrRetMaskValue});
        m_masks.push_back({M::DecimalList, "SumMask", "Использовать маску суммы", nullptr, &S::SumMask, &S::SumMaskText});
    }

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Условия фильтрации:"), this));
    auto *grid = new QGridLayout;
    int row = 0;
    // Each mask gets one grid row: column 0 holds the use checkbox, column 1 the line edit or the
    // flag checkbox, and column 2 the radio pair of a Text mask. Object names are built from the
    // key.
    for (Mask &m : m_masks) {
        const QString key = QString::fromLatin1(m.key);
        m.check = new QCheckBox(QString::fromUtf8(m.caption), this);
        m.check->setObjectName(key);
        // clicked fires only on user action, not on setChecked, so showSettings calls applyRules
        // itself after loading.
        connect(m.check, &QCheckBox::clicked, this, &TRepPropForm::applyRules);
        grid->addWidget(m.check, row, 0);
        if (m.kind == Mask::Flag) {
            m.flag = new QCheckBox(QString::fromUtf8(m.flagCaption), this);
            m.flag->setObjectName(key + QStringLiteral("Value"));
            grid->addWidget(m.flag, row, 1);
        } else {
            m.edit = new QLineEdit(this);
            m.edit->setObjectName(key + QStringLiteral("Text"));
            // Key presses in the edit go through eventFilter, which restricts the list kinds to
            // list characters.
            m.edit->installEventFilter(this);
            grid->addWidget(m.edit, row, 1);
            if (m.kind == Mask::Text) {
                auto *pair = new QHBoxLayout;
                // All the radio buttons share this dialog as parent. The group makes each pair
                // exclusive on its own, so a choice in one row does not clear the other rows.
                auto *group = new QButtonGroup(this);
                m.wholeButton = new QRadioButton(QStringLiteral("целиком"), this);
                m.wholeButton->setObjectName(key + QStringLiteral("1"));
                m.containsButton = new QRadioButton(QStringLiteral("вхождение"), this);
                m.containsButton->setObjectName(key + QStringLiteral("2"));
                group->addButton(m.wholeButton);
                group->addButton(m.containsButton);
                pair->addWidget(m.wholeButton);
                pair->addWidget(m.containsButton);
                grid->addLayout(pair, row, 2);
            }
        }
        ++row;
    }
    m_sortCheck = new QCheckBox(QStringLiteral("Производить сортировку по"), this);
    m_sortCheck->setObjectName(QStringLiteral("SortMask"));
    connect(m_sortCheck, &QCheckBox::clicked, this, &TRepPropForm::applyRules);
    m_sortList = new QComboBox(this);
    m_sortList->setObjectName(QStringLiteral("SortIndex"));
    // The combo's item index is the value stored as SortIndex.
    for (const reports::SortChoice &c : reports::sortChoices(tape))
        m_sortList->addItem(QString::fromUtf8(c.caption));
    m_sortList->installEventFilter(this);
    grid->addWidget(m_sortCheck, row, 0);
    grid->addWidget(m_sortList, row, 1);
    layout->addLayout(grid);

    m_prepareLabel = new QLabel(QStringLiteral("Подготовка ..."), this);
    m_prepareLabel->setObjectName(QStringLiteral("PrepareLabel"));
    m_prepareLabel->hide();
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("ProgressBar"));
    m_progress->hide();
    layout->addWidget(m_prepareLabel);
    layout->addWidget(m_progress);

    auto *buttons = new QHBoxLayout;
    m_template = new QPushButton(QStringLiteral("Шаблон"), this);
    m_template->setObjectName(QStringLiteral("TemplateButton"));
    m_ok = new QPushButton(QStringLiteral("Ok"), this);
    m_ok->setObjectName(QStringLiteral("OkButton"));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_cancel->setObjectName(QStringLiteral("CancelButton"));
    buttons->addWidget(m_template);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, &TRepPropForm::OkButtonClick);
    connect(m_cancel, &QPushButton::clicked, this, &TRepPropForm::CancelButtonClick);
    connect(m_template, &QPushButton::clicked, this, &TRepPropForm::TemplateButtonClick);
}

TRepPropForm::~TRepPropForm() = default;

// FormActivate runs before the base handler, so each showing drops edits left from a cancelled
// showing and shows the saved values.
void TRepPropForm::showEvent(QShowEvent *event)
{
    FormActivate();
    QDialog::showEvent(event);
}

void TRepPropForm::FormActivate()
{
    showSettings(ReportSettings::read(m_ini, m_tape));
}

void TRepPropForm::showSettings(const ReportSettings &s)
{
    for (Mask &m : m_masks) {
        m.check->setChecked(s.*m.active);
        if (m.edit)
            m.edit->setText(s.*m.text);
        if (m.flag)
            m.flag->setChecked(s.*m.value);
        if (m.kind == Mask::Text) {
            // "вхождение" decides the test; "целиком" is its default.
            (s.*m.contains ? m.containsButton : m.wholeButton)->setChecked(true);
        }
    }
    m_sortCheck->setChecked(s.SortMask);
    // An index outside the list falls back to the first choice: a stored 7 with five choices, or
    // -1, selects item 0.
    m_sortList->setCurrentIndex(s.SortIndex >= 0 && s.SortIndex < m_sortList->count() ? s.SortIndex : 0);
    applyRules();
}

void TRepPropForm::applyRules()
{
    for (Mask &m : m_masks) {
        const bool on = m.check->isChecked();
        for (QWidget *w : {static_cast<QWidget *>(m.edit), static_cast<QWidget *>(m.flag),
                           static_cast<QWidget *>(m.wholeButton), static_cast<QWidget *>(m.containsButton)})
            if (w)
                w->setEnabled(on);
    }
    m_sortList->setEnabled(m_sortCheck->isChecked());
}

// Starts from a default ReportSettings, and only the fields reached by the masks and the sort
// controls are overwritten.
ReportSettings TRepPropForm::settings() const
{
    ReportSettings s;
    for (const Mask &m : m_masks) {
        s.*m.active = m.check->isChecked();
        if (m.edit)
            s.*m.text = m.edit->text();
        if (m.flag)
            s.*m.value = m.flag->isChecked();
        if (m.kind == Mask::Text) {
            // Both radio states are stored. showSettings checks one of them, so after a showing
            // exactly one is true.
            s.*m.whole = m.wholeButton->isChecked();
            s.*m.contains = m.containsButton->isChecked();
        }
    }
    s.SortMask = m_sortCheck->isChecked();
    s.SortIndex = m_sortList->currentIndex();
    return s;
}

void TRepPropForm::OkButtonClick()
{
    const ReportSettings s = settings();
    // The settings are saved before the preparation, so they are kept even when it fails.
    s.write(m_ini, m_tape);
    // Disabling OK and Cancel stops a second click from re-entering while prepare runs.
    // processEvents lets the label and the bar paint first.
    m_ok->setEnabled(false);
    m_cancel->setEnabled(false);
    m_progress->setValue(0);
    m_progress->show();
    m_prepareLabel->show();
    QApplication::processEvents();
    // Without a prepare callback, or when it returns false, the dialog stays open.
    if (prepare && prepare(s))
        close();
    // These are restored in both outcomes, so a dialog closed here has its buttons enabled when it
    // is shown again.
    m_progress->hide();
    m_prepareLabel->hide();
    m_ok->setEnabled(true);
    m_cancel->setEnabled(true);
}

void TRepPropForm::TemplateButtonClick()
{
    if (editTemplate)
        editTemplate();
}

// Returning true swallows the key after a beep, and returning false lets the widget handle it.
bool TRepPropForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const QString text = key->text();
    // Keys without a printable character (arrows, shortcuts, backspace) pass.
    if (text.isEmpty() || text[0].unicode() < 0x20 || key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        return false;
    bool allowed = false;
    if (watched == m_sortList) {
        // Every printable key is refused, so typing cannot change the selection.
        allowed = false; // chosen from the list only
    } else {
        for (const Mask &m : m_masks) {
            if (m.edit != watched)
                continue;
            if (m.kind == Mask::Text)
                return false;
            const QChar c = text[0];
            // List masks take a single digit, ';' or '-', and DecimalList masks also take the
            // decimal comma. For example, "1;3-5" fits an integer mask, while "2,5" fits only a
            // decimal one. Input of several characters at once is refused.
            allowed = text.size() == 1
                && ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char(';') || c == QLatin1Char('-')
                    || (m.kind == Mask::DecimalList && c == kDecimalSeparator));
        }
    }
    if (allowed)
        return false;
    QApplication::beep();
    return true;
}

} // namespace kvelto
