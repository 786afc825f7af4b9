/*
 * Builds a dialog of three like groups, for import, export and control-tape export. In each, the
 * operator chooses between being asked for a file and a predefined file name with a format. The
 * constructor reads each group's four keys, listed by groupKeys under the same index, into the
 * widgets. OkButtonClick writes them back in one ini batch and closes the dialog only when
 * endBatch succeeds. Indices 0, 1 and 2 must mean the same group in groupKeys, m_groups and the
 * header's accessors.
 */
#include "app/filesform.h"

#include "core/config.h"
#include "core/ini.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kvelto {

namespace {

// The keys of the predefined choice, beside the "…Query" keys of config.h.
constexpr cfg::BoolKey ImpDefQuery{cfg::ImpExp, "ImpDefQuery", false};
constexpr cfg::BoolKey ExpDef{cfg::ImpExp, "ExpDef", false};
constexpr cfg::BoolKey KLDef{cfg::ImpExp, "KLDef", false};

// Captions and keys of one group; formats lists the combo items, whose index is what the format
// key stores, and the tape group offers no "kvt".
struct GroupKeys {
    const char *title, *predefinedText;
    cfg::BoolKey query, predefined;
    cfg::StringKey fileName;
    cfg::IntKey format;
    QStringList formats;
};

const GroupKeys &groupKeys(int i)
{
    // Built once on the first call; i is not checked and must be 0 to 2.
    static const GroupKeys groups[3] = {
        {"При импорте из файла ", "Открывать предопределенный файл", cfg::ImpQuery, ImpDefQuery, cfg::ImpExtFileName,
         cfg::ImpFormat, {QStringLiteral("csv"), QStringLiteral("kvt"), QStringLiteral("dbf")}},
        {"При экспорте в файл ", "Выводить в предопределенный файл", cfg::ExpQuery, ExpDef, cfg::ExpExtFileName,
         cfg::ExpFormat, {QStringLiteral("csv"), QStringLiteral("kvt"), QStringLiteral("dbf")}},
        {"При экспорте контрольной ленты в файл ", "Выводить предопределенный файл", cfg::KLQuery, KLDef,
         cfg::KLExtFileName, cfg::KLFormat, {QStringLiteral("csv"), QStringLiteral("dbf")}},
    };
    return groups[i];
}

} // namespace

TFilesForm::TFilesForm(IniFile &ini, QWidget *parent) : QDialog(parent), m_ini(ini)
{
    setObjectName(QStringLiteral("FilesForm"));
    setWindowTitle(QStringLiteral("Файлы импорта/экспорта "));
    auto *column = new QVBoxLayout(this);
    for (int i = 0; i < 3; ++i) {
        const GroupKeys &k = groupKeys(i);
        Group &g = m_groups[i];
        auto *box = new QGroupBox(QString::fromUtf8(k.title), this);
        auto *layout = new QVBoxLayout(box);
        g.query = new QRadioButton(QStringLiteral("Запрашивать файл"), box);
        g.predefined = new QRadioButton(QString::fromUtf8(k.predefinedText), box);
        g.fileName = new QLineEdit(box);
        auto *browse = new QToolButton(box);
        browse->setText(QStringLiteral("..."));
        g.format = new QComboBox(box);
        g.format->addItems(k.formats);
        auto *fileRow = new QHBoxLayout;
        fileRow->addWidget(g.fileName, 1);
        fileRow->addWidget(browse);
        fileRow->addWidget(g.format);
        layout->addWidget(g.query);
        layout->addWidget(g.predefined);
        layout->addLayout(fileRow);
        column->addWidget(box);

        // Only the predefined choice uses the file and the format.
        const auto follow = [g, browse] {
            const bool on = g.predefined->isChecked();
            g.fileName->setEnabled(on);
            g.format->setEnabled(on);
            browse->setEnabled(on);
        };
        // Only the predefined button is watched: the two radio buttons share a parent and are
        // auto-exclusive, so any change of choice toggles it.
        connect(g.predefined, &QRadioButton::toggled, this, follow);
        connect(browse, &QToolButton::clicked, this, [this, g, i] {
            // The import group browses for a file to open, and the other two for a file to save.
            const QString name = i == 0 ? QFileDialog::getOpenFileName(this) : QFileDialog::getSaveFileName(this);
            if (!name.isEmpty())
                g.fileName->setText(name);
        });

        // The predefined file is chosen unless the query key is true and the predefined key false;
        // with both keys false, predefined is still chosen.
        const bool predefined = !cfg::get(ini, k.query) || cfg::get(ini, k.predefined);
        g.predefined->setChecked(predefined);
        g.query->setChecked(!predefined);
        g.fileName->setText(cfg::get(ini, k.fileName));
        // A stored index out of range is clamped: 5 in the tape group, which has 2 formats,
        // becomes 1, and -1 becomes 0.
        g.format->setCurrentIndex(std::clamp(cfg::get(ini, k.format), 0, int(k.formats.size()) - 1));
        // Needed because setChecked(false) on a button that starts unchecked emits no toggled,
        // which would leave the file widgets enabled.
        follow();
    }
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("OkButton"));
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("CancelButton"));
    // The result is ignored here; on failure the dialog just stays open.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OkButtonClick(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

bool TFilesForm::OkButtonClick()
{
    // The twelve writes go into one batch, and endBatch's result decides the outcome.
    m_ini.beginBatch();
    for (int i = 0; i < 3; ++i) {
        const GroupKeys &k = groupKeys(i);
        const Group &g = m_groups[i];
        // One radio button of each group is always checked, so the two keys are written as
        // opposites.
        cfg::set(m_ini, k.query, g.query->isChecked());
        cfg::set(m_ini, k.predefined, g.predefined->isChecked());
        cfg::set(m_ini, k.fileName, g.fileName->text());
        cfg::set(m_ini, k.format, g.format->currentIndex());
    }
    // When the file cannot be written, the dialog stays open and nothing is accepted.
    if (!m_ini.endBatch())
        return false;
    accept();
    return true;
}

} // namespace kvelto
