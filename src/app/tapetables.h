#pragma once
// The three tables of the control-tape and free-sum tabs: block directory
// (KLInfoMemTable), tape lines (KLMemTable) and free sums (FreeSumMemTable).
// Rows are plain structs; numeric cells may be empty (a bit in `nulls`).

#include "core/currency.h"

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <vector>

class QTableView;

namespace kvelto {

enum class MemFieldType { Integer, Bool, Currency, Double, String };

struct MemFieldInfo {
    const char *name;
    MemFieldType type;
    int maxLength;       // strings only
    const char *caption; // UTF-8; nullptr for a field never shown
    const char *hint;    // or nullptr
};

// Read-only model over rows of plain structs; the field list decides the
// columns (one per field, in field order).
class MemTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    MemTableModel(const MemFieldInfo *fields, int fieldCount, QObject *parent);

    int fieldCount() const { return m_fieldCount; }
    const MemFieldInfo &fieldInfo(int field) const { return m_fields[field]; }
    int fieldIndex(QStringView name) const; // case-insensitive, -1 when none
    QStringList fieldNames() const;
    bool fieldShown(int field) const { return m_fields[field].caption != nullptr; }

    void setCaption(int field, const QString &caption);
    void resetCaptions();
    QString caption(int field) const;

    // The field's own text (numbers with ',' as decimal separator, booleans
    // "True"/"False", empty for an empty cell).
    virtual QString text(int row, int field) const = 0;
    virtual bool isNull(int row, int field) const = 0;

    // QAbstractTableModel
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    // Typed values of Bool and Currency fields (display: check box, "0.00").
    virtual bool boolValue(int row, int field) const;
    virtual Currency currencyValue(int row, int field) const;

private:
    const MemFieldInfo *m_fields;
    int m_fieldCount;
    std::vector<QString> m_captions;
};

// Plain row storage with clear/append and change notification.
template <class Row>
class MemTable : public MemTableModel {
public:
    using MemTableModel::MemTableModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    const Row &row(int i) const { return m_rows[size_t(i)]; }
    const std::vector<Row> &rows() const { return m_rows; }

    void clear()
    {
        beginResetModel();
        m_rows.clear();
        endResetModel();
    }
    void appendRow(const Row &r)
    {
        const int n = int(m_rows.size());
        beginInsertRows(QModelIndex(), n, n);
        m_rows.push_back(r);
        endInsertRows();
    }
    void setRow(int i, const Row &r)
    {
        m_rows[size_t(i)] = r;
        emit dataChanged(index(i, 0), index(i, columnCount() - 1));
    }
    void removeRowAt(int i)
    {
        beginRemoveRows(QModelIndex(), i, i);
        m_rows.erase(m_rows.begin() + i);
        endRemoveRows();
    }
    bool isNull(int row, int field) const override { return m_rows[size_t(row)].nulls & (1u << field); }

protected:
    std::vector<Row> m_rows;
};

// ---- Block directory ----
enum class KLInfoField : int { Number, KLNumber, KLDate, SaleCount, FileName };
struct KLInfoRow {
    uint32_t nulls = 0; // bit per KLInfoField
    int Number = 0;
    QString KLNumber;   // up to 7 characters; "Текущая" for the current tape
    QString KLDate;     // up to 10 characters
    int SaleCount = 0;
    QString FileName;   // never shown
};
class KLInfoMemTable : public MemTable<KLInfoRow> {
    Q_OBJECT
public:
    static constexpr int FieldCount = 5;
    explicit KLInfoMemTable(QObject *parent = nullptr);
    QString text(int row, int field) const override;
};

// ---- Tape lines ----
enum class KLField : int {
    Number, NumInBase, BarCode, Name, Price, Section, TG, Vesi, Kol, PrRet, Sum, Credit,
    Nalog, Discount, CashierNo, AddSumTag, SubSumTag, TaraTag, AnnTag, KLNo, CheckNo,
    Date, NN, Time, DeviceNum, DeviceName, SumDisc,
};
struct KLRow {
    uint32_t nulls = 0; // bit per KLField
    int Number = 0;
    int NumInBase = 0;
    QString BarCode;    // 13
    QString Name;       // 34
    Currency Price;
    int Section = 0;
    int TG = 0;
    bool Vesi = false;
    double Kol = 0;
    QString PrRet;      // "Продажа", "Возврат" or empty
    Currency Sum;
    bool Credit = false;
    double Nalog = 0;
    double Discount = 0;
    int CashierNo = 0;
    bool AddSumTag = false;
    bool SubSumTag = false;
    bool TaraTag = false;
    bool AnnTag = false;
    int KLNo = 0;
    int CheckNo = 0;
    QString Date;       // 20
    double NN = 0;
    QString Time;       // 8
    int DeviceNum = 0;  // never shown
    QString DeviceName; // 20, never shown
    double SumDisc = 0; // never shown

    bool isNull(KLField f) const { return nulls & (1u << int(f)); }
    void setNull(KLField f, bool null = true)
    {
        if (null) nulls |= 1u << int(f); else nulls &= ~(1u << int(f));
    }
};
class KLMemTable : public MemTable<KLRow> {
    Q_OBJECT
public:
    static constexpr int FieldCount = 27;
    explicit KLMemTable(QObject *parent = nullptr);
    QString text(int row, int field) const override;
protected:
    bool boolValue(int row, int field) const override;
    Currency currencyValue(int row, int field) const override;
};

// ---- Free sums ----
enum class FreeSumField : int { Section, SaleSum, RetSum };
struct FreeSumRow {
    uint32_t nulls = 0;
    int Section = 0;
    Currency SaleSum;
    Currency RetSum;
};
class FreeSumMemTable : public MemTable<FreeSumRow> {
    Q_OBJECT
public:
    static constexpr int FieldCount = 3;
    explicit FreeSumMemTable(QObject *parent = nullptr);
    QString text(int row, int field) const override;
protected:
    Currency currencyValue(int row, int field) const override;
};

// Shows every column of a view over a MemTableModel except the fields never
// shown, with the default captions.
void resetMemTableColumns(QTableView &view);
// The control-tape part of ColumnsVisible for a view showing a KLMemTable:
// reset as above, then the kind's columns hidden and captions set.
void applyTapeColumns(QTableView &view, int kind);

} // namespace kvelto
