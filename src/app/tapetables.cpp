#include "app/tapetables.h"

#include "app/basetablemodel.h" // FieldNameRole
#include "core/devicekinds.h"

#include <QTableView>

namespace kvelto {

namespace {

using T = MemFieldType;

const MemFieldInfo kKLInfoFields[KLInfoMemTable::FieldCount] = {
    {"Number", T::Integer, 0, "Номер", nullptr},
    {"KLNumber", T::String, 7, "Номер КЛ", nullptr},
    {"KLDate", T::String, 10, "Дата вывода", nullptr},
    {"SaleCount", T::Integer, 0, "Кол-во покупок", nullptr},
    {"FileName", T::String, 255, nullptr, nullptr},
};

const MemFieldInfo kKLFields[KLMemTable::FieldCount] = {
    {"Number", T::Integer, 0, "№", nullptr},
    {"NumInBase", T::Integer, 0, "№ в базе", nullptr},
    {"BarCode", T::String, 13, "Штрих-код", nullptr},
    {"Name", T::String, 34, "Наименование", nullptr},
    {"Price", T::Currency, 0, "Цена", nullptr},
    {"Section", T::Integer, 0, "Отдел", nullptr},
    {"TG", T::Integer, 0, "Тов. группа", nullptr},
    {"Vesi", T::Bool, 0, "Признак весов", nullptr},
    {"Kol", T::Double, 0, "Количество", nullptr},
    {"PrRet", T::String, 7, "Продажа/возврат", nullptr},
    {"Sum", T::Currency, 0, "Сумма", nullptr},
    {"Credit", T::Bool, 0, "Безнал", nullptr},
    {"Nalog", T::Double, 0, "ИН,%", "Исчисляемый налог"},
    {"Discount", T::Double, 0, "Скидка/Надбавка,%", nullptr},
    {"CashierNo", T::Integer, 0, "Кассир", nullptr},
    {"AddSumTag", T::Bool, 0, "Внесение", nullptr},
    {"SubSumTag", T::Bool, 0, "Снятие", nullptr},
    {"TaraTag", T::Bool, 0, "Тара", nullptr},
    {"AnnTag", T::Bool, 0, "Аннуляция", nullptr},
    {"KLNo", T::Integer, 0, " № Смены", nullptr},
    {"CheckNo", T::Integer, 0, "№ чека", nullptr},
    {"Date", T::String, 20, "Дата", nullptr},
    {"NN", T::Double, 0, "НН,%", "Начисляемый налог"},
    {"Time", T::String, 8, "Время", nullptr},
    {"DeviceNum", T::Integer, 0, nullptr, nullptr},
    {"DeviceName", T::String, 20, nullptr, nullptr},
    {"SumDisc", T::Double, 0, nullptr, nullptr},
};

const MemFieldInfo kFreeSumFields[FreeSumMemTable::FieldCount] = {
    {"Section", T::Integer, 0, "Отдел", nullptr},
    {"SaleSum", T::Currency, 0, "Сумма продаж", nullptr},
    {"RetSum", T::Currency, 0, "Сумма возвратов", nullptr},
};

constexpr QChar kSep = QLatin1Char(',');

QString intText(int v) { return QString::number(v); }
QString boolText(bool v) { return v ? QStringLiteral("True") : QStringLiteral("False"); }
QString doubleText(double v)
{
    QString s = QString::number(v, 'g', 15);
    s.replace(QLatin1Char('.'), kSep);
    return s;
}

} // namespace

// ------------------------------------------------------------ MemTableModel

MemTableModel::MemTableModel(const MemFieldInfo *fields, int fieldCount, QObject *parent)
    : QAbstractTableModel(parent), m_fields(fields), m_fieldCount(fieldCount), m_captions(size_t(fieldCount))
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
    QStringList r;
    for (int i = 0; i < m_fieldCount; ++i)
        r << QString::fromLatin1(m_fields[i].name);
    return r;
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

// --------------------------------------------------------------- the tables

KLInfoMemTable::KLInfoMemTable(QObject *parent)
    : MemTable(kKLInfoFields, FieldCount, parent)
{
}

QString KLInfoMemTable::text(int row, int field) const
{
    if (isNull(row, field))
        return QString();
    const KLInfoRow &r = m_rows[size_t(row)];
    switch (KLInfoField(field)) {
    case KLInfoField::Number: return intText(r.Number);
    case KLInfoField::KLNumber: return r.KLNumber;
    case KLInfoField::KLDate: return r.KLDate;
    case KLInfoField::SaleCount: return intText(r.SaleCount);
    case KLInfoField::FileName: return r.FileName;
    }
    return QString();
}

KLMemTable::KLMemTable(QObject *parent)
    : MemTable(kKLFields, FieldCount, parent)
{
}

QString KLMemTable::text(int row, int field) const
{
    if (isNull(row, field))
        return QString();
    const KLRow &r = m_rows[size_t(row)];
    switch (KLField(field)) {
    case KLField::Number: return intText(r.Number);
    case KLField::NumInBase: return intText(r.NumInBase);
    case KLField::BarCode: return r.BarCode;
    case KLField::Name: return r.Name;
    case KLField::Price: return r.Price.toText(kSep);
    case KLField::Section: return intText(r.Section);
    case KLField::TG: return intText(r.TG);
    case KLField::Vesi: return boolText(r.Vesi);
    case KLField::Kol: return doubleText(r.Kol);
    case KLField::PrRet: return r.PrRet;
    case KLField::Sum: return r.Sum.toText(kSep);
    case KLField::Credit: return boolText(r.Credit);
    case KLField::Nalog: return doubleText(r.Nalog);
    case KLField::Discount: return doubleText(r.Discount);
    case KLField::CashierNo: return intText(r.CashierNo);
    case KLField::AddSumTag: return boolText(r.AddSumTag);
    case KLField::SubSumTag: return boolText(r.SubSumTag);
    case KLField::TaraTag: return boolText(r.TaraTag);
    case KLField::AnnTag: return boolText(r.AnnTag);
    case KLField::KLNo: return intText(r.KLNo);
    case KLField::CheckNo: return intText(r.CheckNo);
    case KLField::Date: return r.Date;
    case KLField::NN: return doubleText(r.NN);
    case KLField::Time: return r.Time;
    case KLField::DeviceNum: return intText(r.DeviceNum);
    case KLField::DeviceName: return r.DeviceName;
    case KLField::SumDisc: return doubleText(r.SumDisc);
    }
    return QString();
}

bool KLMemTable::boolValue(int row, int field) const
{
    const KLRow &r = m_rows[size_t(row)];
    switch (KLField(field)) {
    case KLField::Vesi: return r.Vesi;
    case KLField::Credit: return r.Credit;
    case KLField::AddSumTag: return r.AddSumTag;
    case KLField::SubSumTag: return r.SubSumTag;
    case KLField::TaraTag: return r.TaraTag;
    case KLField::AnnTag: return r.AnnTag;
    default: return false;
    }
}

Currency KLMemTable::currencyValue(int row, int field) const
{
    const KLRow &r = m_rows[size_t(row)];
    return KLField(field) == KLField::Sum ? r.Sum : r.Price;
}

FreeSumMemTable::FreeSumMemTable(QObject *parent)
    : MemTable(kFreeSumFields, FieldCount, parent)
{
}

QString FreeSumMemTable::text(int row, int field) const
{
    if (isNull(row, field))
        return QString();
    const FreeSumRow &r = m_rows[size_t(row)];
    switch (FreeSumField(field)) {
    case FreeSumField::Section: return intText(r.Section);
    case FreeSumField::SaleSum: return r.SaleSum.toText(kSep);
    case FreeSumField::RetSum: return r.RetSum.toText(kSep);
    }
    return QString();
}

Currency FreeSumMemTable::currencyValue(int row, int field) const
{
    const FreeSumRow &r = m_rows[size_t(row)];
    return FreeSumField(field) == FreeSumField::RetSum ? r.RetSum : r.SaleSum;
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
