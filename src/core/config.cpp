/*
 * Implements the typed get/set overloads over IniFile, turning each descriptor's UTF-8 section and
 * key names into QString on every call. It also derives the label scale base size from two ЛМ30
 * keys.
 */
#include "core/config.h"

#include "core/basetable.h"

namespace kvelto::cfg {

namespace {
QString q(const char *s) { return QString::fromUtf8(s); }
} // namespace

int get(const IniFile &ini, const IntKey &k) { return ini.readInteger(q(k.section), q(k.key), k.def); }
int get(const IniFile &ini, const IntKey &k, int def) { return ini.readInteger(q(k.section), q(k.key), def); }
bool get(const IniFile &ini, const BoolKey &k) { return ini.readBool(q(k.section), q(k.key), k.def); }
// A null default, as BarcodeRep has, reads as an empty string.
QString get(const IniFile &ini, const StringKey &k) { return ini.readString(q(k.section), q(k.key), q(k.def ? k.def : "")); }
QString get(const IniFile &ini, const StringKey &k, const QString &def) { return ini.readString(q(k.section), q(k.key), def); }
bool set(IniFile &ini, const IntKey &k, int v) { return ini.writeInteger(q(k.section), q(k.key), v); }
bool set(IniFile &ini, const BoolKey &k, bool v) { return ini.writeBool(q(k.section), q(k.key), v); }
bool set(IniFile &ini, const StringKey &k, const QString &v) { return ini.writeString(q(k.section), q(k.key), v); }

int labelScaleBaseSize(const IniFile &ini)
{
    // A missing key (null text) and an empty value count differently.
    auto text = [&](const StringKey &k) {
        if (!ini.hasKey(q(k.section), q(k.key)))
            return QString();
        const QString v = get(ini, k);
        // Turns a null result for a present key into an empty, non-null string. This lets
        // labelCapacity still tell a present empty value from a missing key.
        return v.isNull() ? QStringLiteral("") : v;
    };
    return labelCapacity(text(LabelKind), text(LabelLen)).baseSize;
}

} // namespace kvelto::cfg
