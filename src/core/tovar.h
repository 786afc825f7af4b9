#pragma once
// The product record exchanged between the base table and the device
// drivers, and the label record of the label scales.

#include "core/currency.h"

#include <QString>
#include <array>
#include <cstdint>

namespace kvelto {

struct TTovar {
    QString Code;        // up to 255 characters
    QString Name;        // up to 255 characters
    Currency Price;      // for "ТР-4" the accounting quantity
    int32_t Section = 1;
    int32_t TG = 0;
    int32_t Vesi = 0;      // 0 = no, anything else = yes
    int32_t TovarType = 0; // 0 = "шт", 1 = "вес"
    QString WorkingLife;
    QString BarCode;     // "Терминал-ZT01" only
    QString AlcCode;
    Currency Volume;
    Currency AlcVolume;
    int64_t GroupCode = 0;

    bool operator==(const TTovar &) const = default;
};

// Slots 1..28 of a block exchanged at once; index 0 is slot 1.
using TTovar28 = std::array<TTovar, 28>;

// Product data of the label scales; the terminal kind uses Name2 too.
struct TLabelRecord {
    static constexpr int LineCount = 12;
    static constexpr int LineLength = 48;

    uint8_t PieceFlag = 0;  // 1 = "шт", 0 = "вес"
    uint8_t GroupCode = 0;
    QString Code;           // up to 5 characters
    Currency Price;
    double Tare = 0;        // kg
    QString ShelfLife;      // up to 10 characters
    QString Name;           // up to 24 characters
    QString Name2;          // up to 24 characters
    std::array<QString, LineCount> Lines; // up to 48 characters each
    uint8_t Section = 0;

    bool operator==(const TLabelRecord &) const = default;
};

} // namespace kvelto
