// Which PKCS#11 module file the custody may load when a URI names one by
// module-path=. The URI lies in the store's clear header, so whoever can
// write a copy of the store, or change the file or a folder above it, would
// otherwise choose the code that runs in this process.
#ifndef VORN_MODULE_RIGHTS_H
#define VORN_MODULE_RIGHTS_H

#include <cstdint>
#include <string>

namespace vorn {

// Resolves path (every link followed) into *resolved, and checks that the
// resolved file is a regular file owned by root or by this process's user
// that no one else may write, in folders of root or the user that no one
// else may write, up to the root. The caller loads *resolved, never path.
// VORN_OK; VORN_E_CUSTODY_MODULE_RIGHTS for a relative path or a file or
// folder that fails, with a log line naming it and why;
// VORN_E_CUSTODY_MODULE when the path resolves to nothing.
std::uint32_t CheckModuleRights(const char* path, std::string* resolved);

}  // namespace vorn

#endif
