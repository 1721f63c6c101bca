/*
 * Keeps a small text file in the user's state directory that remembers, across processes, when
 * each store's home row was last read and at which generation. Stores are told apart by absolute
 * path, so both entry points resolve the path before they compare or write. KeepSeenRead rewrites
 * the whole file with one line replaced, and LastSeenRead scans it.
 */
#include "home_seen.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "platform.h"

namespace quelt::tool {
namespace {

// One line per store: the time, the generation and the primary file's absolute path.
std::string NotesFile(std::string* folder) {
    const std::string state = UserStateDirectory();
    if (state.empty()) return "";
    *folder = state + PathSeparator() + "quelthaven";
    return *folder + PathSeparator() + "home-read";
}

std::vector<std::string> NoteLines(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The note of line when it is the one of path.
bool NoteOf(const std::string& line, const std::string& path, SeenRead* seen) {
    std::istringstream fields(line);
    SeenRead note;
    std::string rest;
    // Exactly one space is consumed after the generation, and the rest of the line is the path, so
    // spaces in it survive: "1700000000 7 /srv/my ring" gives "/srv/my ring".
    if (!(fields >> note.read >> note.generation) || fields.get() != ' ' || !std::getline(fields, rest) ||
        rest != path)
        return false;
    *seen = note;
    return true;
}

}  // namespace

SeenRead LastSeenRead(const std::string& primary) {
    std::string folder;
    const std::string file = NotesFile(&folder);
    const std::string path = AbsolutePath(primary);
    SeenRead seen;
    if (file.empty() || path.empty()) return seen;
    // NoteOf leaves seen alone unless the line matches, so no match returns the zero defaults.
    for (const std::string& line : NoteLines(file)) NoteOf(line, path, &seen);
    return seen;
}

void KeepSeenRead(const std::string& primary, const PlimHomeInfo& info) {
    std::string folder, reason;
    const std::string file = NotesFile(&folder);
    const std::string path = AbsolutePath(primary);
    // A rowRead of 0 means there is no read to keep, and writing would replace an earlier note.
    if (info.rowRead == 0 || file.empty() || path.empty() || !MakePrivateDirectory(folder, &reason)) return;
    std::vector<std::string> lines;
    SeenRead ignored;
    for (const std::string& line : NoteLines(file))
        if (!NoteOf(line, path, &ignored)) lines.push_back(line);
    lines.push_back(std::to_string(info.rowRead) + " " + std::to_string(info.rowGeneration) + " " + path);
    std::ofstream out(file, std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
}

}  // namespace quelt::tool
