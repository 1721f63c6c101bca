// Following a path as the kernel does, one name at a time, so that every
// folder and link on the way can be judged before it is used. Resolving the
// path first and checking what it led to would follow, unchecked, a link
// that another user owns or that lies in a folder he may write.
#ifndef VORN_PATH_WALK_POSIX_H
#define VORN_PATH_WALK_POSIX_H

#include <sys/stat.h>

#include <functional>
#include <string>

namespace vorn {

// Why a folder (link false) or a link (link true) on the way may not be
// trusted; null when it may.
using StepJudge = std::function<const char*(const struct stat& info, bool link)>;

struct Walked {
    enum class Outcome {
        kReached,     // at: the path with no link left; info: its last name's, unjudged
        kMissing,     // a name on the way cannot be examined: at, error (errno)
        kNotFolder,   // at is on the way but no folder
        kUntrusted,   // judge refused at (a folder, or a link when link): why, info
        kBadLink,     // the link at cannot be read (why), or one link too many
    };
    Outcome outcome = Outcome::kReached;
    std::string at;
    struct stat info {};
    bool link = false;
    int error = 0;
    const char* why = nullptr;
};

// Walks the absolute path from the root: judges the root and every folder
// before looking into it, every link before following it (at most 40, as
// the kernel allows), and ".." as the kernel takes it after a link.
Walked WalkPath(const std::string& path, const StepJudge& judge);

}  // namespace vorn

#endif
