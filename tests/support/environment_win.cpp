#include <cstdlib>

#include "environment.h"

namespace testsupport {

// An empty value removes the variable on Windows.
void SetVariable(const char* name, const char* value) { ::_putenv_s(name, value == nullptr ? "" : value); }

}  // namespace testsupport
