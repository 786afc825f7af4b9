#pragma once
// The emulators kvelto-sim can run, by the name used on its command line
// ("--model NAME:ADDR").

#include "sim/devicemodel.h"

#include <memory>
#include <span>
#include <vector>

namespace kvelto {

using ModelFactory = std::unique_ptr<DeviceModel> (*)(std::vector<uint8_t> address, LineFormat format);

struct ModelKind {
    const char *name;
    ModelFactory make;
};

std::span<const ModelKind> modelKinds();

} // namespace kvelto
