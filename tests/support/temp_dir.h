// Fresh directories for tests, under QUELT_TEST_TMP (made when missing) or the system's temp folder.
#ifndef QUELT_TEST_TEMP_DIR_H
#define QUELT_TEST_TEMP_DIR_H

#include <string>
#include <vector>

namespace testsupport {

// A new empty directory; its path ends without a separator.
std::string MakeTempDir(const std::string& prefix);

// Whole-file helpers; ReadFileBytes gives false when the file cannot be read.
bool ReadFileBytes(const std::string& path, std::vector<unsigned char>* bytes);
void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);
bool FileExists(const std::string& path);

// Makes a directory at path (to stand where a file is expected).
bool MakeDirectory(const std::string& path);

// The permission bits of a file (0 where the platform has none to show).
unsigned FileMode(const std::string& path);

}  // namespace testsupport

#endif
