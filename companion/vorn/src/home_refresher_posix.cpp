/*
 * Hooks forks through pthread_atfork and pins the library through the dynamic loader.
 */
#include <dlfcn.h>
#include <pthread.h>

#include "home_refresher_platform.h"

namespace vorn {

void GuardForks(void (*before)(), void (*parent)(), void (*child)()) { ::pthread_atfork(before, parent, child); }

void KeepLoaded() {
    Dl_info info{};
    // RTLD_NOLOAD maps nothing new; it only adds RTLD_NODELETE to the copy already loaded.
    if (::dladdr(reinterpret_cast<void*>(&KeepLoaded), &info) != 0 && info.dli_fname != nullptr) {
        ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

}  // namespace vorn
