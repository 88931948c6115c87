// Where the player's own files live: the settings file and the pads' file,
// the records file and the screenshot folder, found through the XDG
// base-directory variables with their usual fall-backs under HOME. Nothing
// here reads or writes a file.
#pragma once
#include <string>

// Each is empty when it cannot be known (no HOME and no absolute XDG value).
std::string settingsFilePath();  // $XDG_CONFIG_HOME/ravolta/settings.ini
std::string padMappingsFilePath();  // $XDG_CONFIG_HOME/ravolta/gamepads.txt
std::string recordsFilePath();   // $XDG_DATA_HOME/ravolta/records
std::string dataFolderPath();    // $XDG_DATA_HOME/ravolta
// $XDG_PICTURES_DIR/ravolta, else ~/Pictures/ravolta when ~/Pictures is a
// folder, else the data folder.
std::string screenshotFolderPath();

// The folder part of a path ("" for a bare name).
std::string parentFolder(const std::string& path);

// Makes the folder and any missing folders above it, each new one with the
// given mode. False (errno set) when one cannot be made.
bool makeFolders(const std::string& folder, unsigned mode);
