// The game's side of the export module: where it is looked for, and the
// module loaded, with the dynamic loader's own words when it cannot be.
// Nothing here needs FFmpeg: a game built without it has this and no module.
#include "export/export_module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "shell/base/data_files.h"

#ifndef RAVOLTA_VERSION
#define RAVOLTA_VERSION "0"
#endif
// The installed module's folder, relative to the installed program's.
#ifndef RAVOLTA_EXPORT_MODULE_DIR
#define RAVOLTA_EXPORT_MODULE_DIR ""
#endif

namespace {

bool isFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool sameBuild(const ExportModule* module) {
    return module != nullptr && module->interface == EXPORT_MODULE_INTERFACE &&
           module->exportSize == sizeof(VideoExport) && module->optionsSize == sizeof(ExportOptions) &&
           module->gameVersion != nullptr && std::strcmp(module->gameVersion, RAVOLTA_VERSION) == 0;
}

// "is not in A", "is neither in A nor in B".
std::string whereNot(const std::vector<std::string>& places) {
    if (places.empty()) return "cannot be looked for (the program's own folder is unknown)";
    if (places.size() == 1) return "is not in " + places[0];
    std::string text = "is neither in " + places[0];
    for (size_t i = 1; i < places.size(); ++i) text += (i + 1 == places.size() ? " nor in " : ", ") + places[i];
    return text;
}

const ExportModule* load(std::string& error) {
    const std::vector<std::string> places = exportModulePlaces();
    std::string path;
    for (const std::string& place : places) {
        if (isFile(place + "/" + EXPORT_MODULE_FILE)) {
            path = place + "/" + EXPORT_MODULE_FILE;
            break;
        }
    }
    if (path.empty()) {
        error = std::string("this game has no video export: ") + EXPORT_MODULE_FILE + " " + whereNot(places) +
                " (a game built without FFmpeg has none)";
        return nullptr;
    }
    // A path with a slash: the dynamic loader takes that file and searches nowhere.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = "cannot load its video export: " + std::string(why != nullptr ? why : path);
        return nullptr;
    }
    using Entry = const ExportModule* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, EXPORT_MODULE_ENTRY));
    const ExportModule* module = entry != nullptr ? entry() : nullptr;
    if (!sameBuild(module)) {
        ::dlclose(handle);
        error = path + " is the video export of another build of the game";
        return nullptr;
    }
    return module;
}

}  // namespace

std::vector<std::string> exportModulePlaces() {
    const std::string program = executableFolder();
    if (program.empty()) return {};
    std::vector<std::string> places{program};
    const std::string installed = RAVOLTA_EXPORT_MODULE_DIR;
    if (!installed.empty()) {
        const std::string folder =
            (std::filesystem::path(program) / installed).lexically_normal().string();
        if (folder != program) places.push_back(folder);
    }
    return places;
}

const ExportModule* loadExportModule(std::string& error) {
    // Loaded once for the run: FFmpeg's libraries are not unloaded under
    // threads of theirs that may still be winding down.
    static const ExportModule* module = nullptr;
    if (module == nullptr) module = load(error);
    return module;
}
