// Windows has no policy file yet: the policy comes from QUELT_REQUIRE_CUSTODY
// alone. A file named by QUELT_CUSTODY_POLICY_FILE is refused rather than
// read without the rights check that makes a policy file worth having.
#include "policy.h"
#include "services.h"
#include "vorn.h"

namespace vorn {

const char* SystemPolicyPath() { return nullptr; }

std::uint32_t ReadPolicyFile(const char* path, char* /*text*/, std::size_t /*size*/, bool* present) {
    *present = true;
    VORN_LOG(kLogError, "custody policy file %s refused: policy files are not read on Windows; use "
                        "QUELT_REQUIRE_CUSTODY; no key store is opened", path);
    return VORN_E_CUSTODY_POLICY;
}

}  // namespace vorn
