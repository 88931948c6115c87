// The player's pad mappings file (gamepads.txt beside settings.ini): one
// mapping a line in SDL's own format, for each pad model the player set up,
// '#' comments and blank lines. Reading it warns of each line that is not a
// mapping; a model's line is replaced or removed with every other line kept.
#pragma once
#include <string>
#include <vector>

#include "config/settings.h"

// The mappings of the file, in its order (a model given twice: the first).
// Each bad line adds one warning.
std::vector<std::string> parsePadMappings(const std::string& text, std::vector<SettingsWarning>& warnings);
// The file's text with the model's line set to `mapping` (the first line of
// that model, or a line added at the end).
std::string withPadMapping(const std::string& text, const std::string& mapping);
// The file's text without the lines of the model `guid`.
std::string withoutPadMapping(const std::string& text, const std::string& guid);
