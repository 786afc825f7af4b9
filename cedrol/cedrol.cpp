// Cedrol: the file actions over the handheld's remote API.
//
// One caller thread at a time: the error state, the progress callback and
// the file list are process-wide. The only thread made here is the worker
// that shuts the remote API down; a shutdown that hangs is abandoned after
// its time-out (the worker is left to end by itself, never killed).

#include "cedrol.h"
#include "rapi.h"

#include "core/codepage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>
#include <QSaveFile>
#include <QStorageInfo>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace cedrol;
using kvelto::codepage::fromCp1251;
using kvelto::codepage::toCp1251;

namespace {

// ---------------------------------------------------------------------------
// Bytes

void putLe32(uint8_t *p, uint32_t v)
{
    // Writes v little-endian whatever the host order: 0x12345678 becomes the bytes 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t getLe32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Text into a zero-terminated field of `size` bytes, cut to fit.
void putText(uint8_t *p, size_t size, const QString &text)
{
    // The copy takes at most size − 1 bytes and writes no terminator itself, so the field ends in
    // zero only when it was zero-filled beforehand. Every caller here passes a zero-initialised
    // array. A 300-character name in a 260-byte field keeps 259 bytes.
    const QByteArray bytes = toCp1251(text);
    std::memcpy(p, bytes.constData(), std::min<size_t>(size_t(bytes.size()), size - 1));
}

// ---------------------------------------------------------------------------
// State

struct ErrorState {
    // rapi and system hold the remote API's or the operating system's codes, and code holds this
    // library's own Cdr error. CdrGetLastError reports all three, and clearErrors zeroes them at
    // the start of most exported calls.
    uint32_t rapi = 0, system = 0, code = 0;
} g_error;

// CdrSetCallBack sets this. While it is null, progress records are built but not delivered, and
// nothing can cancel.
CdrProgressFn g_progress = nullptr;

// Paths are rebuilt as folder + name by plain concatenation, so folder must end in its separator,
// as split leaves it.
struct Entry {
    QString name;
    QString folder;
    uint32_t attributes = 0;
    uint32_t size = 0;
};
// buildList rebuilds this at each listing, and copyFiles, deleteFiles and findFiles read it
// afterwards.
std::vector<Entry> g_list;

// Each name is resolved when the library is loaded. Names the library does not export are left out
// of the function map.
const char *const kRapiNames[] = {
    "CeRapiInitEx", "CeRapiInit", "CeRapiUninit", "CeRapiGetError", "CeRapiFreeBuffer", "CeRapiInvoke",
    "CeFindFirstFile", "CeFindNextFile", "CeFindClose", "CeGetFileAttributes", "CeCreateFile", "CeReadFile",
    "CeWriteFile", "CeCloseHandle", "CeFindAllFiles", "CeFindAllDatabases", "CeGetLastError", "CeCreateDirectory",
    "CeRemoveDirectory", "CeCreateProcess", "CeMoveFile", "CeCopyFile", "CeDeleteFile", "CeGetFileSize",
    "CeRegOpenKeyEx", "CeRegEnumKeyEx", "CeRegCreateKeyEx", "CeRegCloseKey", "CeRegEnumValue", "CeRegQueryInfoKey",
    "CeRegQueryValueEx", "CeRegSetValueEx", "CeGetStoreInformation", "CeSHCreateShortcut", "CeSHGetShortcutTarget",
    "CeGlobalMemoryStatus", "CeGetSpecialFolderPath"};

// started is set only after CeRapiInitEx returns a non-negative result. CdrUnInitCe and a reload
// clear it.
struct Remote {
    std::unique_ptr<QLibrary> library;
    QString path;
    std::map<std::string, void *> functions;
    bool started = false;
} g_remote;

// A function of the remote API; null before the start or when the library
// lacks it.
template <class Fn>
Fn remote(const char *name)
{
    // Before the start every lookup yields null, so every REMOTE call fails with
    // CdrErrNoRapiFunction.
    if (!g_remote.started)
        return nullptr;
    const auto it = g_remote.functions.find(name);
    return it == g_remote.functions.end() ? nullptr : reinterpret_cast<Fn>(it->second);
}

void clearErrors() { g_error = {}; }

// It returns false so callers can write return failWith(...); exported int32 functions turn that
// into 0.
bool failWith(uint32_t code)
{
    g_error.code = code;
    return false;
}

// The remote API's two errors of the last handheld call.
void takeDeviceErrors()
{
    // Each code is read only if its function was resolved; otherwise that field keeps its earlier
    // value.
    if (auto getError = remote<rapi::GetErrorFn>("CeRapiGetError"))
        g_error.rapi = uint32_t(getError());
    if (auto lastError = remote<rapi::GetLastErrorFn>("CeGetLastError"))
        g_error.system = lastError();
}

bool deviceFail(uint32_t code)
{
    takeDeviceErrors();
    return failWith(code);
}

bool pcFail(uint32_t code)
{
    g_error.system = uint32_t(errno);
    return failWith(code);
}

// Calls a function of the remote API; a missing one (or a call before the
// start) fails with CdrErrNoRapiFunction and calls nothing.
#define REMOTE(var, type, name)                                                                                        \
    const auto var = remote<rapi::type>(name);                                                                         \
    if (!var)                                                                                                          \
        return failWith(CdrErrNoRapiFunction)

// ---------------------------------------------------------------------------
// Paths

enum class Side { None, Device, Pc };
// These values are the direction codes callers pass; 0 means the direction is inferred from the
// paths.
enum Direction { DeviceToPc = 1, PcToDevice = 2, DeviceToDevice = 3, PcToPc = 4 };

// A null C string becomes an empty QString, which the path checks later report as CdrErrEmptyPath.
QString text(const char *s) { return s ? fromCp1251(QByteArrayView(s)) : QString(); }

// "\Temp" is on the device and "/home" or "C:\Data" on the computer. "data" has no side.
Side sideOf(const QString &path)
{
    if (path.startsWith(QLatin1Char('\\')))
        return Side::Device;
    if (path.startsWith(QLatin1Char('/')) || (path.size() >= 2 && path[1] == QLatin1Char(':')))
        return Side::Pc;
    return Side::None;
}

// A computer path as the local file system names it: a drive path keeps its
// folders from the root ("C:\Data\x" is "/Data/x").
QString pcPath(const QString &path)
{
    QString p = path;
    if (p.size() >= 2 && p[1] == QLatin1Char(':'))
        p = p.mid(2);
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

// The remote API takes UTF-16 paths.
std::u16string devicePath(const QString &path) { return path.toStdU16String(); }

// Codes 1 to 4 are taken as they are, without looking at the paths. With 0, the source "\Temp\"
// and the destination "C:\Out\" give DeviceToPc, while "\Temp\" and "data" give CdrErrBadPath.
bool directionOf(uint16_t code, const QString &source, const QString &destination, int &direction)
{
    if (code >= 1 && code <= 4) {
        direction = code;
        return true;
    }
    if (code != 0)
        return failWith(CdrErrBadPath);
    if (source.isEmpty() || destination.isEmpty())
        return failWith(CdrErrEmptyPath);
    const Side s = sideOf(source), d = sideOf(destination);
    if (s == Side::Device && d == Side::Pc)
        direction = DeviceToPc;
    else if (s == Side::Pc && d == Side::Device)
        direction = PcToDevice;
    else if (s == Side::Device && d == Side::Device)
        direction = DeviceToDevice;
    else if (s == Side::Pc && d == Side::Pc)
        direction = PcToPc;
    else
        return failWith(CdrErrBadPath);
    return true;
}

// The side of a one-path action: the source side of the code, or the side
// the path shows.
bool sideOfAction(uint16_t code, const QString &path, Side &side)
{
    // A code gives its source side, so 3 means the device and 4 the computer; the path is not
    // checked against it.
    if (code == DeviceToPc || code == DeviceToDevice)
        side = Side::Device;
    else if (code == PcToDevice || code == PcToPc)
        side = Side::Pc;
    else if (code != 0)
        return failWith(CdrErrBadPath);
    else if (path.isEmpty())
        return failWith(CdrErrEmptyPath);
    else if ((side = sideOf(path)) == Side::None)
        return failWith(CdrErrBadPath);
    return true;
}

// A file name (not a mask) may not lead out of its folder.
bool plainName(const QString &name)
{
    // "a.txt" and "*.txt" pass, while "..", "sub\a.txt" and "x/y" are rejected.
    return !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char('/')) && name != QLatin1String("..")
           && name != QLatin1String(".");
}

bool split(const char *path, QString &folder, QString &name)
{
    const QString p = text(path);
    if (p.isEmpty())
        return failWith(CdrErrEmptyPath);
    // A backslash always splits. A forward slash splits only on a computer path. "C:\Data\a.dbf"
    // gives at = 7, the folder "C:\Data\" and the name "a.dbf". "a.dbf" gives at = -1, an empty
    // folder and the whole text as the name.
    const qsizetype at = std::max(p.lastIndexOf(QLatin1Char('\\')), sideOf(p) == Side::Pc ? p.lastIndexOf(QLatin1Char('/')) : -1);
    folder = p.left(at + 1);
    name = p.mid(at + 1);
    return true;
}

// ---------------------------------------------------------------------------
// Progress

struct Progress {
    // The record has CdrProgressSize zero-filled bytes, with 32-bit little-endian fields at fixed
    // offsets.
    std::array<uint8_t, CdrProgressSize> bytes{};
    explicit Progress(int stage)
    {
        // Offset 0 is always 1, and offset 44 carries the stage number.
        putLe32(bytes.data(), 1);
        putLe32(bytes.data() + 44, uint32_t(stage));
    }
    Progress &at(int offset, uint32_t v)
    {
        putLe32(bytes.data() + offset, v);
        return *this;
    }
    // Each non-empty string sets its flag at 28 + 4i and goes into a 260-byte slot from 72. The
    // source folder goes at 72, the source name at 332, the destination folder at 592 and the
    // destination name at 852.
    Progress &strings(const QString &srcFolder, const QString &srcName, const QString &dstFolder,
                      const QString &dstName)
    {
        const QString *s[4] = {&srcFolder, &srcName, &dstFolder, &dstName};
        for (int i = 0; i < 4; ++i) {
            if (s[i]->isEmpty())
                continue;
            putLe32(bytes.data() + 28 + 4 * i, 1);
            putText(bytes.data() + 72 + 260 * i, 260, *s[i]);
        }
        return *this;
    }
};

// False (with the cancel code) when the callback asks to stop.
bool send(const Progress &p, int32_t context)
{
    // A callback result of 0 cancels; any other value continues.
    if (g_progress && g_progress(p.bytes.data(), context) == 0)
        return failWith(CdrErrCancelled);
    return true;
}

// ---------------------------------------------------------------------------
// File lists

bool listDevice(const QString &folder, const QString &mask)
{
    REMOTE(findAll, FindAllFilesFn, "CeFindAllFiles");
    REMOTE(freeBuffer, FreeBufferFn, "CeRapiFreeBuffer");
    uint32_t count = 0;
    uint8_t *data = nullptr;
    // The mask is appended to the folder, so the device does the matching.
    if (!findAll(devicePath(folder + mask).c_str(), rapi::FindFlags, &count, &data))
        return deviceFail(CdrErrDeviceFolder);
    // Entries are fixed-size records. Attributes are at offset 0, the size at 4, and the UTF-16
    // name at FindNameOffset, bounded by MaxPath when it lacks a terminator. A null buffer ends
    // the loop even if count is non-zero.
    for (uint32_t i = 0; i < count && data; ++i) {
        const uint8_t *e = data + size_t(i) * rapi::FindDataSize;
        const auto *name = reinterpret_cast<const char16_t *>(e + rapi::FindNameOffset);
        const size_t length = std::find(name, name + rapi::MaxPath, u'\0') - name;
        const QString fileName = QString::fromUtf16(name, qsizetype(length));
        // A name the handheld gives may not lead out of the folders joined to it.
        if (!plainName(fileName))
            continue;
        g_list.push_back({fileName, folder, getLe32(e), getLe32(e + 4)});
    }
    // The buffer is freed only when one came back. A failed free fails the call, though the list
    // is already filled.
    if (data && !freeBuffer(data))
        return failWith(CdrErrFreeBuffer);
    return true;
}

bool listPc(const QString &folder, const QString &mask)
{
    const QDir dir(pcPath(folder));
    if (!dir.exists())
        return pcFail(CdrErrPcFile);
    // Folders and hidden files are listed too, sorted by name. The mask acts as a single name
    // filter.
    for (const QFileInfo &f : dir.entryInfoList({mask}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                                                QDir::Name)) {
        // Folders get AttrDirectory, so copying and deleting pass over them.
        const uint32_t attributes = f.isDir() ? rapi::AttrDirectory : rapi::AttrNormal;
        g_list.push_back({f.fileName(), folder, attributes, uint32_t(f.size())});
    }
    return true;
}

// Rebuilds the file list; an empty list fails with CdrErrNoFiles.
bool buildList(Side side, const QString &folder, const QString &mask)
{
    // The list is cleared first, so a failed listing leaves it empty.
    g_list.clear();
    if (!(side == Side::Device ? listDevice(folder, mask) : listPc(folder, mask)))
        return false;
    return g_list.empty() ? failWith(CdrErrNoFiles) : true;
}

// ---------------------------------------------------------------------------
// Copying

constexpr uint32_t BlockSize = 16384;

bool freeSpace(Side destination, const QString &folder, uint64_t &bytes)
{
    if (destination == Side::Pc) {
        const QStorageInfo volume(pcPath(folder));
        if (!volume.isValid())
            return pcFail(CdrErrPcFile);
        // A negative availability is reported as 0.
        bytes = uint64_t(std::max<qint64>(0, volume.bytesAvailable()));
        return true;
    }
    REMOTE(status, GlobalMemoryStatusFn, "CeGlobalMemoryStatus");
    std::array<uint8_t, rapi::MemoryStatusSize> s{};
    // The first field is set to the record's size before the call. The 32-bit value at offset 12
    // is then taken as the free bytes, so free space on the device side never exceeds UINT32_MAX.
    putLe32(s.data(), rapi::MemoryStatusSize);
    status(s.data());
    bytes = getLe32(s.data() + 12);
    return true;
}

// Reading side of a streamed copy.
class Source {
public:
    virtual ~Source() = default;
    // Bytes read into `buffer`; 0 at the end; false on a failure.
    virtual bool read(uint8_t *buffer, uint32_t &got) = 0;
};

class PcSource : public Source {
public:
    QFile file;
    bool read(uint8_t *buffer, uint32_t &got) override
    {
        // This reads at most BlockSize bytes and returns 0 at the end of the file.
        const qint64 n = file.read(reinterpret_cast<char *>(buffer), BlockSize);
        if (n < 0)
            return pcFail(CdrErrCopyStep);
        got = uint32_t(n);
        return true;
    }
};

class DeviceFile {
public:
    ~DeviceFile()
    {
        // Only an opened handle is closed, and only while the API is started.
        if (handle != rapi::InvalidHandle)
            if (auto close = remote<rapi::CloseHandleFn>("CeCloseHandle"))
                close(handle);
    }
    intptr_t handle = rapi::InvalidHandle;
};

class DeviceSource : public Source {
public:
    DeviceFile file;
    bool read(uint8_t *buffer, uint32_t &got) override
    {
        REMOTE(readFile, ReadFileFn, "CeReadFile");
        got = 0;
        if (!readFile(file.handle, buffer, BlockSize, &got, nullptr))
            return deviceFail(CdrErrCopyStep);
        // The clamp keeps the count within the buffer.
        got = std::min(got, BlockSize);
        return true;
    }
};

bool openDevice(DeviceFile &f, const QString &path, uint32_t access, uint32_t creation)
{
    REMOTE(create, CreateFileFn, "CeCreateFile");
    // access and creation are passed through, with no sharing, security or template.
    f.handle = create(devicePath(path).c_str(), access, 0, nullptr, creation, rapi::AttrNormal, nullptr);
    return f.handle != rapi::InvalidHandle ? true : deviceFail(CdrErrDeviceFile);
}

// Streams one file in blocks, a progress record after each block.
bool stream(Source &source, const std::function<bool(const uint8_t *, uint32_t)> &write, Progress base, int32_t context)
{
    std::vector<uint8_t> buffer(BlockSize);
    for (;;) {
        uint32_t got = 0;
        if (!source.read(buffer.data(), got))
            return false;
        if (got == 0)
            return true;
        if (!write(buffer.data(), got))
            return false;
        Progress p = base;
        // Each block's record sets 20 and 24 to 1 and both 64 and 68 to the block's size. A
        // 40000-byte file gives records of 16384, 16384 and 7232.
        p.at(20, 1).at(24, 1).at(64, got).at(68, got);
        if (!send(p, context))
            return false;
    }
}

bool copyOne(int direction, const Entry &e, const QString &dstFolder, const QString &dstName, int32_t context)
{
    const QString src = e.folder + e.name, dst = dstFolder + dstName;
    Progress block(6);
    block.strings(e.folder, e.name, dstFolder, dstName);
    // The device copies device-to-device files itself in one call, with no block records.
    if (direction == DeviceToDevice) {
        REMOTE(copy, CopyFileFn, "CeCopyFile");
        return copy(devicePath(src).c_str(), devicePath(dst).c_str(), 0) ? true : deviceFail(CdrErrCopyStep);
    }
    std::unique_ptr<Source> source;
    // DeviceToPc reads from the device; PcToDevice and PcToPc read a computer file.
    if (direction == DeviceToPc) {
        auto s = std::make_unique<DeviceSource>();
        if (!openDevice(s->file, src, rapi::GenericRead, rapi::OpenExisting))
            return false;
        source = std::move(s);
    } else {
        auto s = std::make_unique<PcSource>();
        s->file.setFileName(pcPath(src));
        if (!s->file.open(QIODevice::ReadOnly))
            return pcFail(CdrErrPcFile);
        source = std::move(s);
    }
    if (direction == PcToDevice) {
        // The destructor of out closes the device file when this function returns, whatever stream
        // returned.
        DeviceFile out;
        if (!openDevice(out, dst, rapi::GenericRead | rapi::GenericWrite, rapi::CreateAlways))
            return false;
        REMOTE(writeFile, WriteFileFn, "CeWriteFile");
        return stream(*source, [&](const uint8_t *data, uint32_t n) {
            uint32_t written = 0;
            // A short write counts as a failure.
            return writeFile(out.handle, data, n, &written, nullptr) && written == n ? true : deviceFail(CdrErrCopyStep);
        }, block, context);
    }
    // To the computer through a temporary file, renamed once it is whole.
    QSaveFile out(pcPath(dst));
    if (!out.open(QIODevice::WriteOnly))
        return pcFail(CdrErrPcFile);
    const bool copied = stream(*source, [&](const uint8_t *data, uint32_t n) {
        return out.write(reinterpret_cast<const char *>(data), n) == qint64(n) ? true : pcFail(CdrErrCopyStep);
    }, block, context);
    // cancelWriting drops the temporary file, so an existing destination stays as it was.
    if (!copied) {
        out.cancelWriting();
        return false;
    }
    return out.commit() ? true : pcFail(CdrErrCopyStep);
}

// Copies the listed files (or the one file `srcName` as `dstName`); the
// files copied are added to `copied`.
bool copyFiles(const QString &srcFolder, const QString &dstFolder, const QString &mask, const QString *dstName,
               uint16_t code, int32_t context, std::vector<Entry> *copied = nullptr)
{
    // In a single-file copy the source name arrives as mask. Both names must be plain, so neither
    // leaves its folder.
    if (dstName && (!plainName(mask) || !plainName(*dstName)))
        return failWith(CdrErrBadPath);
    int direction = 0;
    if (!directionOf(code, srcFolder, dstFolder, direction))
        return false;
    const Side srcSide = direction == DeviceToPc || direction == DeviceToDevice ? Side::Device : Side::Pc;
    const Side dstSide = direction == PcToDevice || direction == DeviceToDevice ? Side::Device : Side::Pc;
    // The stage 4 record goes out before listing, so a cancel there stops before anything is
    // listed.
    if (!send(Progress(4), context) || !buildList(srcSide, srcFolder, mask))
        return false;
    // The total adds up file sizes and leaves out folders. It still counts temporary files that
    // DeviceToPc later skips.
    uint64_t needed = 0;
    for (const Entry &e : g_list)
        if (!(e.attributes & rapi::AttrDirectory))
            needed += e.size;
    // The total is capped to fit the 32-bit field.
    if (!send(Progress(5).at(60, uint32_t(std::min<uint64_t>(needed, UINT32_MAX))), context))
        return false;
    uint64_t free = 0;
    if (!freeSpace(dstSide, dstFolder, free))
        return false;
    // The check is strict: 1000 needed with 1000 free fails with CdrErrNoSpace, and so does 0
    // needed with 0 free.
    if (!(needed < free))
        return failWith(CdrErrNoSpace);
    // The loop runs over its own copy, so a rebuild of g_list during the loop does not touch it.
    const std::vector<Entry> list = g_list;
    for (const Entry &e : list) {
        if (e.attributes & rapi::AttrDirectory)
            continue;
        if (direction == DeviceToPc && (e.attributes & rapi::AttrTemporary))
            continue;
        // With dstName set, every listed file is written under that one name.
        const QString target = dstName ? *dstName : e.name;
        Progress start(6);
        // The per-file start record sets 4 and 8 to 1 and both 48 and 52 to the file's size.
        start.at(4, 1).at(8, 1).at(48, e.size).at(52, e.size).strings(e.folder, e.name, dstFolder, target);
        if (!send(start, context) || !copyOne(direction, e, dstFolder, target, context))
            return false;
        // copied is read only when the whole copy succeeds.
        if (copied)
            copied->push_back(e);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Deleting

bool deleteOne(Side side, const Entry &e)
{
    // A missing CeDeleteFile counts as a failed deletion, not as CdrErrNoRapiFunction.
    if (side == Side::Device) {
        const auto del = remote<rapi::DeleteFileFn>("CeDeleteFile");
        return del && del(devicePath(e.folder + e.name).c_str());
    }
    return QFile::remove(pcPath(e.folder + e.name));
}

// Deletes `entries`; 1 even when some could not be deleted (then with
// CdrErrNotAllDeleted in the error state).
int32_t deleteEntries(Side side, const std::vector<Entry> &entries, int32_t context)
{
    // The first record's count includes folders and temporary entries, which are skipped below.
    if (!send(Progress(3).at(48, uint32_t(entries.size())).at(52, uint32_t(entries.size())), context))
        return 0;
    size_t listed = 0, deleted = 0;
    for (const Entry &e : entries) {
        if (e.attributes & rapi::AttrDirectory)
            continue;
        // Temporary files are skipped here only on the computer side.
        if (side == Side::Pc && (e.attributes & rapi::AttrTemporary))
            continue;
        ++listed;
        if (deleteOne(side, e))
            ++deleted;
        // A record goes out after each file, whether or not it was deleted.
        Progress p(3);
        p.at(4, 1).at(8, 1).strings(e.folder, e.name, QString(), QString());
        if (!send(p, context))
            return 0;
    }
    // With 5 files listed and 4 deleted, the error state holds CdrErrNotAllDeleted and the result
    // is still 1.
    if (deleted != listed) {
        if (side == Side::Device)
            takeDeviceErrors();
        else
            g_error.system = uint32_t(errno);
        failWith(CdrErrNotAllDeleted);
    }
    return 1;
}

int32_t deleteFiles(const QString &folder, const QString &mask, uint16_t code, int32_t context)
{
    Side side = Side::None;
    if (!sideOfAction(code, folder, side) || !buildList(side, folder, mask))
        return 0;
    return deleteEntries(side, g_list, context);
}

// A move deletes exactly the files its copy copied.
int32_t moveFiles(const QString &srcFolder, const QString &dstFolder, const QString &mask, const QString *dstName,
                  uint16_t code, int32_t context)
{
    std::vector<Entry> copied;
    // If any copy fails or is cancelled, nothing is deleted and the result is 0.
    if (!copyFiles(srcFolder, dstFolder, mask, dstName, code, context, &copied))
        return 0;
    int direction = 0;
    // The result is ignored because copyFiles has just accepted the same arguments.
    directionOf(code, srcFolder, dstFolder, direction);
    const Side side = direction == DeviceToPc || direction == DeviceToDevice ? Side::Device : Side::Pc;
    return deleteEntries(side, copied, context);
}

int32_t findFiles(const QString &folder, const QString &mask, CdrFindFn callback, uint16_t code, int32_t context)
{
    Side side = Side::None;
    if (!sideOfAction(code, folder, side) || !buildList(side, folder, mask))
        return 0;
    if (callback) {
        // There is one record per listed entry, folders included, and the callback's result is
        // ignored. The attributes are at 0, the size at 4, the name at 8 and the folder at 268.
        for (const Entry &e : g_list) {
            std::array<uint8_t, CdrFindRecordSize> r{};
            putLe32(r.data(), e.attributes);
            putLe32(r.data() + 4, e.size);
            putText(r.data() + 8, 260, e.name);
            putText(r.data() + 268, 260, e.folder);
            callback(r.data(), context);
        }
    }
    return 1;
}

// Where "rapi.dll" is: $KVELTO_RAPI, else beside this library.
QString remoteLibraryPath()
{
    // The variable wins even when the file it names does not exist.
    const QString own = qEnvironmentVariable("KVELTO_RAPI");
    if (!own.isEmpty())
        return own;
    Dl_info info{};
    // dladdr on an exported function's address gives the file of the shared object that holds it.
    if (dladdr(reinterpret_cast<void *>(&CdrInitCeEx), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteDir().filePath(QStringLiteral("rapi.dll"));
    // A bare name leaves the search to QLibrary.
    return QStringLiteral("rapi.dll");
}

// At 1 ms per wait, this is a time-out of about 200 ms.
constexpr int ShutdownPolls = 200;

} // namespace

// C linkage and default visibility export the functions under their plain names.
#define CEDROL_EXPORT extern "C" __attribute__((visibility("default")))

CEDROL_EXPORT int32_t CdrInitCeEx()
{
    // The path is found anew at each start, so a changed KVELTO_RAPI loads the new library.
    const QString path = remoteLibraryPath();
    if (!g_remote.library || g_remote.path != path) {
        // A library once loaded stays: a shutdown abandoned after its
        // time-out may still be running in it.
        static std::vector<std::unique_ptr<QLibrary>> retired;
        if (g_remote.library)
            retired.push_back(std::move(g_remote.library));
        // started is cleared before loading, so after a failed load remote() yields null and the
        // next call tries the load again.
        g_remote.started = false;
        auto library = std::make_unique<QLibrary>(path);
        if (!library->load()) {
            g_error.rapi = CdrErrRapiLoadSlot;
            return failWith(CdrErrRapiNotLoaded);
        }
        g_remote.functions.clear();
        for (const char *name : kRapiNames)
            if (QFunctionPointer f = library->resolve(name))
                g_remote.functions[name] = reinterpret_cast<void *>(f);
        g_remote.library = std::move(library);
        g_remote.path = path;
    }
    // The function is looked up directly because remote() yields null until started is set.
    const auto it = g_remote.functions.find("CeRapiInitEx");
    if (it == g_remote.functions.end())
        return failWith(CdrErrNoRapiFunction);
    // The 12-byte record carries its own size in its first field.
    std::array<uint8_t, 12> init{};
    putLe32(init.data(), 12);
    const int32_t result = reinterpret_cast<rapi::InitExFn>(it->second)(init.data());
    // A negative result is a refusal; zero or above counts as started.
    if (result < 0) {
        // The start was refused at once: nothing will come up.
        g_error.rapi = uint32_t(result);
        return failWith(CdrErrRapiStartFailed);
    }
    g_remote.started = true;
    return 1;
}

CEDROL_EXPORT int32_t CdrUnInitCe()
{
    clearErrors();
    // The function is fetched before started is cleared, because remote() yields null afterwards.
    const auto uninit = remote<rapi::UninitFn>("CeRapiUninit");
    g_remote.started = false;
    // When the API was never started, or it lacks CeRapiUninit, there is nothing to shut down and
    // the call succeeds.
    if (!uninit)
        return 1;
    // The promise is shared, so the worker can still set it after this function has returned on a
    // time-out.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([uninit, done] {
        uninit();
        done->set_value();
    }).detach();
    for (int i = 0; i < ShutdownPolls; ++i)
        if (ended.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready)
            return 1;
    // The detached worker keeps running, and CdrInitCeEx keeps its library loaded.
    return failWith(CdrErrShutdownTimeout);
}

CEDROL_EXPORT CdrProgressFn CdrSetCallBack(CdrProgressFn callback)
{
    clearErrors();
    g_progress = callback;
    // The result is the callback just given, not the one it replaces.
    return callback;
}

CEDROL_EXPORT int32_t CdrGetLastError(uint8_t *record)
{
    // The record holds three 32-bit fields; a null record only asks whether any error is set.
    if (record) {
        putLe32(record, g_error.rapi);
        putLe32(record + 4, g_error.system);
        putLe32(record + 8, g_error.code);
    }
    return g_error.rapi || g_error.system || g_error.code ? 1 : 0;
}

CEDROL_EXPORT int32_t CdrCopyFiles(const char *srcFolder, const char *dstFolder, const char *mask, uint16_t direction,
                                   int32_t context)
{
    clearErrors();
    return copyFiles(text(srcFolder), text(dstFolder), text(mask), nullptr, direction, context) ? 1 : 0;
}

CEDROL_EXPORT int32_t CdrCopyFilesSplit(const char *srcPath, const char *dstFolder, uint16_t direction, int32_t context)
{
    clearErrors();
    // "\Temp\*.txt" splits into the folder "\Temp\" and the mask "*.txt".
    QString folder, mask;
    if (!split(srcPath, folder, mask))
        return 0;
    return copyFiles(folder, text(dstFolder), mask, nullptr, direction, context) ? 1 : 0;
}

CEDROL_EXPORT int32_t CdrCopyFile(const char *srcFolder, const char *dstFolder, const char *srcName,
                                  const char *dstName, uint16_t direction, int32_t context)
{
    clearErrors();
    const QString target = text(dstName);
    // srcName serves as a mask of one name, and the destination file takes dstName.
    return copyFiles(text(srcFolder), text(dstFolder), text(srcName), &target, direction, context) ? 1 : 0;
}

CEDROL_EXPORT int32_t CdrCopyFileSplit(const char *srcPath, const char *dstPath, uint16_t direction, int32_t context)
{
    clearErrors();
    QString srcFolder, srcName, dstFolder, dstName;
    // The last part of the destination path becomes the target name.
    if (!split(srcPath, srcFolder, srcName) || !split(dstPath, dstFolder, dstName))
        return 0;
    return copyFiles(srcFolder, dstFolder, srcName, &dstName, direction, context) ? 1 : 0;
}

CEDROL_EXPORT int32_t CdrMoveFiles(const char *srcFolder, const char *dstFolder, const char *mask, uint16_t direction,
                                   int32_t context)
{
    clearErrors();
    // A move returns 1 even when some sources could not be deleted; CdrGetLastError then shows
    // CdrErrNotAllDeleted.
    return moveFiles(text(srcFolder), text(dstFolder), text(mask), nullptr, direction, context);
}

CEDROL_EXPORT int32_t CdrMoveFilesSplit(const char *srcPath, const char *dstFolder, uint16_t direction, int32_t context)
{
    clearErrors();
    QString folder, mask;
    if (!split(srcPath, folder, mask))
        return 0;
    return moveFiles(folder, text(dstFolder), mask, nullptr, direction, context);
}

CEDROL_EXPORT int32_t CdrMoveFile(const char *srcFolder, const char *dstFolder, const char *srcName,
                                  const char *dstName, uint16_t direction, int32_t context)
{
    clearErrors();
    const QString target = text(dstName);
    return moveFiles(text(srcFolder), text(dstFolder), text(srcName), &target, direction, context);
}

CEDROL_EXPORT int32_t CdrMoveFileSplit(const char *srcPath, const char *dstPath, uint16_t direction, int32_t context)
{
    clearErrors();
    QString srcFolder, srcName, dstFolder, dstName;
    if (!split(srcPath, srcFolder, srcName) || !split(dstPath, dstFolder, dstName))
        return 0;
    return moveFiles(srcFolder, dstFolder, srcName, &dstName, direction, context);
}

CEDROL_EXPORT int32_t CdrDeleteFile(const char *folder, const char *mask, uint16_t direction, int32_t context)
{
    clearErrors();
    return deleteFiles(text(folder), text(mask), direction, context);
}

CEDROL_EXPORT int32_t CdrDeleteFileSplit(const char *path, uint16_t direction, int32_t context)
{
    clearErrors();
    QString folder, mask;
    if (!split(path, folder, mask))
        return 0;
    return deleteFiles(folder, mask, direction, context);
}

CEDROL_EXPORT int32_t CdrFindFiles(const char *folder, const char *mask, CdrFindFn callback, uint16_t direction,
                                   int32_t context)
{
    clearErrors();
    return findFiles(text(folder), text(mask), callback, direction, context);
}

CEDROL_EXPORT int32_t CdrFindFilesSplit(const char *path, CdrFindFn callback, uint16_t direction, int32_t context)
{
    clearErrors();
    QString folder, mask;
    if (!split(path, folder, mask))
        return 0;
    return findFiles(folder, mask, callback, direction, context);
}

// The third parameter is unused.
CEDROL_EXPORT int32_t CdrExecuteFile(const char *path, uint16_t direction, int32_t)
{
    clearErrors();
    const QString program = text(path);
    Side side = Side::None;
    // The direction code, or else the path's form, decides which side runs the program.
    if (!sideOfAction(direction, program, side))
        return 0;
    if (side == Side::Pc) {
        // The program starts with no arguments and is not waited for.
        if (!QProcess::startDetached(pcPath(program), {}))
            return pcFail(CdrErrNotStarted);
        return 1;
    }
    REMOTE(create, CreateProcessFn, "CeCreateProcess");
    // processInfo receives the remote API's output and is not read afterwards.
    std::array<uint8_t, 16> processInfo{};
    if (!create(devicePath(program).c_str(), nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr,
                processInfo.data()))
        return deviceFail(CdrErrNotStarted);
    return 1;
}

CEDROL_EXPORT int32_t CdrCreateDirectory(const char *path)
{
    // The path always goes to the device as given, with no side check.
    REMOTE(create, CreateDirectoryFn, "CeCreateDirectory");
    if (!create(devicePath(text(path)).c_str(), nullptr))
        return deviceFail(CdrErrDeviceFolder);
    return 1;
}

CEDROL_EXPORT int32_t CdrSHCreateShortcut(const char *shortcut, const char *target)
{
    REMOTE(create, ShCreateShortcutFn, "CeSHCreateShortcut");
    // The remote function's own result is returned.
    return create(devicePath(text(shortcut)).c_str(), devicePath(text(target)).c_str());
}

CEDROL_EXPORT int32_t CdrGetSpecialFolderPath(int32_t folder, uint32_t length, char *buffer)
{
    REMOTE(get, GetSpecialFolderPathFn, "CeGetSpecialFolderPath");
    // The caller's buffer holds at most 260 characters.
    const uint32_t size = std::min<uint32_t>(length, rapi::MaxPath);
    // The array has one element beyond MaxPath to hold a terminator.
    std::array<char16_t, rapi::MaxPath + 1> path{};
    const int32_t written = get(folder, size, path.data());
    // When there is nothing to copy, written is returned unchanged.
    if (written <= 0 || !buffer || size == 0)
        return written;
    // With a length of 10 and 20 characters written, 9 characters and a terminator reach the
    // buffer.
    const qsizetype n = std::min<qsizetype>(written, size - 1);
    const QByteArray bytes = toCp1251(QString::fromUtf16(path.data(), n));
    std::memcpy(buffer, bytes.constData(), size_t(bytes.size()));
    buffer[bytes.size()] = '\0';
    return written;
}
