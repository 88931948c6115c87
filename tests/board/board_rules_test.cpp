// The boards' shared rules: weeks and days by the calendar, the week's
// challenge the same everywhere, the medals' places, a run's arrival against
// its ticket, the names a board takes, and what a signature covers.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "board/board_rules.h"

namespace {

TEST(BoardRules, WeeksBeginOnMondaysInUniversalTime) {
    const struct {
        int64_t seconds;
        int64_t day, week;
        const char* monday;
    } cases[] = {
        {0, 0, -1, "1969-12-29"},                     // Thursday 1970-01-01
        {4 * 86400 - 1, 3, -1, "1969-12-29"},         // Sunday 1970-01-04, 23:59:59
        {4 * 86400, 4, 0, "1970-01-05"},              // Monday 1970-01-05
        {1798761600, 20819, 2973, "2026-12-28"},      // Friday 2027-01-01
        {1799020800, 20822, 2974, "2027-01-04"},      // Monday 2027-01-04
        {-1, -1, -1, "1969-12-29"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(dayNumber(c.seconds), c.day);
        EXPECT_EQ(weekNumber(c.seconds), c.week);
        EXPECT_EQ(weekStartDate(c.week), c.monday);
    }
}

TEST(BoardRules, TheWeeksChallengeIsFixedByItsNumberAndGoesRoundTheCircuits) {
    std::set<int> tracks, laps;
    for (int64_t week = 2900; week < 3000; ++week) {
        const Challenge c = weeklyChallenge(week);
        ASSERT_GE(c.track, 0);
        ASSERT_LE(c.track, 3);
        ASSERT_GE(c.laps, 1);
        ASSERT_LE(c.laps, 5);
        tracks.insert(c.track);
        laps.insert(c.laps);
        const Challenge again = weeklyChallenge(week);
        EXPECT_EQ(again.track, c.track);
        EXPECT_EQ(again.laps, c.laps);
    }
    EXPECT_EQ(tracks.size(), 4u);
    EXPECT_EQ(laps.size(), 5u);
    // Pinned, so that a change to the rule (which every game and the service
    // must make together) cannot pass unseen.
    EXPECT_EQ(weeklyChallenge(2974).track * 10 + weeklyChallenge(2974).laps, 14);  // circuit 2, 4 laps
}

TEST(BoardRules, MedalsSitAtTheirShareOfTheBoard) {
    const struct {
        int64_t entries, gold, silver, bronze;
    } cases[] = {{1, 1, 1, 1}, {3, 1, 1, 2}, {20, 1, 4, 10}, {21, 2, 5, 11}, {1000, 50, 200, 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        EXPECT_EQ(medalPlace(Medal::GOLD, c.entries), c.gold);
        EXPECT_EQ(medalPlace(Medal::SILVER, c.entries), c.silver);
        EXPECT_EQ(medalPlace(Medal::BRONZE, c.entries), c.bronze);
    }
}

TEST(BoardRules, ARunArrivesNoSoonerThanItsLengthAndNoLaterThanTheSlack) {
    // A run of 1,500 frames is 60 s long: its slack is 30 s and 5 s.
    const struct {
        int64_t afterMs;
        Arrival arrival;
    } cases[] = {
        {59999, Arrival::TOO_SOON}, {60000, Arrival::TIMED}, {95000, Arrival::TIMED},
        {95001, Arrival::LATE},     {-5, Arrival::TOO_SOON},
    };
    for (const auto& c : cases) EXPECT_EQ(judgeArrival(1000, 1000 + c.afterMs, 1500), c.arrival) << c.afterMs;
}

TEST(BoardRules, RanksInWords) {
    const struct {
        int64_t rank;
        const char* words;
    } cases[] = {{1, "1st"}, {2, "2nd"}, {3, "3rd"}, {4, "4th"}, {11, "11th"}, {12, "12th"}, {13, "13th"},
                 {21, "21st"}, {102, "102nd"}, {111, "111th"}};
    for (const auto& c : cases) EXPECT_EQ(ordinal(c.rank), c.words);
}

TEST(BoardRules, NamesABoardTakes) {
    for (const char* name : {"Ann", "A", "Tess O.", "x_y-z.9", "ABCDEFGHIJKLMNO"}) EXPECT_TRUE(isBoardName(name)) << name;
    for (const char* name : {"", " Ann", "Ann ", "ABCDEFGHIJKLMNOP", "a\nb", "<b>", "Ann'; --", "\xC3\xA9"})
        EXPECT_FALSE(isBoardName(name)) << name;
}

TEST(BoardRules, TheSignedMessageKeepsEveryPartOnItsOwnLine) {
    const std::string a = submissionMessage("Ann", "t1", "100:1,2", "ab");
    EXPECT_EQ(a, "ravolta board submission 1\nAnn\nt1\n100:1,2\nab\n");
    EXPECT_EQ(submissionMessage("Ann", "", "c", "d"), "ravolta board submission 1\nAnn\n-\nc\nd\n");
    EXPECT_NE(submissionMessage("Ann", "t1", "100:1,2", "ab"), submissionMessage("Ann", "t", "1100:1,2", "ab"));
}

}  // namespace
