#pragma once
// The link to the CE companion, as the rest of the program uses it. It exists
// only in CE mode; bases marked for the companion are read and written
// through it instead of over their own line.

#include <QString>
#include <array>
#include <cstdint>
#include <functional>

namespace kvelto {

// One product to be carried to the handheld. Name and Code arrive prepared:
// the name cut or blank-padded on the right, the code cut or "0"-padded on
// the left, to the widths of the base's kind (12 and 12; 15 and 13 for
// "ДОРК - 52").
struct CePendingRec {
    int32_t ProductNo = 0;   // 1-based
    int32_t Section = 0;
    int32_t TG = 0;
    QString Name;
    QString Code;
    uint8_t Vesi = 0;        // low byte
    uint8_t TovarType = 0;   // low byte; 1 = weighed
    int64_t PriceKop = 0;    // price in kopecks

    bool operator==(const CePendingRec &) const = default;
};

// One device of the companion's own list.
struct CeDevice {
    int32_t DevType = 0;     // companion type code
    int32_t DevNum = 0;
    int32_t DevBaud = 0;
    // CE_ReadBase, CE_ReadUchet, CE_ReadKL, CE_ClearUchet, CE_ClearKL, CE_WriteBase
    std::array<int32_t, 6> DevFlags{};
    QString DevName;         // at most 20 characters are stored

    bool operator==(const CeDevice &) const = default;
};

// Stage code of the companion's progress reports.
using CeProgressHandler = std::function<void(int stage)>;
// One data record of a companion file (raw bytes) and its type
// (1 product, 2 accounting, 3 tape block, 4 and 5 tape line); returns false
// to stop the reading.
using CeRecordHandler = std::function<bool(const uint8_t *record, int type)>;

class CeLink {
public:
    virtual ~CeLink() = default;

    virtual bool Connect(QString &errorText) = 0;
    virtual bool Disconnect() = 0;

    // The companion's device list; also the test whether it answers.
    virtual bool RefreshDevices() = 0;
    virtual bool SaveDevices() = 0;
    virtual int DeviceCount() = 0;
    virtual bool SelectDevice(int index) = 0;   // into Selected()
    virtual bool AddSelectedDevice() = 0;
    virtual bool RemoveDevice(int index) = 0;
    // First index with this type code and number, or -1; leaves the last
    // visited device selected.
    virtual int FindDevice(int typeCode, int number) = 0;
    virtual CeDevice &Selected() = 0;

    virtual int32_t LastErrorCode() = 0;
    virtual QString LastErrorText() = 0;
    virtual void SetProgressHandler(CeProgressHandler handler) = 0;

    // Products waiting to be carried to the handheld.
    virtual int PendingCount() = 0;
    // The library's answer; -1 = refused.
    virtual int AddPending(const CePendingRec &record) = 0;
    virtual void RemovePending(int first, int last) = 0;
    virtual bool SendPending(int typeCode, int number) = 0;

    // Data files brought from the handheld.
    virtual bool DownloadAll(int typeCode, int number) = 0;
    virtual bool GetFileInfo(const QString &path, bool &holdsBase, int &productCount) = 0;
    virtual bool ReadDataFile(const QString &path, CeRecordHandler handler) = 0;
};

} // namespace kvelto
