/*
 * Reads, writes and probes whole files as raw bytes, in binary mode so that no line ending is
 * translated.
 */
#include "temp_dir.h"

#include <exception>
#include <fstream>
#include <iterator>

namespace testsupport {

bool ReadFileBytes(const std::string& path, std::vector<unsigned char>* bytes) {
    // Cleared before opening, so a missing file leaves no old contents behind.
    bytes->clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    try {
        bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        bytes->clear();  // a directory opens, then fails on the first read
        return false;
    }
    return !in.bad();
}

void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
    // Existence is judged by opening for reading, so a file this process may not read counts as
    // absent.
    std::ifstream in(path, std::ios::binary);
    return static_cast<bool>(in);
}

}  // namespace testsupport
