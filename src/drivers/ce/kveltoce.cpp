/*
 * Loads the companion library from the work folder at run time, resolves its entry points into an
 * Api table and forwards every device, pending-record and base-file operation to it. Each
 * operation fails with false, 0 or -1 while no library is loaded. Connect must come first: it
 * checks that both libraries exist, loads the companion once, starts the link, waits the settle
 * time and reads the device list. The selected device record is the state that SelectDevice,
 * Selected, AddSelectedDevice and FindDevice share. Library callbacks reach the client's handlers
 * through two file-scope pointers: the progress one set by SetProgressHandler, the record one only
 * for the length of a ReadDataFile call.
 */
#include "drivers/ce/kveltoce.h"

#include "core/codepage.h"
#include "drivers/ce/cerecords.h"
#include "exchange/clock.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace kvelto {

namespace {

using ProgressFn = int32_t (*)(const uint8_t *, int32_t);
using RecordFn = int32_t (*)(const uint8_t *, int32_t, int32_t);

// The record handler of the running KvtBaseRead and the progress handler of
// the client; the library calls them on the caller's thread.
CeRecordHandler *g_recordHandler = nullptr;
// Points at the m_progress member of the client that last called SetProgressHandler; a destructor
// clears it only while it still points at that client's own member.
CeProgressHandler *g_progressHandler = nullptr;

// Turns the handler's bool into the library's answer: true gives -1 (go on) and false gives 0
// (stop). With no handler or a null record it answers -1, so the read goes on. The third argument
// is ignored.
int32_t recordTrampoline(const uint8_t *record, int32_t type, int32_t)
{
    if (!g_recordHandler || !record)
        return -1;
    return (*g_recordHandler)(record, type) ? -1 : 0;
}

// Passes the handler only the stage field, read as a little-endian 32-bit value at
// ProgressStageOffset, and skips the call when the handler is empty. The answer is always -1, so
// progress reporting can never stop a library operation.
int32_t progressTrampoline(const uint8_t *progress, int32_t)
{
    if (g_progressHandler && *g_progressHandler && progress)
        (*g_progressHandler)(int(ce::getLe32(progress + ce::ProgressStageOffset)));
    return -1;
}

// Every string handed to the library goes through this; the returned bytes are a temporary, so
// constData() stays valid only until the end of the statement that makes the call.
QByteArray cp(const QString &text) { return codepage::toCp1251(text); }

const QString kInitFailed = QStringLiteral("Не удается инициализировать работу с Kvelto CE. Не найден файл ");

} // namespace

// Every pointer is filled by Connect; the table is only kept once all entries are resolved, so a
// non-null m_api means no entry is null.
struct TKveltoCE::Api {
    int32_t (*KvtInitCeEx)();
    int32_t (*KvtUnInitCe)(int32_t);
    const char *(*KvtGetLastError)(int32_t *);
    int32_t (*KvtSetCallBack)(ProgressFn);
    int32_t (*KvtDeviceReadAll)(const char *, int32_t);
    int32_t (*KvtDeviceSaveAll)(const char *, int32_t);
    int32_t (*KvtDeviceGetSize)();
    int32_t (*KvtDeviceGet)(uint8_t *, int32_t);
    int32_t (*KvtDeviceAdd)(ce::DeviceRecBytes);
    int32_t (*KvtDeviceRemove)(int32_t, int32_t);
    int32_t (*KvtBaseGetFileInfo)(const char *, uint8_t *, int32_t);
    int32_t (*KvtBaseDownloadAll)(int32_t, int32_t, int32_t, int32_t, const char *, int32_t);
    int32_t (*KvtBaseRead)(const char *, RecordFn, int32_t);
    int32_t (*KvtSaveGetSize)();
    void *KvtSaveGetTovar;  // looked up, never called
    int32_t (*KvtSaveAddTovar)(ce::PendingRecBytes);
    int32_t (*KvtSaveRemoveTovar)(int32_t, int32_t, int32_t);
    int32_t (*KvtSaveToKpk)(const char *, int32_t, int32_t, int32_t);
};

TKveltoCE::TKveltoCE(const QString &workFolder, Clock &clock) : m_workFolder(workFolder), m_clock(clock) {}

// The pointer table is dropped before the library is unloaded, so no resolved address is left
// behind pointing into an unloaded library.
TKveltoCE::~TKveltoCE()
{
    if (g_progressHandler == &m_progress)
        g_progressHandler = nullptr;
    m_api.reset();
    if (m_library)
        m_library->unload();
}

QString TKveltoCE::companionFileName() { return QStringLiteral("KveltoCE.dll"); }
QString TKveltoCE::fileActionsFileName() { return QStringLiteral("Cedrol.dll"); }

// For a work folder "/w" this gives "/w/CE/"; the trailing slash is always added.
QString TKveltoCE::ceFolder() const
{
    return QDir(m_workFolder).filePath(QStringLiteral("CE")) + QLatin1Char('/');
}

bool TKveltoCE::loaded() const { return m_api != nullptr; }

bool TKveltoCE::Connect(QString &errorText)
{
    const QDir folder(m_workFolder);
    // Both libraries must exist as regular files before anything is loaded; the first missing one
    // is named in the error text.
    for (const QString &name : {companionFileName(), fileActionsFileName()}) {
        if (!QFileInfo(folder.filePath(name)).isFile()) {
            errorText = kInitFailed + name + QLatin1Char('.');
            return false;
        }
    }
    // The library is loaded once and kept until the client goes.
    if (!m_api) {
        // Loaded by its full path in the work folder, not by a library search.
        auto library = std::make_unique<QLibrary>(folder.filePath(companionFileName()));
        if (!library->load()) {
            errorText = QStringLiteral("Не удается загрузить библиотеку KveltoCE.dll");
            return false;
        }
        auto api = std::make_unique<Api>();
        struct Slot {
            const char *name;
            void **address;
        };
        // Maps each exported name to the slot it fills; casting every slot to void** lets one loop
        // fill pointers of different types.
        const Slot entries[] = {
            {"KvtInitCeEx", reinterpret_cast<void **>(&api->KvtInitCeEx)},
            {"KvtUnInitCe", reinterpret_cast<void **>(&api->KvtUnInitCe)},
            {"KvtGetLastError", reinterpret_cast<void **>(&api->KvtGetLastError)},
            {"KvtSetCallBack", reinterpret_cast<void **>(&api->KvtSetCallBack)},
            {"KvtDeviceReadAll", reinterpret_cast<void **>(&api->KvtDeviceReadAll)},
            {"KvtDeviceSaveAll", reinterpret_cast<void **>(&api->KvtDeviceSaveAll)},
            {"KvtDeviceGetSize", reinterpret_cast<void **>(&api->KvtDeviceGetSize)},
            {"KvtDeviceGet", reinterpret_cast<void **>(&api->KvtDeviceGet)},
            {"KvtDeviceAdd", reinterpret_cast<void **>(&api->KvtDeviceAdd)},
            {"KvtDeviceRemove", reinterpret_cast<void **>(&api->KvtDeviceRemove)},
            {"KvtBaseGetFileInfo", reinterpret_cast<void **>(&api->KvtBaseGetFileInfo)},
            {"KvtBaseDownloadAll", reinterpret_cast<void **>(&api->KvtBaseDownloadAll)},
            {"KvtBaseRead", reinterpret_cast<void **>(&api->KvtBaseRead)},
            {"KvtSaveGetSize", reinterpret_cast<void **>(&api->KvtSaveGetSize)},
            {"KvtSaveGetTovar", &api->KvtSaveGetTovar},
            {"KvtSaveAddTovar", reinterpret_cast<void **>(&api->KvtSaveAddTovar)},
            {"KvtSaveRemoveTovar", reinterpret_cast<void **>(&api->KvtSaveRemoveTovar)},
            {"KvtSaveToKpk", reinterpret_cast<void **>(&api->KvtSaveToKpk)},
        };
        for (const Slot &s : entries) {
            *s.address = reinterpret_cast<void *>(library->resolve(s.name));
            // On the first missing name the library is unloaded and the half-filled table is
            // discarded; m_api stays null, so the next Connect retries loading from scratch.
            if (!*s.address) {
                library->unload();
                errorText = QStringLiteral("Не удается загрузить библиотеку KveltoCE.dll. Не найдена процедура ")
                            + QLatin1String(s.name) + QLatin1Char('.');
                return false;
            }
        }
        m_library = std::move(library);
        m_api = std::move(api);
    }
    // Runs on every Connect, including when the library was already loaded; 0 from the library
    // means the link could not start, and the library's own error text is returned.
    if (m_api->KvtInitCeEx() == 0) {
        errorText = LastErrorText();
        return false;
    }
    // Waits m_settleMs (SettleMs, 8000 ms, unless setSettleMs changed it) through the injected
    // clock, so a test clock can skip the wait.
    m_clock.sleepMs(m_settleMs);
    // The device list is read from the CE folder at once; a failure here also fails Connect, with
    // the library's text.
    if (!RefreshDevices()) {
        errorText = LastErrorText();
        return false;
    }
    return true;
}

// Before the library is loaded every call fails and no code is left.
bool TKveltoCE::Disconnect() { return m_api && m_api->KvtUnInitCe(0) != 0; }

// Device reading reports failure as -1, while saving the device list reports it as 0.
bool TKveltoCE::RefreshDevices() { return m_api && m_api->KvtDeviceReadAll(cp(ceFolder()).constData(), 0) != -1; }

bool TKveltoCE::SaveDevices() { return m_api && m_api->KvtDeviceSaveAll(cp(ceFolder()).constData(), 0) != 0; }

// A negative size from the library is clamped to 0, so loops up to the count simply do not run.
int TKveltoCE::DeviceCount() { return m_api ? std::max(0, int(m_api->KvtDeviceGetSize())) : 0; }

bool TKveltoCE::SelectDevice(int index)
{
    if (!m_api)
        return false;
    // Zeroed so the fields of the buffer start out empty before the library fills them.
    uint8_t rec[ce::DeviceRecSize] = {};
    m_api->KvtDeviceGet(rec, index);
    // The decoded record becomes the one Selected() exposes for editing and AddSelectedDevice
    // encodes and sends back.
    m_selected = ce::decodeDevice(rec);
    return true;
}

bool TKveltoCE::AddSelectedDevice()
{
    return m_api && m_api->KvtDeviceAdd(ce::encodeDevice(m_selected)) != -1;
}

bool TKveltoCE::RemoveDevice(int index)
{
    if (!m_api)
        return false;
    m_api->KvtDeviceRemove(index, 1);
    // Success is judged by the library's last error code being 0, not by the value the remove call
    // returns.
    return LastErrorCode() == 0;
}

// Linear scan through SelectDevice; on a match m_selected is left on that device, and with no
// match it is left on the last device examined, or unchanged when the list is empty.
int TKveltoCE::FindDevice(int typeCode, int number)
{
    const int count = DeviceCount();
    for (int i = 0; i < count; ++i) {
        SelectDevice(i);
        if (m_selected.DevType == typeCode && m_selected.DevNum == number)
            return i;
    }
    return -1;
}

int32_t TKveltoCE::LastErrorCode()
{
    if (!m_api)
        return 0;
    int32_t code = 0;
    // The library writes the code through the pointer; its returned text is not used here.
    m_api->KvtGetLastError(&code);
    return code;
}

QString TKveltoCE::LastErrorText()
{
    if (!m_api)
        return QStringLiteral("Не удается загрузить библиотеку KveltoCE.dll");
    // With a null pointer only the text is asked for; a null text becomes an empty string, and
    // other text is converted from code page 1251.
    const char *text = m_api->KvtGetLastError(nullptr);
    return text ? codepage::fromCp1251(QByteArrayView(text)) : QString();
}

void TKveltoCE::SetProgressHandler(CeProgressHandler handler)
{
    // Stored in the member so the global pointer stays valid for the life of this client.
    m_progress = std::move(handler);
    g_progressHandler = &m_progress;
    // Before the library is loaded the handler is only stored; the library is told about the
    // callback only when a table exists.
    if (m_api)
        m_api->KvtSetCallBack(progressTrampoline);
}

// The library's size is returned as it is, without the clamp DeviceCount applies.
int TKveltoCE::PendingCount() { return m_api ? int(m_api->KvtSaveGetSize()) : 0; }

int TKveltoCE::AddPending(const CePendingRec &record)
{
    // Returns the library's answer for the encoded record, or -1 when no library is loaded.
    return m_api ? int(m_api->KvtSaveAddTovar(ce::encodePending(record))) : -1;
}

void TKveltoCE::RemovePending(int first, int last)
{
    if (m_api)
        m_api->KvtSaveRemoveTovar(first, last, 0);
}

bool TKveltoCE::SendPending(int typeCode, int number)
{
    // The pending records go to the device identified by type code and number; a nonzero answer is
    // success.
    return m_api && m_api->KvtSaveToKpk(cp(ceFolder()).constData(), typeCode, number, 0) != 0;
}

bool TKveltoCE::DownloadAll(int typeCode, int number)
{
    // A nonzero answer is success; the two middle arguments are always passed as -1.
    return m_api && m_api->KvtBaseDownloadAll(typeCode, number, -1, -1, cp(ceFolder()).constData(), 0) != 0;
}

bool TKveltoCE::GetFileInfo(const QString &path, bool &holdsBase, int &productCount)
{
    if (!m_api)
        return false;
    uint8_t info[ce::FileInfoSize] = {};
    // On failure holdsBase and productCount are left untouched.
    if (m_api->KvtBaseGetFileInfo(cp(path).constData(), info, 0) == 0)
        return false;
    const ce::CeFileInfo decoded = ce::decodeFileInfo(info);
    holdsBase = decoded.holdsBase;
    productCount = decoded.productCount;
    return true;
}

bool TKveltoCE::ReadDataFile(const QString &path, CeRecordHandler handler)
{
    if (!m_api)
        return false;
    // The previous pointer is saved and put back afterwards, so a read started from inside another
    // read's handler leaves the outer handler active again; `handler` lives on this stack frame
    // for the whole call.
    CeRecordHandler *outer = g_recordHandler;
    g_recordHandler = &handler;
    const bool ok = m_api->KvtBaseRead(cp(path).constData(), recordTrampoline, 0) != 0;
    g_recordHandler = outer;
    return ok;
}

} // namespace kvelto
