// The memory slots: the C heap and memcmp; and the two hooks, which do nothing.
#include <cstdlib>
#include <cstring>

#include "callbacks/services.h"

namespace quelt {

void* allocBlock(std::size_t count) { return std::malloc(count); }

void freeBlock(void* block) { std::free(block); }

std::int32_t compareBlocks(const void* a, const void* b, std::size_t count) { return std::memcmp(a, b, count); }

void idleHook() {}

}  // namespace quelt
