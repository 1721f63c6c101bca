// What a platform without a custody answers.
#ifndef VORN_CUSTODY_UNSUPPORTED_H
#define VORN_CUSTODY_UNSUPPORTED_H

#include "services.h"
#include "vorn.h"

// Logs the refusal, then returns from the function that uses it, so that function must return a
// type that holds the status; name must be a C string.
#define VORN_CUSTODY_UNSUPPORTED(name)                                                        \
    do {                                                                                      \
        VORN_LOG(kLogError, "the custody %s is not supported on this platform", name);        \
        return VORN_E_CUSTODY_UNSUPPORTED;                                                    \
    } while (0)

#endif
