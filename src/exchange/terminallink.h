#pragma once
// The terminal object of kind 17 "Терминал-ZT01" as the main program sees it:
// one object per run, loaded from the terminal module, shared by the device
// object of that kind and the terminal client. Properties are the link's
// exchange values; each method runs one terminal operation and returns
// whether it succeeded, the reason of a failure being left in ErrorCode and
// ErrorMsg.

#include <QString>
#include <cstdint>
#include <functional>

namespace kvelto {

// Progress of a card transfer: minimum (always 0), number of blocks, blocks done.
using TerminalProgress = std::function<void(int32_t minimum, int32_t maximum, int32_t position)>;

class TerminalObject {
public:
    virtual ~TerminalObject() = default;

    // Result of the last operation: 0 = success.
    virtual int32_t ErrorCode() const = 0;
    virtual QString ErrorMsg() const = 0;
    // Keeps an earlier result as the object's result until its next call,
    // so that a clean-up step after a failure does not hide that failure.
    virtual void keepError(int32_t code, const QString &text) = 0;

    // Link settings, used by the next Connect.
    virtual int32_t PortNum() const = 0;
    virtual void setPortNum(int32_t v) = 0;
    virtual int32_t NetNum() const = 0;
    virtual void setNetNum(int32_t v) = 0;
    virtual int32_t BaudRate() const = 0;
    virtual void setBaudRate(int32_t v) = 0;
    virtual bool Connect() = 0;
    virtual bool Disconnect() = 0;

    // Products of the terminal's current base.
    virtual int32_t SlotNum() const = 0;
    virtual void setSlotNum(int32_t v) = 0;
    virtual bool GetProdOnNum() = 0;
    virtual bool GetProdCount() = 0;         // into ProdCount
    virtual int32_t ProdCount() const = 0;
    virtual int32_t ProdDelMark() const = 0;
    virtual QString ProdCode() const = 0;
    virtual QString ProdBarCode() const = 0;
    virtual QString ProdName() const = 0;
    virtual double ProdPrice() const = 0;
    virtual int32_t ProdSection() const = 0;
    virtual int32_t ProdType() const = 0;
    virtual QString ProdInfo() const = 0;

    // Base lock; UserMessage is shown on the terminal while it is locked.
    virtual QString UserMessage() const = 0;
    virtual void setUserMessage(const QString &v) = 0;
    virtual bool Lock() = 0;
    virtual bool Unlock() = 0;

    // The terminal's product base file and its field names.
    virtual bool CloseProdBase() = 0;
    virtual bool OpenProdBase() = 0;
    virtual bool GetCurrentBaseName() = 0;   // into FileName
    virtual bool SetCurrentBaseName() = 0;   // from FileName
    virtual QString ProdCodeFieldName() const = 0;
    virtual void setProdCodeFieldName(const QString &v) = 0;
    virtual QString ProdBarCodeFieldName() const = 0;
    virtual void setProdBarCodeFieldName(const QString &v) = 0;
    virtual QString ProdNameFieldName() const = 0;
    virtual void setProdNameFieldName(const QString &v) = 0;
    virtual QString ProdPriceFieldName() const = 0;
    virtual void setProdPriceFieldName(const QString &v) = 0;
    virtual QString ProdSectionFieldName() const = 0;
    virtual void setProdSectionFieldName(const QString &v) = 0;
    virtual QString ProdTypeFieldName() const = 0;
    virtual void setProdTypeFieldName(const QString &v) = 0;
    virtual QString ProdInfoFieldName() const = 0;
    virtual void setProdInfoFieldName(const QString &v) = 0;
    virtual bool SetFieldNames() = 0;

    // Files on the terminal's SM card. A search takes its pattern from
    // FileName and leaves the name found there; FileIsFound 0 = no more files.
    virtual QString FileName() const = 0;
    virtual void setFileName(const QString &v) = 0;
    virtual int32_t FileIsFound() const = 0;
    virtual QString SourceFileName() const = 0;
    virtual void setSourceFileName(const QString &v) = 0;
    virtual QString DestFileName() const = 0;
    virtual void setDestFileName(const QString &v) = 0;
    virtual int32_t FileSize() const = 0;
    virtual bool FindFirstFileOnSMCard() = 0;
    virtual bool FindNextFileOnSMCard() = 0;
    virtual bool ReadFileFromSMCard() = 0;   // SourceFileName on the card to DestFileName
    virtual bool WriteFileToSMCard() = 0;    // SourceFileName on the PC to DestFileName
    virtual bool CloseFileOnSMCard() = 0;
    virtual bool DelFileOnSMCard() = 0;
    virtual bool GetFileSize() = 0;          // of FileName, into FileSize
    virtual void Break() = 0;                // stops a running transfer between blocks

    // Progress of card transfers; an empty function removes the handler.
    virtual bool SetOnProgress(TerminalProgress handler) = 0;
};

} // namespace kvelto
