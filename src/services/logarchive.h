#pragma once
// The packed archive the operation log lives in ("Kvelto.log").
//
// File layout (integers little-endian, unsigned 32-bit unless noted):
//   data area   the entries' data blocks, one after another from offset 0
//   directory   one 532-byte ArchiveEntry per entry, in entry order; the whole
//               directory is one zlib stream when the trailer says so
//   trailer     the last 36 bytes: CRC-32 of every byte before it, number of
//               entries, 1, compressed directory size (0: stored), directory
//               offset, compressed flag (1 byte), 15 zero bytes
// An entry: name (length byte + up to 255 characters, zero-padded to 256),
// folder path in the same form (all zero when paths are not kept),
// uncompressed size, block size, block offset, CRC-32 of the file, stored
// flag (1 = as is, 0 = zlib stream), compression level 0..3, two zero bytes.
// Names are code page 1251.
//
// Every operation returns whether it succeeded; a failure leaves its text in
// errorText(). Nothing read from a file is trusted: counts, offsets and sizes
// are checked against the file before anything is read or written, and
// extraction refuses names that would leave the target folder.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

class QIODevice;

namespace kvelto {

struct ArchiveEntry {
    QString name;            // file name
    QString path;            // folder path as stored ("" when paths are not kept)
    uint32_t size = 0;       // uncompressed size
    uint32_t blockSize = 0;  // size of the data block
    uint32_t offset = 0;     // offset of the data block
    uint32_t crc = 0;        // CRC-32 of the uncompressed file
    bool stored = false;     // the block holds the file as is
    uint8_t level = 0;       // compression level of a zlib block (0..3)
};

enum class TFileCompressionLevel : uint8_t { fcNone, fcFastest, fcDefault, fcMaximum };

class TZLBArchive {
public:
    static constexpr int EntrySize = 532;
    static constexpr int TrailerSize = 36;

    TFileCompressionLevel CompressionLevel = TFileCompressionLevel::fcDefault;
    bool ExtractWithPath = false;
    bool CheckCRC = false;
    bool SavePaths = false;
    bool RecursePaths = false;

    // Asked before an existing file is replaced (file name; replace, in/out).
    std::function<void(const QString &, bool &)> OnReplaceFile;
    std::function<void(const QString &)> OnFileExtracted;
    std::function<void()> OnArchiveOpened;
    std::function<void(const QString &)> OnErrorLogged;
    std::function<void(const QString &, int)> OnProgress;

    // Names a new archive (written by the first AddFiles); refused when a
    // file of that name exists.
    bool CreateArchive(const QString &fileName);
    // Opens an existing archive and reads its directory.
    bool OpenArchive(const QString &fileName);
    void CloseArchive();

    const QString &fileName() const { return m_name; }
    int EntryCount() const { return int(m_entries.size()); }
    bool GetEntry(int index, ArchiveEntry &entry);
    // Index of the entry stored as `name` (its folder path and name),
    // ignoring case; -1 when none.
    int FindEntry(const QString &name) const;

    // Adds files (folders: their files, with RecursePaths) and rewrites the
    // archive: the new one is built beside the old one and renamed over it,
    // so a failure leaves the old archive as it was.
    bool AddFiles(const QStringList &names);
    // Extracts every entry into `folder`.
    bool ExtractAll(const QString &folder);

    // The uncompressed content of entry `index`, CRC checked.
    bool ExtractToMemory(int index, QByteArray &data);
    // Writes an archive holding the single entry `name` with `data` at
    // `fileName`, replacing any file there atomically.
    bool WriteSingle(const QString &fileName, const QString &name, const QByteArray &data);

    // CRC-32 of the device from offset 0 up to its size minus `leaveOut`
    // bytes; the position is kept.
    static uint32_t StreamCrc(QIODevice &device, qint64 leaveOut);

    const QString &errorText() const { return m_error; }

private:
    struct Source {
        QString storedName, storedPath;
        QString file;        // read from this file, or
        QByteArray data;     // this content when `file` is empty
    };

    bool fail(const QString &text);
    bool needArchive();
    bool build(const std::vector<Source> &sources, bool keepDataArea);
    bool extractTo(int index, QIODevice &out, bool checkCrc);
    void collect(const QString &name, std::vector<Source> &sources);

    QString m_name;
    bool m_new = false;
    std::vector<ArchiveEntry> m_entries;
    uint32_t m_directoryOffset = 0;
    QString m_error;
};

} // namespace kvelto
