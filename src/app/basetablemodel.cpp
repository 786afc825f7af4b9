/*
 * Serves the product table to a grid through a filtered row index and a fixed column order.
 * rebuildVisible keeps two maps, view row to source row and source row to view row (-1 when
 * hidden), and rebuilds them inside a model reset whenever the range or the table changes. Edits
 * flow from setData into setCellText, which marks the row as the edit row and, while validation is
 * attached, posts it at once. post validates the row for the active kind, repaints it and emits
 * rowPosted. Header roles give captions, hints, field names, sample texts and column fit for the
 * grid layout.
 */
#include "app/basetablemodel.h"

#include "app/gridlayout.h"

#include <QColor>

namespace kvelto {

namespace {

// Index is the grid column and value the field. makeColumnOfField inverts this array, so each
// field must appear exactly once.
constexpr std::array<BaseField, BaseFieldCount> kGridOrder = {
    BaseField::Number, BaseField::GroupCode, BaseField::Name, BaseField::Price,
    BaseField::Section, BaseField::Code, BaseField::TG, BaseField::Vesi,
    BaseField::Uchet, BaseField::TovarType, BaseField::MassOfCont, BaseField::WorkingLife,
    BaseField::Name2, BaseField::ExtInfo, BaseField::Volume, BaseField::AlcCode,
    BaseField::AlcVolume,
};

// Builds the inverse of kGridOrder at compile time. Name sits in column 2, so r[Name] becomes 2. A
// field absent from kGridOrder would keep the zero of the initialiser and map to column 0.
constexpr std::array<int, BaseFieldCount> makeColumnOfField()
{
    std::array<int, BaseFieldCount> r{};
    for (int c = 0; c < BaseFieldCount; ++c)
        r[size_t(kGridOrder[size_t(c)])] = c;
    return r;
}
constexpr std::array<int, BaseFieldCount> kColumnOfField = makeColumnOfField();

// Numeric field types are right aligned. AlcCode is also right aligned when its type falls to the
// default branch.
bool rightAligned(BaseField f)
{
    switch (baseFieldInfo(f).type) {
    case FieldType::UInt16: case FieldType::Int16: case FieldType::Int64:
    case FieldType::Currency: case FieldType::Double:
        return true;
    default:
        return f == BaseField::AlcCode;
    }
}

// The widest text a column commonly holds, and how it yields in a narrow grid.
struct ColumnContent {
    // Returned under SampleTextRole. Vesi has an empty sample because its cell holds only a check
    // box.
    const char *sample; // UTF-8; empty for the check box
    ColumnFit fit;
};

ColumnContent columnContent(BaseField f)
{
    switch (f) {
    case BaseField::Number: return {"25000", ColumnFit::Whole};
    case BaseField::Name: return {"Сыр Российский весовой 50%", ColumnFit::Stretch};
    case BaseField::Price: return {"99999,99", ColumnFit::Whole};
    case BaseField::Section: return {"16", ColumnFit::Normal};
    case BaseField::Code: return {"0000000000000", ColumnFit::Whole};
    case BaseField::TG: return {"100", ColumnFit::Normal};
    case BaseField::Vesi: return {"", ColumnFit::Normal};
    case BaseField::Uchet: return {"9999,999", ColumnFit::Normal};
    case BaseField::TovarType: return {"вес", ColumnFit::Normal};
    case BaseField::GroupCode: return {"999999", ColumnFit::Normal};
    case BaseField::MassOfCont: return {"2,991", ColumnFit::Normal};
    // The date and the ellipsis button beside it.
    case BaseField::WorkingLife: return {"00.00.0000", ColumnFit::Whole};
    case BaseField::Name2: return {"Российский весовой 50%", ColumnFit::Stretch};
    case BaseField::ExtInfo: return {"Дополнительная информация", ColumnFit::Stretch};
    case BaseField::AlcCode: return {"99999", ColumnFit::Normal};
    case BaseField::Volume: return {"99,9999", ColumnFit::Normal};
    case BaseField::AlcVolume: return {"99,9999", ColumnFit::Normal};
    }
    // Reached only for a value outside the enumerators, because every case above returns.
    return {"", ColumnFit::Normal};
}

} // namespace

// Captions and visible rows are built before any view attaches, using the default range 1..100.
// The grey brush paints the Number column.
BaseTableModel::BaseTableModel(BaseTable *table, QObject *parent)
    : QAbstractTableModel(parent), m_table(table), m_numberBrush(QColor(0xD4, 0xD0, 0xC8))
{
    resetCaptions();
    rebuildVisible();
}

BaseField BaseTableModel::fieldOfColumn(int column)
{
    return kGridOrder[size_t(column)];
}

int BaseTableModel::columnOfField(BaseField field)
{
    return kColumnOfField[size_t(field)];
}

// Linear search over the grid columns. Stored column layouts are keyed by field name, and this
// maps them back to columns.
int BaseTableModel::columnOfFieldName(QStringView name)
{
    for (int c = 0; c < ColumnCount; ++c)
        if (name.compare(QLatin1String(baseFieldInfo(kGridOrder[size_t(c)]).name), Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

void BaseTableModel::setRange(int first, int last)
{
    // A full reset is used because rows appear and disappear. A range with first greater than last
    // leaves the view empty.
    beginResetModel();
    m_first = first;
    m_last = last;
    rebuildVisible();
    endResetModel();
}

void BaseTableModel::resetTable()
{
    beginResetModel();
    // Drops an edit row that no longer exists after the table shrank, so postPending never posts
    // an index past the end.
    if (m_editRow >= m_table->rowCount())
        m_editRow = -1;
    rebuildVisible();
    endResetModel();
}

// Walks every source row once. A null Number counts as 0, so such a row shows only when the range
// includes 0. With range 1..100 and numbers 5, null and 150, m_visible is {0} and m_viewOfSource
// is {0, -1, -1}.
void BaseTableModel::rebuildVisible()
{
    const int n = m_table->rowCount();
    m_visible.clear();
    m_viewOfSource.assign(size_t(n), -1);
    if (m_first > m_last)
        return;
    // The reservation is bounded by both the row count and the width of the range.
    m_visible.reserve(size_t(std::min(n, m_last - m_first + 1)));
    for (int i = 0; i < n; ++i) {
        const ProductRow &r = m_table->row(i);
        const int number = r.isNull(BaseField::Number) ? 0 : int(r.Number);
        if (number >= m_first && number <= m_last) {
            m_viewOfSource[size_t(i)] = int(m_visible.size());
            m_visible.push_back(i);
        }
    }
}

int BaseTableModel::sourceRow(int viewRow) const
{
    if (viewRow < 0 || viewRow >= int(m_visible.size()))
        return -1;
    return m_visible[size_t(viewRow)];
}

int BaseTableModel::viewRowOfSource(int sourceRow) const
{
    if (sourceRow < 0 || sourceRow >= int(m_viewOfSource.size()))
        return -1;
    return m_viewOfSource[size_t(sourceRow)];
}

void BaseTableModel::sourceRowChanged(int sourceRow)
{
    emitRowChanged(sourceRow);
}

// A row hidden by the range emits nothing. A visible row refreshes all of its columns.
void BaseTableModel::emitRowChanged(int sourceRow)
{
    const int v = viewRowOfSource(sourceRow);
    if (v >= 0)
        emit dataChanged(index(v, 0), index(v, ColumnCount - 1));
}

void BaseTableModel::setCaption(BaseField field, const QString &caption)
{
    const int c = columnOfField(field);
    // Returns early on an unchanged caption, so no header signal fires.
    if (m_captions[size_t(c)] == caption)
        return;
    m_captions[size_t(c)] = caption;
    emit headerDataChanged(Qt::Horizontal, c, c);
}

void BaseTableModel::resetCaptions()
{
    for (int c = 0; c < ColumnCount; ++c)
        m_captions[size_t(c)] = QString::fromUtf8(baseFieldInfo(kGridOrder[size_t(c)]).caption);
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

QString BaseTableModel::caption(BaseField field) const
{
    return m_captions[size_t(columnOfField(field))];
}

// Out-of-range rows are ignored. The row becomes the edit row before the write, so post can clear
// that state afterwards.
void BaseTableModel::setCellText(int sourceRow, BaseField field, const QString &text)
{
    if (sourceRow < 0 || sourceRow >= m_table->rowCount())
        return;
    m_editRow = sourceRow;
    const BaseFieldInfo &info = baseFieldInfo(field);
    QStringView value(text);
    // Only strings are cut. With maxLength 20, a 25-character text keeps its first 20 characters.
    if (info.type == FieldType::String && info.maxLength > 0 && value.size() > info.maxLength)
        value = value.left(info.maxLength);
    m_table->row(sourceRow).setText(field, value);
    // When attached, the row is posted at once. When detached, it is only repainted and stays the
    // edit row until post or postPending.
    if (m_validation)
        post(sourceRow);
    else
        emitRowChanged(sourceRow);
}

bool BaseTableModel::post(int sourceRow)
{
    if (sourceRow < 0 || sourceRow >= m_table->rowCount())
        return false;
    // The edit state is cleared only when the posted row is the row being edited.
    if (m_editRow == sourceRow)
        m_editRow = -1;
    // Validation may rewrite the row, so dataChanged is emitted after it.
    if (m_validation)
        validateRow(m_table->row(sourceRow), sourceRow, m_kind);
    emitRowChanged(sourceRow);
    if (m_validation)
        emit rowPosted(sourceRow);
    return true;
}

bool BaseTableModel::postPending()
{
    // Returns false without posting when no row is pending.
    return m_editRow >= 0 && post(m_editRow);
}

QString BaseTableModel::displayText(int sourceRow, BaseField field) const
{
    return displayText(m_table->row(sourceRow), field);
}

// A null cell shows empty text. Price always shows two decimals with a comma. Vesi shows no text
// because its cell is a check box. CR LF pairs in ExtInfo become spaces, so the text fits on one
// line.
QString BaseTableModel::displayText(const ProductRow &r, BaseField field)
{
    if (r.isNull(field))
        return QString();
    switch (field) {
    case BaseField::Price:
        return r.Price.toFixed(2, DecimalSeparator);
    case BaseField::Volume:
        return r.Volume.toText(DecimalSeparator);
    case BaseField::AlcVolume:
        return r.AlcVolume.toText(DecimalSeparator);
    case BaseField::Vesi:
        return QString();
    case BaseField::ExtInfo: {
        QString s = r.ExtInfo;
        s.replace(QLatin1String("\r\n"), QLatin1String(" "));
        return s;
    }
    default: {
        QString s;
        r.appendText(field, s, DecimalSeparator);
        return s;
    }
    }
}

int BaseTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_visible.size());
}

int BaseTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BaseTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    // A view row past the visible rows maps to -1 and yields an empty value.
    const int src = sourceRow(index.row());
    if (src < 0)
        return {};
    const BaseField f = fieldOfColumn(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return displayText(src, f);
    case Qt::EditRole:
        if (f == BaseField::Vesi)
            return m_table->row(src).Vesi;
        return m_table->row(src).text(f);
    case Qt::CheckStateRole:
        if (f == BaseField::Vesi) {
            const ProductRow &r = m_table->row(src);
            // A null Vesi shows as unchecked.
            return (!r.isNull(f) && r.Vesi) ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    case Qt::TextAlignmentRole:
        if (rightAligned(f))
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::BackgroundRole:
        if (f == BaseField::Number)
            return m_numberBrush;
        return {};
    default:
        return {};
    }
}

bool BaseTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid())
        return false;
    const int src = sourceRow(index.row());
    if (src < 0)
        return false;
    const BaseField f = fieldOfColumn(index.column());
    // Number and Uchet stay read-only, as flags reports.
    if (f == BaseField::Number || f == BaseField::Uchet)
        return false;
    // Vesi accepts CheckStateRole or EditRole. The value is stored as the text "True" or "False"
    // through setCellText, so it is posted like any typed edit.
    if (f == BaseField::Vesi) {
        bool on;
        if (role == Qt::CheckStateRole)
            on = value.toInt() == Qt::Checked;
        else if (role == Qt::EditRole)
            on = value.toBool();
        else
            return false;
        setCellText(src, f, on ? QStringLiteral("True") : QStringLiteral("False"));
        return true;
    }
    if (role != Qt::EditRole)
        return false;
    setCellText(src, f, value.toString());
    return true;
}

Qt::ItemFlags BaseTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const BaseField f = fieldOfColumn(index.column());
    Qt::ItemFlags fl = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (f == BaseField::Vesi)
        fl |= Qt::ItemIsUserCheckable;
    else if (f != BaseField::Number && f != BaseField::Uchet)
        fl |= Qt::ItemIsEditable;
    return fl;
}

QVariant BaseTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and out-of-range sections go to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    const BaseFieldInfo &info = baseFieldInfo(fieldOfColumn(section));
    switch (role) {
    case Qt::DisplayRole:
        return m_captions[size_t(section)];
    case Qt::ToolTipRole:
        // A field with no hint gives no tooltip.
        return info.hint ? QVariant(QString::fromUtf8(info.hint)) : QVariant();
    case FieldNameRole:
        return QString::fromLatin1(info.name);
    case SampleTextRole:
        return QString::fromUtf8(columnContent(info.field).sample);
    case ColumnFitRole:
        return int(columnContent(info.field).fit);
    default:
        return {};
    }
}

} // namespace kvelto
