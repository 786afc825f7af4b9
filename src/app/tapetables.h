#pragma once
// The three tables of the control-tape and free-sum tabs: block directory
// (KLInfoMemTable), tape lines (KLMemTable) and free sums (FreeSumMemTable).
// Rows are plain structs; numeric cells may be empty (a bit in `nulls`).

#include "core/currency.h"
#include "services/taperows.h"

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <span>
#include <vector>

class QTableView;

namespace kvelto {

// Read-only model over rows of plain structs; the field list decides the
// columns (one per field, in field order).
class MemTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    MemTableModel(std::span<const MemFieldInfo> fields, QObject *parent);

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

// The grid model over a row store: the row type decides the columns.
template <class Row>
class MemTable : public MemTableModel, public RowStore<Row> {
public:
    explicit MemTable(QObject *parent = nullptr) : MemTableModel(Row::fields(), parent) {}

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    const std::vector<Row> &rows() const { return m_rows; }

    // RowStore
    int size() const override { return int(m_rows.size()); }
    const Row &row(int i) const override { return m_rows[size_t(i)]; }
    void clear() override
    {
        beginResetModel();
        m_rows.clear();
        endResetModel();
    }
    void appendRow(const Row &r) override
    {
        const int n = int(m_rows.size());
        beginInsertRows(QModelIndex(), n, n);
        m_rows.push_back(r);
        endInsertRows();
    }
    void setRow(int i, const Row &r) override
    {
        m_rows[size_t(i)] = r;
        emit dataChanged(index(i, 0), index(i, columnCount() - 1));
    }
    void removeRowAt(int i) override
    {
        beginRemoveRows(QModelIndex(), i, i);
        m_rows.erase(m_rows.begin() + i);
        endRemoveRows();
    }

    QString text(int row, int field) const override { return m_rows[size_t(row)].text(field); }
    bool isNull(int row, int field) const override { return m_rows[size_t(row)].nulls & (1u << field); }

protected:
    bool boolValue(int row, int field) const override
    {
        if constexpr (requires(const Row &r) { r.boolValue(0); })
            return m_rows[size_t(row)].boolValue(field);
        else
            return false;
    }
    Currency currencyValue(int row, int field) const override
    {
        if constexpr (requires(const Row &r) { r.currencyValue(0); })
            return m_rows[size_t(row)].currencyValue(field);
        else
            return {};
    }

    std::vector<Row> m_rows;
};

using KLInfoMemTable = MemTable<KLInfoRow>;
using KLMemTable = MemTable<KLRow>;
using FreeSumMemTable = MemTable<FreeSumRow>;

// Shows every column of a view over a MemTableModel except the fields never
// shown, with the default captions.
void resetMemTableColumns(QTableView &view);
// The control-tape part of ColumnsVisible for a view showing a KLMemTable:
// reset as above, then the kind's columns hidden and captions set.
void applyTapeColumns(QTableView &view, int kind);

} // namespace kvelto
