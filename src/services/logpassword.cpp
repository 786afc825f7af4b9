/*
 * Stores and checks the log-tab password as a salted PBKDF2-SHA256 string, and still reads the
 * older scrambled form of groups of four digits. logPasswordMatches decides between the two forms
 * with isScrambledPassword, which works because the hashed form always holds letters and '$'.
 * checkLogPassword reads the value from the ini file, checks it, and after a right match on a
 * scrambled value writes a fresh hash back.
 */
#include "services/logpassword.h"

#include "core/codepage.h"
#include "core/config.h"
#include "core/ini.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace kvelto {

namespace {

const QString Scheme = QStringLiteral("pbkdf2-sha256");
constexpr int Iterations = 100000;
constexpr int SaltBytes = 16;
constexpr int KeyBytes = 32;
// Bounds on a stored iteration count, so a hand-edited value can neither
// weaken the check to nothing nor hang the dialog.
constexpr int MinIterations = 1000;
constexpr int MaxIterations = 10000000;

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, iterations,
                                               KeyBytes);
}

// Sizes are compared first and may return early; after that every byte is XORed and ORed into diff
// with no early exit, so the loop time does not depend on where the bytes differ.
bool equalInConstantTime(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

QString ScramblePassword(const QString &password, int multiplier)
{
    if (password.isEmpty())
        return {};
    // A multiplier outside 1..9 falls back to 5, so the one digit inserted below is always 1..9.
    const int m = multiplier >= 1 && multiplier <= 9 ? multiplier : 5;
    QString out;
    for (const QChar c : password) {
        const int code = static_cast<unsigned char>(codepage::toCp1251(c));
        // Code times multiplier is at most 255 × 9 = 2295, so it always fits four digits; for
        // example 'A' (65) with m = 5 gives "0325".
        out += QStringLiteral("%1").arg(code * m, 4, 10, QLatin1Char('0'));
    }
    // The digit goes after the first group: "AB" with m = 5 becomes "03250330" and then
    // "032550330". UnscramblePassword reads the multiplier from this index.
    out.insert(4, QChar(u'0' + m));
    return out;
}

QString UnscramblePassword(const QString &text)
{
    if (text.size() < 5 || !text[4].isDigit())
        return {};
    const int m = text[4].digitValue();
    // A zero multiplier is refused here, because it would divide by zero below.
    if (m == 0)
        return {};
    QString digits = text;
    digits.remove(4, 1);
    QByteArray bytes;
    for (qsizetype i = 0; i + 4 <= digits.size(); i += 4) {
        bool ok = false;
        const int value = digits.mid(i, 4).toInt(&ok);
        if (!ok || value < 0)
            return {};
        // Reverses the scrambling: "0325" with m = 5 gives 325 / 5 = 65.
        bytes += char(value / m);
    }
    return codepage::fromCp1251(bytes);
}

bool isScrambledPassword(const QString &stored)
{
    if (stored.isEmpty())
        return false;
    for (const QChar c : stored)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

QString hashLogPassword(const QString &password)
{
    if (password.isEmpty())
        return {};
    QByteArray salt(SaltBytes, '\0');
    // Fills SaltBytes / 4 = 4 words of 32 bits, which covers all 16 salt bytes.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), SaltBytes / 4);
    return QStringList{Scheme, QString::number(Iterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(derive(password, salt, Iterations).toBase64())}
        .join(QLatin1Char('$'));
}

bool logPasswordMatches(const QString &stored, const QString &typed)
{
    if (stored.isEmpty())
        return typed.isEmpty();
    if (isScrambledPassword(stored))
        return equalInConstantTime(UnscramblePassword(stored).toUtf8(), typed.toUtf8());
    const QStringList parts = stored.split(QLatin1Char('$'));
    // Base64 never contains '$', so a well-formed value splits into exactly four parts.
    if (parts.size() != 4 || parts[0] != Scheme)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < MinIterations || iterations > MaxIterations)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray key = QByteArray::fromBase64(parts[3].toLatin1());
    // A salt that decodes to nothing or a key of the wrong length means a malformed value, which
    // is a mismatch.
    if (salt.isEmpty() || key.size() != KeyBytes)
        return false;
    return equalInConstantTime(derive(typed, salt, iterations), key);
}

bool checkLogPassword(IniFile &ini, const QString &typed)
{
    const QString stored = cfg::get(ini, cfg::LogPassword);
    if (!logPasswordMatches(stored, typed))
        return false;
    // Done only after a match, so the hash is made from the right password.
    if (isScrambledPassword(stored))
        cfg::set(ini, cfg::LogPassword, hashLogPassword(typed));
    return true;
}

} // namespace kvelto
