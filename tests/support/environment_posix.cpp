/*
 * Sets or removes one environment variable, replacing any value it already had.
 */
#include <cstdlib>

#include "environment.h"

namespace testsupport {

void SetVariable(const char* name, const char* value) {
    if (value == nullptr) {
        ::unsetenv(name);
    } else {
        ::setenv(name, value, 1);
    }
}

}  // namespace testsupport
