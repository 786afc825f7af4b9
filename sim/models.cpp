#include "sim/models.h"

#include "sim/dork10model.h"
#include "sim/echomodel.h"
#include "sim/familybmodels.h"
#include "sim/familycdmodels.h"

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
    {"dork20", make<Dork20Model>},
    {"dork30", make<Dork30Model>},
    {"dork50", make<Dork50Model>},
    {"dork70", make<Dork70Model>},
    {"dork51", make<Dork51Model>},
    {"tr4", make<Tr4Model>},
    {"dork10", make<Dork10Model>},
    {"dork52", make<Dork52V0Model>},
    {"dork52v1", make<Dork52V1Model>},
    {"dork54", make<Dork54Model>},
};
} // namespace

std::span<const ModelKind> modelKinds() { return kModelKinds; }

} // namespace kvelto
