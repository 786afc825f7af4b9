/*
 * Runs the base-list editor. FormActivate, called from the constructor, loads the Used entries of
 * the device list into m_rows, or one default record. Every handler edits only m_rows, and
 * refreshGrid then redraws the table from it, so the grid holds no data of its own. Base
 * properties are edited through TBasePropForm via runProperties. OkButtonClick writes the
 * companion's list first when a CE link exists, then the file, then accepts; done saves the grid
 * layout and position on every close.
 */
#include "app/devicelistdialog.h"

#include "app/basepropertiesdialog.h"
#include "app/basetablemodel.h" // FieldNameRole
#include "app/gridlayout.h"
#include "core/devicekinds.h"
#include "core/ini.h"
#include "core/messages.h"
#include "drivers/ce/cerecords.h"
#include "exchange/celink.h"
#include "exchange/device.h"

#include <QFile>
#include <algorithm>
#include <optional>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kvelto {

namespace {

// The column layout and the window position are kept in separate ini sections.
const QString GridSection = QStringLiteral("DeviceGridCol");
const QString PositionSection = QStringLiteral("DeviceForm");

struct GridColumn {
    const char *field;
    const char *caption;
    const char *sample; // the widest text the column commonly holds
};
// This column order is the cell order refreshGrid writes.
constexpr GridColumn Columns[] = {
    {"Number", "№", "16"},
    {"DeviceType", "Тип", "Весы Pirn Larm (TCP)"},
    {"DeviceNum", "Номер", "99999999"},
    {"UserString", "Описание", "Торговый зал, касса 1"},
};

QPushButton *button(const char *name, const char *text, QWidget *parent)
{
    auto *b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

} // namespace

DeviceConfig TEditBaseForm::defaultRecord()
{
    return firstStartDevice(); // 1, "ККТ Тирос-13", numbers 1, port 1, 9600
}

TEditBaseForm::TEditBaseForm(const QString &deviceListPath, IniFile &ini, SecretStore *secrets,
                             MessageSink &sink, DeviceEnvironment &env, QWidget *parent)
    : QDialog(parent), m_path(deviceListPath), m_ini(ini), m_secrets(secrets), m_sink(sink), m_env(env)
{
    setObjectName(QStringLiteral("EditBaseForm"));
    setWindowTitle(QStringLiteral("Настройка удаленных баз товаров"));
    // The default runner execs the form modally and judges the result by the form's tag, not by
    // exec's return value.
    runProperties = [](TBasePropForm &form) {
        form.exec();
        return form.tag() == TBasePropForm::Accepted;
    };

    m_grid = new QTableWidget(0, int(std::size(Columns)), this);
    m_grid->setObjectName(QStringLiteral("DeviceDBGrid"));
    for (int c = 0; c < int(std::size(Columns)); ++c) {
        auto *header = new QTableWidgetItem(QString::fromUtf8(Columns[c].caption));
        // Each header carries its field name and sample text as item data, set before
        // setContentWidths is called.
        header->setData(FieldNameRole, QString::fromLatin1(Columns[c].field));
        header->setData(SampleTextRole, QString::fromUtf8(Columns[c].sample));
        m_grid->setHorizontalHeaderItem(c, header);
    }
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setStretchLastSection(true);
    setContentWidths(*m_grid);
    // A double click on any cell edits that row, as the edit button does.
    connect(m_grid, &QTableWidget::cellDoubleClicked, this, [this] { EditButtonClick(); });

    QPushButton *add = button("AddButton", "Добавить", this);
    QPushButton *edit = button("EditButton", "Изменить", this);
    QPushButton *del = button("DelButton", "Удалить", this);
    QPushButton *clear = button("ClearButton", "Очистить", this);
    m_readFromCE = button("ReadFromCEButton", "Прочитать из Kvelto CE", this);
    m_readFromCE->setVisible(false); // CE mode only
    QPushButton *ok = button("OkButton", "OK", this);
    ok->setDefault(true);
    QPushButton *cancel = button("CancelButton", "Отмена", this);
    connect(add, &QPushButton::clicked, this, &TEditBaseForm::AddButtonClick);
    connect(edit, &QPushButton::clicked, this, &TEditBaseForm::EditButtonClick);
    connect(del, &QPushButton::clicked, this, &TEditBaseForm::DelButtonClick);
    connect(clear, &QPushButton::clicked, this, &TEditBaseForm::ClearButtonClick);
    connect(m_readFromCE, &QPushButton::clicked, this, &TEditBaseForm::ReadFromCEButtonClick);
    connect(ok, &QPushButton::clicked, this, &TEditBaseForm::OkButtonClick);
    connect(cancel, &QPushButton::clicked, this, &TEditBaseForm::CancelButtonClick);

    auto *side = new QVBoxLayout;
    for (QPushButton *b : {add, edit, del, clear, m_readFromCE})
        side->addWidget(b);
    side->addStretch(1);
    side->addWidget(ok);
    side->addWidget(cancel);

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(m_grid, 1);
    layout->addLayout(side);
    resize(560, 320);

    // The list is loaded once, here; later shows reuse what FormActivate built.
    FormActivate();
}

TEditBaseForm::~TEditBaseForm() = default;

void TEditBaseForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Restored once the window exists; without a saved place it is centred.
    if (m_layoutRestored)
        return;
    m_layoutRestored = true;
    // A missing key reads as -1, so the saved place is used only when both coordinates are present
    // and non-negative. Otherwise the window is centred over the parent, or else over the primary
    // screen.
    const int top = m_ini.readInteger(PositionSection, QStringLiteral("Top"), -1);
    const int left = m_ini.readInteger(PositionSection, QStringLiteral("Left"), -1);
    if (top >= 0 && left >= 0) {
        move(left, top);
    } else if (QWidget *p = parentWidget()) {
        move(p->geometry().center() - rect().center());
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

void TEditBaseForm::FormActivate()
{
    // The saved column layout is applied on every activation.
    restoreGridLayout(*m_grid, m_ini, GridSection);
    m_rows.clear();
    // A missing file or a failed load falls through to the single default record below.
    if (QFile::exists(m_path)) {
        DeviceConfigs configs{};
        if (LoadDeviceList(configs, m_path, m_secrets, &m_sink) == LoadResult::Loaded) {
            // d is a copy, so the rate correction changes only the dialog's rows.
            for (DeviceConfig d : configs) {
                if (!d.Used)
                    continue;
                // A fixed rate is what the dialog stores for such a kind (the
                // loader has put the running rate of kind 0 in its place).
                const DeviceKindInfo &info = deviceKind(d.Kind);
                if (!info.baudEnabled && info.baudPreset > 0)
                    d.BaudRate = info.baudPreset;
                m_rows.push_back(d);
            }
        }
    }
    // The list is never shown empty.
    if (m_rows.empty())
        m_rows.push_back(defaultRecord());
    // The CE companion is reached only in CE mode, and only when it answers.
    m_readFromCE->setVisible(false);
    if (CeLink *link = m_env.ceLink) {
        // A failed refresh keeps the button hidden and reports the link's text; the dialog still
        // opens.
        if (link->RefreshDevices())
            m_readFromCE->setVisible(true);
        else
            m_sink.info(link->LastErrorText());
    }
    refreshGrid();
    setCurrentRow(0);
}

void TEditBaseForm::FormCloseQuery()
{
    // This runs on every close, OK or Cancel, because done calls it.
    saveGridLayout(*m_grid, m_ini, GridSection);
    m_ini.writeInteger(PositionSection, QStringLiteral("Top"), y());
    m_ini.writeInteger(PositionSection, QStringLiteral("Left"), x());
}

void TEditBaseForm::done(int result)
{
    FormCloseQuery();
    QDialog::done(result);
}

int TEditBaseForm::currentRow() const
{
    return m_grid->currentRow();
}

void TEditBaseForm::setCurrentRow(int row)
{
    if (row >= 0 && row < int(m_rows.size()))
        m_grid->setCurrentCell(row, 0);
}

void TEditBaseForm::refreshGrid()
{
    // The current row is remembered before the row count changes; -1, meaning nothing is current,
    // counts as 0.
    const int current = std::max(0, m_grid->currentRow());
    m_grid->setRowCount(int(m_rows.size()));
    for (int r = 0; r < int(m_rows.size()); ++r) {
        const DeviceConfig &d = m_rows[size_t(r)];
        // The number column is the position plus one, so deleting a row renumbers every row after
        // it.
        const QString cells[] = {QString::number(r + 1), deviceKindName(d.Kind), QString::number(d.DeviceNum),
                                 d.UserString};
        for (int c = 0; c < int(std::size(cells)); ++c) {
            QTableWidgetItem *item = m_grid->item(r, c);
            // Existing items are reused; setRowCount has already dropped the rows past the new
            // size.
            if (!item) {
                item = new QTableWidgetItem;
                m_grid->setItem(r, c, item);
            }
            item->setText(cells[c]);
        }
    }
    // The current row is clamped to the last row. For example, with 5 rows, row 4 current and one
    // row deleted, min(4, 3) = 3.
    setCurrentRow(std::min(current, int(m_rows.size()) - 1));
}

void TEditBaseForm::resetToDefault()
{
    m_rows.assign(1, defaultRecord());
    refreshGrid();
    setCurrentRow(0);
}

bool TEditBaseForm::showProperties(DeviceConfig &device, int editedRow)
{
    TBasePropForm form(m_sink, m_env, this);
    // A negative editedRow opens the form in add mode.
    form.setDevice(device, editedRow < 0 ? TBasePropForm::AddMode : TBasePropForm::EditMode);
    std::vector<DeviceConfig> others;
    // The form receives every row except the edited one; on add, every row is passed.
    for (int r = 0; r < int(m_rows.size()); ++r)
        if (r != editedRow)
            others.push_back(m_rows[size_t(r)]);
    form.setOtherBases(std::move(others));
    if (!runProperties(form))
        return false;
    // device changes only on acceptance; on cancel the caller's copy stays as it was passed.
    device = form.device();
    return true;
}

void TEditBaseForm::AddButtonClick()
{
    // The limit is checked before the form opens, so no properties are entered for a base that
    // cannot be added.
    if (m_rows.size() >= size_t(MaxBases)) {
        m_sink.show({captions::Information, QStringLiteral("Невозможно создать больше 16 баз"),
                     MessageIcon::Information, MessageButtons::Ok});
        return;
    }
    DeviceConfig device = defaultRecord();
    if (!showProperties(device, -1))
        return;
    m_rows.push_back(device);
    refreshGrid();
    // The new base becomes the current row.
    setCurrentRow(int(m_rows.size()) - 1);
}

void TEditBaseForm::EditButtonClick()
{
    const int row = currentRow();
    // With no valid current row there is nothing to edit.
    if (row < 0 || row >= int(m_rows.size()))
        return;
    DeviceConfig device = m_rows[size_t(row)];
    if (!showProperties(device, row))
        return;
    // The row is written back only after the form is accepted.
    m_rows[size_t(row)] = device;
    refreshGrid();
}

void TEditBaseForm::DelButtonClick()
{
    const int row = currentRow();
    if (m_rows.empty() || row < 0 || row >= int(m_rows.size()))
        return;
    if (m_sink.show({captions::Confirmation, QStringLiteral("Удалить текущую базу ?"), MessageIcon::Question,
                     MessageButtons::YesNo}) != MessageAnswer::Yes)
        return;
    // The companion's entry of a CE base goes at once.
    const DeviceConfig &gone = m_rows[size_t(row)];
    if (CeLink *link = m_env.ceLink; link && gone.CE) {
        const int index = link->FindDevice(ce::ceTypeOfKind(gone.Kind), gone.DeviceNum);
        if (index >= 0 && !link->RemoveDevice(index))
            m_sink.info(link->LastErrorText());
    }
    // Deleting the only base resets the list to the default record instead of leaving it empty.
    if (m_rows.size() == 1) {
        resetToDefault();
        return;
    }
    m_rows.erase(m_rows.begin() + row); // the rest renumbered by position
    refreshGrid();
}

void TEditBaseForm::ClearButtonClick()
{
    if (m_rows.empty())
        return;
    if (m_sink.show({captions::Confirmation, QStringLiteral("Очистить список баз ?"), MessageIcon::Question,
                     MessageButtons::YesNo}) != MessageAnswer::Yes)
        return;
    resetToDefault();
}

bool TEditBaseForm::OkButtonClick()
{
    // The companion is updated before the file, so a companion failure leaves the file untouched.
    if (m_env.ceLink && !storeInCompanion())
        return false; // the link's text was shown; the dialog stays open
    bool written = false;
    if (m_rows.empty()) {
        // An empty list removes the file; a file that does not exist already counts as written.
        written = !QFile::exists(m_path) || QFile::remove(m_path);
    } else {
        DeviceConfigs configs{};
        // Rows past the fixed capacity of DeviceConfigs are not copied, and the unused slots keep
        // their value-initialised state.
        for (size_t i = 0; i < m_rows.size() && i < configs.size(); ++i) {
            configs[i] = m_rows[i];
            // Each stored row is marked Used, since FormActivate keeps only Used entries on the
            // next load.
            configs[i].Used = true;
        }
        written = SaveDeviceList(configs, m_path, m_secrets, &m_sink);
    }
    if (!written)
        return false; // the writer has said why; the dialog stays open
    accept();
    return true;
}

bool TEditBaseForm::storeInCompanion()
{
    CeLink &link = *m_env.ceLink;
    for (const DeviceConfig &d : m_rows) {
        // Only CE bases the companion does not list yet are added; a match is by CE type and
        // device number.
        if (!d.CE || link.FindDevice(ce::ceTypeOfKind(d.Kind), d.DeviceNum) != -1)
            continue;
        // The new entry is filled in the link's selection buffer and then added from there.
        CeDevice &c = link.Selected();
        c.DevType = ce::ceTypeOfKind(d.Kind);
        c.DevNum = d.DeviceNum;
        c.DevBaud = d.BaudRate;
        // The flags are packed in the same order ReadFromCEButtonClick unpacks them.
        c.DevFlags = {d.CE_ReadBase, d.CE_ReadUchet, d.CE_ReadKL, d.CE_ClearUchet, d.CE_ClearKL, d.CE_WriteBase};
        c.DevName = d.UserString;
        // The first failure ends the loop. Entries added before it stay in the companion, but
        // SaveDevices is not reached.
        if (!link.AddSelectedDevice()) {
            m_sink.info(link.LastErrorText());
            return false;
        }
    }
    // The companion's list is saved even when no entry was added.
    if (!link.SaveDevices()) {
        m_sink.info(link.LastErrorText());
        return false;
    }
    return true;
}

void TEditBaseForm::ReadFromCEButtonClick()
{
    CeLink *link = m_env.ceLink;
    if (!link)
        return;
    // The companion's list is refreshed before reading, so DeviceCount and the indices describe
    // its current state.
    if (!link->RefreshDevices()) {
        m_sink.info(link->LastErrorText());
        return;
    }
    int leftOut = 0, unknown = 0;
    const int count = link->DeviceCount();
    for (int i = 0; i < count; ++i) {
        link->SelectDevice(i);
        const CeDevice c = link->Selected();
        // Types with no known kind are counted and reported together at the end.
        const std::optional<int> kind = ce::kindOfCeType(c.DevType);
        if (!kind) {
            ++unknown;
            continue;
        }
        // A base matches a companion device by kind and device number.
        auto it = std::find_if(m_rows.begin(), m_rows.end(),
                               [&](const DeviceConfig &d) { return d.Kind == *kind && d.DeviceNum == c.DevNum; });
        if (it != m_rows.end()) {
            // An entry already marked CE is left as it is, without asking.
            if (it->CE)
                continue;
            const QString question = QStringLiteral("В списке уже присутствует устройство ") + deviceKindName(*kind)
                                     + QStringLiteral(" с номером ") + QString::number(c.DevNum)
                                     + QStringLiteral(". Заменить\r\nпараметры этого устройства параметрами "
                                                      "полученными из KveltoCE?");
            if (m_sink.show({captions::Program, question, MessageIcon::Question, MessageButtons::YesNo})
                != MessageAnswer::Yes)
                continue;
        } else if (m_rows.size() >= size_t(MaxBases)) {
            // Once the list is full, new devices are only counted, but matching rows are still
            // replaced.
            ++leftOut;
            continue;
        } else {
            // A new row is appended and then filled the same way as a replaced one.
            it = m_rows.insert(m_rows.end(), DeviceConfig{});
        }
        DeviceConfig &d = *it;
        // The entry is reset first, so a replaced base keeps none of its former settings. Its port
        // becomes 1 and KKMNum equals the device number.
        d = DeviceConfig{};
        d.Used = true;
        d.Kind = *kind;
        d.DeviceNum = d.KKMNum = c.DevNum;
        d.ComNum = 1;
        d.BaudRate = c.DevBaud;
        d.UserString = c.DevName;
        d.CE = true;
        bool *flags[] = {&d.CE_ReadBase, &d.CE_ReadUchet, &d.CE_ReadKL, &d.CE_ClearUchet, &d.CE_ClearKL, &d.CE_WriteBase};
        // Any non-zero companion flag counts as set.
        for (size_t f = 0; f < 6; ++f)
            *flags[f] = c.DevFlags[f] != 0;
    }
    // The grid is redrawn once after all devices, and each count gets its own message.
    refreshGrid();
    if (leftOut > 0)
        m_sink.info(QStringLiteral("Невозможно создать больше 16 баз. Не добавлено устройств Kvelto CE: %1").arg(leftOut));
    if (unknown > 0)
        m_sink.info(QStringLiteral("Устройства Kvelto CE неизвестного типа не добавлены: %1").arg(unknown));
}

void TEditBaseForm::CancelButtonClick()
{
    // reject goes through done, which saves the layout and position just as OK does.
    reject();
}

} // namespace kvelto
