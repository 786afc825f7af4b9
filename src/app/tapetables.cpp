/*
 * Presents an array of MemFieldInfo field descriptions as a Qt table model and sets up table
 * columns per device kind. MemTableModel keeps a pointer into the caller's field array, so that
 * array must outlive the model, plus its own caption per field. Cell values come from text,
 * isNull, boolValue and currencyValue; the last two default to false and an empty Currency here.
 * Header roles also give a sample text and a column-fit hint per field. applyTapeColumns first
 * restores every column through resetMemTableColumns, then hides and renames the columns that the
 * device kind lists.
 */
#include "app/tapetables.h"

#include "app/basetablemodel.h" // FieldNameRole
#include "app/gridlayout.h"
#include "core/devicekinds.h"

#include <QTableView>

namespace kvelto {

namespace {

// Decimal separator for currency cells, which data() shows with two decimals.
constexpr QChar kSep = QLatin1Char(',');

struct FieldContent {
    const char *name;
    const char *sample; // UTF-8
    ColumnFit fit;
};

// Texts whose width the field type does not tell.
constexpr FieldContent kFieldContents[] = {
    {"KLNumber", "Текущая", ColumnFit::Whole},
    {"KLDate", "00.00.0000", ColumnFit::Whole},
    {"BarCode", "0000000000000", ColumnFit::Whole},
    {"Name", "Сыр Российский весовой 50%", ColumnFit::Stretch},
    {"PrRet", "Продажа", ColumnFit::Normal},
    {"Date", "00.00.0000  00:00", ColumnFit::Whole},
    {"Time", "00:00:00", ColumnFit::Whole},
    {"DeviceName", "Касса 1 Торговый зал", ColumnFit::Stretch},
};

// An exact, case-sensitive name match in kFieldContents wins. Otherwise the sample comes from the
// type: an Integer field gets "99999" with Normal fit, and String or any other type falls through
// to "Наименование".
FieldContent fieldContent(const MemFieldInfo &field)
{
    for (const FieldContent &c : kFieldContents)
        if (qstrcmp(c.name, field.name) == 0)
            return c;
    switch (field.type) {
    case MemFieldType::Integer: return {field.name, "99999", ColumnFit::Normal};
    case MemFieldType::Bool: return {field.name, "", ColumnFit::Normal};
    case MemFieldType::Currency: return {field.name, "999999,99", ColumnFit::Whole};
    case MemFieldType::Double: return {field.name, "9999,999", ColumnFit::Normal};
    case MemFieldType::String: break;
    }
    return {field.name, "Наименование", ColumnFit::Normal};
}

} // namespace

// ------------------------------------------------------------ MemTableModel

MemTableModel::MemTableModel(std::span<const MemFieldInfo> fields, QObject *parent)
    : QAbstractTableModel(parent), m_fields(fields.data()), m_fieldCount(int(fields.size())),
      m_captions(fields.size())
{
    // m_captions was already sized to the field count in the initializer, so this only fills it
    // from the field definitions.
    resetCaptions();
}

// Linear, case-insensitive search, unlike the exact match in fieldContent. It returns -1 for an
// unknown name, and the callers below skip that case.
int MemTableModel::fieldIndex(QStringView name) const
{
    for (int i = 0; i < m_fieldCount; ++i)
        if (name.compare(QLatin1String(m_fields[i].name), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QStringList MemTableModel::fieldNames() const
{
    return memFieldNames({m_fields, size_t(m_fieldCount)});
}

void MemTableModel::setCaption(int field, const QString &caption)
{
    // Out-of-range fields and unchanged captions return early, so headerDataChanged is emitted
    // only for a real change.
    if (field < 0 || field >= m_fieldCount || m_captions[size_t(field)] == caption)
        return;
    m_captions[size_t(field)] = caption;
    emit headerDataChanged(Qt::Horizontal, field, field);
}

void MemTableModel::resetCaptions()
{
    // A null caption pointer gives an empty caption.
    for (int i = 0; i < m_fieldCount; ++i)
        m_captions[size_t(i)] = m_fields[i].caption ? QString::fromUtf8(m_fields[i].caption) : QString();
    // With no fields the range would be 0..-1, so the signal is emitted only when there is at
    // least one field.
    if (m_fieldCount > 0)
        emit headerDataChanged(Qt::Horizontal, 0, m_fieldCount - 1);
}

QString MemTableModel::caption(int field) const
{
    // No range check here: field must lie in 0..fieldCount-1.
    return m_captions[size_t(field)];
}

bool MemTableModel::boolValue(int, int) const { return false; }
Currency MemTableModel::currencyValue(int, int) const { return {}; }

int MemTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_fieldCount;
}

QVariant MemTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const int row = index.row(), field = index.column();
    const MemFieldType type = m_fields[field].type;
    switch (role) {
    case Qt::DisplayRole:
        // Bool cells show no text, only a check state. Null cells of any type show an empty
        // string.
        if (isNull(row, field) || type == MemFieldType::Bool)
            return QString();
        if (type == MemFieldType::Currency)
            return currencyValue(row, field).toFixed(2, kSep);
        return text(row, field);
    case Qt::EditRole:
        return text(row, field);
    case Qt::CheckStateRole:
        if (type == MemFieldType::Bool)
            return (!isNull(row, field) && boolValue(row, field)) ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::TextAlignmentRole:
        // Text and check-box columns are aligned left, and numeric columns are aligned right.
        if (type == MemFieldType::String || type == MemFieldType::Bool)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        return int(Qt::AlignRight | Qt::AlignVCenter);
    default:
        return {};
    }
}

Qt::ItemFlags MemTableModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QVariant MemTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and out-of-range sections are passed to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= m_fieldCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (role) {
    case Qt::DisplayRole:
        return m_captions[size_t(section)];
    case Qt::ToolTipRole:
        return m_fields[section].hint ? QVariant(QString::fromUtf8(m_fields[section].hint)) : QVariant();
    case FieldNameRole:
        return QString::fromLatin1(m_fields[section].name);
    case SampleTextRole:
        // fieldContent is looked up again on every request; nothing is cached.
        return QString::fromUtf8(fieldContent(m_fields[section]).sample);
    case ColumnFitRole:
        return int(fieldContent(m_fields[section]).fit);
    default:
        return {};
    }
}

// ---------------------------------------------------------------- columns

void resetMemTableColumns(QTableView &view)
{
    auto *model = qobject_cast<MemTableModel *>(view.model());
    // Views with another model type are left untouched.
    if (!model)
        return;
    // Visibility comes back from fieldShown, which undoes any hiding done for an earlier device
    // kind.
    for (int f = 0; f < model->fieldCount(); ++f)
        view.setColumnHidden(f, !model->fieldShown(f));
    model->resetCaptions();
}

void applyTapeColumns(QTableView &view, int kind)
{
    auto *model = qobject_cast<MemTableModel *>(view.model());
    if (!model)
        return;
    // Resetting first keeps hidden columns and captions from a previously applied device kind from
    // carrying over.
    resetMemTableColumns(view);
    const DeviceKindInfo &info = deviceKind(kind);
    for (const char *name : info.hiddenTapeColumns) {
        const int f = model->fieldIndex(QString::fromLatin1(name));
        // Names that the model does not have are skipped, both here and for captions.
        if (f >= 0)
            view.setColumnHidden(f, true);
    }
    for (const ColumnCaption &cap : info.tapeCaptions) {
        const int f = model->fieldIndex(QString::fromLatin1(cap.field));
        if (f >= 0)
            model->setCaption(f, QString::fromUtf8(cap.caption));
    }
}

} // namespace kvelto
