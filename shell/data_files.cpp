// Data file lookup: the working directory, the installed data folder, the
// executable's folder.
#include "shell/data_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#ifndef RAVOLTA_INSTALLED_DATA_DIR
// Looks for a data file folder by folder and returns the first path that is a readable regular
// file. A folder set by option is tried even before the working directory; after that come the
// working directory, one data folder and the executable's own. A name found nowhere, or one that
// is not a plain file name, comes back unchanged, so the result alone does not tell whether the
// file exists.
#define RAVOLTA_INSTALLED_DATA_DIR ""
#endif

namespace {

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

std::string executableFolder() {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long path silently, so a result that fills the buffer counts as a failure.
    if (length <= 0 || static_cast<size_t>(length) >= path.size()) return "";
    path.resize(static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    // For an executable directly under the root the slash is at 0, where substr would give an
    // empty folder.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string joinPath(const std::string& folder, const std::string& name) {
    // The folder must not be empty, as back() needs a character; both callers check first.
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string dataFolderOption;

}  // namespace

void setDataFolderOption(const std::string& folder) { dataFolderOption = folder; }

std::vector<std::string> dataFolders() {
    std::vector<std::string> folders;
    const char* overridden = std::getenv("RAVOLTA_DATA_DIR");
    // Only one of the three is used. A variable that is set but empty still beats the built-in
    // path, and no data folder is listed then.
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
    return name;
}

std::string findDataFile(const std::string& name) {
    if (!dataFolderOption.empty() && isPlainFileName(name)) {
        const std::string path = joinPath(dataFolderOption, name);
        if (isReadableFile(path)) return path;
    }
    return findDataFileIn(name, dataFolders());
}
