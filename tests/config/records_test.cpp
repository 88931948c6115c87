// The records file: the text round trip (every float bit and every name
// byte), what counts as corrupt, a corrupt file moved aside, a failed
// replacement leaving the old file, and two copies of the game saving at
// once without losing a record.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "config/records.h"
#include "config/saved_file.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {


// Sorted because a directory is read in no fixed order, while the tests compare whole lists and
// rely on the position of a name.
std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class RecordFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number keeps test programs running at the same time out of each other's
        // folder; an old folder with the same number is removed first.
        folder = fs::path(::testing::TempDir()) / ("ravolta-records-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        path = (folder / "records").string();
    }
    void TearDown() override {
        // Undone here rather than in the test, so a failed ASSERT cannot leave the false rename in
        // place for later tests.
        renameForReplace = ::rename;
        fs::remove_all(folder);
    }
    fs::path folder;
    std::string path;
};

// Fills circuits 0 and 2 only. Circuits 1 and 3 keep the table's default, and a t2 of -1 means
// circuit 2 has no record either.
RecordTable table(float t0, const char* n0, float t2 = -1, const char* n2 = "") {
    RecordTable t;
    t.times[0] = t0;
    t.names[0] = n0;
    t.times[2] = t2;
    t.names[2] = n2;
    return t;
}

TEST(RecordText, RoundTripsEveryFloatBitAndEveryNameByte) {
    RecordTable out;
    out.times[0] = 41.2799988f;
    out.names[0] = "Ann";
    // The next float above 17 differs from it in the last bit only, so too few written digits
    // would read back as 17.
    out.times[1] = std::nextafter(17.0f, 100.0f);
    // The length is given because the name begins with a zero byte, which would otherwise end it
    // at once.
    out.names[1] = std::string("\x00\x01\"\\ \x7f\x80\xe1\xfe\xff", 10);
    out.times[2] = 0.0f;
    out.names[2] = "";
    out.times[3] = 3.0e7f;
    // Fifteen characters, the two leading spaces included, still fit; the next test has sixteen
    // refused.
    out.names[3] = "  fifteen chars";
    const std::string text = formatRecords(out);
    // rfind from position 0 tests for a prefix. 41.2799988f is written as 41.28, which is enough
    // to read the same float back.
    EXPECT_EQ(text.rfind("ravolta-records 1\n0 41.28 \"Ann\"\n", 0), 0u) << text;
    RecordTable in;
    int bad = 0;
    ASSERT_TRUE(parseRecords(text, in, bad)) << text;
    for (int i = 0; i < CIRCUIT_COUNT; ++i) {
        // Compares the bits, not the values, so even a difference that == ignores, such as the
        // sign of zero, would fail.
        EXPECT_EQ(std::memcmp(&in.times[i], &out.times[i], sizeof(float)), 0) << i;
        EXPECT_EQ(in.names[i], out.names[i]) << i;
    }
    // Circuits without a record are left out and read back as none.
    const std::string empty = formatRecords(RecordTable{});
    EXPECT_EQ(empty, "ravolta-records 1\n");
    ASSERT_TRUE(parseRecords(empty, in, bad));
    for (float t : in.times) EXPECT_EQ(t, -1.0f);
}

TEST(RecordText, AnythingTheGameWouldNotWriteIsCorrupt) {
    const struct {
        const char* text;
        int badLine;
    } cases[] = {
        {"", 1},
        {"ravolta-records 2\n", 1},
        {"ravolta-records 1\n0 12.5\n", 2},
        {"ravolta-records 1\n4 12.5 \"A\"\n", 2},
        {"ravolta-records 1\n0 12.5 \"A\"\n0 13 \"B\"\n", 3},
        {"ravolta-records 1\n0 -1 \"A\"\n", 2},
        {"ravolta-records 1\n0 nan \"A\"\n", 2},
        {"ravolta-records 1\n0 inf \"A\"\n", 2},
        {"ravolta-records 1\n0 12.5x \"A\"\n", 2},
        {"ravolta-records 1\n0 12.5 A\n", 2},
        {"ravolta-records 1\n0 12.5 \"A\\x4\"\n", 2},
        {"ravolta-records 1\n0 12.5 \"A\\q\"\n", 2},
        {"ravolta-records 1\n0 12.5 \"a\"b\"\n", 2},
        {"ravolta-records 1\n0 12.5 \"sixteen chars...\"\n", 2},
        {"ravolta-records 1\n\n", 2},
        {"ravolta-records 1\n1 12.5 \"A\"\ngarbage", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RecordTable in;
        in.times[1] = 5;
        int bad = 0;
        EXPECT_FALSE(parseRecords(c.text, in, bad));
        EXPECT_EQ(bad, c.badLine);
        EXPECT_EQ(in.times[1], -1.0f) << "nothing half-read is kept";
    }
}

TEST(RecordText, TheBetterRecordOfEachCircuitWinsAndTheFirstKeepsATie) {
    const RecordTable merged = betterRecords(table(30, "Old", 50, "Old2"), table(31, "New", 49, "New2"));
    EXPECT_EQ(merged.times[0], 30.0f);
    EXPECT_EQ(merged.names[0], "Old");
    EXPECT_EQ(merged.times[2], 49.0f);
    EXPECT_EQ(merged.names[2], "New2");
    EXPECT_EQ(betterRecords(table(30, "A"), table(30, "B")).names[0], "A");
    // No record is stored as -1, which is below 30 but must not win as the faster time.
    EXPECT_EQ(betterRecords(RecordTable{}, table(30, "B")).names[0], "B");
}

// What the game keeps as its best laps: an entry without a record (below 0,
// not a number, endless) is plainly empty, nameless too; a record is kept
// as it is, 0 included.
TEST(RecordText, EntriesWithoutARecordAreMadePlainlyEmpty) {
    RecordTable given;
    // NAN compares false with everything and INFINITY is above 0, so a test for times below 0
    // would let both through.
    const float times[CIRCUIT_COUNT] = {-0.5f, NAN, INFINITY, 0.0f};
    for (int i = 0; i < CIRCUIT_COUNT; ++i) {
        given.times[i] = times[i];
        given.names[i] = "Name" + std::to_string(i);
    }
    const RecordTable kept = withoutNonRecords(given);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(kept.times[i], -1.0f) << i;
        EXPECT_EQ(kept.names[i], "") << i;
    }
    EXPECT_EQ(kept.times[3], 0.0f);
    EXPECT_EQ(kept.names[3], "Name3");
}

TEST_F(RecordFile, SavedRecordsLoadBackAndAMissingFileIsNoRecords) {
    RecordTable loaded = table(99, "x");
    EXPECT_TRUE(loadRecordFile(path, loaded));
    EXPECT_EQ(loaded.times[0], -1.0f);
    RecordTable saved = table(41.5f, "Ann", 60.25f, "Bob");
    ASSERT_TRUE(saveRecordFile(path, saved));
    EXPECT_TRUE(loadRecordFile(path, loaded));
    EXPECT_EQ(loaded.times[0], 41.5f);
    EXPECT_EQ(loaded.names[2], "Bob");
    EXPECT_EQ(readFileText(path), "ravolta-records 1\n0 41.5 \"Ann\"\n2 60.25 \"Bob\"\n");
}

TEST_F(RecordFile, ACorruptFileIsMovedAsideNeverOverAnotherOne) {
    writeFileText(path, "ravolta-records 1\n0 oops\n");
    testing::internal::CaptureStderr();
    RecordTable loaded = table(1, "x");
    EXPECT_TRUE(loadRecordFile(path, loaded));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded.times[0], -1.0f);
    EXPECT_FALSE(fs::exists(path));
    std::vector<std::string> names = folderEntries(folder);
    ASSERT_EQ(names.size(), 2u);  // records.bad-..., records.lock
    EXPECT_EQ(names[0].rfind("records.bad-", 0), 0u);
    EXPECT_EQ(readFileText(folder / names[0]), "ravolta-records 1\n0 oops\n");
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(path + ":2: corrupt records file, moved to " + (folder / names[0]).string()),
              std::string::npos)
        << said;

    // A second bad file in the same second gets a name of its own.
    writeFileText(path, "junk");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(loadRecordFile(path, loaded));
    testing::internal::GetCapturedStderr();
    names = folderEntries(folder);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(readFileText(folder / names[0]), "ravolta-records 1\n0 oops\n");
    EXPECT_TRUE(readFileText(folder / names[1]) == "junk" || readFileText(folder / names[2]) == "junk");
}

TEST_F(RecordFile, AFailedRenameLeavesTheOldFileWholeAndNoTemporaryFile) {
    RecordTable first = table(40, "Ann");
    ASSERT_TRUE(saveRecordFile(path, first));
    const std::string before = readFileText(path);
    renameForReplace = [](const char*, const char*) {
        errno = EIO;
        return -1;
    };
    testing::internal::CaptureStderr();
    RecordTable better = table(30, "Bob");
    EXPECT_FALSE(saveRecordFile(path, better));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "ravolta: " + path + ": cannot save the records: " + std::strerror(EIO) + "\n");
    EXPECT_EQ(readFileText(path), before);
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"records", "records.lock"}));
}

// What cannot be read cannot be merged: it is left alone rather than lost.
TEST_F(RecordFile, WhatCannotBeReadIsNeverReplaced) {
    fs::create_directories(path);
    writeFileText(fs::path(path) / "keep", "mine");
    testing::internal::CaptureStderr();
    RecordTable mine = table(10, "Me");
    EXPECT_FALSE(loadRecordFile(path, mine));
    EXPECT_EQ(mine.times[0], -1.0f);
    EXPECT_FALSE(saveRecordFile(path, mine));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "ravolta: " + path + ": cannot read the records: not a regular file\n"
                    "ravolta: " + path + ": cannot read the records: not a regular file\n");
    EXPECT_EQ(readFileText(fs::path(path) / "keep"), "mine");
}

// Two processes each improve their own circuit and fight over a shared one,
// saving after every improvement; whatever the interleaving, the file ends
// with the best of everything.
TEST_F(RecordFile, TwoCopiesSavingAtOnceLoseNoRecord) {
    constexpr int ROUNDS = 60;
    pid_t children[2];
    for (int who = 0; who < 2; ++who) {
        children[who] = fork();
        ASSERT_GE(children[who], 0);
        // The parent goes on to fork the next child; only a child runs the loop below, and it
        // never leaves it except through _exit.
        if (children[who] != 0) continue;
        for (int k = 0; k < ROUNDS; ++k) {
            // A fresh table each round holds only this process's own times, so the other's can
            // survive only by being merged from the file.
            RecordTable mine;
            mine.times[who] = 100.0f - k;
            mine.names[who] = who == 0 ? "Ann" : "Bob";
            // On circuit 3 the second process is always one second faster in the same round. After
            // round 59 the times are 82 and 81, so Bob must hold it in the end.
            mine.times[3] = 200.0f - 2 * k - who;
            mine.names[3] = mine.names[who];
            // _exit skips the exit handlers and buffered output that the child inherited from the
            // test program.
            if (!saveRecordFile(path, mine)) _exit(1);
        }
        _exit(0);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    RecordTable final;
    ASSERT_TRUE(loadRecordFile(path, final));
    EXPECT_EQ(final.times[0], 100.0f - (ROUNDS - 1));
    EXPECT_EQ(final.times[1], 100.0f - (ROUNDS - 1));
    EXPECT_EQ(final.names[1], "Bob");
    EXPECT_EQ(final.times[3], 200.0f - 2 * (ROUNDS - 1) - 1);
    EXPECT_EQ(final.names[3], "Bob");
    // The lock file stays after use; a third entry would be a temporary file left by one of the
    // saves.
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"records", "records.lock"}));
}

}  // namespace
