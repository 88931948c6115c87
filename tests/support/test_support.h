// Helpers shared by the test programs.
#pragma once
#include <string>

#include "shell/graphics.h"

// Writes an image (or a page) as a PNG, alpha forced opaque.
bool writePng(const std::string& path, const Image* image);
// Absolute path of a file under assets/.
std::string assetPath(const std::string& name);
// FNV-1a of the colour part of every pixel, for golden-image checks.
uint64_t imageHash(const Image* image);
