// The roles a child process of the end-to-end tests can play. Each returns
// the child's exit code: 0 when everything it was asked to check held.
#ifndef QUELT_TEST_E2E_CHILDREN_H
#define QUELT_TEST_E2E_CHILDREN_H

#include <string>
#include <vector>

namespace e2e {

// The first argument that selects a child role.
constexpr const char* kChildFlag = "--e2e-child";

// args: role, then the role's arguments (see e2e_children.cpp).
int RunChildRole(const std::vector<std::string>& args);

// Whole-file text helpers shared with the parent.
bool ReadText(const std::string& path, std::string* text);
// Writes beside the target and renames, so a reader never sees half a file.
bool WriteTextAtomically(const std::string& path, const std::string& text);

}  // namespace e2e

#endif
