// memset_s with the C11 Annex K signature, for Windows, where no bounds-checked
// library supplies it (callbacks/memset_s_win.cpp).
#ifndef QUELT_CALLBACKS_MEMSET_S_WIN_H
#define QUELT_CALLBACKS_MEMSET_S_WIN_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>  /* the mingw-w64 runtime supplies errno_t and rsize_t */

#ifndef RSIZE_MAX
#define RSIZE_MAX (SIZE_MAX >> 1)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// memset_s stores count copies of (unsigned char)ch at dest and returns 0.
// A null dest gives EINVAL and a destsz above RSIZE_MAX gives E2BIG, with
// nothing written. A count above destsz or RSIZE_MAX fills all destsz bytes
// and gives EOVERFLOW. The stores are never optimised away.
errno_t memset_s(void* dest, rsize_t destsz, int ch, rsize_t count);

#ifdef __cplusplus
}
#endif

#endif
