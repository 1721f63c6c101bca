// What the Windows side of temp_dir.h offers to tests that read access rights
// themselves.
#ifndef QUELT_TEST_TEMP_DIR_WIN_H
#define QUELT_TEST_TEMP_DIR_WIN_H

#include <windows.h>

namespace testsupport {

// True when sid is the user this process runs as; false also when the
// process's token cannot be read.
bool IsCurrentUser(PSID sid);

}  // namespace testsupport

#endif
