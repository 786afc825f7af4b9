// A stand-in for the handheld's remote API ("rapi.dll"): the functions the
// file-actions library calls, over a folder that plays the handheld's file
// system. Handheld paths ("\Data\x.dat") map below the folder; a path with
// "." or ".." parts, or not beginning with a backslash, is refused (error 5,
// access denied) and never touches anything outside.
//
// Records as the remote API gives them: find data of 528 bytes (attributes,
// low size, 260 UTF-16 units of name), a 32-byte memory status (offset 12
// the available physical memory), a 12-byte initialisation record whose
// first value must be 12.
//
// Test controls (exported): RapiStandInReset(root) starts afresh over a
// folder; RapiStandInFailCall(name, n) makes the n-th call of a function
// from now fail (1 = the next); RapiStandInSetAttributes(path, attributes)
// overrides a file's attributes (read-only 0x01 files cannot be deleted);
// RapiStandInSetFreeMemory(bytes); RapiStandInHoldShutdown(on) makes
// CeRapiUninit wait until it is switched off again; RapiStandInSetInitResult
// (the result of CeRapiInitEx); RapiStandInCalls(name) counts calls;
// RapiStandInStarted(i) the i-th program started (UTF-8, or null).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Win32 error numbers, as CeGetLastError reports them: access denied, file not found, general
// failure and write fault.
constexpr uint32_t ErrorAccessDenied = 5;
constexpr uint32_t ErrorNotFound = 2;
constexpr uint32_t ErrorGeneral = 31;
constexpr uint32_t ErrorWrite = 29;

// All the API's state lives in one process-wide instance. RapiStandInReset restores every field
// except nextHandle and holdShutdown, so handles keep counting across resets and a handle from
// before a reset never names a new file.
struct State {
    QString root;
    uint32_t lastError = 0;
    // Counts down once per call. The failure happens on the call that brings the count to zero or
    // below, and then the entry is dropped.
    std::map<std::string, int> failAt;   // calls to go before a failure
    std::map<std::string, int> calls;
    // Keyed by the handheld path in backslash form, such as "\Data\x.dat", because attributesOf
    // looks entries up through handheldPath.
    std::map<QString, uint32_t> attributes;
    uint32_t freeMemory = 64u << 20;
    int32_t initResult = 0;
    // Open files by handle. Erasing an entry destroys the QFile, which closes it.
    std::map<intptr_t, std::unique_ptr<QFile>> files;
    intptr_t nextHandle = 100;
    std::vector<std::string> started;
    std::mutex shutdownMutex;
    std::condition_variable shutdownReleased;
    bool holdShutdown = false;
};

// Built on first use and shared by every exported function.
State &state()
{
    static State s;
    return s;
}

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Counts the call; true when it is to fail.
bool failing(const char *name)
{
    // Every call is counted, failed or not. Example: after RapiStandInFailCall("CeCopyFile", 2),
    // the first call drops the count to 1 and goes ahead, and the second drops it to 0, fails and
    // removes the entry. An n of 1 or less fails the very next call.
    State &s = state();
    ++s.calls[name];
    auto it = s.failAt.find(name);
    if (it == s.failAt.end() || --it->second > 0)
        return false;
    s.failAt.erase(it);
    // Set here so that a function returning 0 on an injected failure still leaves an error for
    // CeGetLastError. CeWriteFile then overwrites it with ErrorWrite.
    s.lastError = ErrorGeneral;
    return true;
}

// Returns false so callers can write "return fail(...)" for a 0 result. CeCreateFile uses a comma
// expression to return -1 instead.
bool fail(uint32_t error)
{
    state().lastError = error;
    return false;
}

// The local path of a handheld path, or empty when refused.
QString local(const char16_t *path)
{
    if (!path)
        return {};
    const QString p = QString::fromUtf16(path);
    if (!p.startsWith(QLatin1Char('\\')))
        return {};
    // The part after the leading backslash is split at each backslash. A part holding '/' is
    // refused as well, because once joined with '/' it would add levels to the local path.
    // Example: "\Data\x.dat" becomes root + "/Data/x.dat".
    const QStringList parts = p.mid(1).split(QLatin1Char('\\'));
    for (const QString &part : parts)
        if (part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QLatin1Char('/')))
            return {};
    return state().root + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

// The inverse of local: strips the root and its slash, then turns '/' into '\'. With root
// "/tmp/h", "/tmp/h/Data/x.dat" becomes "\Data\x.dat". The input must lie below the root.
QString handheldPath(const QString &localPath)
{
    return QLatin1Char('\\') + localPath.mid(state().root.size() + 1).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

uint32_t attributesOf(const QFileInfo &f)
{
    const auto it = state().attributes.find(handheldPath(f.absoluteFilePath()));
    if (it != state().attributes.end())
        return it->second;
    // With no override, 0x10 (directory) or 0x80 (normal), as the Win32 attribute values go.
    return f.isDir() ? 0x10 : 0x80;
}

} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void RapiStandInReset(const char *root)
{
    State &s = state();
    // Made absolute so that handheldPath's prefix strip matches the QFileInfo::absoluteFilePath
    // values it receives.
    s.root = QDir(QString::fromUtf8(root)).absolutePath();
    s.lastError = 0;
    s.failAt.clear();
    s.calls.clear();
    s.attributes.clear();
    s.freeMemory = 64u << 20;
    s.initResult = 0;
    s.files.clear();
    s.started.clear();
}

// Replaces any count still pending for that function.
EXPORT void RapiStandInFailCall(const char *name, int n) { state().failAt[name] = n; }

EXPORT void RapiStandInSetAttributes(const char *path, uint32_t attributes)
{
    state().attributes[QString::fromUtf8(path)] = attributes;
}

EXPORT void RapiStandInSetFreeMemory(uint32_t bytes) { state().freeMemory = bytes; }

EXPORT void RapiStandInSetInitResult(int32_t result) { state().initResult = result; }

EXPORT void RapiStandInHoldShutdown(int on)
{
    State &s = state();
    {
        std::lock_guard lock(s.shutdownMutex);
        s.holdShutdown = on != 0;
    }
    // Notified after the lock is released; a waiting CeRapiUninit rechecks the flag under the
    // lock.
    s.shutdownReleased.notify_all();
}

EXPORT int RapiStandInCalls(const char *name) { return state().calls[name]; }

EXPORT const char *RapiStandInStarted(int i)
{
    const auto &v = state().started;
    // The pointer stays valid until the next program is started or the state is reset.
    return i >= 0 && size_t(i) < v.size() ? v[size_t(i)].c_str() : nullptr;
}

// ---- The remote API ----

EXPORT int32_t CeRapiInitEx(uint8_t *init)
{
    // Counted even when the argument is rejected. The first 32-bit value must read 12
    // little-endian, that is bytes 12, 0, 0, 0.
    ++state().calls["CeRapiInitEx"];
    if (!init || init[0] != 12 || init[1] || init[2] || init[3])
        return int32_t(0x80070057); // invalid argument
    return state().initResult;
}

EXPORT int32_t CeRapiUninit()
{
    State &s = state();
    std::unique_lock lock(s.shutdownMutex);
    ++s.calls["CeRapiUninit"];
    // wait releases the lock while blocked, so RapiStandInHoldShutdown can take it and clear the
    // flag.
    s.shutdownReleased.wait(lock, [&s] { return !s.holdShutdown; });
    return 0;
}

EXPORT int32_t CeRapiGetError() { return 0; }

EXPORT int32_t CeRapiFreeBuffer(void *buffer)
{
    if (failing("CeRapiFreeBuffer"))
        return 0;
    // Matches the calloc of CeFindAllFiles. On an injected failure the buffer is left as it is.
    std::free(buffer);
    return 1;
}

EXPORT uint32_t CeGetLastError() { return state().lastError; }

EXPORT int32_t CeFindAllFiles(const char16_t *path, uint32_t, uint32_t *count, uint8_t **data)
{
    if (failing("CeFindAllFiles"))
        return 0;
    // The last part is a file-name filter for Qt's directory listing, so "\Data\*.dat" lists the
    // matching entries of the Data folder sorted by name.
    const QString p = local(path);
    if (p.isEmpty() || !count || !data)
        return fail(ErrorAccessDenied);
    const QFileInfo pattern(p);
    const QDir dir = pattern.absoluteDir();
    if (!dir.exists())
        return fail(ErrorNotFound);
    const QFileInfoList found = dir.entryInfoList({pattern.fileName()}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                                                  QDir::Name);
    *count = uint32_t(found.size());
    *data = static_cast<uint8_t *>(std::calloc(size_t(found.size()) + 1, 528));
    // Record i starts at i*528: attributes at 0, low 32 bits of the size at 4, and the name at 8.
    // The name is cut to 259 units, so the zeroed 260th unit always ends it.
    for (qsizetype i = 0; i < found.size(); ++i) {
        uint8_t *e = *data + i * 528;
        put32(e, attributesOf(found[i]));
        put32(e + 4, uint32_t(found[i].size()));
        const std::u16string name = found[i].fileName().left(259).toStdU16String();
        std::memcpy(e + 8, name.data(), name.size() * 2);
    }
    return 1;
}

EXPORT intptr_t CeCreateFile(const char16_t *name, uint32_t access, uint32_t, void *, uint32_t creation, uint32_t,
                             void *)
{
    if (failing("CeCreateFile"))
        return -1;
    const QString p = local(name);
    if (p.isEmpty())
        return fail(ErrorAccessDenied), -1;
    auto f = std::make_unique<QFile>(p);
    // 0x40000000 is GENERIC_WRITE. Any write open also truncates, and it creates the file when it
    // is missing.
    const bool write = access & 0x40000000u;
    // Creation value 3 (OPEN_EXISTING) fails on a missing file. A read-only open of a missing file
    // fails too, but reports access denied instead.
    if (creation == 3 && !f->exists())
        return fail(ErrorNotFound), -1;
    if (!f->open(write ? QIODevice::ReadWrite | QIODevice::Truncate : QIODevice::ReadOnly))
        return fail(ErrorAccessDenied), -1;
    State &s = state();
    // Handles start at 100 and only grow.
    const intptr_t h = s.nextHandle++;
    s.files[h] = std::move(f);
    return h;
}

EXPORT int32_t CeReadFile(intptr_t h, void *buffer, uint32_t size, uint32_t *read, void *)
{
    auto it = state().files.find(h);
    // The call is counted even for an unknown handle. An unknown handle returns 0 without touching
    // lastError.
    if (failing("CeReadFile") || it == state().files.end())
        return 0;
    const qint64 n = it->second->read(static_cast<char *>(buffer), size);
    if (n < 0)
        return fail(ErrorGeneral);
    *read = uint32_t(n);
    return 1;
}

EXPORT int32_t CeWriteFile(intptr_t h, const void *buffer, uint32_t size, uint32_t *written, void *)
{
    auto it = state().files.find(h);
    // An injected failure first sets ErrorGeneral in failing, and fail then replaces it with
    // ErrorWrite.
    if (failing("CeWriteFile") || it == state().files.end())
        return fail(ErrorWrite);
    const qint64 n = it->second->write(static_cast<const char *>(buffer), size);
    if (n < 0)
        return fail(ErrorWrite);
    *written = uint32_t(n);
    return 1;
}

EXPORT int32_t CeCloseHandle(intptr_t h) { return state().files.erase(h) ? 1 : 0; }

EXPORT uint32_t CeGetFileSize(intptr_t h, uint32_t *high)
{
    auto it = state().files.find(h);
    // 0xFFFFFFFF is INVALID_FILE_SIZE. For a 5 GiB file, high is 1 and the return value is 1 GiB.
    if (it == state().files.end())
        return 0xFFFFFFFFu;
    if (high)
        *high = uint32_t(uint64_t(it->second->size()) >> 32);
    return uint32_t(it->second->size());
}

EXPORT int32_t CeCopyFile(const char16_t *from, const char16_t *to, int32_t failIfExists)
{
    if (failing("CeCopyFile"))
        return 0;
    const QString a = local(from), b = local(to);
    if (a.isEmpty() || b.isEmpty())
        return fail(ErrorAccessDenied);
    // An existing target is removed before copying, because QFile::copy never overwrites. With
    // failIfExists the call instead fails with 80, the Win32 "file exists" error.
    if (QFile::exists(b)) {
        if (failIfExists)
            return fail(80);
        QFile::remove(b);
    }
    // A failed copy reports not found, whatever its cause.
    return QFile::copy(a, b) ? 1 : fail(ErrorNotFound);
}

EXPORT int32_t CeDeleteFile(const char16_t *name)
{
    if (failing("CeDeleteFile"))
        return 0;
    const QString p = local(name);
    if (p.isEmpty())
        return fail(ErrorAccessDenied);
    // Read-only (0x01) can only come from RapiStandInSetAttributes, since the default attributes
    // never include it.
    if (attributesOf(QFileInfo(p)) & 0x01)
        return fail(ErrorAccessDenied);
    return QFile::remove(p) ? 1 : fail(ErrorNotFound);
}

EXPORT int32_t CeCreateDirectory(const char16_t *name, void *)
{
    if (failing("CeCreateDirectory"))
        return 0;
    const QString p = local(name);
    if (p.isEmpty())
        return fail(ErrorAccessDenied);
    // mkdir, not mkpath, so the parent folder must already exist.
    return QDir().mkdir(p) ? 1 : fail(183); // already exists or no parent
}

EXPORT int32_t CeCreateProcess(const char16_t *application, const char16_t *, void *, void *, int32_t, uint32_t,
                               void *, void *, void *, void *)
{
    if (failing("CeCreateProcess"))
        return 0;
    const QString p = local(application);
    if (p.isEmpty() || !QFileInfo(p).isFile())
        return fail(ErrorNotFound);
    // Records the handheld path as the caller gave it, not the local path.
    state().started.push_back(QString::fromUtf16(application).toStdString());
    return 1;
}

#ifndef RAPI_STANDIN_WITHOUT_SHORTCUTS
EXPORT int32_t CeSHCreateShortcut(const char16_t *shortcut, const char16_t *target)
{
    if (failing("CeSHCreateShortcut"))
        return 0;
    const QString p = local(shortcut);
    if (p.isEmpty() || !target)
        return fail(ErrorAccessDenied);
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly))
        return fail(ErrorAccessDenied);
    // The shortcut is a file holding its target path as UTF-8. An existing file is truncated
    // first.
    f.write(QString::fromUtf16(target).toUtf8());
    return 1;
}
#endif

EXPORT void CeGlobalMemoryStatus(uint8_t *status)
{
    ++state().calls["CeGlobalMemoryStatus"];
    // The first 4 bytes, the caller's length field, stay as given. Offset 8 gets a fixed 128 MiB
    // of total memory, and offset 12 the free memory, 64 MiB after a reset.
    std::memset(status + 4, 0, 28);
    put32(status + 8, 128u << 20);
    put32(status + 12, state().freeMemory);
}

EXPORT int32_t CeGetSpecialFolderPath(int32_t folder, uint32_t length, char16_t *buffer)
{
    if (failing("CeGetSpecialFolderPath"))
        return 0;
    // Folder 5 gives "\My Documents"; any other number gives the start-menu path.
    const std::u16string path = folder == 5 ? u"\\My Documents" : u"\\Windows\\\u041F\u0443\u0441\u043A"; // "Пуск"
    if (!buffer || length == 0)
        return 0;
    // At most length-1 units are copied, then a terminator. With length 5, "\My " is copied and 4
    // is returned.
    const size_t n = std::min<size_t>(path.size(), length - 1);
    std::memcpy(buffer, path.data(), n * 2);
    buffer[n] = u'\0';
    return int32_t(n);
}
