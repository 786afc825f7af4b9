#pragma once
// Installs the drivers of the scales: "Весы ЛМ-30" (7), "Весы Тирос-В5" (14),
// "Весы Pirn Larm (TCP)" (21) and "Весы Kvim KR6 M2" (22). "Весы Olvex L7"
// (12) has no exchange: the device object answers it with error 4.

namespace kvelto {

void registerScaleDrivers();

} // namespace kvelto
