/*
 * Compares two control-tape records field by field with gtest expectations, so a single call
 * reports every differing field by its name instead of stopping at the first; amounts go through
 * EXPECT_DOUBLE_EQ and the small tags through int.
 */
#pragma once
// Field-by-field comparison of control-tape records in tests, amounts
// compared as doubles.

#include "exchange/tapetypes.h"

#include <gtest/gtest.h>

namespace kvelto::testsupport {

inline void expectRecord(const TKLRecord &got, const TKLRecord &want)
{
#define KV_SAME(f) EXPECT_EQ(got.f, want.f) << #f
// The cast to int makes a failing tag print as a number rather than as a character.
#define KV_SAME8(f) EXPECT_EQ(int(got.f), int(want.f)) << #f
#define KV_NEAR(f) EXPECT_DOUBLE_EQ(got.f, want.f) << #f
    KV_SAME(NumInBase);
    KV_SAME(PrRet);
    KV_NEAR(Kol);
    KV_NEAR(Sum);
    KV_SAME8(RateNo);
    KV_SAME8(Markup);
    KV_SAME8(Credit);
    KV_SAME8(TaxFlag);
    KV_SAME(Section);
    KV_SAME(CashierNo);
    KV_SAME(KLNo);
    KV_SAME(CheckNo);
    KV_SAME(DateTime);
    KV_SAME8(AddSumTag);
    KV_SAME8(SubSumTag);
    KV_SAME8(AnnTag);
    KV_SAME8(TaraTag);
    KV_NEAR(Discount);
    KV_NEAR(Price);
    KV_NEAR(Nalog);
    KV_NEAR(NN);
    KV_SAME(BarCode);
#undef KV_SAME
#undef KV_SAME8
#undef KV_NEAR
}

} // namespace kvelto::testsupport
