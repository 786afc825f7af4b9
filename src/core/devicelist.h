#pragma once
// The operator's list of up to 16 bases, kept in "Device.ini".

#include "core/recordline.h"

#include <QString>
#include <array>
#include <memory>

namespace kvelto {

class MessageSink;
class SecretStore;

constexpr int MaxBases = 16;

// What the device list configures in a device object.
struct DeviceConfig {
    bool Used = false;
    int Kind = 0;
    int DeviceNum = 0;
    int KKMNum = 0;
    int ComNum = 0;
    int BaudRate = 0;
    QString UserString;
    QString IPAddress;
    QString TAdminLogin;
    QString TAdminPassword;
    bool NoComma = false;
    bool CE = false, CE_ReadBase = false, CE_ReadUchet = false, CE_ReadKL = false,
         CE_ClearUchet = false, CE_ClearKL = false, CE_WriteBase = false;

    bool operator==(const DeviceConfig &) const = default;
};

// Index 0 is base 1.
using DeviceConfigs = std::array<DeviceConfig, MaxBases>;

// Reads "Device.ini" at `path` into `devices`: nothing changes when the file
// does not exist; otherwise every entry is marked unused and record i
// configures entry i (at most 16). Kind 0 always runs at 10416 baud.
// Passwords are taken from `secrets`; a clear value still in the file is used
// and moved to the store at once, the file written again without it.
// Anything but Loaded leaves `devices` as they were.
LoadResult LoadDeviceList(DeviceConfigs &devices, const QString &path, SecretStore *secrets, MessageSink *sink);

// Writes the used entries, in base order, to `path` (atomically). Passwords go
// to `secrets` first; the file keeps an empty "TAdminPassword" and is not
// written when the store refuses a password.
bool SaveDeviceList(const DeviceConfigs &devices, const QString &path, SecretStore *secrets, MessageSink *sink);

// The single base of the first start: base 1, kind 26 "ККТ Тирос-13", device
// and register number 1, port 1, 9600 baud.
DeviceConfig firstStartDevice();

// Where the administrator passwords live.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual QString read(const QString &key) = 0;
    virtual bool write(const QString &key, const QString &secret) = 0; // empty secret removes
};

// The user's keyring when one answers, else a file readable only by the user
// (`fallbackPath`, mode 0600).
std::unique_ptr<SecretStore> makeSecretStore(const QString &fallbackPath);
// The file store alone (tests, machines without a keyring).
std::unique_ptr<SecretStore> makeFileSecretStore(const QString &path);

} // namespace kvelto
