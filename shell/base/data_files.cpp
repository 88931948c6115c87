// Data file lookup: the working directory, the installed data folder, the
// executable's folder; and, when nothing was found, what was looked at.
#include "shell/base/data_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifndef RAVOLTA_INSTALLED_DATA_DIR
#define RAVOLTA_INSTALLED_DATA_DIR ""
#endif

namespace {

// stat follows symbolic links, so a link to a regular file counts, while a folder or a device does
// not. A failed call of either kind reads as "no".
bool isReadableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), R_OK) == 0;
}

// A name that names a file inside a folder and nothing else: no folder part,
// nothing that climbs out, nothing the C library would cut short.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// The folder must not be empty, since back() needs a character; callers check or skip empty ones
// first. "/" and "a.bmp" give "/a.bmp", not "//a.bmp".
std::string joinPath(const std::string& folder, const std::string& name) {
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string workingDirectory() {
    std::string path(4096, '\0');
    if (::getcwd(path.data(), path.size()) == nullptr) return ".";
    // Cuts off the unused zero bytes, which would otherwise stay part of the string and spoil both
    // joining and comparing with other folders.
    path.resize(std::strlen(path.c_str()));
    return path;
}

// Empty when the path names a readable regular file or nothing at all.
std::string whyUnreadable(const std::string& path) {
    struct stat info {};
    // Nothing by that name is no reason to report; other failures, such as a parent folder that
    // may not be searched, are.
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "" : std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a file";
    return ::access(path.c_str(), R_OK) == 0 ? "" : std::strerror(errno);
}

// Read afresh by each lookup, so a change takes effect from the next one.
std::string dataFolderOption;

}  // namespace

std::string executableFolder() {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink adds no terminator and cuts a long path silently, so a result that fills all 4096
    // bytes may be incomplete and is treated as unknown.
    if (length <= 0 || static_cast<size_t>(length) >= path.size()) return "";
    path.resize(static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    // A program directly under the root has its only slash at index 0; substr would give an empty
    // string there, which callers take to mean unknown.
    return slash == 0 ? "/" : path.substr(0, slash);
}

void setDataFolderOption(const std::string& folder) { dataFolderOption = folder; }

std::vector<std::string> dataFolders() {
    std::vector<std::string> folders;
    const char* overridden = std::getenv("RAVOLTA_DATA_DIR");
    // A variable that is set but empty is not null, so it hides the installed folder and no data
    // folder is added.
    const std::string data = !dataFolderOption.empty() ? dataFolderOption
                             : overridden != nullptr   ? overridden
                                                       : RAVOLTA_INSTALLED_DATA_DIR;
    if (!data.empty()) folders.push_back(data);
    const std::string beside = executableFolder();
    if (!beside.empty()) folders.push_back(beside);
    return folders;
}

std::string findDataFileIn(const std::string& name, const std::vector<std::string>& folders) {
    if (!isPlainFileName(name) || isReadableFile(name)) return name;
    for (const std::string& folder : folders) {
        if (folder.empty()) continue;
        const std::string path = joinPath(folder, name);
        if (isReadableFile(path)) return path;
    }
    // A miss returns the same string as a hit in the working directory, so the result alone does
    // not tell them apart.
    return name;
}

std::string findDataFile(const std::string& name) {
    if (!dataFolderOption.empty() && isPlainFileName(name)) {
        const std::string path = joinPath(dataFolderOption, name);
        if (isReadableFile(path)) return path;
    }
    // After a miss above, the option's folder is tried once more here, as it also heads
    // dataFolders().
    return findDataFileIn(name, dataFolders());
}

DataFileSearch explainDataFileSearch(const std::string& name,
                                     const std::vector<std::string>& folders) {
    DataFileSearch search;
    // A name with a folder part is checked as it stands, and places stays empty because no folder
    // was searched.
    std::vector<std::string> candidates{name};
    if (isPlainFileName(name)) {
        if (!dataFolderOption.empty()) search.places.push_back(dataFolderOption);
        search.places.push_back(workingDirectory());
        // Folders are compared as text. The option's folder usually comes again in the list and is
        // kept just once, at its earlier place.
        for (const std::string& folder : folders)
            if (!folder.empty() && std::find(search.places.begin(), search.places.end(), folder) ==
                                       search.places.end())
                search.places.push_back(folder);
        candidates.clear();
        for (const std::string& place : search.places) candidates.push_back(joinPath(place, name));
    }
    for (const std::string& path : candidates) {
        const std::string why = whyUnreadable(path);
        // Absent and readable both give an empty reason, so the search goes on to the first place
        // with a real obstacle.
        if (why.empty()) continue;
        search.unreadablePath = path;
        search.unreadableWhy = why;
        break;
    }
    return search;
}
