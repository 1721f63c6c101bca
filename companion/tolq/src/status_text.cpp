/*
 * Maps a status to fixed text; a value listed twice fails to compile as a duplicate case.
 */
#include "tolq.h"

extern "C" const char* TolqStatusText(uint32_t status) {
#define TOLQ_STATUS_CASE(name, value, text, meaning) case value: return text;
    switch (status) {
        case TOLQ_OK: return TOLQ_STATUS_TEXT_OK;
        TOLQ_STATUS_LIST(TOLQ_STATUS_CASE)
        default: return TOLQ_STATUS_TEXT_UNKNOWN;
    }
#undef TOLQ_STATUS_CASE
}
