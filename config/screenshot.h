// Screenshots: the visible page as a 640 x 400 PNG in the screenshot folder,
// named by local date and time, never replacing a file.
#pragma once
#include <ctime>
#include <string>
#include <vector>

#include "shell/base/graphics.h"

// "ravolta-2026-12-22-074501.png", then "...-2.png", "...-3.png" for copy 2, 3...
std::string screenshotFileName(const std::tm& when, int copy);

// The image's colours as PNG bytes (alpha left out: the display ignores it).
bool encodePng(const Image* image, std::vector<uint8_t>& png);

// Writes the image into `folder` (made when missing) under the first free
// name for the time `when`. Returns the path, or "" with `error` set.
std::string saveScreenshot(const Image* image, const std::string& folder, const std::tm& when,
                           std::string& error);
