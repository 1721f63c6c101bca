// What quelt needs of the operating system. Each platform has its own files
// (terminal_posix.cpp / terminal_win.cpp, descriptors_*, directories_*,
// files_*, write_through_*, shell_word_*, log_check_*, local_time_*) with
// these same functions; CMake picks one set.
#ifndef QUELT_TOOL_PLATFORM_H
#define QUELT_TOOL_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace quelt::tool {

// terminal_*.cpp

bool StandardInputIsTerminal();

// kEnd: the input ended before the line did (Ctrl-D, Ctrl-Z on Windows),
// which cancels: nothing typed so far counts.
enum class LineResult { kOk, kTooLong, kEnd, kFailed };

// Writes prompt to standard error and reads one line from the terminal on
// standard input, with echo off unless echo is true. The newline is not
// stored. A line longer than capacity is read to its end and reported as
// kTooLong, so that no rest of it is left for the shell. The terminal is
// restored before returning, when the process is interrupted, and while it is
// stopped (Ctrl-Z); on continuing it prompts again and takes the whole text anew.
LineResult ReadTerminalLine(const char* prompt, bool echo, char* buffer, std::size_t capacity,
                            std::size_t* length);

// descriptors_*.cpp

// A copy of the descriptor of standard output, for the result; -1 on failure.
int SaveStandardOutput();

enum class DiversionTarget { kStandardError, kNullDevice };

// Points the descriptor of standard output at target. False on failure.
bool DivertStandardOutput(DiversionTarget target);

// Points the descriptor of standard output back at saved (from SaveStandardOutput).
bool RestoreStandardOutput(int saved);

void CloseDescriptor(int descriptor);

// Writes all count bytes, retrying after interruptions. False on failure.
bool WriteAll(int descriptor, const char* data, std::size_t count);

// Reads up to count bytes of standard input: the number read, 0 at its end, -1 on failure.
long ReadStandardInput(char* buffer, std::size_t count);

// Makes the file at path, opened for reading, the descriptor of standard
// input. False on failure, with errno set.
bool ReadStandardInputFrom(const std::string& path);

// Whether standard input reads a regular file (a disk file on Windows), not
// a terminal, a pipe or a device.
bool StandardInputIsFile();

// Closes the descriptor of standard input, so that its file may be replaced.
void CloseStandardInput();

// A closed reader of standard output becomes a write error instead of killing the process.
void IgnoreBrokenPipe();

// The system's text for the last error of the C library (errno).
std::string LastErrorText();

// directories.cpp, directories_*.cpp

// The value of an environment variable; empty when it is unset.
std::string EnvironmentValue(const char* name);

// The separator that joins a directory and a name: '/' or '\\'.
char PathSeparator();

// The per-user directories for data and for state; empty when none can be found.
std::string UserDataDirectory();
std::string UserStateDirectory();

// Creates path and its missing parents, readable by the owner only. True when
// path is a directory afterwards; otherwise reason says what failed.
bool MakePrivateDirectory(const std::string& path, std::string* reason);

// True when anything is at path: a file, a folder, a link (even a dangling one).
bool SomethingIsAt(const std::string& path);

// True when path cannot be looked at, as in a folder closed to this user:
// whether anything is there is unknown. reason gets the system's words.
bool CannotLookAt(const std::string& path, std::string* reason);

// True when a folder is at path, or a link to one.
bool FolderIsAt(const std::string& path);

// path made absolute against the current directory, without following links;
// a path that starts at a root or a drive is kept as it is. Empty when the
// current directory cannot be found.
std::string AbsolutePath(const std::string& path);

// files_*.cpp

// The folder of a result file, opened once: the file is made, renamed and
// removed relative to it, so that a link in the path that is changed
// meanwhile cannot move any of them to another folder. Each platform has its own.
struct ResultFolder;

// Opens the folder of path, following its links this once, for a result
// file that will take path's last part as its name. Null on failure, with errno set.
ResultFolder* OpenResultFolder(const std::string& path);
void CloseResultFolder(ResultFolder* folder);

// Makes a new file in folder, named after the result's name, that only this
// user may read or write, and opens it for writing. Its descriptor, with
// *made its name; -1 on failure, with errno set.
int MakePrivateFileIn(ResultFolder* folder, std::string* made);

// Puts the file made in place of the result's name, in one rename in folder,
// replacing a file there. False on failure, with errno set.
bool MoveMadeFileInPlace(ResultFolder* folder, const std::string& made);

// Removes the file made from folder, if it can; errno is kept.
void RemoveMadeFile(ResultFolder* folder, const std::string& made);

// Writes what the descriptor holds through to the disk. False on failure.
bool FlushToDisk(int descriptor);

// Puts the file from in place of to in one step, replacing a file there. False on failure, with errno set.
bool MoveFileOver(const std::string& from, const std::string& to);

// The size of the regular file at path (a link is not followed); -1 when no
// regular file is there.
std::int64_t RegularFileSize(const std::string& path);

// write_through_*.cpp

// How the result of -o reaches its path.
enum class Passage {
    kNewFile,       // a new file beside path is renamed onto it
    kWriteThrough,  // what is at path is opened and written as it stands
    kRefused,
};

// What is at path decides. Written through, never replaced, truncated or
// given other rights: a device that takes a stream of bytes (a character
// device such as /dev/null, a terminal, NUL or CON on Windows), a FIFO or
// pipe, and a name of one of this process's own descriptors (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N), which stands for that descriptor as it is,
// its offset and append mode included. Its descriptor goes to *descriptor;
// a FIFO's open waits for a reader, as any writer's does. Refused, with
// *refusal saying why: a device that holds a file system (a block device, a
// volume), a socket, a descriptor not open for writing, or an open that
// failed. Anything else (nothing, a regular file, a folder, another link)
// is kNewFile.
Passage OpenWriteThrough(const std::string& path, int* descriptor, std::string* refusal);

// shell_word_*.cpp

// word as this platform's shell takes it back: as it is when it holds no
// character the shell treats specially, quoted otherwise.
std::string ShellWord(const std::string& word);

// log_check_*.cpp

// Why the log writer would drop every line for path without a word (a
// missing folder, a file this user may not write), to follow "the log file
// PATH cannot be written"; empty when it writes them or says so itself.
std::string LogFileProblem(const std::string& path);

// local_time_*.cpp

// A calendar time (seconds since 1970 UTC) as local time, "2024-12-22 17:30:01 +0100".
std::string LocalTimeText(std::int64_t seconds);

}  // namespace quelt::tool

#endif
