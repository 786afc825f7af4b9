#include "sim/models.h"

#include "sim/echomodel.h"

namespace kvelto {

namespace {
template <class Model>
std::unique_ptr<DeviceModel> make(std::vector<uint8_t> address, LineFormat format)
{
    return std::make_unique<Model>(std::move(address), format);
}

// One line per emulator.
const ModelKind kModelKinds[] = {
    {"echo", make<EchoModel>},
};
} // namespace

std::span<const ModelKind> modelKinds() { return kModelKinds; }

} // namespace kvelto
