// The command line, the usual GNU way: long options with "--name value" or
// "--name=value", "--" ending the options. Parsing only fills a record; the
// program entry acts on it.
#pragma once
#include <cstdint>
#include <string>

constexpr uint16_t DEFAULT_NET_PORT = 27960;
// --export-scale: N x 320 by N x 200, up to what the video export takes.
constexpr int32_t DEFAULT_EXPORT_SCALE = 2;
constexpr int32_t MAX_EXPORT_SCALE = 12;

enum class ScreenChoice { SETTINGS, FULL_SCREEN, WINDOWED };

struct CommandLine {
    bool help = false;
    bool version = false;
    ScreenChoice screen = ScreenChoice::SETTINGS;
    std::string dataDir;  // empty: not given
    bool noRecords = false;
    std::string recordDir;  // --record DIR
    std::string playFile;   // --play FILE
    std::string ghostFile;  // --ghost FILE
    std::string exportFile;  // --export OUT (with --play)
    int32_t exportScale = DEFAULT_EXPORT_SCALE;  // --export-scale N
    bool exportLossless = false;  // --export-lossless
    bool host = false;       // --host [PORT]
    std::string joinTarget;  // --join CODE or HOST[:PORT], as given
    std::string watchCode;   // --watch CODE, as given
    uint16_t port = DEFAULT_NET_PORT;  // --host's
    int64_t boardGhost = 0;  // --board-ghost RANK: 0 for the one just above the player
    std::string exportBoardKey;  // --export-board-key FILE
    std::string importBoardKey;  // --import-board-key FILE
};

enum class ParseOutcome { RUN, ERROR };

// Fills `out` from argv[1..argc-1]. On ERROR, `error` is the one line to print
// (without the program name), naming the option or value at fault.
ParseOutcome parseCommandLine(int argc, const char* const* argv, CommandLine& out,
                              std::string& error);

// HOST, HOST:PORT, [IPv6] or [IPv6]:PORT (a bare IPv6 address has no
// port); `port` is left as it was when none is given. False for an empty
// host or a bad port.
bool parseHostAndPort(const std::string& text, std::string& host, uint16_t& port);

// The text of --help and of --version.
std::string usageText();
std::string versionText();
