// Helpers shared by the test programs.
#pragma once
#include <string>

#include "shell/base/graphics.h"

// Writes an image (or a page) as a PNG, alpha forced opaque.
bool writePng(const std::string& path, const Image* image);
// Absolute path of a file under assets/.
std::string assetPath(const std::string& name);
// FNV-1a of the colour part of every pixel, for golden-image checks.
uint64_t imageHash(const Image* image);

// A whole file's bytes ("" when it cannot be read), and a file written
// whole (in a folder that is there).
std::string readFileText(const std::string& path);
void writeFileText(const std::string& path, const std::string& text);

// A home of the test's own for the player's files: HOME and XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_PICTURES_DIR (config/, data/, pictures/ under it, not
// made yet) point into a fresh temporary folder until the object goes, when
// the variables are put back and the folder removed.
struct TemporaryHome {
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;
    std::string root;
    std::string saved[4];
    bool wasSet[4] = {};
};
