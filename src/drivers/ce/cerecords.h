#pragma once
// The records exchanged with the CE companion library, byte by byte, and the
// companion's conventions the program relies on: type codes, device names,
// file names of its data files and the date texts built from them.
//
// Every record is built and read through explicit little-endian helpers;
// the library sees plain byte arrays.

#include "exchange/celink.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace kvelto::ce {

inline constexpr int DeviceRecSize = 88;
inline constexpr int PendingRecSize = 152;
inline constexpr int FileInfoSize = 32;
inline constexpr int DataRecSize = 256;
// The progress record of the file-actions library; the program reads the stage only.
inline constexpr int ProgressRecSize = 1112;
inline constexpr int ProgressStageOffset = 44;

// Records passed by value: a plain byte array in a struct.
struct DeviceRecBytes {
    uint8_t b[DeviceRecSize];
};
struct PendingRecBytes {
    uint8_t b[PendingRecSize];
};

uint32_t getLe32(const uint8_t *p);
int64_t getLe64(const uint8_t *p);
void putLe32(uint8_t *p, uint32_t v);
void putLe64(uint8_t *p, int64_t v);

DeviceRecBytes encodeDevice(const CeDevice &device);
CeDevice decodeDevice(const uint8_t *rec);
PendingRecBytes encodePending(const CePendingRec &record);

// One data record of a companion file, the fields the program reads.
struct CeData {
    uint32_t TapeNo = 0;       // 0 current tape, 0xFFFF no block
    uint32_t TapeDate = 0;     // six decimal digits
    uint32_t SaleCount = 0;
    uint32_t ProductNo = 0;
    uint32_t Quantity = 0;
    uint32_t SumKop = 0;
    uint32_t TaxKop = 0;
    uint32_t Cashier = 0;
    uint32_t Section = 0;
    uint32_t Uchet = 0;
    bool Discount = false, Credit = false, Return = false, AddSum = false, SubSum = false, Tara = false,
         Annul = false;
    uint8_t Vesi = 0;
    uint8_t ProductType = 0;   // 0 piece goods, 1 or 2 weighed goods
    QString DateTime;          // of a tape line, 20 characters
    QString Code;              // up to 14 characters
    QString Name;              // up to 12 characters
    int64_t PriceKop = 0;
};
// `rec` holds DataRecSize bytes.
CeData decodeData(const uint8_t *rec);

struct CeFileInfo {
    bool holdsBase = false;
    int32_t productCount = 0;
};
CeFileInfo decodeFileInfo(const uint8_t *rec);

// Companion type code of a device kind: kinds 0..20 keep their number,
// kinds 21..26 are served as "ДОРК - 50" (3). The one mapping everywhere.
int ceTypeOfKind(int kind);
// Device kind of a companion type code (codes 0..20); none for other codes.
std::optional<int> kindOfCeType(int typeCode);
// The companion's name of a kind, used in the read messages.
QString ceDeviceName(int kind);
// Largest product number of a kind's file (0 = no limit).
int ceProductLimit(int kind);

// Date-time text of a companion data file name ("From…0203_1545.dat" gives
// "02.03 15:45"); none when the name is not one of its data files.
std::optional<QString> dataFileStamp(const QString &fileName);
// "150324" gives "15.03.24"; shorter numbers are padded with leading zeros.
QString tapeDateText(uint32_t dateNumber);
// Stage text of a progress stage code.
QString stageText(int stage);

} // namespace kvelto::ce
