// DPAPI is Windows' own. This stub, built everywhere else, answers every call
// with VORN_E_CUSTODY_UNSUPPORTED: a store in its custody cannot be opened.
#include "custody/custody.h"
#include "custody/unsupported.h"

namespace vorn {

std::uint32_t DpapiWrap(const unsigned char*, unsigned char*, std::size_t*) { VORN_CUSTODY_UNSUPPORTED("dpapi:"); }

std::uint32_t DpapiUnwrap(const unsigned char*, std::size_t, unsigned char*) { VORN_CUSTODY_UNSUPPORTED("dpapi:"); }

}  // namespace vorn
