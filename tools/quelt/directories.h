// The platform's part of MakePrivateDirectory (platform.h): directories.cpp
// walks the levels of a path, directories_posix.cpp / directories_win.cpp say
// where a path's levels end and how one level is made owner-only.
#ifndef QUELT_TOOL_DIRECTORIES_H
#define QUELT_TOOL_DIRECTORIES_H

#include <cstddef>
#include <functional>
#include <string>

namespace quelt::tool {

// The characters that end a level of a path.
const char* LevelSeparators();

// The length of the part of path that is never created (a root, a drive, a share).
std::size_t RootLength(const std::string& path);

bool IsDirectory(const std::string& path);

// The current directory; empty when it cannot be found.
std::string CurrentDirectory();

// Makes level, readable by its owner only, unless it is there already; an
// existing level keeps its rights. False on failure, with reason set.
using LevelMaker = std::function<bool(const std::string& level, std::string* reason)>;

// The maker for one MakePrivateDirectory call; empty, with reason set, when
// the owner-only rights cannot be prepared.
LevelMaker PrivateLevelMaker(std::string* reason);

}  // namespace quelt::tool

#endif
