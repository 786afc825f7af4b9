#pragma once
// TMiniPos: the serial link to the POS terminal "Терминал-ZT01".
//
// Request frame: 0x00, LEN (bytes that follow it), net number, command,
// parameters, checksum (8-bit sum of net number, command and parameters).
// Multi-byte numbers are big-endian; texts are code page 1251 bytes followed
// by one 0x00. A reply has the same shape with command + 0x80 (0xFF: the
// terminal rejects the command). Replies are read by the length they
// declare; a reply too short for the fields of its command is "no link"
// (code 33), as is any failure of reception.
//
// Every operation leaves ErrorCode (0 = success, texts in errorText()) and
// returns whether it succeeded. Calls come one at a time on the caller's
// thread; while a card file transfer runs (it lets pending events run
// between blocks) every other call but Break fails at once with code 31.

#include "exchange/clock.h"
#include "exchange/serialline.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace mirtel {

// Opens nothing yet: builds the line of COM port `port` at `baud`.
using LineMaker = std::function<std::unique_ptr<kvelto::SerialLine>(int port, int baud)>;
// Progress of a card transfer: owner (always 0), number of blocks, blocks done.
using ProgressFn = std::function<void(int32_t owner, int32_t total, int32_t done)>;

namespace codes {
inline constexpr int Ok = 0;
inline constexpr int BadCommand = 31;      // format or parameters of a command
inline constexpr int NoPort = 32;
inline constexpr int NoLink = 33;
inline constexpr int BadProductCode = 34;
inline constexpr int FileSystem = 36;
inline constexpr int CannotCreate = 37;
inline constexpr int Broken = 38;
inline constexpr int NoBaseName = 39;
inline constexpr int FlashWrite = 40;
inline constexpr int NoField = 42;
inline constexpr int CannotOpen = 43;
inline constexpr int BufferNoRoom = 44;
inline constexpr int BufferFull = 45;      // internal: the terminal's write buffer is full
} // namespace codes

// Text of a result code; empty for codes without one.
QString resultText(int code);

namespace cmd {
inline constexpr uint8_t GetProdCount = 4, GetProdOnNum = 5, GetProdOnCode = 6, GetProdOnBarCode = 7,
                         SetProdOnNum = 8, DelProdOnNum = 11, GetCurrentBaseName = 14,
                         SetCurrentBaseName = 15, GetFieldName = 16, SetFieldName = 17, GetFileSize = 19,
                         ReadBlock = 21, DelFile = 23, FindFirst = 24, FindNext = 25, ReloadBase = 26,
                         GetStatus = 27, OpenProdBase = 28, WriteBlock = 29, CommitBlock = 30, CloseFile = 31,
                         Lock = 64, CloseProdBase = 65;
}

// First-byte time-out of a command, ms.
int firstByteTimeoutMs(uint8_t command);

// A request frame for `net` and `command` with `params`; empty when it
// would exceed 255 bytes.
QByteArray buildRequest(uint8_t net, uint8_t command, const QByteArray &params);

// A reply frame checked for `net` and `command`: 0 when it is one, else the
// code (31 rejected, 33 anything else). The frame is whole: 0x00, LEN and
// LEN bytes.
int checkReply(const QByteArray &frame, uint8_t net, uint8_t command);

// The product values a reply of commands 5, 6, 7 carries.
struct Product {
    int32_t num = 0;
    int32_t delMark = 0;
    QString code;
    QString name;
    QString barCode;
    double price = 0;
    int32_t section = 0;
    int32_t type = 0;
    QString info;
};
// Decodes the product record of a checked reply; false when the reply is
// too short for it (with `protVersion` above 0 the record holds the
// extra information).
bool decodeProduct(const QByteArray &frame, int protVersion, Product &out);

class TMiniPos {
public:
    TMiniPos(LineMaker makeLine, kvelto::Clock &clock);
    ~TMiniPos();
    TMiniPos(const TMiniPos &) = delete;
    TMiniPos &operator=(const TMiniPos &) = delete;

    // ---- Link settings (used when the port is next opened) ----
    int32_t PortNum = 1;
    int32_t NetNum = 1;
    int32_t BaudRate = 9600;
    bool portOpen() const { return m_line != nullptr; }

    // ---- Exchange values ----
    int32_t SlotNum = 0;
    int32_t ProdNum = 0;
    int32_t ProdCount = 0;
    int32_t ProdDelMark = 0;
    QString ProdCode;
    QString ProdBarCode;
    QString ProdName;
    double ProdPrice = 0;
    int32_t ProdSection = 0;
    int32_t ProdType = 0;
    QString ProdInfo;
    int32_t PTMode = 0, ProtVersion = 0, BaseStatus = 0, BaseMode = 0;
    QString FileName;
    int32_t FileIsFound = 0;
    int32_t FileSize = 0;
    QString SourceFileName, DestFileName;
    QString UserMessage;
    // Field names 0..6: name, price, section, code, barcode, type, information.
    std::array<QString, 7> FieldNames;
    enum Field { NameField, PriceField, SectionField, CodeField, BarCodeField, TypeField, InfoField };

    int32_t ErrorCode = 0;
    QString ErrorMsg() const { return resultText(ErrorCode); }

    // Called with (0, blocks, blocks done) during the card transfers.
    ProgressFn progress;
    // Lets pending events run between the blocks of a transfer.
    std::function<void()> processEvents;

    // ---- Operations ----
    bool Connect();
    bool Disconnect();
    bool GetStatus();
    bool GetProdCount();
    bool GetProdOnNum();
    bool GetProdOnCode();
    bool GetProdOnBarCode();
    bool SetProdOnNum();
    bool DelProdOnNum();
    bool OpenProdBase();
    bool CloseProdBase();
    bool ReloadBase();
    bool GetCurrentBaseName();
    bool SetCurrentBaseName();
    bool GetFieldNames();
    bool SetFieldNames();
    bool Lock();
    bool Unlock();
    bool FindFirstFileOnSMCard();
    bool FindNextFileOnSMCard();
    bool GetFileSize();
    bool ReadFileFromSMCard();
    bool WriteFileToSMCard();
    bool DelFileOnSMCard();
    bool CloseFileOnSMCard();
    // Ends a running transfer between blocks (code 38).
    void Break() { m_break = true; }
    bool transferring() const { return m_transfer; }

    static constexpr int ReadBlockSize = 200;
    static constexpr int WriteBlockSize = 120;

private:
    bool fail(int code);
    bool succeed();
    // Refuses a call while a transfer runs.
    bool admitted();
    // Sends a request and receives its checked reply into m_reply; false
    // with the code left.
    bool exchange(uint8_t command, const QByteArray &params);
    bool receive(uint8_t command);
    // The reply's status byte (offset 4); -1 when the reply has none.
    int status() const;
    bool needReply(int length);
    bool statusExchange(uint8_t command, const QByteArray &params);
    bool productExchange(uint8_t command, const QByteArray &params);
    bool find(uint8_t command, const QByteArray &params);
    bool readBlock(int32_t offset, int count, int &got, bool &end);
    bool commit(int32_t offset, int count);
    bool lockExchange(bool lock);
    bool progressStep(int total, int done);

    LineMaker m_makeLine;
    kvelto::Clock &m_clock;
    std::unique_ptr<kvelto::SerialLine> m_line;
    QByteArray m_reply;
    int32_t m_findHandle = -1;
    bool m_break = false;
    bool m_transfer = false;
};

} // namespace mirtel
