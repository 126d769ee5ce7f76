// The parts built into this engine: where every subsystem's factory meets,
// with the program, so the service's library needs none of them.
#pragma once

#include "engine/service/ServiceUnit.h"

namespace ky {

ServiceParts DefaultServiceParts();

}  // namespace ky
