#include "app/tapetables.h"

#include "app/basetablemodel.h" // FieldNameRole
#include "core/devicekinds.h"

#include <QTableView>

namespace kvelto {

namespace {

constexpr QChar kSep = QLatin1Char(',');

} // namespace

// ------------------------------------------------------------ MemTableModel

MemTableModel::MemTableModel(std::span<const MemFieldInfo> fields, QObject *parent)
    : QAbstractTableModel(parent), m_fields(fields.data()), m_fieldCount(int(fields.size())),
      m_captions(fields.size())
{
    resetCaptions();
}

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
    if (field < 0 || field >= m_fieldCount || m_captions[size_t(field)] == caption)
        return;
    m_captions[size_t(field)] = caption;
    emit headerDataChanged(Qt::Horizontal, field, field);
}

void MemTableModel::resetCaptions()
{
    for (int i = 0; i < m_fieldCount; ++i)
        m_captions[size_t(i)] = m_fields[i].caption ? QString::fromUtf8(m_fields[i].caption) : QString();
    if (m_fieldCount > 0)
        emit headerDataChanged(Qt::Horizontal, 0, m_fieldCount - 1);
}

QString MemTableModel::caption(int field) const
{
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
    if (orientation != Qt::Horizontal || section < 0 || section >= m_fieldCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (role) {
    case Qt::DisplayRole:
        return m_captions[size_t(section)];
    case Qt::ToolTipRole:
        return m_fields[section].hint ? QVariant(QString::fromUtf8(m_fields[section].hint)) : QVariant();
    case FieldNameRole:
        return QString::fromLatin1(m_fields[section].name);
    default:
        return {};
    }
}

// ---------------------------------------------------------------- columns

void resetMemTableColumns(QTableView &view)
{
    auto *model = qobject_cast<MemTableModel *>(view.model());
    if (!model)
        return;
    for (int f = 0; f < model->fieldCount(); ++f)
        view.setColumnHidden(f, !model->fieldShown(f));
    model->resetCaptions();
}

void applyTapeColumns(QTableView &view, int kind)
{
    auto *model = qobject_cast<MemTableModel *>(view.model());
    if (!model)
        return;
    resetMemTableColumns(view);
    const DeviceKindInfo &info = deviceKind(kind);
    for (const char *name : info.hiddenTapeColumns) {
        const int f = model->fieldIndex(QString::fromLatin1(name));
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
