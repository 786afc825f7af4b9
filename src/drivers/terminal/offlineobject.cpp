/*
 * Adapts a late-bound OutsideObject to the TerminalObject interface. Property getters read the
 * property of the same name and setters write it; actions invoke the method of the same name with
 * no arguments and count a result of 1 as success. Getters fall back to 0, an empty string, 0.0 or
 * -1 (for ErrorCode) when the object will not report the property. An error stored by keepError
 * takes precedence in ErrorCode and ErrorMsg until the next action or property write. Progress
 * from the object reaches one free function, whose address SetOnProgress hands over; that function
 * forwards to the handler of the instance recorded in g_progressOwner.
 */
#include "drivers/terminal/offlineobject.h"

#include "exchange/outsideobject.h"

namespace kvelto {

namespace {

// Declared ahead so the owner pointer and the progress procedure can precede the class body.
class LateBoundTerminal;

// The object whose handler receives the progress, while it lives.
LateBoundTerminal *g_progressOwner = nullptr;

// Declared before the class so SetOnProgress can pass its address.
void progressProcedure(int32_t minimum, int32_t maximum, int32_t position);

class LateBoundTerminal : public TerminalObject {
public:
    explicit LateBoundTerminal(std::unique_ptr<OutsideObject> object) : m_object(std::move(object)) {}
    ~LateBoundTerminal() override
    {
        // Clearing the owner on destruction stops progressProcedure from calling into a destroyed
        // object. It is cleared only when this instance holds it, so another owner is left in
        // place.
        if (g_progressOwner == this)
            g_progressOwner = nullptr;
    }

    // Reached only through progressProcedure; with no handler installed the report is dropped.
    void progress(int32_t minimum, int32_t maximum, int32_t position) const
    {
        if (m_progress)
            m_progress(minimum, maximum, position);
    }

    int32_t ErrorCode() const override
    {
        // A kept error takes precedence over whatever the object currently reports.
        if (m_kept)
            return m_keptCode;
        QVariant v;
        // An object that cannot tell its code is no usable object.
        return m_object->property(QStringLiteral("ErrorCode"), v) ? v.toInt() : -1;
    }
    QString ErrorMsg() const override { return m_kept ? m_keptText : text("ErrorMsg"); }
    // Stores a code and text to report in place of the object's own. The override lasts until run
    // or put resets m_kept.
    void keepError(int32_t code, const QString &text) override
    {
        m_kept = true;
        m_keptCode = code;
        m_keptText = text;
    }

    int32_t PortNum() const override { return number("PortNum"); }
    void setPortNum(int32_t v) override { put("PortNum", v); }
    int32_t NetNum() const override { return number("NetNum"); }
    void setNetNum(int32_t v) override { put("NetNum", v); }
    int32_t BaudRate() const override { return number("BaudRate"); }
    void setBaudRate(int32_t v) override { put("BaudRate", v); }
    bool Connect() override { return run("Connect"); }
    bool Disconnect() override { return run("Disconnect"); }

    int32_t SlotNum() const override { return number("SlotNum"); }
    void setSlotNum(int32_t v) override { put("SlotNum", v); }
    bool GetProdOnNum() override { return run("GetProdOnNum"); }
    bool GetProdCount() override { return run("GetProdCount"); }
    int32_t ProdCount() const override { return number("ProdCount"); }
    int32_t ProdDelMark() const override { return number("ProdDelMark"); }
    QString ProdCode() const override { return text("ProdCode"); }
    QString ProdBarCode() const override { return text("ProdBarCode"); }
    QString ProdName() const override { return text("ProdName"); }
    double ProdPrice() const override
    {
        QVariant v;
        // Read directly rather than through number(), to keep the fractional part; 0.0 when
        // unreadable.
        return m_object->property(QStringLiteral("ProdPrice"), v) ? v.toDouble() : 0.0;
    }
    int32_t ProdSection() const override { return number("ProdSection"); }
    int32_t ProdType() const override { return number("ProdType"); }
    QString ProdInfo() const override { return text("ProdInfo"); }

    QString UserMessage() const override { return text("UserMessage"); }
    void setUserMessage(const QString &v) override { put("UserMessage", v); }
    bool Lock() override { return run("Lock"); }
    bool Unlock() override { return run("Unlock"); }

    bool CloseProdBase() override { return run("CloseProdBase"); }
    bool OpenProdBase() override { return run("OpenProdBase"); }
    bool GetCurrentBaseName() override { return run("GetCurrentBaseName"); }
    bool SetCurrentBaseName() override { return run("SetCurrentBaseName"); }
    QString ProdCodeFieldName() const override { return text("ProdCodeFieldName"); }
    void setProdCodeFieldName(const QString &v) override { put("ProdCodeFieldName", v); }
    QString ProdBarCodeFieldName() const override { return text("ProdBarCodeFieldName"); }
    void setProdBarCodeFieldName(const QString &v) override { put("ProdBarCodeFieldName", v); }
    QString ProdNameFieldName() const override { return text("ProdNameFieldName"); }
    void setProdNameFieldName(const QString &v) override { put("ProdNameFieldName", v); }
    QString ProdPriceFieldName() const override { return text("ProdPriceFieldName"); }
    void setProdPriceFieldName(const QString &v) override { put("ProdPriceFieldName", v); }
    QString ProdSectionFieldName() const override { return text("ProdSectionFieldName"); }
    void setProdSectionFieldName(const QString &v) override { put("ProdSectionFieldName", v); }
    QString ProdTypeFieldName() const override { return text("ProdTypeFieldName"); }
    void setProdTypeFieldName(const QString &v) override { put("ProdTypeFieldName", v); }
    QString ProdInfoFieldName() const override { return text("ProdInfoFieldName"); }
    void setProdInfoFieldName(const QString &v) override { put("ProdInfoFieldName", v); }
    bool SetFieldNames() override { return run("SetFieldNames"); }

    QString FileName() const override { return text("FileName"); }
    void setFileName(const QString &v) override { put("FileName", v); }
    int32_t FileIsFound() const override { return number("FileIsFound"); }
    QString SourceFileName() const override { return text("SourceFileName"); }
    void setSourceFileName(const QString &v) override { put("SourceFileName", v); }
    QString DestFileName() const override { return text("DestFileName"); }
    void setDestFileName(const QString &v) override { put("DestFileName", v); }
    int32_t FileSize() const override { return number("FileSize"); }
    bool FindFirstFileOnSMCard() override { return run("FindFirstFileOnSMCard"); }
    bool FindNextFileOnSMCard() override { return run("FindNextFileOnSMCard"); }
    bool ReadFileFromSMCard() override { return run("ReadFileFromSMCard"); }
    bool WriteFileToSMCard() override { return run("WriteFileToSMCard"); }
    bool CloseFileOnSMCard() override { return run("CloseFileOnSMCard"); }
    bool DelFileOnSMCard() override { return run("DelFileOnSMCard"); }
    bool GetFileSize() override { return run("GetFileSize"); }
    // Break discards the result of the call.
    void Break() override { run("Break"); }

    bool SetOnProgress(TerminalProgress handler) override
    {
        m_progress = std::move(handler);
        // The procedure's address travels as an unsigned 64-bit integer inside a QVariant; 0 is
        // sent when the handler is empty.
        const quintptr address = m_progress ? reinterpret_cast<quintptr>(&progressProcedure) : 0;
        QVariantList args{QVariant::fromValue<qulonglong>(address)};
        QVariant result;
        // When the object refuses the call, m_progress already holds the new handler, but
        // g_progressOwner keeps its previous value.
        if (!m_object->call(QStringLiteral("SetOnProgress"), args, result))
            return false;
        // A non-empty handler makes this instance the owner, displacing any other. An empty
        // handler releases ownership only if this instance held it.
        g_progressOwner = m_progress ? this : (g_progressOwner == this ? nullptr : g_progressOwner);
        return true;
    }

private:
    // A method: its value 1 is success; a member the object refuses is a
    // failure too.
    bool run(const char *member)
    {
        // Any action clears a kept error, so afterwards ErrorCode and ErrorMsg read the object
        // again.
        m_kept = false;
        QVariantList args;
        QVariant result;
        // Success needs both an accepted call and a result that converts to 1; a result of 0, any
        // other number or an unconvertible value is failure.
        return m_object->call(QLatin1String(member), args, result) && result.toInt() == 1;
    }
    int32_t number(const char *name) const
    {
        QVariant v;
        return m_object->property(QLatin1String(name), v) ? v.toInt() : 0;
    }
    QString text(const char *name) const
    {
        QVariant v;
        return m_object->property(QLatin1String(name), v) ? v.toString() : QString();
    }
    void put(const char *name, const QVariant &v)
    {
        // A write also clears a kept error. The setProperty result is not examined.
        m_kept = false;
        m_object->setProperty(QLatin1String(name), v);
    }

    std::unique_ptr<OutsideObject> m_object;
    TerminalProgress m_progress;
    bool m_kept = false;
    int32_t m_keptCode = 0;
    QString m_keptText;
};

// A plain function the object can call back. It forwards to the current owner and does nothing
// when none is registered.
void progressProcedure(int32_t minimum, int32_t maximum, int32_t position)
{
    if (g_progressOwner)
        g_progressOwner->progress(minimum, maximum, position);
}

} // namespace

std::unique_ptr<TerminalObject> createTerminalObject(QString *error)
{
    // The object is created from the class name in TerminalProgId; on failure the reason is left
    // in `error` by createOutsideObject.
    std::unique_ptr<OutsideObject> object = createOutsideObject(QString::fromLatin1(TerminalProgId), error);
    if (!object)
        return nullptr;
    return bindTerminalObject(std::move(object));
}

std::unique_ptr<TerminalObject> bindTerminalObject(std::unique_ptr<OutsideObject> object)
{
    // A null object yields a null terminal rather than a wrapper around nothing.
    return object ? std::make_unique<LateBoundTerminal>(std::move(object)) : nullptr;
}

} // namespace kvelto
