// Whole-file reads, atomic replacement, moving a file aside and lock files.
#include "config/saved_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "config/paths.h"

// Reads, replaces and renames whole files, and takes turns between processes through lock files.
// The functions share no state besides this pointer and errno, which moveAside leaves set for its
// caller. replaceFile finishes the new content under a temporary name and only then calls the
// rename held here, so the target name never shows a half-written file. After a rename, syncFolder
// asks for the folder to be written to disk too.
int (*renameForReplace)(const char* from, const char* to) = ::rename;

namespace {

std::string describeErrno() { return std::strerror(errno); }

// A write may take fewer bytes than asked, so this goes on from where the last one stopped. Zero
// bytes written counts as failure, since retrying could loop forever.
bool writeAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The rename itself is only on disk once the folder is.
void syncFolder(const std::string& path) {
    const std::string folder = parentFolder(path);
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Nothing is reported from here, as the rename has already taken effect.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Renames without replacing: the kernel's no-replace rename where the file
// system has it, otherwise a hard link (which never replaces) and an unlink.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These two mean that the no-replace flag or the call itself is not supported. Any other
    // error, EEXIST above all, goes back in errno, where moveAside looks at it.
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

}  // namespace

ReadOutcome readSmallFile(const std::string& path, size_t maxBytes, std::string& content,
                          std::string& error) {
    content.clear();
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang before the check
    // below could refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return ReadOutcome::MISSING;
        error = describeErrno();
        return ReadOutcome::FAILED;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return ReadOutcome::FAILED;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = describeErrno();
            ::close(fd);
            return ReadOutcome::FAILED;
        }
        if (n == 0) break;
        // Checked before appending, so content never exceeds the limit. With maxBytes 5000, a
        // first read of 4096 fits, then 904 more still pass and 905 fail.
        if (content.size() + static_cast<size_t>(n) > maxBytes) {
            error = "larger than " + std::to_string(maxBytes) + " bytes";
            ::close(fd);
            return ReadOutcome::FAILED;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ReadOutcome::OK;
}

bool replaceFile(const std::string& path, const std::string& content, std::string& error) {
    // In the target's own folder, because a rename cannot cross file systems. mkostemp overwrites
    // the six X's in place.
    std::string temporary = path + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = describeErrno();
        return false;
    }
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
    // The fsync must come before the rename, or a crash could leave the final name on incomplete
    // data.
    bool ok = writeAll(fd, content) && ::fsync(fd) == 0;
    if (!ok) error = describeErrno();
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = describeErrno();
    }
    if (ok && renameForReplace(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = describeErrno();
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    syncFolder(path);
    return true;
}

std::string moveAside(const std::string& path, const std::string& suffix) {
    for (int copy = 1; copy <= 1000; ++copy) {
        std::string target = path + suffix;
        // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) about the
        // string that "-" + std::to_string(copy) builds, which cannot overlap.
        if (copy > 1) target.append("-").append(std::to_string(copy));
        if (renameNoReplace(path, target)) {
            syncFolder(path);
            return target;
        }
        // Only a name already taken is worth another number; other errors would just repeat.
        if (errno != EEXIST) return "";
    }
    errno = EEXIST;
    return "";
}

FileLock lockFile(const std::string& lockPath) {
    FileLock lock;
    lock.fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock.fd < 0) return lock;
    // Waits until the lock is free; a signal only restarts the wait. The lock belongs to this one
    // open, so locking the same path again before unlockFile would block even within the same
    // process.
    while (::flock(lock.fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(lock.fd);
            lock.fd = -1;
            break;
        }
    }
    return lock;
}

void unlockFile(FileLock& lock) {
    if (lock.fd < 0) return;
    ::flock(lock.fd, LOCK_UN);
    ::close(lock.fd);
    // Makes a second unlockFile on the same lock do nothing.
    lock.fd = -1;
}

std::string localTimeStamp(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    // strftime gives 0 when the text does not fit, and the buffer is then undefined, so it is not
    // used.
    return std::strftime(text, sizeof text, format, &local) > 0 ? text : "";
}
