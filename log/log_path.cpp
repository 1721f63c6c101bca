#include "log/log_path.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quelt {
namespace {

// Every path ever set is kept, immutable, in a list that only grows: a reader
// that loaded a pointer can never see it freed or changed. A host sets a
// handful of paths, and an equal one is reused, so the list stays small.
struct PathNode {
    const PathNode* next;
    char path[1];
};

std::atomic<const PathNode*> knownPaths{nullptr};
std::atomic<const char*> currentPath{kDefaultLogFilePath};

const char* InternPath(const char* path) {
    const PathNode* head = knownPaths.load(std::memory_order_acquire);
    for (const PathNode* node = head; node != nullptr; node = node->next) {
        if (std::strcmp(node->path, path) == 0) return node->path;
    }
    const std::size_t length = std::strlen(path);
    auto* node = static_cast<PathNode*>(std::malloc(sizeof(PathNode) + length));
    if (node == nullptr) return nullptr;
    std::memcpy(node->path, path, length + 1);
    node->next = head;
    const PathNode* expected = head;
    while (!knownPaths.compare_exchange_weak(expected, node, std::memory_order_acq_rel)) {
        node->next = expected;  // an equal path pushed meanwhile only costs a duplicate
    }
    return node->path;
}

}  // namespace

const char* CurrentLogFilePath() { return currentPath.load(std::memory_order_acquire); }

void SetLogFilePath(const char* path) {
    const char* kept = path == nullptr ? kDefaultLogFilePath : InternPath(path);
    // Out of memory: keep logging to the default rather than to a dangling host string.
    currentPath.store(kept != nullptr ? kept : kDefaultLogFilePath, std::memory_order_release);
}

}  // namespace quelt
