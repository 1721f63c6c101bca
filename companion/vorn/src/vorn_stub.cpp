/*
 * Gives three exported functions that answer 0xFFFF and do nothing else.
 */
#include "vorn.h"
extern "C" {
uint32_t PlimRegFuncEx(const CallbackTable*) { return 0xFFFFu; }
uint32_t PlimInitializeEx(int32_t, const KeyStoreFiles*, void*, void*) { return 0xFFFFu; }
uint32_t PlimFinalizeEx(void) { return 0xFFFFu; }
}
