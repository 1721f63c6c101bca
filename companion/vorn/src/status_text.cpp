/*
 * Turns a status code into its fixed text, with one fallback for codes the list does not name.
 */
#include "vorn.h"

extern "C" const char* PlimStatusText(uint32_t status) {
#define VORN_STATUS_CASE(name, value, text, meaning) case value: return text;
    switch (status) {
        case VORN_OK: return VORN_STATUS_TEXT_OK;
        VORN_STATUS_LIST(VORN_STATUS_CASE)
        default: return VORN_STATUS_TEXT_UNKNOWN;
    }
#undef VORN_STATUS_CASE
}
