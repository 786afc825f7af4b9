#pragma once
// A control-tape record whose every field holds a value no decoder produces,
// so that a test or fuzz target sees which fields a read wrote.

#include "exchange/tapetypes.h"

namespace kvelto::testsupport {

// Values no decoder can produce, so that every write is visible.
inline TKLRecord sentinelRecord()
{
    TKLRecord r;
    r.NumInBase = 7001;
    r.PrRet = 7002;
    r.Kol = 7003.5;
    r.Sum = 7004.5;
    r.RateNo = 41;
    r.Markup = 42;
    r.Credit = 43;
    r.TaxFlag = 44;
    r.Section = 7005;
    r.CashierNo = 7006;
    r.KLNo = 7007;
    r.CheckNo = 7008;
    r.DateTime = QStringLiteral("sentinel");
    r.AddSumTag = 45;
    r.SubSumTag = 46;
    r.AnnTag = 47;
    r.TaraTag = 48;
    r.Discount = 7009.5;
    r.Price = 7010.5;
    r.Nalog = 7011.5;
    r.NN = 7012.5;
    r.BarCode = QStringLiteral("sentinel");
    return r;
}

} // namespace kvelto::testsupport
