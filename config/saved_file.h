// Reading and replacing the player's small text files safely: a whole-file
// read with a size limit, a replacement that is either complete or absent
// (temporary file in the same folder, fsync, rename), moving a bad file
// aside without overwriting anything, and an exclusive lock between copies
// of the game.
#pragma once
#include <cstddef>
#include <string>

enum class ReadOutcome { OK, MISSING, FAILED };

// Reads a regular file of at most maxBytes. FAILED sets `error` (a larger
// file, a folder, an unreadable one).
ReadOutcome readSmallFile(const std::string& path, size_t maxBytes, std::string& content,
                          std::string& error);

// Replaces `path` with `content`: the old file stays whole until the new one
// is complete on disk. An existing file keeps its permissions; a new one is
// made readable by its owner only. False with `error` set on any failure,
// leaving the old file as it was and no temporary file behind.
bool replaceFile(const std::string& path, const std::string& content, std::string& error);

// The rename replaceFile ends with; tests put a failing one here.
extern int (*renameForReplace)(const char* from, const char* to);

// Renames `path` to `path` + suffix, or + suffix + "-2", "-3"... when that
// name is taken; never replaces a file. The new name, or "" (errno set).
std::string moveAside(const std::string& path, const std::string& suffix);

// An exclusive lock on a lock file, held until released (or the process
// ends). Not held when the file cannot be opened: callers go on unlocked.
struct FileLock {
    int fd = -1;
};
FileLock lockFile(const std::string& lockPath);
void unlockFile(FileLock& lock);

// The local time now through strftime's `format`, for names that say when a
// file was made.
std::string localTimeStamp(const char* format);
