/*
 * Maps each late-bound member name to a dispatch id and either a getter/setter pair or a TMiniPos
 * method, in one table built on first use. Offline looks names up there and routes reads, writes
 * and calls to the single link it was given. Port, net and rate setters also write through to
 * Mirtel.ini via module(). A few methods have no link counterpart and are handled by name inside
 * call. ModuleInfo answers only GetDescription and Description. Both classes register with
 * module() for their lifetime, and the newest Offline receives transfer progress.
 */
#include "mirtel/offline.h"

#include "mirtel/minipos.h"
#include "mirtel/module.h"
#include "mirtel/propertiesdialog.h"

#include <QApplication>
#include <functional>
#include <map>

namespace mirtel {

namespace {

using Getter = std::function<QVariant(TMiniPos &)>;
// False when the value does not convert.
using Setter = std::function<bool(TMiniPos &, const QVariant &)>;
using Method = bool (TMiniPos::*)();

// A member with a getter is a property; one without is a method. A null method pointer marks a
// name that call handles itself.
struct Member {
    int dispId = 0;
    Getter get;
    Setter set;       // none: read-only
    Method method = nullptr;
};

// A value that does not convert, such as "abc", leaves the field unchanged and reports false.
Setter intSetter(int32_t TMiniPos::*field)
{
    return [field](TMiniPos &l, const QVariant &v) {
        bool ok = false;
        const int value = v.toInt(&ok);
        if (ok)
            l.*field = value;
        return ok;
    };
}

Setter textSetter(QString TMiniPos::*field)
{
    return [field](TMiniPos &l, const QVariant &v) {
        if (!v.canConvert<QString>())
            return false;
        l.*field = v.toString();
        return true;
    };
}

Getter intGetter(int32_t TMiniPos::*field) { return [field](TMiniPos &l) { return QVariant(l.*field); }; }
Getter textGetter(QString TMiniPos::*field) { return [field](TMiniPos &l) { return QVariant(l.*field); }; }

// n indexes FieldNames using the field constants TMiniPos provides.
Getter fieldNameGetter(int n) { return [n](TMiniPos &l) { return QVariant(l.FieldNames[size_t(n)]); }; }
Setter fieldNameSetter(int n)
{
    return [n](TMiniPos &l, const QVariant &v) {
        if (!v.canConvert<QString>())
            return false;
        l.FieldNames[size_t(n)] = v.toString();
        return true;
    };
}

// A link setting, also written into "Mirtel.ini" at once.
Setter settingSetter(int32_t TMiniPos::*field, bool (Module::*store)(int))
{
    // The link field is set before the file write, and the write's result is ignored. A rate such
    // as 14400 therefore changes the link, returns true and leaves the stored index as it was.
    return [field, store](TMiniPos &l, const QVariant &v) {
        bool ok = false;
        const int value = v.toInt(&ok);
        if (!ok)
            return false;
        l.*field = value;
        (module().*store)(value);
        return true;
    };
}

const std::map<QString, Member> &members()
{
    // Built once on first use; a name registered twice would keep its last entry.
    static const std::map<QString, Member> table = [] {
        std::map<QString, Member> m;
        auto method = [&m](const char *name, int id, Method fn) { m[QLatin1String(name)] = Member{id, {}, {}, fn}; };
        auto prop = [&m](const char *name, int id, Getter g, Setter s = {}) {
            m[QLatin1String(name)] = Member{id, std::move(g), std::move(s), nullptr};
        };
        using T = TMiniPos;
        // ShowProperties, Break and SetOnProgress have no link method; call recognises them by
        // name before it uses the pointer.
        method("ShowProperties", 201, nullptr);
        prop("ErrorCode", 202, intGetter(&T::ErrorCode));
        // ErrorMsg is computed by the link on each read rather than held in a field.
        prop("ErrorMsg", 203, [](T &l) { return QVariant(l.ErrorMsg()); });
        prop("PortNum", 204, intGetter(&T::PortNum), settingSetter(&T::PortNum, &Module::writePort));
        prop("NetNum", 205, intGetter(&T::NetNum), settingSetter(&T::NetNum, &Module::writeNet));
        prop("BaudRate", 206, intGetter(&T::BaudRate), settingSetter(&T::BaudRate, &Module::writeBaud));
        method("Connect", 207, &T::Connect);
        method("Disconnect", 208, &T::Disconnect);
        prop("SlotNum", 209, intGetter(&T::SlotNum), intSetter(&T::SlotNum));
        prop("ProdNum", 210, intGetter(&T::ProdNum), intSetter(&T::ProdNum));
        prop("ProdCount", 211, intGetter(&T::ProdCount), intSetter(&T::ProdCount));
        prop("ProdDelMark", 212, intGetter(&T::ProdDelMark), intSetter(&T::ProdDelMark));
        prop("ProdCode", 213, textGetter(&T::ProdCode), textSetter(&T::ProdCode));
        prop("ProdBarCode", 214, textGetter(&T::ProdBarCode), textSetter(&T::ProdBarCode));
        prop("ProdName", 215, textGetter(&T::ProdName), textSetter(&T::ProdName));
        prop("ProdPrice", 216, [](T &l) { return QVariant(l.ProdPrice); },
             [](T &l, const QVariant &v) {
                 bool ok = false;
                 const double d = v.toDouble(&ok);
                 if (ok)
                     l.ProdPrice = d;
                 return ok;
             });
        prop("ProdSection", 217, intGetter(&T::ProdSection), intSetter(&T::ProdSection));
        prop("ProdType", 218, intGetter(&T::ProdType), intSetter(&T::ProdType));
        method("GetProdCount", 219, &T::GetProdCount);
        method("GetProdOnNum", 220, &T::GetProdOnNum);
        method("GetProdOnCode", 221, &T::GetProdOnCode);
        method("GetProdOnBarCode", 222, &T::GetProdOnBarCode);
        method("SetProdOnNum", 223, &T::SetProdOnNum);
        method("GetStatus", 224, &T::GetStatus);
        method("FindFirstFileOnSMCard", 225, &T::FindFirstFileOnSMCard);
        // Read-only properties have no setter, so setProperty returns false for them.
        prop("PTMode", 226, intGetter(&T::PTMode));
        prop("BaseStatus", 227, intGetter(&T::BaseStatus));
        prop("BaseMode", 228, intGetter(&T::BaseMode));
        prop("FileName", 229, textGetter(&T::FileName), textSetter(&T::FileName));
        prop("FileIsFound", 230, intGetter(&T::FileIsFound));
        method("OpenProdBase", 231, &T::OpenProdBase);
        method("DelProdOnNum", 232, &T::DelProdOnNum);
        method("FindNextFileOnSMCard", 233, &T::FindNextFileOnSMCard);
        method("ReadFileFromSMCard", 234, &T::ReadFileFromSMCard);
        method("Break", 235, nullptr);
        prop("SourceFileName", 236, textGetter(&T::SourceFileName), textSetter(&T::SourceFileName));
        prop("DestFileName", 237, textGetter(&T::DestFileName), textSetter(&T::DestFileName));
        method("SetOnProgress", 238, nullptr);
        prop("UserMessage", 239, textGetter(&T::UserMessage), textSetter(&T::UserMessage));
        method("Lock", 240, &T::Lock);
        method("Unlock", 241, &T::Unlock);
        method("GetCurrentBaseName", 242, &T::GetCurrentBaseName);
        method("SetCurrentBaseName", 243, &T::SetCurrentBaseName);
        method("ReloadBase", 244, &T::ReloadBase);
        prop("ProdNameFieldName", 245, fieldNameGetter(T::NameField), fieldNameSetter(T::NameField));
        prop("ProdPriceFieldName", 246, fieldNameGetter(T::PriceField), fieldNameSetter(T::PriceField));
        prop("ProdSectionFieldName", 247, fieldNameGetter(T::SectionField), fieldNameSetter(T::SectionField));
        prop("ProdCodeFieldName", 248, fieldNameGetter(T::CodeField), fieldNameSetter(T::CodeField));
        prop("ProdBarCodeFieldName", 249, fieldNameGetter(T::BarCodeField), fieldNameSetter(T::BarCodeField));
        prop("ProdTypeFieldName", 250, fieldNameGetter(T::TypeField), fieldNameSetter(T::TypeField));
        method("GetFieldNames", 251, &T::GetFieldNames);
        method("SetFieldNames", 252, &T::SetFieldNames);
        method("DelFileOnSMCard", 253, &T::DelFileOnSMCard);
        method("WriteFileToSMCard", 254, &T::WriteFileToSMCard);
        method("CloseFileOnSMCard", 255, &T::CloseFileOnSMCard);
        method("CloseProdBase", 256, &T::CloseProdBase);
        method("GetFileSize", 257, &T::GetFileSize);
        prop("FileSize", 258, intGetter(&T::FileSize));
        // FileAttr always reads as 0.
        prop("FileAttr", 259, [](T &) { return QVariant(0); });
        prop("ProdInfoFieldName", 260, fieldNameGetter(T::InfoField), fieldNameSetter(T::InfoField));
        prop("ProdInfo", 261, textGetter(&T::ProdInfo), textSetter(&T::ProdInfo));
        prop("ProtVersion", 262, intGetter(&T::ProtVersion));
        return m;
    }();
    return table;
}

// Exact, case-sensitive lookup; an unknown name gives null.
const Member *findMember(const QString &name)
{
    const auto it = members().find(name);
    return it == members().end() ? nullptr : &it->second;
}

// The method's value: in the result and in the out-parameter when given.
void giveValue(QVariantList &args, QVariant &result, int value)
{
    // Only the first argument receives the value. With args ("x"), both result and args[0] become
    // 1 on success.
    result = value;
    if (!args.isEmpty())
        args[0] = value;
}

} // namespace

// Names outside the table give 0; table ids run from 201 to 262.
int offlineDispId(const QString &member)
{
    const Member *m = findMember(member);
    return m ? m->dispId : 0;
}

// Registering makes this object the newest, so it receives all link progress from now on.
Offline::Offline(TMiniPos &link) : m_link(link) { module().added(this); }

Offline::~Offline() { module().removed(this); }

void Offline::reportProgress(int32_t owner, int32_t total, int32_t done) const
{
    if (m_progress)
        m_progress(owner, total, done);
}

bool Offline::call(const QString &name, QVariantList &args, QVariant &result)
{
    const Member *m = findMember(name);
    // A property name passed to call is rejected, just as a method name is rejected by property.
    if (!m || m->get)
        return false;
    if (name == QLatin1String("Break")) {
        m_link.Break();
        return true;
    }
    if (name == QLatin1String("SetOnProgress")) {
        if (args.size() != 1)
            return false;
        bool ok = false;
        // The argument is a procedure's address as an integer; 0 converts fine and clears the
        // procedure, after which reportProgress does nothing.
        const qulonglong address = args[0].toULongLong(&ok);
        if (!ok)
            return false;
        m_progress = reinterpret_cast<ClientProgress>(quintptr(address));
        giveValue(args, result, 1);
        return true;
    }
    if (name == QLatin1String("ShowProperties")) {
        // qobject_cast yields null both for a plain QCoreApplication and for no application at
        // all.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            return false; // no window system in this process
        // The dialog is modal; the method reports 1 whether it was closed with Ok or with Отмена.
        PropertiesDialog dialog(m_link, module());
        dialog.exec();
        giveValue(args, result, 1);
        return true;
    }
    // Every name reaching this point has a non-null method pointer in the table.
    const bool ok = (m_link.*(m->method))();
    // Disconnect always reports 1, whatever the link returned.
    giveValue(args, result, name == QLatin1String("Disconnect") ? 1 : ok ? 1 : 0);
    return true;
}

bool Offline::property(const QString &name, QVariant &value)
{
    const Member *m = findMember(name);
    if (!m || !m->get)
        return false;
    value = m->get(m_link);
    return true;
}

bool Offline::setProperty(const QString &name, const QVariant &value)
{
    const Member *m = findMember(name);
    // Unknown names, read-only properties and values that fail to convert all give false.
    return m && m->set && m->set(m_link, value);
}

// ---------------------------------------------------------------------------

ModuleInfo::ModuleInfo() { module().addedInfo(); }

// The count drops for ModuleInfo just as for Offline, but m_newest is untouched.
ModuleInfo::~ModuleInfo() { module().removedInfo(); }

QString ModuleInfo::moduleText() { return QStringLiteral("Терминал POS-ZT01. Offline режим."); }

// Arguments are ignored and no result is set; the text is only stored for the Description
// property.
bool ModuleInfo::call(const QString &member, QVariantList &, QVariant &)
{
    if (member != QLatin1String("GetDescription"))
        return false;
    m_description = moduleText();
    return true;
}

bool ModuleInfo::property(const QString &name, QVariant &value)
{
    if (name != QLatin1String("Description"))
        return false;
    // Reads empty until GetDescription has been called on this object.
    value = m_description;
    return true;
}

} // namespace mirtel
