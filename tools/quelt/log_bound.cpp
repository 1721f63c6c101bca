/*
 * A log of exactly 1048576 bytes stays; one byte more moves it aside.
 */
#include "log_bound.h"

#include "platform.h"

namespace quelt::tool {

std::string MoveFullLogAside(const std::string& path) {
    if (RegularFileSize(path) <= kMostLogBytes) return "";
    if (MoveFileOver(path, path + ".1")) return "";
    return LastErrorText();
}

}  // namespace quelt::tool
