// A library that is no PKCS#11 module and ends the process that loads it, as
// a sanitizer's runtime loaded into a process built without it does: what a
// row may name to end every host that acts on its custody.
#include <unistd.h>

namespace {

__attribute__((constructor)) void EndTheProcess() {
    static const char kLine[] = "not_a_module: loaded, so this process ends\n";
    if (::write(2, kLine, sizeof kLine - 1) < 0) {
        // Nothing more to tell: the process ends either way.
    }
    ::_exit(86);
}

}  // namespace
