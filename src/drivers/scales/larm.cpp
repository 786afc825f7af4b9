/*
 * Drives the Larm scale through an outside automation object instead of a serial line. One object,
 * held in a function-local static, serves every call; connect creates it on first use and polls
 * its State, and disconnect destroys it. A product goes out as one tab-separated line through
 * LoadPluStringToLarm, with retries. A product comes back by having the object write a
 * semicolon-separated file in a temporary folder, whose first line is parsed. Each load or read
 * also records an automation code next to ExchangeError.
 */
#include "drivers/scales/larm.h"

#include "core/codepage.h"
#include "drivers/scales/scalefields.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/drivers.h"
#include "exchange/outsideobject.h"
#include "exchange/recordimage.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>

namespace kvelto {

namespace larm {

namespace {

std::unique_ptr<OutsideObject> &theObject()
{
    static std::unique_ptr<OutsideObject> object;
    return object;
}

// Set by writeTovar and readTovar and returned by lastAutomationCode; 0 until one of them runs.
int g_automationCode = 0;


// Returns an empty QVariant when there is no object; ok tells whether the call went through, not
// what the member answered.
QVariant callMember(const QString &member, QVariantList &args, bool *ok = nullptr)
{
    QVariant result;
    const bool done = theObject() && theObject()->call(member, args, result);
    if (ok)
        *ok = done;
    return result;
}

QVariant callMember(const QString &member)
{
    QVariantList none;
    return callMember(member, none);
}

// A field of the product line: tabs and line breaks would split it.
QString field(const QString &text)
{
    static const QRegularExpression breaks(QStringLiteral("[\\t\\r\\n]"));
    return QString(text).replace(breaks, QStringLiteral(" "));
}

} // namespace

// The object is created and configured only once. After a timeout it stays, so the next connect
// reuses it without setting the properties again.
bool connect(TDevice &dev)
{
    std::unique_ptr<OutsideObject> &object = theObject();
    if (!object) {
        object = createOutsideObject(QString::fromLatin1(ClassName));
        if (!object)
            return failWith(18);
        object->setProperty(QStringLiteral("msgOut"), 1);
        object->setProperty(QStringLiteral("msgProc"), 1);
    }
    QVariantList args{dev.IPAddress, dev.Port.ComNum, 5};
    callMember(QStringLiteral("Connect"), args); // its errors show in State
    Clock &clock = dev.clock();
    // The same device clock gives the deadline and sleeps between polls.
    const int64_t end = clock.nowMs() + ConnectWaitMs;
    for (;;) {
        if (callMember(QStringLiteral("State")).toInt() == Connected)
            return true;
        if (clock.nowMs() >= end)
            return failWith(22);
        clock.sleepMs(StatePollMs);
    }
}

void disconnect()
{
    if (!theObject())
        return;
    callMember(QStringLiteral("DisConnect"));
    // Destroying the object makes the next connect create and configure a fresh one.
    theObject().reset();
}

// Only whether the call reached the object counts; the value it returns is ignored.
bool beginExchange()
{
    QVariantList none;
    bool ok = false;
    callMember(QStringLiteral("BeginExchange"), none, &ok);
    return ok ? true : failWith(22);
}

void stopExchange() { callMember(QStringLiteral("StopExchange")); }

// Thirteen fixed fields, then the ten label lines, joined by tabs. Shelf life goes out twice, at
// fields 4 and 6. Tare goes in grams, 0.25 giving 250, and a non-finite tare gives 0.
QString pluLine(int plu, const TLabelRecord &l)
{
    const QString life = field(l.ShelfLife);
    QStringList f{
        QString::number(plu),
        field(l.Name),
        field(l.Name2),
        QString::number(scales::kopecks(l.Price)),
        life,
        QString::number(std::isfinite(l.Tare) ? std::llround(l.Tare * 1000) : 0),
        life,
        field(l.Code),
        QString::number(l.GroupCode),
        QStringLiteral("0"),
        QStringLiteral("0"),
        QString::number(l.PieceFlag),
        QStringLiteral("2"),
    };
    // These fill fields 13..22, the positions parsePluLine reads back.
    for (int i = 0; i < 10; ++i)
        f << field(l.Lines[size_t(i)]);
    return f.join(QLatin1Char('\t'));
}

// Uses the field positions of pluLine. A numeric field that is missing or not a number keeps the
// old value, missing names become empty, and a missing shelf life or code becomes "0". Fields 6,
// 9, 10 and 12 are not read.
void parsePluLine(const QString &line, TLabelRecord &l)
{
    const QStringList f = line.split(QLatin1Char(';'));
    auto text = [&f](int i) { return i < f.size() ? f[i] : QString(); };
    // A missing field sets ok to false through the comma operator; the same ok is reused for every
    // field.
    auto number = [&f](int i, bool &ok) { return i < f.size() ? f[i].trimmed().toLongLong(&ok) : (ok = false, 0); };
    bool ok = false;
    l.Name = text(1).left(24);
    l.Name2 = text(2).left(24);
    if (const qint64 kop = number(3, ok); ok)
        l.Price = scales::fromKopecks(kop);
    l.ShelfLife = f.size() > 4 ? text(4).left(10) : QStringLiteral("0");
    if (const qint64 g = number(5, ok); ok)
        l.Tare = g / 1000.0;
    l.Code = f.size() > 7 ? text(7).left(5) : QStringLiteral("0");
    if (const qint64 group = number(8, ok); ok)
        l.GroupCode = uint8_t(group & 0xFF);
    if (const qint64 piece = number(11, ok); ok)
        l.PieceFlag = uint8_t(piece & 0xFF);
    for (int i = 0; i < 10; ++i)
        if (13 + i < f.size())
            l.Lines[size_t(i)] = f[13 + i].left(TLabelRecord::LineLength);
}

// Maps a LoadPluStringToLarm result to an exchange error: 1 succeeds with 0, and 2, 3, 5, 6 and 7
// give 20 to 24 in order, so 5 gives 22.
int loadError(int result)
{
    switch (result) {
    case 1: return 0;
    case 2: return 20;
    case 3: return 21;
    case 5: return 22;
    case 6: return 23;
    case 7: return 24;
    default: return 19; // 0, 4 and anything unknown
    }
}

// The same results mapped to the automation codes 29 to 33, or 28 for any other.
int loadAutomationCode(int result)
{
    switch (result) {
    case 1: return 0;
    case 2: return 29;
    case 3: return 30;
    case 5: return 31;
    case 6: return 32;
    case 7: return 33;
    default: return 28;
    }
}

int lastAutomationCode() { return g_automationCode; }

} // namespace larm

namespace {

using namespace larm;

class LarmDriver : public KindDriver, public RecordImageSource {
public:
    std::optional<QByteArray> recordImage(const TDevice &d) const override
    {
        return pluLine(0, d.Label).toUtf8();
    }

    // Only results 2 and 7 are retried, with a pause between calls but none after the last. A call
    // the object cannot take counts as 5 and is not retried. The automation code always follows
    // the final result; ExchangeError is set only on failure.
    bool writeTovar(DriverContext &c) override
    {
        QVariantList args{pluLine(c.productNo, c.device.Label)};
        int result = 0;
        for (int i = 0; i < LoadAttempts; ++i) {
            bool ok = false;
            result = callMember(QStringLiteral("LoadPluStringToLarm"), args, &ok).toInt();
            if (!ok)
                result = 5; // no object, or it cannot take the call: not connected
            if ((result != 7 && result != 2) || i + 1 == LoadAttempts)
                break;
            c.clock.sleepMs(LoadRetryPauseMs);
        }
        g_automationCode = loadAutomationCode(result);
        if (result == 1)
            return true;
        ExchangeError = loadError(result);
        return false;
    }

    bool readTovar(DriverContext &c) override
    {
        // Preset to 31 so that every early return leaves it; it is reset to 0 only after the line
        // is parsed.
        g_automationCode = 31;
        QTemporaryDir folder; // private to this user
        if (!folder.isValid())
            return failWith(22);
        const QString file = folder.filePath(QStringLiteral("Temp.txt"));
        // The range from productNo to productNo asks for this one product, written to the file
        // with ";" between fields.
        QVariantList args{c.productNo, c.productNo, file, QStringLiteral(";")};
        bool ok = false;
        const int result = callMember(QStringLiteral("ReadPluFromLarmToTXT"), args, &ok).toInt();
        QFile f(file);
        // Here 0 means success, unlike the load call's 1; on failure the label is untouched.
        if (!ok || result != 0 || !f.open(QIODevice::ReadOnly))
            return failWith(22);
        QString first = codepage::fromCp1251(f.readLine());
        // readLine keeps the line end, which would otherwise stay in the last field.
        while (first.endsWith(u'\n') || first.endsWith(u'\r'))
            first.chop(1);
        f.close();
        parsePluLine(first, c.device.Label);
        g_automationCode = 0;
        return true;
    }
};

} // namespace

// Kind 21.
void registerLarmDriver() { registerDriver(21, std::make_shared<LarmDriver>()); }

} // namespace kvelto
