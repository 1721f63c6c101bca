#include <windows.h>

#include "home_refresher_platform.h"

namespace vorn {

// No fork on Windows: a new process starts with none of this one's threads or locks.
void GuardForks(void (*)(), void (*)(), void (*)()) {}

// Pinned: FreeLibrary no longer unloads vorn.dll, whatever its count.
void KeepLoaded() {
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(&KeepLoaded), &self);
}

}  // namespace vorn
