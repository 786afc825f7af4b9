#pragma once
// What the fuzz targets of the tape decoders check their results with.

#include "../tests/support/tapesentinel.h"

#include <QString>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kvelto::fuzzing {

inline void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "violated: %s\n", what);
        std::abort();
    }
}

inline bool digits(QStringView s)
{
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// Text of the given shape: '9' stands for a decimal digit, anything else
// for itself.
inline bool shaped(const QString &s, const char *shape)
{
    const qsizetype n = qsizetype(std::strlen(shape));
    if (s.size() != n)
        return false;
    for (qsizetype i = 0; i < n; ++i)
        if (shape[i] == '9' ? s[i] < u'0' || s[i] > u'9' : s[i] != QLatin1Char(shape[i]))
            return false;
    return true;
}

inline bool barcode(const QString &s, qsizetype most)
{
    return s.size() <= most && digits(s) && (s.isEmpty() || s[0] != u'0');
}

inline bool decimals(double v, int n)
{
    const double scale = std::pow(10.0, n);
    return std::isfinite(v) && double(std::llround(v * scale)) / scale == v;
}

inline bool within(double v, double low, double high) { return v >= low && v <= high; }

} // namespace kvelto::fuzzing
