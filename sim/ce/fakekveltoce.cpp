// A fake of the CE companion library, built from its published interface:
// the 18 functions, their arguments and results, the records and the two
// handlers. The handheld is a folder (see handheld.h); what the companion
// does inside is this fake's own.
//
// Error codes of the fake: 0x99000001 no handheld (KVELTO_FAKE_CE_HANDHELD
// unset or not a folder), 0x99100007 no data files for the device,
// 0x99200001 bad device index, 0x99200002 a file cannot be read or written,
// 0x99200003 not started, 0x99300001 the reading was stopped by the record
// handler; an injected failure leaves its own code. Texts are code page 1251.

#include "sim/ce/handheld.h"

#include <cstdlib>
#include <map>

namespace fs = std::filesystem;
using namespace kvelto::sim::handheld;

namespace {

using ProgressFn = int32_t (*)(const uint8_t *, int32_t);
using RecordFn = int32_t (*)(const uint8_t *, int32_t, int32_t);

// Wrapping the bytes in a struct lets an exported function take a whole record by value, which a
// plain array parameter cannot.
struct DeviceBytes {
    uint8_t b[DeviceSize];
};
struct ProductBytes {
    uint8_t b[ProductSize];
};

// The single shared state behind all exported functions. KvtDeviceReadAll fills devices and
// KvtDeviceSaveAll writes them back. KvtSaveAddTovar queues pending products and KvtSaveToKpk
// flushes them.
struct Companion {
    bool started = false;
    int32_t code = 0;
    std::string text;
    ProgressFn progress = nullptr;
    std::vector<std::array<uint8_t, DeviceSize>> devices;
    std::vector<std::array<uint8_t, ProductSize>> pending;
} g;

// "Ошибка" in code page 1251.
const std::string kError = "\xCE\xF8\xE8\xE1\xEA\xE0 ";

// Returns false so callers can write "return fail(...)" directly, or combine it with the comma
// operator to return another value.
bool fail(int32_t code, const std::string &what)
{
    g.code = code;
    g.text = kError + what;
    return false;
}

void ok()
{
    g.code = 0;
    g.text.clear();
}

// An injected failure of `name`: its code is left and true returned.
bool injected(const char *name)
{
    // The variable holds comma-separated name=code items, such as
    // "KvtDeviceAdd=5,KvtBaseRead=0x10"; base 0 accepts decimal or 0x hex.
    const char *failures = std::getenv("KVELTO_FAKE_CE_FAIL");
    if (!failures)
        return false;
    const std::string all = failures, key = std::string(name) + "=";
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find(',', at);
        if (end == std::string::npos)
            end = all.size();
        const std::string item = all.substr(at, end - at);
        // The key ends with "=", so "KvtDeviceAdd" does not match an item for a longer name with
        // the same prefix.
        if (item.rfind(key, 0) == 0) {
            fail(int32_t(std::stoul(item.substr(key.size()), nullptr, 0)), name);
            return true;
        }
        at = end + 1;
    }
    return false;
}

bool handheld(fs::path &path)
{
    const char *dir = std::getenv("KVELTO_FAKE_CE_HANDHELD");
    if (!dir || !fs::is_directory(dir))
        return fail(int32_t(0x99000001), "no handheld");
    path = dir;
    return true;
}

// Not being started is checked before the handheld folder, so both errors cannot be reported
// together.
bool started(fs::path &path)
{
    if (!g.started)
        return fail(int32_t(0x99200003), "not started");
    return handheld(path);
}

void report(int stage)
{
    if (!g.progress)
        return;
    // The progress record is zero-filled apart from 1 in its first four bytes and the stage at
    // byte 44.
    std::vector<uint8_t> rec(1112, 0);
    le32(rec.data(), 1);
    le32(rec.data() + 44, uint32_t(stage));
    g.progress(rec.data(), 0);
}

} // namespace

// C linkage and default visibility keep the exported names unmangled and visible even in a build
// with hidden symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int32_t KvtInitCeEx()
{
    fs::path dir;
    if (injected("KvtInitCeEx") || !handheld(dir))
        return 0;
    // Stage 1 is reported before the started flag is set, so a handler calling back into the fake
    // still sees it as not started.
    report(1);
    g.started = true;
    ok();
    return 1;
}

// Works whether or not the fake was started and always reports stage 2.
EXPORT int32_t KvtUnInitCe(int32_t)
{
    report(2);
    g.started = false;
    ok();
    return 1;
}

// The returned text lives in g.text and stays valid only until the next call that sets or clears
// the error.
EXPORT const char *KvtGetLastError(int32_t *code)
{
    if (code)
        *code = g.code;
    return g.text.c_str();
}

EXPORT int32_t KvtSetCallBack(ProgressFn fn)
{
    g.progress = fn;
    return 0;
}

// The folder is only checked for existence. The device list is replaced with the handheld's
// contents, and the result is its count.
EXPORT int32_t KvtDeviceReadAll(const char *folder, int32_t)
{
    fs::path dir;
    if (injected("KvtDeviceReadAll") || !started(dir))
        return -1;
    if (!folder || !fs::is_directory(folder))
        return fail(int32_t(0x99200002), "no folder"), -1;
    g.devices = readDevices(dir);
    ok();
    return int32_t(g.devices.size());
}

EXPORT int32_t KvtDeviceSaveAll(const char *, int32_t)
{
    fs::path dir;
    if (injected("KvtDeviceSaveAll") || !started(dir))
        return 0;
    if (!writeDevices(dir, g.devices))
        return fail(int32_t(0x99200002), "devices.bin"), 0;
    ok();
    return 1;
}

EXPORT int32_t KvtDeviceGetSize() { return int32_t(g.devices.size()); }

// Always returns 0; a null buffer or bad index leaves the buffer untouched and the error
// unchanged.
EXPORT int32_t KvtDeviceGet(uint8_t *rec, int32_t index)
{
    if (rec && index >= 0 && size_t(index) < g.devices.size())
        std::memcpy(rec, g.devices[size_t(index)].data(), DeviceSize);
    return 0;
}

// Returns the new record's index, so the first addition to an empty list gives 0, and -1 on an
// injected failure.
EXPORT int32_t KvtDeviceAdd(DeviceBytes rec)
{
    if (injected("KvtDeviceAdd"))
        return -1;
    std::array<uint8_t, DeviceSize> r;
    std::memcpy(r.data(), rec.b, DeviceSize);
    g.devices.push_back(r);
    ok();
    return int32_t(g.devices.size() - 1);
}

EXPORT int32_t KvtDeviceRemove(int32_t index, int32_t)
{
    if (injected("KvtDeviceRemove"))
        return 0;
    if (index < 0 || size_t(index) >= g.devices.size())
        return fail(int32_t(0x99200001), "index"), 0;
    g.devices.erase(g.devices.begin() + index);
    ok();
    return 1;
}

// Needs no start; copies the first InfoSize bytes of the file, which must be at least that long.
EXPORT int32_t KvtBaseGetFileInfo(const char *path, uint8_t *info, int32_t)
{
    if (injected("KvtBaseGetFileInfo"))
        return 0;
    bool read = false;
    const std::vector<uint8_t> bytes = path ? readFile(path, &read) : std::vector<uint8_t>{};
    if (!read || bytes.size() < InfoSize)
        return fail(int32_t(0x99200002), "file"), 0;
    std::memcpy(info, bytes.data(), InfoSize);
    ok();
    return 1;
}

EXPORT int32_t KvtBaseDownloadAll(int32_t type, int32_t number, int32_t, int32_t, const char *folder, int32_t)
{
    fs::path dir;
    if (injected("KvtBaseDownloadAll") || !started(dir))
        return 0;
    report(4);
    const fs::path from = deviceFolder(dir, type, number);
    std::vector<fs::path> files;
    std::error_code ec;
    // Only files whose names begin with "From" are taken. A missing device folder gives an empty
    // list and the "no files" error.
    for (const auto &entry : fs::directory_iterator(from, ec))
        if (entry.path().filename().string().rfind("From", 0) == 0)
            files.push_back(entry.path());
    if (files.empty())
        return fail(int32_t(0x99100007), "no files"), 0;
    report(6);
    for (const fs::path &f : files) {
        // Each file is moved, not copied. A failure midway leaves the files already handled moved
        // and stops with that file's name.
        fs::copy_file(f, fs::path(folder) / f.filename(), fs::copy_options::overwrite_existing, ec);
        if (ec)
            return fail(int32_t(0x99200002), f.filename().string()), 0;
        fs::remove(f, ec);
    }
    ok();
    return 1;
}

EXPORT int32_t KvtBaseRead(const char *path, RecordFn handler, int32_t)
{
    if (injected("KvtBaseRead"))
        return 0;
    bool read = false;
    const std::vector<uint8_t> bytes = path ? readFile(path, &read) : std::vector<uint8_t>{};
    if (!read || bytes.size() < InfoSize)
        return fail(int32_t(0x99200002), "file"), 0;
    // Each record is a little-endian 32-bit number followed by DataSize bytes, starting after the
    // InfoSize header; a trailing partial record is ignored.
    for (size_t at = InfoSize; at + 4 + DataSize <= bytes.size(); at += 4 + DataSize) {
        std::array<uint8_t, DataSize> rec;
        std::memcpy(rec.data(), bytes.data() + at + 4, DataSize);
        // The handler gets the data, the record's number and 0; returning 0 stops the reading with
        // its own error.
        if (handler(rec.data(), int32_t(le32(bytes.data() + at)), 0) == 0)
            return fail(int32_t(0x99300001), "stopped"), 0;
    }
    ok();
    return 1;
}

EXPORT int32_t KvtSaveGetSize() { return int32_t(g.pending.size()); }

EXPORT int32_t KvtSaveGetTovar(int32_t index, uint8_t *rec)
{
    if (!rec || index < 0 || size_t(index) >= g.pending.size())
        return 0;
    std::memcpy(rec, g.pending[size_t(index)].data(), ProductSize);
    return 1;
}

// Returns the queued record's index, or -1 on an injected failure.
EXPORT int32_t KvtSaveAddTovar(ProductBytes rec)
{
    if (injected("KvtSaveAddTovar"))
        return -1;
    std::array<uint8_t, ProductSize> r;
    std::memcpy(r.data(), rec.b, ProductSize);
    g.pending.push_back(r);
    ok();
    return int32_t(g.pending.size() - 1);
}

// Drops queued records whose leading little-endian number lies in first..last inclusive; first
// greater than last removes nothing. Always returns 1 and leaves the error state as it was.
EXPORT int32_t KvtSaveRemoveTovar(int32_t first, int32_t last, int32_t)
{
    std::erase_if(g.pending, [&](const std::array<uint8_t, ProductSize> &r) {
        const int32_t n = int32_t(le32(r.data()));
        return n >= first && n <= last;
    });
    return 1;
}

#ifndef FAKE_CE_WITHOUT_SAVE_TO_KPK
// Building with FAKE_CE_WITHOUT_SAVE_TO_KPK leaves this export out, so a lookup of its name finds
// nothing.
EXPORT int32_t KvtSaveToKpk(const char *, int32_t type, int32_t number, int32_t)
{
    fs::path dir;
    if (injected("KvtSaveToKpk") || !started(dir))
        return 0;
    // Queued records are concatenated in the order they were added.
    std::vector<uint8_t> bytes;
    for (const auto &r : g.pending)
        bytes.insert(bytes.end(), r.begin(), r.end());
    if (!writeFile(productsFile(dir, type, number), bytes))
        return fail(int32_t(0x99200002), "products"), 0;
    // The queue is cleared only after a successful write, so a failed save keeps the records for a
    // retry.
    g.pending.clear();
    ok();
    return 1;
}
#endif
