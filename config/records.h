// The best average lap of each circuit and its holder, kept between runs in
// a small versioned text file:
//   ravolta-records 1
//   0 41.28 "Ann"
// one line per circuit that has a record: the circuit, the time in seconds
// (written so that it reads back to the same float), and the name in quotes
// with '"', '\' and every byte outside printable ASCII as \xHH, so any
// code page 437 name comes back byte for byte.
#pragma once
#include <string>

#include "sim/circuits.h"

constexpr size_t RECORD_NAME_LIMIT = 15;

struct RecordTable {
    float times[CIRCUIT_COUNT] = {-1, -1, -1, -1};  // below 0: no record
    std::string names[CIRCUIT_COUNT];
};

std::string formatRecords(const RecordTable& table);
// False on anything the game would not have written; badLine is the first
// line at fault (1-based).
bool parseRecords(const std::string& text, RecordTable& out, int& badLine);

// Per circuit the better record of the two (`first` keeps a tie).
RecordTable betterRecords(const RecordTable& first, const RecordTable& second);

// The record file on disk, each step under the lock file beside it so that
// copies of the game running at once take turns. Each prints at most one line
// on standard error and returns false when it could not do its job.
//
// Reading: a missing file is no records. A file that cannot be read leaves
// the table empty. A corrupt one is moved aside (records.bad-DATE-TIME) and
// the table left empty.
bool loadRecordFile(const std::string& path, RecordTable& table);
// Saving: re-reads the file, keeps the better record per circuit, and
// replaces the file with the result, which `table` then holds. Nothing is
// written when the file on disk could not be read.
bool saveRecordFile(const std::string& path, RecordTable& table);

// The table with every entry that holds no record made plainly empty (time
// -1, no name), as the game keeps its best laps.
RecordTable withoutNonRecords(const RecordTable& table);
