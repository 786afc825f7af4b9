#pragma once
// Emulator of "ЧПМ Ранта-Д", the receipt printer that takes its products as
// XML fragments and hands out its base and journal as files, on a line
// without a ninth bit.
//
// Frames both ways: n (bytes after it), address, command (answers: the
// command with bit 7 set), data..., checksum = NOT of the sum of the bytes
// between n and the checksum. Frames for another address, with a wrong
// checksum, or broken by a pause of more than 20 ms are ignored.
//   0x02 version       -> address, 0x82, the version text, 0x00
//   0x60 begin base    -> address, 0xE0 (the stored fragments are dropped)
//   0x61 product       -> address, 0xE1, full flag (1: not stored)
//   0x03 file info     -> address, 0x83, start and size of file 8 (base)
//                         or 9 (journal): 16-bit big-endian below firmware
//                         2.00, 32-bit from 2.00
//   0x04 read block    -> address, 0x84, 128 bytes of memory at the
//                         16- or 32-bit big-endian address
//   0x06 read low      -> address, 0x86, 128 bytes at the 16-bit address
// The base file is the stored fragments one after the other on one line.
// Busy indication: none (the printer has no busy answer).

#include "sim/devicemodel.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace kvelto::sim {

class RantaDModel : public DeviceModel {
public:
    explicit RantaDModel(std::vector<uint8_t> address, LineFormat format = {9600, false});

    // "ВЕРСИЯ ПО " followed by the version, "1.02" unless set.
    void setFirmware(const QString &version) { m_firmware = version; }
    const QString &firmware() const { return m_firmware; }
    // Where the base file lies in memory (0: the low memory read by 0x06)
    // and where the journal lies.
    void setBaseStart(uint32_t start) { m_baseStart = start; }
    void setJournalStart(uint32_t start) { m_journalStart = start; }
    // The base file as bytes (replaces the stored fragments).
    void setBaseFile(const QByteArray &bytes);
    void setJournalFile(const QByteArray &bytes) { m_journal = bytes; }
    QByteArray baseFile() const;
    // Products the printer takes before it answers "full".
    void setCapacity(int products) { m_capacity = products; }
    // Fragments stored since the last 0x60, as received.
    const std::vector<QByteArray> &fragments() const { return m_fragments; }
    int beginCount() const { return m_begins; }
    // Block addresses read, in order, with their command.
    struct BlockRead { uint8_t command; uint32_t address; };
    const std::vector<BlockRead> &blockReads() const { return m_blockReads; }
    int rejectedFrames() const { return m_rejected; }

protected:
    void onByte(uint8_t byte) override;

private:
    void handle(const std::vector<uint8_t> &frame);
    void answer(uint8_t command, std::vector<uint8_t> data);
    bool wide() const;
    uint8_t memoryAt(uint32_t address) const;

    QString m_firmware = QStringLiteral("1.02");
    uint32_t m_baseStart = 0;
    uint32_t m_journalStart = 0x8000;
    std::vector<QByteArray> m_fragments;
    QByteArray m_baseOverride;
    bool m_useOverride = false;
    QByteArray m_journal;
    int m_capacity = 25000;
    int m_begins = 0;
    std::vector<BlockRead> m_blockReads;
    std::vector<uint8_t> m_frame;
    int64_t m_lastByteUs = 0;
    int m_rejected = 0;
};

} // namespace kvelto::sim
