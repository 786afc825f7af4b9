#pragma once
// Rows of the three control-tape tables: the block directory
// (KLInfoMemTable), the tape lines (KLMemTable) and the free sums
// (FreeSumMemTable); their fields with captions, and the stores the tape
// operations fill. The window shows a store through its grid model; the
// command line keeps plain vectors.

#include "core/currency.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <span>
#include <vector>

namespace kvelto {

enum class MemFieldType { Integer, Bool, Currency, Double, String };

struct MemFieldInfo {
    const char *name;
    MemFieldType type;
    int maxLength;       // strings only
    const char *caption; // UTF-8; nullptr for a field never shown
    const char *hint;    // or nullptr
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

    static std::span<const MemFieldInfo> fields();
    QString text(int field) const;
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
    static std::span<const MemFieldInfo> fields();
    QString text(int field) const;
    bool boolValue(int field) const;
    Currency currencyValue(int field) const;
};

// ---- Free sums ----
enum class FreeSumField : int { Section, SaleSum, RetSum };
struct FreeSumRow {
    uint32_t nulls = 0;
    int Section = 0;
    Currency SaleSum;
    Currency RetSum;

    static std::span<const MemFieldInfo> fields();
    QString text(int field) const;
    Currency currencyValue(int field) const;
};

// The field names of a row type, in column order.
QStringList memFieldNames(std::span<const MemFieldInfo> fields);

// Where the tape operations put their rows.
template <class Row>
class RowStore {
public:
    virtual ~RowStore() = default;
    virtual int size() const = 0;
    virtual const Row &row(int i) const = 0;
    virtual void clear() = 0;
    virtual void appendRow(const Row &r) = 0;
    virtual void setRow(int i, const Row &r) = 0;
    virtual void removeRowAt(int i) = 0;
};

template <class Row>
class RowVector : public RowStore<Row> {
public:
    int size() const override { return int(m_rows.size()); }
    const Row &row(int i) const override { return m_rows[size_t(i)]; }
    void clear() override { m_rows.clear(); }
    void appendRow(const Row &r) override { m_rows.push_back(r); }
    void setRow(int i, const Row &r) override { m_rows[size_t(i)] = r; }
    void removeRowAt(int i) override { m_rows.erase(m_rows.begin() + i); }
    const std::vector<Row> &rows() const { return m_rows; }

private:
    std::vector<Row> m_rows;
};

} // namespace kvelto
