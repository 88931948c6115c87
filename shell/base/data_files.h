// Where the game's data files are found: the working directory first, then
// the installed data folder, then the folder of the running executable, so
// that an installed `ravolta` started from any folder has its pictures.
#pragma once
#include <string>
#include <vector>

// The folders searched after the working directory, in order: the data
// folder (the command line's --data-dir when given; else RAVOLTA_DATA_DIR
// from the environment when set, an empty value meaning none; otherwise the
// folder the build was configured to install into), then the executable's
// own folder. Folders that cannot be known are
// left out.
std::vector<std::string> dataFolders();

// The first readable regular file among `name` itself (relative to the
// working directory) and `name` in each of `folders`; `name` unchanged when
// there is none. Only a plain file name is looked up in the folders: a name
// with a '/' (or an empty one, ".", "..") is returned as given.
std::string findDataFileIn(const std::string& name, const std::vector<std::string>& folders);

// findDataFileIn(name, dataFolders()), except that a folder given on the
// command line is searched first.
std::string findDataFile(const std::string& name);

// Why a lookup of `name` found nothing, for telling the player: the places
// looked in (the working directory, absolute, then `folders`) and the first
// of them where something by that name stands that cannot be read.
struct DataFileSearch {
    std::vector<std::string> places;
    std::string unreadablePath;  // empty when there is no such file anywhere
    std::string unreadableWhy;   // what stops it being read
};
DataFileSearch explainDataFileSearch(const std::string& name,
                                     const std::vector<std::string>& folders);

// The folder of the running program (symbolic links followed); empty when
// it cannot be known.
std::string executableFolder();

// The command line's --data-dir: searched before the working directory, and
// in place of RAVOLTA_DATA_DIR. Empty: none.
void setDataFolderOption(const std::string& folder);
