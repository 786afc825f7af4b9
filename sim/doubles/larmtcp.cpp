// A stand-in for the network scale maker's object "Larm_TCP_Dll.clsLarmTcp":
// a shared library with the members the program calls, holding the scale's
// PLUs in memory for the life of the process (every object of the library
// talks to the same scale).
//
// Members: properties msgOut, msgProc; Connect(address, port, mode);
// State() (7 once connected to a reachable scale, else 0); DisConnect();
// BeginExchange(); StopExchange(); LoadPluStringToLarm(line) (1 stored; 2 a
// line without 23 TAB-separated fields or with a PLU outside 1..3999; 5 not
// connected); ReadPluFromLarmToTXT(first, last, file, separator) (0, the
// PLUs written to the file in code page 1251, one line each, an unknown PLU
// as an empty line; 1 not connected or the file cannot be written).
//
// Test members: DoubleReset(); DoubleSetReachable(bool);
// DoubleScriptLoad(list of results the next loads return before storing);
// DoubleCalls() (the member names called so far); DoublePlu(n) (the stored
// line of PLU n, TAB-separated).
//
// With KVELTO_LARM_DOUBLE_STATE naming a file, the scale's PLUs are read from
// it when the library is first used and written to it at every StopExchange
// and DisConnect, so that they outlive the process (the demo's scale).

#include "exchange/outsideobject.h"

#include <QDataStream>
#include <QFile>
#include <QSaveFile>
#include <map>

namespace {

using kvelto::OutsideObject;

struct Scale {
    bool reachable = true;
    bool connected = false;
    bool exchanging = false;
    QList<int> loadScript;
    QStringList calls;
    std::map<int, QStringList> plus;
    QVariant msgOut = 0, msgProc = 0;
};

QString stateFile() { return qEnvironmentVariable("KVELTO_LARM_DOUBLE_STATE"); }

Scale loadScale()
{
    Scale s;
    QFile f(stateFile());
    if (stateFile().isEmpty() || !f.open(QIODevice::ReadOnly))
        return s;
    QDataStream in(&f);
    QMap<int, QStringList> plus;
    in >> plus;
    if (in.status() == QDataStream::Ok)
        s.plus = plus.toStdMap();
    return s;
}

Scale &scale()
{
    static Scale s = loadScale();
    return s;
}

void saveScale()
{
    if (stateFile().isEmpty())
        return;
    QSaveFile f(stateFile());
    if (!f.open(QIODevice::WriteOnly))
        return;
    QDataStream out(&f);
    out << QMap<int, QStringList>(scale().plus);
    f.commit();
}

QByteArray cp1251(const QString &text)
{
    QByteArray out;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80)
            out += char(u);
        else if (u >= 0x410 && u <= 0x44F)
            out += char(0xC0 + (u - 0x410));
        else if (u == 0x401)
            out += char(0xA8);
        else if (u == 0x451)
            out += char(0xB8);
        else
            out += '?';
    }
    return out;
}

class LarmTcp : public OutsideObject {
public:
    bool call(const QString &member, QVariantList &args, QVariant &result) override
    {
        Scale &s = scale();
        if (!member.startsWith(QLatin1String("Double")))
            s.calls << member;
        if (member == QLatin1String("Connect") && args.size() == 3) {
            s.connected = s.reachable;
            result = s.connected ? 0 : 1;
        } else if (member == QLatin1String("State") && args.isEmpty()) {
            result = s.connected ? 7 : 0;
        } else if (member == QLatin1String("DisConnect")) {
            s.connected = false;
            s.exchanging = false;
            saveScale();
        } else if (member == QLatin1String("BeginExchange")) {
            s.exchanging = s.connected;
            result = s.exchanging ? 0 : 1;
        } else if (member == QLatin1String("StopExchange")) {
            s.exchanging = false;
            saveScale();
        } else if (member == QLatin1String("LoadPluStringToLarm") && args.size() == 1) {
            result = load(args[0].toString());
        } else if (member == QLatin1String("ReadPluFromLarmToTXT") && args.size() == 4) {
            result = read(args[0].toInt(), args[1].toInt(), args[2].toString(), args[3].toString());
        } else if (member == QLatin1String("DoubleReset")) {
            s = Scale();
        } else if (member == QLatin1String("DoubleSetReachable") && args.size() == 1) {
            s.reachable = args[0].toBool();
        } else if (member == QLatin1String("DoubleScriptLoad") && args.size() == 1) {
            for (const QVariant &v : args[0].toList())
                s.loadScript << v.toInt();
        } else if (member == QLatin1String("DoubleCalls")) {
            result = s.calls;
        } else if (member == QLatin1String("DoublePlu") && args.size() == 1) {
            const auto it = s.plus.find(args[0].toInt());
            result = it == s.plus.end() ? QString() : it->second.join(QLatin1Char('\t'));
        } else {
            return false;
        }
        return true;
    }

    bool property(const QString &name, QVariant &value) override
    {
        if (name == QLatin1String("msgOut"))
            value = scale().msgOut;
        else if (name == QLatin1String("msgProc"))
            value = scale().msgProc;
        else
            return false;
        return true;
    }

    bool setProperty(const QString &name, const QVariant &value) override
    {
        if (name == QLatin1String("msgOut"))
            scale().msgOut = value;
        else if (name == QLatin1String("msgProc"))
            scale().msgProc = value;
        else
            return false;
        return true;
    }

private:
    static int load(const QString &line)
    {
        Scale &s = scale();
        if (!s.connected)
            return 5;
        if (!s.loadScript.isEmpty())
            return s.loadScript.takeFirst();
        const QStringList fields = line.split(QLatin1Char('\t'));
        bool ok = false;
        const int plu = fields.value(0).toInt(&ok);
        if (fields.size() != 23 || !ok || plu < 1 || plu > 3999)
            return 2;
        s.plus[plu] = fields;
        return 1;
    }

    static int read(int first, int last, const QString &file, const QString &separator)
    {
        const Scale &s = scale();
        if (!s.connected)
            return 1;
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        for (int plu = first; plu <= last; ++plu) {
            const auto it = s.plus.find(plu);
            if (it != s.plus.end())
                f.write(cp1251(it->second.join(separator)));
            f.write("\r\n");
        }
        return 0;
    }
};

const char *const kName = "Larm_TCP_Dll.clsLarmTcp";
const char *const kClass = "clsLarmTcp";

} // namespace

extern "C" Q_DECL_EXPORT OutsideObject *kvelto_create_object(const char *className)
{
    return QString::fromUtf8(className) == QLatin1String(kClass) ? new LarmTcp : nullptr;
}

extern "C" Q_DECL_EXPORT int kvelto_register_server(const char *libraryPath)
{
    using namespace kvelto::classregistry;
    return put(QString::fromLatin1(kName), Entry{QString::fromUtf8(libraryPath), QString::fromLatin1(kClass)}) ? 0 : 1;
}

extern "C" Q_DECL_EXPORT int kvelto_unregister_server()
{
    return kvelto::classregistry::put(QString::fromLatin1(kName), std::nullopt) ? 0 : 1;
}
