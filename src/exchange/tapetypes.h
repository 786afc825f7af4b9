#pragma once
// Result records of the control-tape and free-sum operations, the same for
// every kind that keeps a control tape.

#include "core/currency.h"

#include <QString>
#include <array>
#include <cstdint>

namespace kvelto {

// Information on one control-tape block.
struct TKLInfo {
    int32_t KLNumber = 0;   // shift number; 0 = the current, open tape; 255 = empty block
    QString KLDate;         // "dd.mm.yy", up to 8 characters
    int32_t SaleCount = 0;  // records in the block

    bool operator==(const TKLInfo &) const = default;
};

// One control-tape record. A read sets the fields its kind decodes and leaves
// the others as the previous read left them.
struct TKLRecord {
    int32_t NumInBase = 0;  // product number; -1 for a free-sum line
    int32_t PrRet = 0;      // 0 sale, 1 return, -1 neither
    double Kol = 0;
    double Sum = 0;
    uint8_t RateNo = 0;     // discount or markup rate 0..15
    uint8_t Markup = 0;     // the rate is a markup
    uint8_t Credit = 0;     // paid without cash
    uint8_t TaxFlag = 0;
    int32_t Section = 0;
    int32_t CashierNo = 0;
    int32_t KLNo = 0;       // shift number
    int32_t CheckNo = 0;
    QString DateTime;       // up to 255 characters
    uint8_t AddSumTag = 0;  // cash put in
    uint8_t SubSumTag = 0;  // cash taken out
    uint8_t AnnTag = 0;     // annulment
    uint8_t TaraTag = 0;
    double Discount = 0;    // a percentage or an amount, by kind
    double Price = 0;
    double Nalog = 0;       // tax
    double NN = 0;          // accrued tax
    QString BarCode;        // digits without leading "0"

    bool operator==(const TKLRecord &) const = default;
};

// Sales and returns total of one section.
struct TFreeSum {
    int32_t Section = 0;
    Currency SaleSum;
    Currency RetSum;

    bool operator==(const TFreeSum &) const = default;
};

// Entries 1..16; index 0 is entry 1.
using TFreeSums = std::array<TFreeSum, 16>;

// Rate tables per control-tape block 1..8 (index 0 is block 1); eight rate
// columns 1..8, column 0 unused.
using TRateTable = std::array<std::array<double, 9>, 8>;
// One tax rate per block 1..8; index 0 is block 1.
using TTaxRates = std::array<double, 8>;

} // namespace kvelto
