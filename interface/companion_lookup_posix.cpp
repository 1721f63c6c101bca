#include <dlfcn.h>

#include "companions.h"
#include "interface/companion_lookup.h"

namespace quelt {

RegServicesFunction FindRegServices() {
    // Asked of the module that holds PlimRegFuncEx, not of the global scope: a
    // host that loads us with RTLD_LOCAL keeps vorn out of that scope.
    Dl_info info;
    void* symbol = nullptr;
    if (::dladdr(reinterpret_cast<void*>(&PlimRegFuncEx), &info) != 0 && info.dli_fname != nullptr) {
        void* module = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        if (module != nullptr) {
            symbol = ::dlsym(module, "PlimRegServicesEx");
            ::dlclose(module);  // only drops the count RTLD_NOLOAD added
        }
    }
    if (symbol == nullptr) symbol = ::dlsym(RTLD_DEFAULT, "PlimRegServicesEx");
    return reinterpret_cast<RegServicesFunction>(symbol);
}

}  // namespace quelt
