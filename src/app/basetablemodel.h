#pragma once
// The product table as the grid sees it: the rows of the applied base range,
// the 17 columns in grid order, the per-kind captions, and the posting of
// edited rows through the validation of the active device kind.

#include "core/basetable.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QString>
#include <array>
#include <vector>

namespace kvelto {

// Header role giving the field name of a column (QString). Every grid model
// of the window answers it; the column layouts are stored by field name.
constexpr int FieldNameRole = Qt::UserRole + 1;

class BaseTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int ColumnCount = BaseFieldCount;

    // `table` is not owned and must outlive the model.
    explicit BaseTableModel(BaseTable *table, QObject *parent = nullptr);

    BaseTable *table() const { return m_table; }

    // Grid order: Number, GroupCode, Name, Price, Section, Code, TG, Vesi,
    // Uchet, TovarType, MassOfCont, WorkingLife, Name2, ExtInfo, Volume,
    // AlcCode, AlcVolume.
    static BaseField fieldOfColumn(int column);
    static int columnOfField(BaseField field);
    // Column of a field name (case-insensitive), -1 when none.
    static int columnOfFieldName(QStringView name);

    // Active device kind: decides the validation limits.
    void setKind(int kind) { m_kind = kind; }
    int kind() const { return m_kind; }

    // Applied base range: only rows whose Number lies in first..last are shown.
    void setRange(int first, int last);
    int rangeFirst() const { return m_first; }
    int rangeLast() const { return m_last; }
    // Rebuilds everything after the table was refilled or loaded.
    void resetTable();
    // A source row changed behind the model's back (an operation wrote it).
    void sourceRowChanged(int sourceRow);

    int sourceRow(int viewRow) const;
    int viewRowOfSource(int sourceRow) const; // -1 when the row is filtered out
    int visibleRowCount() const { return int(m_visible.size()); }

    // While detached (device operations, clearing, loading) edits are stored
    // as given: no validation, no rowPosted.
    void setValidationAttached(bool attached) { m_validation = attached; }
    bool validationAttached() const { return m_validation; }

    // Column captions (the kind may change some; hints stay).
    void setCaption(BaseField field, const QString &caption);
    void resetCaptions();
    QString caption(BaseField field) const;

    // Puts the row in edit state, assigns the text (strings cut to the
    // field's length; text that does not parse empties the cell) and posts.
    void setCellText(int sourceRow, BaseField field, const QString &text);
    // Posts the row: validation for the active kind (when attached) and
    // rowPosted. Leaves the edit state. Returns false for a bad row index.
    bool post(int sourceRow);
    // The row left in edit state, -1 when none; postPending() posts it.
    int editingRow() const { return m_editRow; }
    bool postPending();

    // Display texts use this decimal separator.
    static constexpr QChar DecimalSeparator = QLatin1Char(',');
    QString displayText(int sourceRow, BaseField field) const;
    static QString displayText(const ProductRow &row, BaseField field);

    // QAbstractTableModel
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    // After every post while validation is attached (the window sets BaseModified).
    void rowPosted(int sourceRow);

private:
    void rebuildVisible();
    void emitRowChanged(int sourceRow);

    BaseTable *m_table;
    int m_kind = 0;
    int m_first = 1;
    int m_last = 100;
    bool m_validation = true;
    int m_editRow = -1;
    std::vector<int> m_visible;      // source rows in view order
    std::vector<int> m_viewOfSource; // view row of each source row, -1 if hidden
    std::array<QString, ColumnCount> m_captions;
    QBrush m_numberBrush;
};

} // namespace kvelto
