/*
 * Walks a path from the root with two pieces of state: a stack of names still to take, and the
 * link-free place reached so far. A folder is judged before a name is looked up in it, and a link
 * before its target's names go on the stack, where they meet the same checks. The first failure
 * ends the walk and is returned with the place where it happened.
 */
#include "custody/path_walk_posix.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vorn {
namespace {

constexpr int kMaxLinks = 40;  // the kernel's own bound on the links of one path

// Pushes the names of path onto rest so that the first is taken next.
void PushComponents(const std::string& path, std::vector<std::string>* rest) {
    // "/a//b/" yields a and b, since empty names are dropped, and they are appended as b, a so
    // that back() gives a. Names already in rest stay beneath, so a link's target is used up
    // before whatever followed the link.
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    rest->insert(rest->end(), parts.rbegin(), parts.rend());
}

Walked Stop(Walked::Outcome outcome, const std::string& at, const struct stat* info, const char* why) {
    Walked walked;
    walked.outcome = outcome;
    walked.at = at;
    if (info != nullptr) walked.info = *info;
    walked.why = why;
    return walked;
}

}  // namespace

Walked WalkPath(const std::string& path, const StepJudge& judge) {
    std::vector<std::string> rest;
    PushComponents(path, &rest);
    std::string at = "/";
    struct stat info;
    if (::lstat("/", &info) != 0) {
        Walked walked = Stop(Walked::Outcome::kMissing, at, nullptr, nullptr);
        walked.error = errno;
        return walked;
    }
    int links = 0;
    bool atJudged = false;
    while (!rest.empty()) {
        // Judging waits until another name is to be taken, which is why the last name is returned
        // unjudged, and a file with names after it ends as kNotFolder. After ".." or a link the
        // flag stays true, so the outdated info is not consulted.
        if (!atJudged) {
            if (!S_ISDIR(info.st_mode)) return Stop(Walked::Outcome::kNotFolder, at, &info, nullptr);
            if (const char* why = judge(info, false)) return Stop(Walked::Outcome::kUntrusted, at, &info, why);
            atJudged = true;
        }
        const std::string name = rest.back();
        rest.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            // at holds no link, so its parent is the one the kernel takes; it was judged on the way down.
            const std::string::size_type slash = at.find_last_of('/');
            // "/usr/lib" shrinks to "/usr", and "/usr" to "/", whose only slash must be kept; at
            // the root, ".." stays there.
            at.resize(slash == 0 ? 1 : slash);
            continue;
        }
        const std::string next = at == "/" ? "/" + name : at + "/" + name;
        struct stat step;
        if (::lstat(next.c_str(), &step) != 0) {
            Walked walked = Stop(Walked::Outcome::kMissing, next, nullptr, nullptr);
            walked.error = errno;
            return walked;
        }
        if (S_ISLNK(step.st_mode)) {
            if (const char* why = judge(step, true)) {
                Walked walked = Stop(Walked::Outcome::kUntrusted, next, &step, why);
                walked.link = true;
                return walked;
            }
            // Counted over the whole walk, not per name: the 41st link is refused, which also ends
            // links that lead round in a circle.
            if (++links > kMaxLinks) return Stop(Walked::Outcome::kBadLink, next, &step, "too many links");
            char target[PATH_MAX];
            // readlink writes no NUL, so one byte is held back for it.
            const ssize_t length = ::readlink(next.c_str(), target, sizeof target - 1);
            if (length <= 0) return Stop(Walked::Outcome::kBadLink, next, &step, "it cannot be read");
            target[length] = '\0';
            // A relative target leaves at alone, because it starts from the folder that holds the
            // link.
            if (target[0] == '/') at = "/";  // judged first of all
            PushComponents(target, &rest);
            continue;
        }
        at = next;
        info = step;
        atJudged = false;
    }
    // After ".." or a link, info may be another name's: at holds no link.
    if (::lstat(at.c_str(), &info) != 0) {
        Walked walked = Stop(Walked::Outcome::kMissing, at, nullptr, nullptr);
        walked.error = errno;
        return walked;
    }
    return Stop(Walked::Outcome::kReached, at, &info, nullptr);
}

}  // namespace vorn
