// Command-line parsing into a plain record, and the texts of --help and --version.
#include "config/command_line.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#ifndef RAVOLTA_VERSION
// Used only when the build defines no version. A replacement must also be a string literal, as
// versionText() appends it to a std::string; this one prints "ravolta 0".
#define RAVOLTA_VERSION "0"
#endif

namespace {

// stat follows symbolic links, so a link to a folder counts as one. A path that cannot be examined
// gives false, just like a plain file.
bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Accepts 1 to 65535 in plain decimal digits and writes port only on success: "65536" and "0"
// return false and leave it alone. The digit test comes first because strtol by itself would let
// through leading spaces, a sign or trailing text. Five characters at most keep the value under
// 100,000, so the conversion cannot overflow.
bool parsePort(const std::string& text, uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < 1 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

// Splits HOST, HOST:PORT, [HOST] and [HOST]:PORT. Without a port in the text, port is not touched,
// so the caller puts its default there beforehand. On failure host may already have been written,
// so neither result should be used then.
bool parseHostAndPort(const std::string& text, std::string& host, uint16_t& port) {
    if (text.empty()) return false;
    if (text[0] == '[') {
        const size_t close = text.find(']');
        // A bracket that is never closed, or "[]" with nothing inside, names no host.
        if (close == std::string::npos || close == 1) return false;
        host = text.substr(1, close - 1);
        if (close + 1 == text.size()) return true;
        // For "[::1]:4000" the bracket closes at index 4, the colon is at 5 and the port starts at
        // 6. Anything but a colon after the bracket is refused, and so is a colon with no digits
        // behind it.
        return text[close + 1] == ':' && parsePort(text.substr(close + 2), port);
    }
    // If the first and last colon differ there are several, and no telling which would start a
    // port; an IPv6 address needs brackets to carry one.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) {
        host = text;  // a bare IPv6 address has several colons and no port
        return true;
    }
    host = text.substr(0, colon);
    // ":4000" fails for its empty host and "name:" for its empty port.
    return !host.empty() && parsePort(text.substr(colon + 1), port);
}

ParseOutcome parseCommandLine(int argc, const char* const* argv, CommandLine& out,
                              std::string& error) {
    bool fullScreenGiven = false, windowedGiven = false, exportScaleGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            if (i + 1 < argc) {
                error = std::string("unexpected argument '") + argv[i + 1] + "'";
                return ParseOutcome::ERROR;
            }
            break;
        }
        std::string name = arg, value;
        bool haveValue = false;
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            haveValue = true;
        }
        // Takes the option's value from "=value" or the next argument.
        auto takeValue = [&](const char* what) {
            if (haveValue) return true;
            if (i + 1 >= argc) {
                error = "option '" + name + "' needs " + what;
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto noValue = [&]() {
            if (!haveValue) return true;
            error = "option '" + name + "' takes no value";
            return false;
        };
        if (name == "--help" || name == "-h") {
            if (!noValue()) return ParseOutcome::ERROR;
            out.help = true;
        } else if (name == "--version" || name == "-V") {
            if (!noValue()) return ParseOutcome::ERROR;
            out.version = true;
        } else if (name == "--fullscreen") {
            if (!noValue()) return ParseOutcome::ERROR;
            fullScreenGiven = true;
            out.screen = ScreenChoice::FULL_SCREEN;
        } else if (name == "--windowed") {
            if (!noValue()) return ParseOutcome::ERROR;
            windowedGiven = true;
            out.screen = ScreenChoice::WINDOWED;
        } else if (name == "--no-records") {
            if (!noValue()) return ParseOutcome::ERROR;
            out.noRecords = true;
        } else if (name == "--data-dir") {
            if (!takeValue("a folder")) return ParseOutcome::ERROR;
            if (value.empty()) {
                error = "option '--data-dir' needs a folder";
                return ParseOutcome::ERROR;
            }
            // A mistyped folder would otherwise go unnoticed behind the others.
            if (!isFolder(value)) {
                error = "no folder '" + value + "' for '--data-dir'";
                return ParseOutcome::ERROR;
            }
            out.dataDir = value;
        } else if (name == "--record") {
            if (!takeValue("a folder")) return ParseOutcome::ERROR;
            if (value.empty()) {
                error = "option '--record' needs a folder";
                return ParseOutcome::ERROR;
            }
            out.recordDir = value;
        } else if (name == "--play") {
            if (!takeValue("a file")) return ParseOutcome::ERROR;
            if (value.empty()) {
                error = "option '--play' needs a file";
                return ParseOutcome::ERROR;
            }
            out.playFile = value;
        } else if (name == "--ghost") {
            if (!takeValue("a file")) return ParseOutcome::ERROR;
            if (value.empty()) {
                error = "option '--ghost' needs a file";
                return ParseOutcome::ERROR;
            }
            out.ghostFile = value;
        } else if (name == "--board-ghost") {
            if (!takeValue("a rank")) return ParseOutcome::ERROR;
            const bool digits = !value.empty() && value.size() <= 9 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            const long rank = digits ? std::strtol(value.c_str(), nullptr, 10) : 0;
            if (rank < 1) {
                error = "invalid rank '" + value + "' for '--board-ghost' (1 or more)";
                return ParseOutcome::ERROR;
            }
            out.boardGhost = rank;
        } else if (name == "--export-board-key" || name == "--import-board-key") {
            if (!takeValue("a file")) return ParseOutcome::ERROR;
            if (value.empty()) {
                error = "option '" + name + "' needs a file";
                return ParseOutcome::ERROR;
            }
            (name == "--export-board-key" ? out.exportBoardKey : out.importBoardKey) = value;
        } else if (name == "--export") {
            if (!takeValue("a file")) return ParseOutcome::ERROR;
            if (value.empty()) {
                error = "option '--export' needs a file";
                return ParseOutcome::ERROR;
            }
            out.exportFile = value;
        } else if (name == "--export-scale") {
            if (!takeValue("a number")) return ParseOutcome::ERROR;
            const bool digits = !value.empty() && value.size() <= 2 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            const long scale = digits ? std::strtol(value.c_str(), nullptr, 10) : 0;
            if (scale < 1 || scale > MAX_EXPORT_SCALE) {
                error = "invalid scale '" + value + "' for '--export-scale' (1 to " +
                        std::to_string(MAX_EXPORT_SCALE) + ")";
                return ParseOutcome::ERROR;
            }
            out.exportScale = static_cast<int32_t>(scale);
            exportScaleGiven = true;
        } else if (name == "--export-lossless") {
            if (!noValue()) return ParseOutcome::ERROR;
            out.exportLossless = true;
        } else if (name == "--host") {
            out.host = true;
            // The port is optional: "--host=PORT", or a next argument of digits.
            if (!haveValue && i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') {
                value = argv[++i];
                haveValue = true;
            }
            if (haveValue && !parsePort(value, out.port)) {
                error = "invalid port '" + value + "' for '--host'";
                return ParseOutcome::ERROR;
            }
        } else if (name == "--join") {
            if (!takeValue("a join code or a host")) return ParseOutcome::ERROR;
            // A join code (ABCD-EFGH) reads as a host name here; the
            // session tells the two apart.
            std::string host;
            uint16_t port = DEFAULT_NET_PORT;
            if (!parseHostAndPort(value, host, port)) {
                error = "invalid address '" + value + "' for '--join'";
                return ParseOutcome::ERROR;
            }
            out.joinTarget = value;
        } else if (name == "--watch") {
            if (!takeValue("a watch code")) return ParseOutcome::ERROR;
            if (value.empty()) {
                error = "option '--watch' needs a watch code";
                return ParseOutcome::ERROR;
            }
            out.watchCode = value;
        } else if (arg.rfind("-", 0) == 0) {
            error = "unrecognized option '" + name + "'";
            return ParseOutcome::ERROR;
        } else {
            error = "unexpected argument '" + arg + "'";
            return ParseOutcome::ERROR;
        }
    }
    if (fullScreenGiven && windowedGiven) {
        error = "options '--fullscreen' and '--windowed' cannot be used together";
        return ParseOutcome::ERROR;
    }
    const int modes = (out.host ? 1 : 0) + (out.joinTarget.empty() ? 0 : 1) + (out.playFile.empty() ? 0 : 1) +
                      (out.watchCode.empty() ? 0 : 1);
    if (modes > 1) {
        error = "options '--host', '--join', '--play' and '--watch' cannot be used together";
        return ParseOutcome::ERROR;
    }
    if (!out.recordDir.empty() && !out.playFile.empty()) {
        error = "options '--record' and '--play' cannot be used together";
        return ParseOutcome::ERROR;
    }
    if (!out.ghostFile.empty() && !out.playFile.empty()) {
        error = "options '--ghost' and '--play' cannot be used together";
        return ParseOutcome::ERROR;
    }
    if (!out.exportBoardKey.empty() && !out.importBoardKey.empty()) {
        error = "options '--export-board-key' and '--import-board-key' cannot be used together";
        return ParseOutcome::ERROR;
    }
    if (out.boardGhost > 0 && !out.ghostFile.empty()) {
        error = "options '--ghost' and '--board-ghost' cannot be used together";
        return ParseOutcome::ERROR;
    }
    if (!out.exportFile.empty() && out.playFile.empty()) {
        error = "option '--export' needs '--play FILE'";
        return ParseOutcome::ERROR;
    }
    if ((exportScaleGiven || out.exportLossless) && out.exportFile.empty()) {
        error = std::string("option '") + (exportScaleGiven ? "--export-scale" : "--export-lossless") +
                "' needs '--export'";
        return ParseOutcome::ERROR;
    }
    return ParseOutcome::RUN;
}

std::string versionText() { return std::string("ravolta ") + RAVOLTA_VERSION + "\n"; }

std::string usageText() {
    return std::string(
        "Usage: ravolta [OPTION]...\n"
        "An arcade racing game for one or two players.\n"
        "\n"
        "  --fullscreen         start full screen\n"
        "  --windowed           start in a window\n"
        "  --data-dir DIR       look for the game's bitmaps in DIR first\n"
        "  --no-records         neither read nor save the best laps\n"
        "  --record DIR         save every race of this run into DIR, a file each\n"
        "  --play FILE          show a recorded race in the replay theatre, then end\n"
        "  --export OUT         with --play: write the race to the video file OUT\n"
        "                       (.mkv, .webm or .mp4) without a window, then end\n"
        "  --export-scale N     the video's size: N x 320 by N x 200 (1 to 12, default 2)\n"
        "  --export-lossless    an exact copy of picture and sound (FFV1, FLAC; .mkv)\n"
        "  --ghost FILE         in time trials, race the fastest lap of the recording FILE\n"
        "  --board-ghost RANK   in time trials, race the lap at RANK on the board of the\n"
        "                       settings' board_server (by default the one just above yours)\n"
        "  --export-board-key FILE  write your board key to FILE (to move it), then end\n"
        "  --import-board-key FILE  take the board key in FILE as yours, then end\n"
        "  --host [PORT]        wait for another player to join (UDP port, default ") +
           std::to_string(DEFAULT_NET_PORT) +
           ")\n"
           "  --join CODE          join the game waiting under a join code (ABCD-EFGH),\n"
           "                       found through the settings' online_server\n"
           "  --join HOST[:PORT]   join a game hosted on HOST (the same default port;\n"
           "                       an IPv6 address with a port in brackets: [::1]:PORT)\n"
           "  --watch CODE         watch the online race shown under a watch code\n"
           "                       (ABCDE-FGHJK) through the settings' online_server\n"
           "  -h, --help           show this help and end\n"
           "  -V, --version        show the version and end\n"
           "\n"
           "Keys: player 1 drives with the arrow keys, player 2 with W, S, A and D\n"
           "(throttle, brake, left, right). Escape ends a race, P pauses it,\n"
           "F12 saves a screenshot, Alt+Enter switches between full screen and a window.\n"
           "\n"

           "More! in the start menu leads to a time trial: alone on the circuit, lap\n"
           "after lap, against a see-through ghost of its best lap (Escape ends it).\n"
           "In the replay theatre (--play, or More! in the menu): P or Space pauses,\n"
           "comma and full stop step a frame back and on, Left and Right jump 10 s,\n"
           "Up and Down change the speed (1x, 2x, 4x, 8x), 0 to 9 jump to that tenth\n"
           "of the race, [ and ] move a hundredth, H hides the controls, Escape leaves;\n"
           "watching a race live, L goes back to the live point.\n"
           "Behind More! are also Settings (full screen, window size, picture shape,\n"
           "volume, mute, the online and board servers) and Controls (both players'\n"
           "keys, the pads' buttons and stick, the stick's dead zone): each is changed\n"
           "in place and saved at once in the files below.\n"
           "\n"
           "Files:\n"
           "  $XDG_CONFIG_HOME/ravolta/settings.ini  settings (~/.config/ravolta/settings.ini)\n"
           "  $XDG_CONFIG_HOME/ravolta/gamepads.txt  pads set up on Controls (SDL mappings)\n"
           "  $XDG_DATA_HOME/ravolta/records         best laps (~/.local/share/ravolta/records)\n"
           "  $XDG_DATA_HOME/ravolta/ghost-N.ravrec  circuit N's best time-trial lap\n"
           "  $XDG_DATA_HOME/ravolta/board-key       your key on the boards (kept secret)\n"
           "  $XDG_DATA_HOME/ravolta/board-queue/    laps waiting to be sent to the board\n"
           "  $XDG_DATA_HOME/ravolta/recordings/     what the replay theatre lists when\n"
           "                                         --record names no folder\n"
           "  $XDG_PICTURES_DIR/ravolta/             screenshots (~/Pictures/ravolta/ when\n"
           "                                         ~/Pictures is there, else the records' folder)\n";
}
