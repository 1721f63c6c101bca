// Functions of the key-management library that not every build of it has,
// looked up at run time so that one without them still loads and works.
#ifndef QUELT_INTERFACE_COMPANION_LOOKUP_H
#define QUELT_INTERFACE_COMPANION_LOOKUP_H

#include <cstdint>

#include "vorn_services.h"

namespace quelt {

using RegServicesFunction = std::uint32_t (*)(const VornServices* services);

// PlimRegServicesEx of the loaded key-management library (the module that
// holds PlimRegFuncEx), or null when it has none.
RegServicesFunction FindRegServices();

}  // namespace quelt

#endif
