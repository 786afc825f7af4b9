#pragma once
// "ЧПМ Ранта-Д" (kind 23): the steps of filedevices.h over its serial line.

#include "exchange/drivers.h"

namespace kvelto {
class TDevice;
namespace files::rantad {

constexpr int Kind = 23;

bool checkVersion(TDevice &dev);
bool loadProducts(TDevice &dev, const ProgressProc &progress);
bool productCount(TDevice &dev, int &count);
bool loadJournal(TDevice &dev, const ProgressProc &progress);
void release(TDevice &dev);
void registerDriver();

} // namespace files::rantad
} // namespace kvelto
