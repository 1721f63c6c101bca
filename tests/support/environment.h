// Environment variables set and removed by tests, on every platform.
#ifndef QUELT_TEST_ENVIRONMENT_H
#define QUELT_TEST_ENVIRONMENT_H

namespace testsupport {

// Sets name to value in this process's environment; a null value removes it.
void SetVariable(const char* name, const char* value);

}  // namespace testsupport

#endif
