// No background look in the fuzz build, whose home is in memory and whose
// runs must repeat: the callers look inline.
#include "home_refresher.h"

namespace vorn {

void StartRefresher() {}
void StopRefresher() {}
bool RefresherRuns() { return false; }
bool WakeRefresher() { return false; }
bool AskRefresherToRotate() { return false; }
bool AwaitRefresherLook(bool, std::int64_t) { return false; }

}  // namespace vorn
