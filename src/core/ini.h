#pragma once
// INI files in code page 1251, read and written key by key the way the
// platform's profile functions do it: sections and keys matched ignoring
// case, every other line (unknown sections and keys, comments, blank lines)
// kept byte for byte, every write atomic.
//
// The file is read into memory once and read again whenever its size,
// modification time or inode differs from what the last read or write left,
// so an edit made outside the program is seen. Lines are kept with their own line
// ends; lines this class writes end with CR LF.
//
// A write is a read-modify-write under the file's lock (".<name>.lock"): the
// file is read again and the changes made here are made on it, so two
// programs writing different keys of one file keep both.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace kvelto {

class IniFile {
public:
    explicit IniFile(QString path);

    const QString &path() const { return m_path; }

    // Blanks around keys and values are trimmed; the first section and the
    // first key of a name win. A missing file reads as empty.
    QString readString(const QString &section, const QString &key, const QString &def = QString()) const;
    // Decimal with an optional sign, or hexadecimal as "$1F" or "0x1F";
    // anything else gives `def`.
    int readInteger(const QString &section, const QString &key, int def) const;
    // Any non-zero number is true; "True"/"False" are read too.
    bool readBool(const QString &section, const QString &key, bool def) const;
    bool hasKey(const QString &section, const QString &key) const;
    bool hasSection(const QString &section) const;
    QStringList keys(const QString &section) const;

    // Each write reaches the disk at once (atomically) unless a batch is open.
    // A failed write returns false, leaves the file as it was and drops the
    // change from memory too. Values holding a line break and empty keys are
    // refused.
    bool writeString(const QString &section, const QString &key, const QString &value);
    bool writeInteger(const QString &section, const QString &key, int value);
    bool writeBool(const QString &section, const QString &key, bool value); // "1"/"0"
    bool deleteKey(const QString &section, const QString &key);
    bool eraseSection(const QString &section);

    // Several writes, one file write: writes inside a batch are kept in
    // memory and flushed when the outermost batch ends.
    void beginBatch();
    bool endBatch();

    // The file as it is on disk is read again when it changed since the last
    // read or write (size, modification time or inode). Not while a batch holds
    // unwritten changes.
    void reloadIfChanged() const;

    // The file exists but could not be read (no permission, a folder, an I/O
    // error): it reads as empty and every write is refused, so that it is
    // never replaced by what little the program knows.
    bool unreadable() const;

private:
    enum class Kind : unsigned char { Other, Section, Key };
    struct Line {
        QByteArray text; // the line without its end, as on disk
        QByteArray eol;  // "\r\n", "\n" or empty (last line)
        Kind kind = Kind::Other;
        QString name;    // section name or key, trimmed and decoded
        qsizetype eq = -1; // key lines: position of '='
    };
    struct Range { qsizetype header = -1, begin = 0, end = 0; };

    // A change as the caller asked it, kept until it reaches the disk so
    // that it can be made again on the file as another program left it.
    struct Edit {
        enum Op : unsigned char { Write, Delete, Erase } op;
        QString section, key, value;
    };

    static Line parseLine(QByteArray text, QByteArray eol);
    bool edit(const Edit &e);
    // Makes the change in memory; false when it changes nothing.
    bool apply(const Edit &e);
    bool applyWrite(const QString &section, const QString &key, const QString &value);
    bool applyDelete(const QString &section, const QString &key);
    bool applyErase(const QString &section);
    Range findSection(const QString &section) const;
    qsizetype findKey(const Range &r, const QString &key) const;
    bool changed();
    bool flush();
    void load() const;
    void markDiskState() const;

    QString m_path;
    mutable std::vector<Line> m_lines;
    mutable bool m_exists = false;
    mutable bool m_readFailed = false; // present but unreadable: never overwritten
    mutable qint64 m_size = -1;
    mutable qint64 m_mtime = 0; // nanoseconds
    mutable quint64 m_inode = 0;
    mutable bool m_stateKnown = false;
    std::vector<Edit> m_edits; // not yet on the disk
    int m_batch = 0;
    bool m_dirty = false;
};

} // namespace kvelto
