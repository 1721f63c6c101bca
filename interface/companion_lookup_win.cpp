#include <windows.h>

#include "companions.h"
#include "interface/companion_lookup.h"

namespace quelt {

RegServicesFunction FindRegServices() {
    // By name first: our objects reach PlimRegFuncEx through an import thunk
    // of their own module, so its address names us, not vorn.dll.
    HMODULE module = GetModuleHandleW(L"vorn.dll");
    if (module == nullptr &&
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&PlimRegFuncEx), &module) == 0) {
        return nullptr;
    }
    return reinterpret_cast<RegServicesFunction>(reinterpret_cast<void*>(GetProcAddress(module, "PlimRegServicesEx")));
}

}  // namespace quelt
