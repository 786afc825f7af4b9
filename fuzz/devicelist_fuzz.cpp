// Arbitrary bytes as "Device.ini". A file that is no device list changes no
// base; a list that loads configures at most 16 bases of known kinds, saves,
// and loads back to the same bases.

#include "core/devicekinds.h"
#include "core/devicelist.h"
#include "core/messages.h"
#include "fuzzsupport.h"

#include <map>

using namespace kvelto;
using kvelto::fuzz::check;

namespace {

class NullSink : public MessageSink {
public:
    MessageAnswer show(const Message &) override { return MessageAnswer::Ok; }
};

class MemoryStore : public SecretStore {
public:
    QString read(const QString &key) override { return secrets.count(key) ? secrets[key] : QString(); }
    bool write(const QString &key, const QString &secret) override
    {
        if (secret.isEmpty())
            secrets.erase(key);
        else
            secrets[key] = secret;
        return true;
    }
    std::map<QString, QString> secrets;
};


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzz::inputFile("devicelist_fuzz", "Device.ini", data, size);
    NullSink sink;
    MemoryStore store;
    DeviceConfigs devices{};
    devices[3] = firstStartDevice();
    const DeviceConfigs before = devices;
    const LoadResult result = LoadDeviceList(devices, path, &store, &sink);
    if (result != LoadResult::Loaded) {
        check(devices == before, "a refused list changes nothing");
        return 0;
    }
    bool ended = false;
    for (const DeviceConfig &d : devices) {
        check(!(ended && d.Used), "bases are configured from 1 on without gaps");
        ended = ended || !d.Used;
        if (!d.Used)
            continue;
        check(d.Kind >= 0 && d.Kind < DeviceKindCount, "a known kind");
        check(d.Kind != 0 || d.BaudRate == 10416, "kind 0 runs at 10416 baud");
        check(d.IPAddress.size() <= 255 && d.TAdminLogin.size() <= 255 && d.TAdminPassword.size() <= 255,
              "network texts cut to 255");
    }
    check(SaveDeviceList(devices, path, &store, &sink), "save");
    DeviceConfigs again{};
    check(LoadDeviceList(again, path, &store, &sink) == LoadResult::Loaded, "load of the save");
    for (int i = 0; i < MaxBases; ++i) {
        if (!devices[size_t(i)].Used)
            continue;
        DeviceConfig a = devices[size_t(i)], b = again[size_t(i)];
        // Only the kinds that use a password fetch it from the store.
        if (!deviceKind(a.Kind).adminCredentials)
            a.TAdminPassword = b.TAdminPassword = QString();
        check(a == b, "a saved base loads back the same");
    }
    return 0;
}
