#pragma once
// Emulator of the POS terminal "Терминал-ZT01" on a line without a ninth
// bit: its product base (slots), its status, the current base name and field
// names, the base lock, and its SM card kept as a folder.
//
// Frames both ways: 0x00, LEN (bytes after it), net number, command (answers:
// command + 0x80, or 0xFF for a command the terminal rejects), data,
// checksum = 8-bit sum of the bytes from the net number to the last data
// byte. Numbers big-endian, texts code page 1251 ended by 0x00. Frames for
// another net number or with a wrong checksum are ignored; a pause of more
// than 20 ms drops a frame begun.
//
// Answers (status byte first where the command has one):
//   4  count            status, count (4)
//   5  by slot (4)      status, product record
//   6  by code (2)      status, product record
//   7  by barcode text  status, product record
//   8  write record     status          (record: code 2, name 40, barcode 13,
//                                        price 4, section, type, [info 20],
//                                        slot 4; with info from protocol 1)
//   11 delete slot (4)  status
//   14 base name        status (1 none), name text
//   15 set base name    status
//   16 field name (n)   status (1 no name, 2 no such field), name text
//   17 set field (n, text) status (2 no such field)
//   19 file size (name) status, size (4); the file is opened for reading
//   21 read block (offset 4, count 1, name) status 0 + data, 3 end of file,
//                       2 the file is open for writing
//   23 delete file      status (1 not found, 9 open)
//   24 find first (mask), 25 find next (handle 4, name): handle (4, -1 none),
//                       name text
//   26 reload, 28 open base, 65 close base, 31 close file, 64 lock (flag,
//                       message): status
//   27 status           mode byte (protocol version in the upper four bits),
//                       base status (1 open), base mode, 0
//   29 write block (buffered 2, count 1, data) status (1 buffer full, then
//                       its capacity 2; 3 a buffered count that is not the
//                       terminal's; a count of 0 empties the buffer first)
//   30 commit (offset 4, count 2, name) status (5 no room on the card)
// Product record: number (4), mark (0x20 not deleted, 0x2A deleted), code
// (2), name (40), barcode (13), price in hundredths (4), section, type,
// [information (20)].
//
// Opening the base reads the current base file from the card, a dBASE III
// table, through the seven field names (record i is slot i - 1; a true
// type field is piece goods, type 0, anything else weighed, type 1).
// Busy indication: the command is answered with 0xFF.

#include "sim/devicemodel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QTemporaryDir;

namespace kvelto::sim {

class Zt01Model : public DeviceModel {
public:
    explicit Zt01Model(std::vector<uint8_t> address, LineFormat format = {9600, false});
    ~Zt01Model() override;

    struct Slot {
        bool deleted = false;
        uint16_t code = 0;
        QByteArray name;      // code page 1251, up to 40 bytes
        QByteArray barCode;   // up to 13 bytes
        uint32_t kopecks = 0;
        uint8_t section = 1;
        uint8_t type = 0;
        QByteArray info;      // up to 20 bytes
    };

    void setProtocolVersion(int v) { m_protVersion = v & 0x0F; }
    void setBaseOpen(bool open) { m_baseOpen = open; }
    bool baseOpen() const { return m_baseOpen; }
    void setProducts(std::vector<Slot> products) { m_slots = std::move(products); }
    const std::vector<Slot> &products() const { return m_slots; }
    QByteArray baseName() const { return m_baseName; }
    void setBaseName(const QByteArray &name) { m_baseName = name; }
    std::optional<QByteArray> fieldName(int n) const { return m_fields[size_t(n)]; }
    bool locked() const { return m_locked; }
    QByteArray lockMessage() const { return m_lockMessage; }
    void setBufferCapacity(int bytes) { m_capacity = bytes; }
    // Bytes the card takes in all.
    void setCardSpace(qint64 bytes) { m_cardSpace = bytes; }
    // The card's folder (a temporary one without a state folder).
    QString cardFolder() const;
    // Commands received, in order.
    const std::vector<uint8_t> &commands() const { return m_commands; }
    // Names of the card files open now (upper case).
    QStringList openFiles() const;

    bool loadState() override;

protected:
    void onByte(uint8_t byte) override;

private:
    void handle(const QByteArray &frame);
    void answer(uint8_t command, const QByteArray &data);
    QByteArray record(int slot) const;
    void loadBase();
    QString cardPath(const QByteArray &name) const;
    QString findCard(const QByteArray &name) const;
    QStringList cardNames() const;
    void saveState() const;

    int m_protVersion = 1;
    bool m_baseOpen = false;
    std::vector<Slot> m_slots;
    QByteArray m_baseName;
    std::array<std::optional<QByteArray>, 7> m_fields;
    bool m_locked = false;
    QByteArray m_lockMessage;
    int m_capacity = 480;
    QByteArray m_buffer;
    qint64 m_cardSpace = 64LL * 1024 * 1024;
    std::map<QString, char> m_open; // upper-case name -> 'r' or 'w'
    struct Search { QStringList names; int next = 0; };
    std::map<int32_t, Search> m_searches;
    int32_t m_nextHandle = 1;
    std::vector<uint8_t> m_commands;
    QByteArray m_frame;
    int64_t m_lastByteUs = 0;
    std::unique_ptr<QTemporaryDir> m_tempCard;
};

} // namespace kvelto::sim
