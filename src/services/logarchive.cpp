/*
 * Reads and writes a single-file archive made of three parts. A data area holds the entries, each
 * stored or deflated with zlib; it is followed by a directory of fixed-size entry records,
 * optionally deflated, and a trailer whose first four bytes are the CRC-32 of everything before
 * it. OpenArchive checks that CRC and the directory's bounds, loads the entries, and the extract
 * methods then read each block from its recorded offset. CreateArchive, AddFiles and WriteSingle
 * only gather sources and call build. build writes a complete new file through QSaveFile, copying
 * the old data area when adding to an opened archive, and finally reopens it so the entries match
 * the file on disk. Errors are kept as text by fail.
 */
#include "services/logarchive.h"

#include "core/atomicfile.h"
#include "core/codepage.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace kvelto {

namespace {

// Also the size of the stack buffers in inflateExact and extractTo.
constexpr qint64 kPiece = 4096;               // extraction and directory reads
// Chunk size for CRC reads, CrcWriter copies and deflateStream's buffers.
constexpr qint64 kCrcChunk = 10240;
// 20971520 bytes is 20 MiB.
constexpr qint64 kInMemoryLimit = 20971520;   // larger files compress through a temporary file
// ExtractToMemory refuses entries larger than 512 MiB before allocating anything.
constexpr qint64 kMemoryExtractLimit = 512LL * 1024 * 1024;
// Each short-string slot holds one length byte and up to 255 bytes of text; the path slot of an
// entry record starts at this offset.
constexpr int kShortStringSize = 256;

uint32_t getU32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    // Little-endian: the bytes 01 02 00 00 give 513.
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

void putU32(char *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char(v >> (8 * i));
}

void putShortString(char *p, const QString &text)
{
    // Text is stored in code page 1251 and cut to 255 bytes so the length fits the one leading
    // byte. The rest of the slot is not cleared here; build zero-fills the directory first.
    const QByteArray bytes = codepage::toCp1251(text).left(255);
    p[0] = char(bytes.size());
    std::copy(bytes.begin(), bytes.end(), p + 1);
}

QString getShortString(const char *p)
{
    // The length byte is read unsigned, so lengths from 128 to 255 stay positive.
    const int length = static_cast<unsigned char>(p[0]);
    return codepage::fromCp1251(QByteArrayView(p + 1, length));
}

int zlibLevel(TFileCompressionLevel level)
{
    switch (level) {
    // Level 0 still produces a zlib stream; build then keeps whichever of the stored or packed
    // forms is smaller.
    case TFileCompressionLevel::fcNone: return 0;
    case TFileCompressionLevel::fcFastest: return 1;
    case TFileCompressionLevel::fcDefault: return Z_DEFAULT_COMPRESSION;
    case TFileCompressionLevel::fcMaximum: return 9;
    }
    // An enum value outside the four cases falls back to zlib's default level.
    return Z_DEFAULT_COMPRESSION;
}

uint32_t crcUpdate(uint32_t crc, const char *data, qint64 size)
{
    // Continues a running CRC-32; the start value comes from crc32(0, nullptr, 0).
    return uint32_t(crc32(crc, reinterpret_cast<const Bytef *>(data), uInt(size)));
}

// Compresses `in` from its position to its end into `out` as one zlib
// stream; `crc` receives the CRC-32 of what was read.
bool deflateStream(QIODevice &in, QIODevice &out, int level, uint32_t &crc)
{
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK)
        return false;
    crc = uint32_t(crc32(0, nullptr, 0));
    QByteArray input(int(kCrcChunk), Qt::Uninitialized);
    QByteArray output(int(kCrcChunk), Qt::Uninitialized);
    bool ok = true;
    int flush = Z_NO_FLUSH;
    // An empty input gives a first read of 0, which sets Z_FINISH and yields a complete empty
    // stream.
    while (ok && flush != Z_FINISH) {
        const qint64 got = in.read(input.data(), input.size());
        if (got < 0) {
            ok = false;
            break;
        }
        crc = crcUpdate(crc, input.constData(), got);
        // The flush becomes Z_FINISH on the last chunk, and the loop ends once that chunk is
        // compressed.
        flush = in.atEnd() || got == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = reinterpret_cast<Bytef *>(input.data());
        z.avail_in = uInt(got);
        // Output is drained until deflate leaves room in the buffer, the zlib sign that it has
        // nothing more to emit for this input.
        do {
            z.next_out = reinterpret_cast<Bytef *>(output.data());
            z.avail_out = uInt(output.size());
            if (deflate(&z, flush) == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            const qint64 produced = output.size() - qint64(z.avail_out);
            if (out.write(output.constData(), produced) != produced) {
                ok = false;
                break;
            }
        } while (z.avail_out == 0);
    }
    // The zlib state is freed on every path once init has succeeded.
    deflateEnd(&z);
    return ok;
}

// Inflates exactly `outSize` bytes from at most `blockSize` bytes of `in`
// into `out`, in pieces of at most 4096 bytes; `crc` receives the CRC-32 of
// what was written. Fails on a stream that ends early or runs longer.
bool inflateExact(QIODevice &in, qint64 blockSize, qint64 outSize, QIODevice &out, uint32_t &crc)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    crc = uint32_t(crc32(0, nullptr, 0));
    char input[kPiece];
    char output[kPiece];
    qint64 left = blockSize, written = 0;
    int status = Z_OK;
    bool ok = true;
    while (ok && status != Z_STREAM_END) {
        // New input is read only after zlib has consumed the previous piece, and never beyond
        // blockSize bytes in total.
        if (z.avail_in == 0) {
            if (left == 0) {
                ok = false; // the block ended inside the stream
                break;
            }
            const qint64 got = in.read(input, std::min(left, kPiece));
            if (got <= 0) {
                ok = false;
                break;
            }
            left -= got;
            z.next_in = reinterpret_cast<Bytef *>(input);
            z.avail_in = uInt(got);
        }
        z.next_out = reinterpret_cast<Bytef *>(output);
        // One byte more than is still expected is offered, so a stream longer than outSize shows
        // up. With outSize 10 and 10 bytes written, the room is 1, and any byte produced then
        // makes the total 11 and fails.
        z.avail_out = uInt(std::min<qint64>(kPiece, outSize - written + 1)); // room for one byte too many
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            ok = false;
            break;
        }
        // The room offered minus the room left, using the same minimum as above.
        const qint64 produced = std::min<qint64>(kPiece, outSize - written + 1) - qint64(z.avail_out);
        if (written + produced > outSize || out.write(output, produced) != produced) {
            ok = false;
            break;
        }
        crc = crcUpdate(crc, output, produced);
        written += produced;
    }
    inflateEnd(&z);
    // A stream that ends with fewer than outSize bytes also fails.
    return ok && written == outSize;
}

// Writes to the new archive and keeps the CRC of everything written.
struct CrcWriter {
    // pos is the offset of the next byte and becomes each entry's offset and the directory offset;
    // crc covers every byte written and goes into the trailer.
    QIODevice &out;
    uint32_t crc = uint32_t(crc32(0, nullptr, 0));
    qint64 pos = 0;

    bool write(const char *data, qint64 size)
    {
        if (out.write(data, size) != size)
            return false;
        crc = crcUpdate(crc, data, size);
        pos += size;
        return true;
    }
    bool write(const QByteArray &data) { return write(data.constData(), data.size()); }
    // Copies exactly size bytes from the current position of in; a short read or a failed write
    // fails the copy.
    bool copy(QIODevice &in, qint64 size)
    {
        char piece[kCrcChunk];
        while (size > 0) {
            const qint64 got = in.read(piece, std::min(size, kCrcChunk));
            if (got <= 0 || !write(piece, got))
                return false;
            size -= got;
        }
        return true;
    }
};

// A plain file name: nothing that reaches another folder.
bool plainName(const QString &name)
{
    // Rejects empty names, "." and "..", and any name holding a slash or backslash, so an
    // extracted file lands directly in its target folder.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// A stored folder path made relative, or null when it climbs out.
std::optional<QString> relativeFolder(const QString &stored)
{
    // Example: "\\logs\\.\\day\\" becomes "logs/day". Leading separators are dropped, so stored
    // absolute paths become relative, and any ".." part rejects the path.
    QString path = stored;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList parts;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return std::nullopt;
        if (part != QLatin1String("."))
            parts << part;
    }
    return parts.join(QLatin1Char('/'));
}

QString withoutDrive(const QString &name)
{
    // Everything up to the first colon is dropped, e.g. "C:\\logs\\a.txt" becomes "\\logs\\a.txt";
    // a name with no colon is unchanged.
    const int colon = name.indexOf(QLatin1Char(':'));
    return colon < 0 ? name : name.mid(colon + 1);
}

} // namespace

bool TZLBArchive::fail(const QString &text)
{
    // Always returns false, so callers can write return fail(...).
    m_error = text;
    return false;
}

bool TZLBArchive::needArchive()
{
    // A non-empty m_name marks an archive that is open or has been created.
    return !m_name.isEmpty() || fail(QStringLiteral("Архив не открыт"));
}

uint32_t TZLBArchive::StreamCrc(QIODevice &device, qint64 leaveOut)
{
    // The device position is restored afterwards; a failed read ends the sum early with the bytes
    // read so far.
    const qint64 pos = device.pos();
    uint32_t crc = uint32_t(crc32(0, nullptr, 0));
    // OpenArchive passes TrailerSize, so the CRC covers every byte before the trailer.
    qint64 left = device.size() - leaveOut;
    if (device.seek(0)) {
        char chunk[kCrcChunk];
        while (left > 0) {
            const qint64 got = device.read(chunk, std::min(left, kCrcChunk));
            if (got <= 0)
                break;
            crc = crcUpdate(crc, chunk, got);
            left -= got;
        }
    }
    device.seek(pos);
    return crc;
}

bool TZLBArchive::CreateArchive(const QString &fileName)
{
    CloseArchive();
    if (QFileInfo::exists(fileName))
        return fail(QStringLiteral("Файл уже существует"));
    // Nothing is written here; the file appears only when build runs, and m_new makes the first
    // AddFiles start without a data area to copy.
    m_name = fileName;
    m_new = true;
    return true;
}

void TZLBArchive::CloseArchive()
{
    m_name.clear();
    m_new = false;
    m_entries.clear();
    m_directoryOffset = 0;
}

bool TZLBArchive::OpenArchive(const QString &fileName)
{
    CloseArchive();
    if (!QFileInfo(fileName).isFile())
        return fail(QStringLiteral("Не найден файл архива"));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Не могу открыть файл (%1)").arg(fileName));
    const qint64 size = file.size();
    if (size < TrailerSize)
        return fail(QStringLiteral("Архив поврежден"));
    // Any change to the data area or the directory makes this CRC differ from the trailer's first
    // four bytes.
    const uint32_t crc = StreamCrc(file, TrailerSize);
    QByteArray trailer;
    if (file.seek(size - TrailerSize))
        trailer = file.read(TrailerSize);
    if (trailer.size() != TrailerSize || getU32(trailer.constData()) != crc)
        return fail(QStringLiteral("Архив поврежден"));

    // Trailer fields: the entry count at 4, the packed directory size at 12, the directory offset
    // at 16 and the packed flag at byte 20.
    const qint64 count = getU32(trailer.constData() + 4);
    const qint64 packedSize = getU32(trailer.constData() + 12);
    const qint64 offset = getU32(trailer.constData() + 16);
    const bool packed = trailer.at(20) == 1;
    const qint64 end = size - TrailerSize;
    // The count is checked before it sizes any allocation. A packed directory must fit between its
    // offset and the trailer, with an unpacked size that zlib could reach from it; an unpacked
    // directory must fit there itself.
    const qint64 directorySize = count * EntrySize;
    // zlib cannot expand more than about 1032 to 1.
    const bool plausible = offset <= end
                           && (packed ? packedSize <= end - offset && directorySize <= packedSize * 1032 + 1024
                                      : directorySize <= end - offset);
    const QString unreadable = QStringLiteral("Не могу прочитать список файлов в архиве");
    if (!plausible || !file.seek(offset))
        return fail(unreadable);
    QBuffer directory;
    directory.open(QIODevice::ReadWrite);
    uint32_t ignored = 0;
    // A packed directory must inflate to exactly count entry records.
    if (packed) {
        if (!inflateExact(file, packedSize, directorySize, directory, ignored))
            return fail(unreadable);
    } else if (directory.write(file.read(directorySize)) != directorySize) {
        return fail(unreadable);
    }

    std::vector<ArchiveEntry> entries;
    entries.reserve(size_t(count));
    const char *p = directory.data().constData();
    for (qint64 i = 0; i < count; ++i, p += EntrySize) {
        ArchiveEntry e;
        e.name = getShortString(p);
        e.path = getShortString(p + kShortStringSize);
        e.size = getU32(p + 512);
        e.blockSize = getU32(p + 516);
        e.offset = getU32(p + 520);
        e.crc = getU32(p + 524);
        e.stored = p[528] == 1;
        e.level = uint8_t(p[529]);
        const qint64 used = e.stored ? qint64(e.size) : qint64(e.blockSize);
        // Each entry's block, its size when stored or its packed block size otherwise, must end
        // before the directory starts.
        if (qint64(e.offset) + used > offset)
            return fail(unreadable); // the block lies outside the data area
        entries.push_back(std::move(e));
    }
    // State is replaced only after every check passes; since CloseArchive ran first, a failure
    // leaves no archive open.
    m_name = fileName;
    m_entries = std::move(entries);
    m_directoryOffset = uint32_t(offset);
    if (OnArchiveOpened)
        OnArchiveOpened();
    return true;
}

bool TZLBArchive::GetEntry(int index, ArchiveEntry &entry)
{
    if (!needArchive())
        return false;
    if (index < 0 || index >= EntryCount())
        return fail(QStringLiteral("Индекс вышел за пределы списка"));
    entry = m_entries[size_t(index)];
    return true;
}

int TZLBArchive::FindEntry(const QString &name) const
{
    // With SavePaths the drive is removed from the query, as collect removes it from stored paths.
    // Path plus name is compared ignoring case, and the first match wins.
    const QString wanted = SavePaths ? withoutDrive(name) : name;
    for (int i = 0; i < EntryCount(); ++i) {
        const ArchiveEntry &e = m_entries[size_t(i)];
        if ((e.path + e.name).compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool TZLBArchive::extractTo(int index, QIODevice &out, bool checkCrc)
{
    // The index is not checked here; callers go through GetEntry or loop within EntryCount.
    const ArchiveEntry &e = m_entries[size_t(index)];
    const QString broken = QStringLiteral("Файл (%1) поврежден").arg(index);
    QFile file(m_name);
    // The archive file is opened again for each extraction.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(e.offset))
        return fail(broken);
    uint32_t crc = uint32_t(crc32(0, nullptr, 0));
    if (e.stored) {
        char piece[kPiece];
        for (qint64 left = e.size; left > 0;) {
            const qint64 got = file.read(piece, std::min(left, kPiece));
            if (got <= 0 || out.write(piece, got) != got)
                return fail(broken);
            crc = crcUpdate(crc, piece, got);
            left -= got;
        }
    } else if (!inflateExact(file, e.blockSize, e.size, out, crc)) {
        return fail(broken);
    }
    // With checkCrc off, a CRC mismatch is accepted, but inflate errors and wrong sizes still
    // fail.
    if (checkCrc && crc != e.crc)
        return fail(broken);
    return true;
}

bool TZLBArchive::ExtractToMemory(int index, QByteArray &data)
{
    ArchiveEntry e;
    if (!GetEntry(index, e))
        return false;
    // An oversized entry is reported as damaged.
    if (qint64(e.size) > kMemoryExtractLimit)
        return fail(QStringLiteral("Файл (%1) поврежден").arg(index));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!extractTo(index, buffer, true))
        return false;
    data = buffer.data();
    return true;
}

bool TZLBArchive::ExtractAll(const QString &folder)
{
    if (!needArchive())
        return false;
    for (int i = 0; i < EntryCount(); ++i) {
        const ArchiveEntry &e = m_entries[size_t(i)];
        const std::optional<QString> sub = relativeFolder(e.path);
        // A bad name always fails; a path that climbs out fails only when paths are used.
        if (!plainName(e.name) || (ExtractWithPath && !sub))
            return fail(QStringLiteral("Файл (%1) поврежден").arg(i));
        QString target = folder;
        if (ExtractWithPath && !sub->isEmpty())
            target += QLatin1Char('/') + *sub;
        target = QDir::cleanPath(target);
        if (!QDir().mkpath(target))
            return fail(QStringLiteral("Не могу создать указанный путь"));
        const QString path = target + QLatin1Char('/') + e.name;
        // OnReplaceFile may veto overwriting an existing file, which is then skipped; without the
        // callback, existing files are replaced.
        if (QFileInfo::exists(path) && OnReplaceFile) {
            bool replace = true;
            OnReplaceFile(path, replace);
            if (!replace)
                continue;
        }
        // QSaveFile keeps any old file until commit, and cancelWriting drops a half-written one.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("Не могу открыть файл (%1)").arg(path));
        if (!extractTo(i, out, CheckCRC)) {
            out.cancelWriting();
            return false;
        }
        if (!out.commit())
            return fail(QStringLiteral("Не могу открыть файл (%1)").arg(path));
        if (OnFileExtracted)
            OnFileExtracted(path);
        // Progress is a whole percentage of entries done, e.g. 33, 66 and 100 for three entries.
        // Extraction stops at the first failure and leaves the files already written in place.
        if (OnProgress)
            OnProgress(e.name, (i + 1) * 100 / EntryCount());
    }
    return true;
}

void TZLBArchive::collect(const QString &name, std::vector<Source> &sources)
{
    const QFileInfo info(name);
    if (info.isDir()) {
        // Folders are skipped unless RecursePaths is set; their subfolders are entered only when
        // SavePaths is set as well.
        if (!RecursePaths)
            return;
        const auto flags = SavePaths ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags;
        QDirIterator it(info.absoluteFilePath(), QDir::Files | QDir::Hidden, flags);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        // Sorting makes the order of the entries repeatable.
        files.sort();
        for (const QString &file : files)
            collect(file, sources);
        return;
    }
    Source s;
    s.file = name;
    s.storedName = info.fileName();
    if (SavePaths) {
        // Example: "C:/logs/a.txt" gives the path "\\logs\\" and the name "a.txt", the form that
        // FindEntry compares against.
        QString folder = withoutDrive(info.absolutePath());
        folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (!folder.endsWith(QLatin1Char('\\')))
            folder += QLatin1Char('\\');
        s.storedPath = folder;
    }
    sources.push_back(std::move(s));
}

bool TZLBArchive::AddFiles(const QStringList &names)
{
    if (!needArchive())
        return false;
    std::vector<Source> sources;
    for (const QString &name : names)
        collect(name, sources);
    // A created archive starts empty, and an opened one keeps its entries and data. build reopens
    // the file, which clears m_new, so later calls append.
    return build(sources, !m_new);
}

bool TZLBArchive::WriteSingle(const QString &fileName, const QString &name, const QByteArray &data)
{
    // Unlike CreateArchive, there is no existence check; build replaces any file with this name.
    CloseArchive();
    m_name = fileName;
    m_new = true;
    std::vector<Source> sources(1);
    sources[0].storedName = name;
    // An empty file name makes build read this data from memory.
    sources[0].data = data;
    return build(sources, false);
}

bool TZLBArchive::build(const std::vector<Source> &sources, bool keepDataArea)
{
    const QString name = m_name;
    const QString writeError = QStringLiteral("Не могу открыть файл (%1)").arg(name);
    // The old archive stays untouched until commit, and every early return discards the new file.
    QSaveFile out(name);
    if (!out.open(QIODevice::WriteOnly))
        return fail(writeError);
    CrcWriter w{out};
    std::vector<ArchiveEntry> entries;
    if (keepDataArea) {
        QFile old(name);
        // The bytes before the old directory are the whole data area; they are copied unchanged,
        // so the old offsets stay valid.
        if (!old.open(QIODevice::ReadOnly) || !w.copy(old, m_directoryOffset))
            return fail(writeError);
        entries = m_entries;
    }
    const int level = zlibLevel(CompressionLevel);
    for (size_t i = 0; i < sources.size(); ++i) {
        const Source &s = sources[i];
        std::unique_ptr<QIODevice> in;
        if (s.file.isEmpty()) {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(s.data);
            in = std::move(buffer);
        } else {
            in = std::make_unique<QFile>(s.file);
        }
        // A source that cannot be opened, or whose size exceeds 32 bits, is skipped with a logged
        // message and does not fail the build.
        if (!in->open(QIODevice::ReadOnly) || in->size() > qint64(UINT32_MAX)) {
            if (OnErrorLogged)
                OnErrorLogged(QStringLiteral("Не могу открыть файл (%1)").arg(s.file));
            continue;
        }
        // A duplicate is reported only when it matches an entry already in the archive. The new
        // entry is still added after the old one, and FindEntry keeps returning the old one.
        if (OnErrorLogged && FindEntry(s.storedPath + s.storedName) >= 0)
            OnErrorLogged(QStringLiteral("%1 уже присутствует в архиве").arg(s.storedName));

        const qint64 size = in->size();
        std::unique_ptr<QIODevice> packed;
        // Above 20 MiB, the compressed copy goes to a temporary file instead of memory.
        if (size > kInMemoryLimit)
            packed = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/ZLBXXXXXX"));
        else
            packed = std::make_unique<QBuffer>();
        ArchiveEntry e;
        e.name = s.storedName;
        e.path = s.storedPath;
        e.size = uint32_t(size);
        // A size that changed during reading means the file changed while being compressed, and
        // the build fails.
        if (!packed->open(QIODevice::ReadWrite) || !deflateStream(*in, *packed, level, e.crc) || in->size() != size)
            return fail(writeError);
        // Offsets and sizes are 32-bit, so an entry that could end beyond that range fails the
        // build.
        if (w.pos + std::max(packed->size(), size) > qint64(UINT32_MAX))
            return fail(writeError);
        e.offset = uint32_t(w.pos);
        bool ok;
        // The packed form is kept only when it is strictly smaller; otherwise the original bytes
        // are stored, with level 0 and blockSize equal to size.
        if (packed->size() < size) {
            e.stored = false;
            e.level = uint8_t(CompressionLevel);
            e.blockSize = uint32_t(packed->size());
            ok = packed->seek(0) && w.copy(*packed, packed->size());
        } else {
            e.stored = true;
            e.level = 0;
            e.blockSize = e.size;
            ok = in->seek(0) && w.copy(*in, size);
        }
        if (!ok)
            return fail(writeError);
        entries.push_back(std::move(e));
        if (OnProgress)
            OnProgress(s.storedName, int((i + 1) * 100 / sources.size()));
    }

    // Records are zero-filled, so the unused bytes of the short-string slots are 0.
    QByteArray directory(qsizetype(entries.size()) * EntrySize, '\0');
    for (size_t i = 0; i < entries.size(); ++i) {
        char *p = directory.data() + i * EntrySize;
        const ArchiveEntry &e = entries[i];
        putShortString(p, e.name);
        putShortString(p + kShortStringSize, e.path);
        putU32(p + 512, e.size);
        putU32(p + 516, e.blockSize);
        putU32(p + 520, e.offset);
        putU32(p + 524, e.crc);
        p[528] = e.stored ? 1 : 0;
        p[529] = char(e.level);
    }
    QByteArray packedDirectory;
    {
        QBuffer from(&directory), to(&packedDirectory);
        uint32_t ignored = 0;
        // If the directory cannot be deflated it is written unpacked, with the trailer's flag and
        // packed size set to 0.
        if (!from.open(QIODevice::ReadOnly) || !to.open(QIODevice::WriteOnly)
            || !deflateStream(from, to, level, ignored))
            packedDirectory.clear();
    }
    const bool packedFlag = !packedDirectory.isEmpty();
    const uint32_t directoryOffset = uint32_t(w.pos);
    if (!w.write(packedFlag ? packedDirectory : directory))
        return fail(writeError);
    QByteArray trailer(TrailerSize, '\0');
    // At this point w.crc covers the data area and the directory, which is what OpenArchive
    // checks.
    putU32(trailer.data() + 0, w.crc);
    putU32(trailer.data() + 4, uint32_t(entries.size()));
    // OpenArchive does not read back the 1 at offset 8.
    putU32(trailer.data() + 8, 1);
    putU32(trailer.data() + 12, packedFlag ? uint32_t(packedDirectory.size()) : 0);
    putU32(trailer.data() + 16, directoryOffset);
    trailer[20] = packedFlag ? 1 : 0;
    if (!w.write(trailer) || !out.commit())
        return fail(writeError);
    syncFolder(QFileInfo(name).absolutePath()); // the rename survives a power cut
    // Reopening reloads the entries and the directory offset from the file just written, and
    // clears m_new.
    return OpenArchive(name);
}

} // namespace kvelto
