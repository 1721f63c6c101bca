// What the background look (home_refresher.cpp) needs of the platform: a
// guard around fork, and a way to keep this library in memory for a thread
// that outlives finalisation.
#ifndef VORN_HOME_REFRESHER_PLATFORM_H
#define VORN_HOME_REFRESHER_PLATFORM_H

namespace vorn {

// Has before run ahead of every fork of the process, parent in the parent and
// child in the child after it; called once. Nothing where there is no fork.
void GuardForks(void (*before)(), void (*parent)(), void (*child)());

// A thread let go while it asks the home runs this library's code until
// libpq gives up: the library stays loaded for good from then on, so that a
// host that unloads it after finalising does not pull the code from under it.
void KeepLoaded();

}  // namespace vorn

#endif
