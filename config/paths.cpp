// The player's file locations from HOME and the XDG variables, and making
// the folders they need.
#include "config/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Builds the player's paths as plain strings from environment variables, with an empty string
// meaning "not known" at every stage. `baseFolder` picks the variable or the HOME fall-back,
// `under` appends to it and passes emptiness on, and the public functions add the game's own part.
// Only `makeFolders` changes the disk.
std::string envPath(const char* name) {
    const char* value = std::getenv(name);
    // The base-directory rules ignore relative values.
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string home() {
    const char* value = std::getenv("HOME");
    return value != nullptr && value[0] != '\0' ? std::string(value) : std::string();
}

std::string under(const std::string& base, const std::string& rest) {
    // An unknown base stays unknown instead of becoming a path from the root, and back() needs a
    // non-empty string.
    if (base.empty()) return "";
    return base.back() == '/' ? base + rest : base + "/" + rest;
}

std::string baseFolder(const char* variable, const char* underHome) {
    const std::string given = envPath(variable);
    if (!given.empty()) return given;
    return under(home(), underHome);
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string settingsFilePath() {
    return under(baseFolder("XDG_CONFIG_HOME", ".config"), "ravolta/settings.ini");
}

std::string padMappingsFilePath() {
    return under(baseFolder("XDG_CONFIG_HOME", ".config"), "ravolta/gamepads.txt");
}

std::string dataFolderPath() { return under(baseFolder("XDG_DATA_HOME", ".local/share"), "ravolta"); }

std::string recordsFilePath() { return under(dataFolderPath(), "records"); }

std::string screenshotFolderPath() {
    const std::string pictures = envPath("XDG_PICTURES_DIR");
    if (!pictures.empty()) return under(pictures, "ravolta");
    const std::string homePictures = under(home(), "Pictures");
    if (!homePictures.empty() && isFolder(homePictures)) return under(homePictures, "ravolta");
    return dataFolderPath();
}

std::string parentFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    // "/a" gives "/", and "/" gives itself.
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool makeFolders(const std::string& folder, unsigned mode) {
    if (folder.empty() || isFolder(folder)) return true;
    const std::string above = parentFolder(folder);
    // Parents are made first. "/" is its own parent, so the comparison ends the recursion there; a
    // bare name has no parent to make.
    if (!above.empty() && above != folder && !makeFolders(above, mode)) return false;
    if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) == 0) return true;
    if (errno != EEXIST) return false;
    if (isFolder(folder)) return true;  // made meanwhile by someone else
    // The name exists but is not a folder. The stat call may have changed errno, so the reason is
    // set again for the caller.
    errno = ENOTDIR;
    return false;
}
