// The record file: its text format, merging two tables, and reading and
// saving it under a lock with a corrupt file moved aside.
#include "config/records.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "config/paths.h"
#include "config/saved_file.h"

namespace {

// Stores the best laps as text: a header line, then one line per circuit with its number, time and
// quoted name. `parseRecords` accepts a file whole or not at all, and `readUnderLock` moves a
// rejected one aside so that a new one can take its place. Saving holds one lock while it reads
// the file, merges it with the run's table through `betterRecords` and replaces it, so laps saved
// by another running game are kept.
constexpr char HEADER[] = "ravolta-records 1";
constexpr size_t RECORD_FILE_LIMIT = 64 * 1024;

// Zero counts as a record; negative, infinite and NaN times mean there is none.
bool hasRecord(float t) { return t >= 0 && std::isfinite(t); }

std::string quotedName(const std::string& name) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "\"";
    // Cut in bytes before escaping, so the name read back is within the limit `unquoteName`
    // checks.
    for (unsigned char c : name.substr(0, RECORD_NAME_LIMIT)) {
        // Quotes, backslashes and bytes outside printable ASCII become \x and two hex digits, so a
        // name can never break the line or end its quotes early: a"b is written as "a\x22b".
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out + "\"";
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unquoteName(const std::string& text, std::string& name) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    name.clear();
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') return false;
        if (c != '\\') {
            name += c;
            continue;
        }
        // An escape takes four characters and must end before the closing quote. In "\x41" with
        // its quotes the size is 6 and i is 1, so 5 < 6 passes and the digits give 4 * 16 + 1 =
        // 65, an A.
        if (i + 4 >= text.size() || text[i + 1] != 'x') return false;
        const int high = hexDigit(text[i + 2]), low = hexDigit(text[i + 3]);
        if (high < 0 || low < 0) return false;
        name += static_cast<char>(high * 16 + low);
        // The loop's own ++i steps over the fourth character.
        i += 3;
    }
    return name.size() <= RECORD_NAME_LIMIT;
}

// Reads a line such as 0 31.5 "A": circuit 0, the time from index 2 up to the space at 6, and the
// name from 7. A single digit names the circuit, so the format relies on CIRCUIT_COUNT being at
// most 10.
bool parseRecordLine(const std::string& line, RecordTable& table, bool seen[CIRCUIT_COUNT]) {
    if (line.size() < 2 || line[0] < '0' || line[0] >= '0' + CIRCUIT_COUNT || line[1] != ' ')
        return false;
    const int circuit = line[0] - '0';
    // A circuit listed twice makes the file corrupt; neither line is preferred.
    if (seen[circuit]) return false;
    const size_t timeEnd = line.find(' ', 2);
    if (timeEnd == std::string::npos) return false;
    float time = 0;
    const auto [ptr, ec] = std::from_chars(line.data() + 2, line.data() + timeEnd, time);
    // The number must fill the whole field, so "31.5x" fails. from_chars also accepts "inf" and
    // "nan", which `hasRecord` turns away.
    if (ec != std::errc() || ptr != line.data() + timeEnd || !hasRecord(time)) return false;
    std::string name;
    if (!unquoteName(line.substr(timeEnd + 1), name)) return false;
    seen[circuit] = true;
    table.times[circuit] = time;
    table.names[circuit] = name;
    return true;
}

std::string timestampSuffix() { return localTimeStamp(".bad-%Y%m%d-%H%M%S"); }

// MISSING_OR_MOVED leaves the path free for a new file. UNREADABLE means something is still there
// that a save must not replace.
enum class FileState { READ, MISSING_OR_MOVED, UNREADABLE };

// Reads the file into `table` (left empty unless READ), moving a corrupt one
// aside. Called with the lock held.
FileState readUnderLock(const std::string& path, RecordTable& table) {
    table = RecordTable{};
    std::string text, error;
    const ReadOutcome read = readSmallFile(path, RECORD_FILE_LIMIT, text, error);
    if (read == ReadOutcome::MISSING) return FileState::MISSING_OR_MOVED;
    if (read == ReadOutcome::FAILED) {
        std::fprintf(stderr, "ravolta: %s: cannot read the records: %s\n", path.c_str(), error.c_str());
        return FileState::UNREADABLE;
    }
    int badLine = 0;
    if (parseRecords(text, table, badLine)) return FileState::READ;
    table = RecordTable{};
    const std::string moved = moveAside(path, timestampSuffix());
    if (moved.empty()) {
        std::fprintf(stderr, "ravolta: %s:%d: corrupt records file, left as it is (%s); no records are used\n",
                     path.c_str(), badLine, std::strerror(errno));
        return FileState::UNREADABLE;
    }
    std::fprintf(stderr, "ravolta: %s:%d: corrupt records file, moved to %s; starting without records\n",
                 path.c_str(), badLine, moved.c_str());
    return FileState::MISSING_OR_MOVED;
}

}  // namespace

std::string formatRecords(const RecordTable& table) {
    std::string out = std::string(HEADER) + "\n";
    for (int i = 0; i < CIRCUIT_COUNT; ++i) {
        if (!hasRecord(table.times[i])) continue;
        char time[64];
        // Gives the shortest text that reads back as exactly the same float, which the byte
        // comparison of records in the player files depends on.
        const auto [end, ec] = std::to_chars(time, time + sizeof time, table.times[i]);
        if (ec != std::errc()) continue;
        out += std::to_string(i) + " " + std::string(time, end) + " " + quotedName(table.names[i]) + "\n";
    }
    return out;
}

bool parseRecords(const std::string& text, RecordTable& out, int& badLine) {
    out = RecordTable{};
    bool seen[CIRCUIT_COUNT] = {};
    int lineNumber = 0;
    for (size_t start = 0; start < text.size();) {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos) stop = text.size();
        const std::string line = text.substr(start, stop - start);
        // A newline at the very end leaves nothing more to read, so it adds no empty line; a blank
        // line elsewhere is an error.
        start = stop + 1;
        ++lineNumber;
        const bool ok = lineNumber == 1 ? line == HEADER : parseRecordLine(line, out, seen);
        if (!ok) {
            badLine = lineNumber;
            out = RecordTable{};
            return false;
        }
    }
    // An empty file never enters the loop and is corrupt for want of its header.
    if (lineNumber == 0) {
        badLine = 1;
        return false;
    }
    return true;
}

RecordTable betterRecords(const RecordTable& first, const RecordTable& second) {
    RecordTable out = first;
    for (int i = 0; i < CIRCUIT_COUNT; ++i) {
        if (!hasRecord(second.times[i])) continue;
        // Only a strictly faster lap wins, so on a tie the holder in `first` stays. The name
        // always moves together with its time.
        if (!hasRecord(out.times[i]) || second.times[i] < out.times[i]) {
            out.times[i] = second.times[i];
            out.names[i] = second.names[i];
        }
    }
    return out;
}

bool loadRecordFile(const std::string& path, RecordTable& table) {
    // Loading takes the lock too, because it may move a corrupt file aside. The lock is a separate
    // file since the records file itself gets moved or replaced.
    FileLock lock = lockFile(path + ".lock");
    const FileState state = readUnderLock(path, table);
    unlockFile(lock);
    return state != FileState::UNREADABLE;
}

bool saveRecordFile(const std::string& path, RecordTable& table) {
    // Comes before locking, as the lock file lives in the same folder.
    if (!makeFolders(parentFolder(path), 0700)) {
        std::fprintf(stderr, "ravolta: %s: cannot make the folder: %s\n", parentFolder(path).c_str(),
                     std::strerror(errno));
        return false;
    }
    FileLock lock = lockFile(path + ".lock");
    RecordTable onDisk;
    // Read again under the lock that also covers the write, so no other save can fall between
    // them.
    if (readUnderLock(path, onDisk) == FileState::UNREADABLE) {
        unlockFile(lock);
        return false;
    }
    const RecordTable merged = betterRecords(onDisk, table);
    std::string error;
    const bool saved = replaceFile(path, formatRecords(merged), error);
    unlockFile(lock);
    if (!saved) {
        std::fprintf(stderr, "ravolta: %s: cannot save the records: %s\n", path.c_str(), error.c_str());
        return false;
    }
    // The caller's table changes only once the merged one is on disk.
    table = merged;
    return true;
}

RecordTable withoutNonRecords(const RecordTable& table) {
    RecordTable out;
    for (int i = 0; i < CIRCUIT_COUNT; ++i) {
        // Every kind of missing time becomes -1 with an empty name, so two tables with the same
        // records also match byte for byte.
        out.times[i] = hasRecord(table.times[i]) ? table.times[i] : -1.0f;
        out.names[i] = hasRecord(table.times[i]) ? table.names[i] : std::string();
    }
    return out;
}
