#pragma once
// TKveltoCE: the client of the CE companion library "KveltoCE.dll", loaded
// by name from the work folder (the companion needs the file-actions library
// "Cedrol.dll" beside it). It holds the library's 18 entry points and one
// selected-device record; every operation returns the library's answer at
// once and shows nothing.
//
// The library's C interface: records travel as little-endian byte arrays
// (records passed by value as a struct of one byte array), strings are
// zero-terminated in code page 1251, and the two handlers are plain
// functions:
//   progress: int32_t (const uint8_t *progressRecord, int32_t)  -> -1 go on
//   record:   int32_t (const uint8_t *dataRecord, int32_t type, int32_t)
//             -> -1 go on, 0 stop

#include "exchange/celink.h"

#include <QString>
#include <memory>

class QLibrary;

namespace kvelto {

class Clock;

class TKveltoCE : public CeLink {
public:
    // `workFolder`: the folder holding the libraries and the folder "CE".
    explicit TKveltoCE(const QString &workFolder, Clock &clock);
    ~TKveltoCE() override;

    static QString companionFileName();   // "KveltoCE.dll"
    static QString fileActionsFileName(); // "Cedrol.dll"

    bool Connect(QString &errorText) override;
    bool Disconnect() override;
    bool RefreshDevices() override;
    bool SaveDevices() override;
    int DeviceCount() override;
    bool SelectDevice(int index) override;
    bool AddSelectedDevice() override;
    bool RemoveDevice(int index) override;
    int FindDevice(int typeCode, int number) override;
    CeDevice &Selected() override { return m_selected; }
    int32_t LastErrorCode() override;
    QString LastErrorText() override;
    void SetProgressHandler(CeProgressHandler handler) override;
    int PendingCount() override;
    int AddPending(const CePendingRec &record) override;
    void RemovePending(int first, int last) override;
    bool SendPending(int typeCode, int number) override;
    bool DownloadAll(int typeCode, int number) override;
    bool GetFileInfo(const QString &path, bool &holdsBase, int &productCount) override;
    bool ReadDataFile(const QString &path, CeRecordHandler handler) override;

    // The folder argument of the library: work folder + "CE/".
    QString ceFolder() const;
    bool loaded() const;

    // Time the handheld link is given to come up after it was started.
    static constexpr int SettleMs = 8000;
    void setSettleMs(int ms) { m_settleMs = ms; }

private:
    struct Api;
    CeDevice m_selected;
    QString m_workFolder;
    Clock &m_clock;
    std::unique_ptr<QLibrary> m_library;
    std::unique_ptr<Api> m_api;
    CeProgressHandler m_progress;
    int m_settleMs = SettleMs;
};

} // namespace kvelto
