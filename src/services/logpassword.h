#pragma once
// The password of the settings dialog's log tab, "Общие"/"Init" of
// "Kvelto.ini".
//
// The value is a salted PBKDF2-HMAC-SHA256 hash:
//   "pbkdf2-sha256$<iterations>$<salt, base64>$<key, base64>"
// An empty value means no password. Earlier versions kept the password only
// scrambled (groups of four digits, see ScramblePassword); such a value is
// still accepted, and replaced by its hash the first time it is given right.

#include <QString>

namespace kvelto {

class IniFile;

// The scrambled form of earlier versions: per character (code page 1251)
// its code times `multiplier` (1..9) as four decimal digits, the multiplier
// inserted as the fifth character. Empty for an empty password.
QString ScramblePassword(const QString &password, int multiplier);
// The password of a scrambled text; empty for a multiplier of 0 or a text
// that is not one. A trailing group shorter than four digits is ignored.
QString UnscramblePassword(const QString &text);

// The stored form of `password` (empty for an empty one), with a fresh salt.
QString hashLogPassword(const QString &password);
// Whether `typed` is the password of the stored value `stored` (hash or the
// scrambled form); compared in constant time.
bool logPasswordMatches(const QString &stored, const QString &typed);
// True for a value still in the scrambled form.
bool isScrambledPassword(const QString &stored);

// Checks `typed` against "Init" of `ini`. A right password given for a
// scrambled value replaces it by its hash (written at once).
bool checkLogPassword(IniFile &ini, const QString &typed);

} // namespace kvelto
