// The command line: what each option sets, and the one error line for every
// unknown option, missing or bad value and conflict.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "config/command_line.h"

namespace {

// Checks the command-line parser by handing it argument lists and comparing the outcome, the
// filled record and the error text with what is expected. The tests reach the parser through one
// helper, which builds a fresh argument vector, record and error string for each call, so no
// option carries over from one case to the next. Accepted options are judged by the record's
// fields and refused ones by the exact error text. The address splitter and the help and version
// texts are called directly.
struct Parsed {
    ParseOutcome outcome;
    CommandLine line;
    std::string error;
};

Parsed parse(std::initializer_list<const char*> args) {
    // Slot 0 takes the place of the program name, which the parser has to skip: read as an
    // argument it would be refused like 'race' in the table of faults. No null pointer is appended
    // after the last argument, so the count passed along is the only bound.
    std::vector<const char*> argv = {"ravolta"};
    argv.insert(argv.end(), args);
    Parsed p{ParseOutcome::RUN, {}, ""};
    p.outcome = parseCommandLine(static_cast<int>(argv.size()), argv.data(), p.line, p.error);
    return p;
}

TEST(CommandLine, GoodOptionsFillTheRecord) {
    EXPECT_EQ(parse({}).line.screen, ScreenChoice::SETTINGS);
    EXPECT_EQ(parse({"--fullscreen"}).line.screen, ScreenChoice::FULL_SCREEN);
    EXPECT_EQ(parse({"--windowed"}).line.screen, ScreenChoice::WINDOWED);
    EXPECT_TRUE(parse({"--no-records"}).line.noRecords);
    // The folder has to exist when the test runs, since a missing one is an error; "/" and "."
    // need no preparation.
    EXPECT_EQ(parse({"--data-dir", "/"}).line.dataDir, "/");
    EXPECT_EQ(parse({"--data-dir=."}).line.dataDir, ".");
    EXPECT_TRUE(parse({"--help"}).line.help);
    EXPECT_TRUE(parse({"-h"}).line.help);
    EXPECT_TRUE(parse({"-V"}).line.version);
    // A closing "--" with nothing after it is accepted; the table of faults has the case where a
    // word follows it.
    const Parsed all = parse({"--windowed", "--no-records", "--data-dir", "/tmp", "--"});
    EXPECT_EQ(all.outcome, ParseOutcome::RUN);
    EXPECT_EQ(all.line.screen, ScreenChoice::WINDOWED);
    EXPECT_TRUE(all.line.noRecords);
    EXPECT_EQ(all.line.dataDir, "/tmp");
    // The test creates no such file, so the name must be stored without the file being opened.
    EXPECT_EQ(parse({"--ghost", "best.ravrec"}).line.ghostFile, "best.ravrec");
    EXPECT_EQ(parse({"--ghost=a b"}).line.ghostFile, "a b");

    // 12 is the highest scale accepted; the table of faults refuses 0 and 13. --play is there
    // because --export is an error without it.
    const Parsed video = parse({"--play", "r.ravrec", "--export=race.mkv", "--export-scale", "12", "--export-lossless"});
    EXPECT_EQ(video.outcome, ParseOutcome::RUN);
    EXPECT_EQ(video.line.exportFile, "race.mkv");
    EXPECT_EQ(video.line.exportScale, 12);
    EXPECT_TRUE(video.line.exportLossless);
    const Parsed plain = parse({"--play", "r.ravrec", "--export", "race.webm"});
    EXPECT_EQ(plain.line.exportScale, DEFAULT_EXPORT_SCALE);
    EXPECT_FALSE(plain.line.exportLossless);
}

TEST(CommandLine, EachFaultIsOneLineNamingIt) {
    const struct {
        std::initializer_list<const char*> args;
        const char* error;
    } cases[] = {
        {{"--fulscreen"}, "unrecognized option '--fulscreen'"},
        {{"-x"}, "unrecognized option '-x'"},
        {{"--volume=50"}, "unrecognized option '--volume'"},
        {{"race"}, "unexpected argument 'race'"},
        {{"--", "race"}, "unexpected argument 'race'"},
        {{"--data-dir"}, "option '--data-dir' needs a folder"},
        {{"--data-dir="}, "option '--data-dir' needs a folder"},
        {{"--data-dir", "/no/such/folder"}, "no folder '/no/such/folder' for '--data-dir'"},
        {{"--data-dir", "/dev/null"}, "no folder '/dev/null' for '--data-dir'"},
        {{"--windowed=yes"}, "option '--windowed' takes no value"},
        {{"--no-records=1"}, "option '--no-records' takes no value"},
        {{"--help=me"}, "option '--help' takes no value"},
        {{"--fullscreen", "--windowed"},
         "options '--fullscreen' and '--windowed' cannot be used together"},
        {{"--windowed", "--data-dir", "/", "--fullscreen"},
         "options '--fullscreen' and '--windowed' cannot be used together"},
        {{"--join"}, "option '--join' needs a join code or a host"},
        {{"--join", "host:99999"}, "invalid address 'host:99999' for '--join'"},
        {{"--join", "[::1"}, "invalid address '[::1' for '--join'"},
        {{"--join", "[::1]:"}, "invalid address '[::1]:' for '--join'"},
        {{"--join", ":27960"}, "invalid address ':27960' for '--join'"},
        {{"--host", "--join", "ABCD-EFGH"}, "options '--host', '--join', '--play' and '--watch' cannot be used together"},
        {{"--watch", "ACDEF-HJKMN", "--play", "r"}, "options '--host', '--join', '--play' and '--watch' cannot be used together"},
        {{"--watch"}, "option '--watch' needs a watch code"},
        {{"--ghost"}, "option '--ghost' needs a file"},
        {{"--ghost="}, "option '--ghost' needs a file"},
        {{"--ghost", "a", "--play", "b"}, "options '--ghost' and '--play' cannot be used together"},
        {{"--export", "race.mkv"}, "option '--export' needs '--play FILE'"},
        {{"--play", "r", "--export"}, "option '--export' needs a file"},
        {{"--play", "r", "--export-scale", "2"}, "option '--export-scale' needs '--export'"},
        {{"--play", "r", "--export-lossless"}, "option '--export-lossless' needs '--export'"},
        {{"--play", "r", "--export", "v.mkv", "--export-scale", "0"}, "invalid scale '0' for '--export-scale' (1 to 12)"},
        {{"--play", "r", "--export", "v.mkv", "--export-scale=13"}, "invalid scale '13' for '--export-scale' (1 to 12)"},
        {{"--play", "r", "--export", "v.mkv", "--export-scale", "2x"}, "invalid scale '2x' for '--export-scale' (1 to 12)"},
        {{"--play", "r", "--export", "v.mkv", "--export-lossless=yes"}, "option '--export-lossless' takes no value"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        SCOPED_TRACE(c.error);
        EXPECT_EQ(p.outcome, ParseOutcome::ERROR);
        EXPECT_EQ(p.error, c.error);
        EXPECT_EQ(p.error.find('\n'), std::string::npos);
    }
}

// --join takes a join code or an address as given; the session tells them
// apart. --host's port is its own.
TEST(CommandLine, JoinTakesACodeOrAnAddressAsGiven) {
    for (const char* target : {"ABCD-EFGH", "example.org", "example.org:5000", "192.0.2.7:27960", "::1", "[::1]:5000",
                               "[2001:db8::1]"}) {
        const Parsed p = parse({"--join", target});
        EXPECT_EQ(p.outcome, ParseOutcome::RUN) << target << ": " << p.error;
        EXPECT_EQ(p.line.joinTarget, target);
        EXPECT_FALSE(p.line.host);
    }
    EXPECT_EQ(parse({"--host", "5000"}).line.port, 5000);
    // An online race is recorded as any other (the frames both machines confirmed).
    const Parsed recorded = parse({"--record", "/tmp", "--host"});
    EXPECT_EQ(recorded.outcome, ParseOutcome::RUN) << recorded.error;
    EXPECT_EQ(recorded.line.recordDir, "/tmp");
    EXPECT_EQ(parse({"--join=a", "--record=/tmp"}).outcome, ParseOutcome::RUN);
    EXPECT_EQ(parse({"--host"}).line.port, DEFAULT_NET_PORT);
    std::string host;
    uint16_t port = 1;
    EXPECT_TRUE(parseHostAndPort("[::1]:27961", host, port));
    EXPECT_EQ(host, "::1");
    EXPECT_EQ(port, 27961);
}

// Searches for fragments, so the wording and layout around them may change freely. An entry such
// as "--data-dir DIR" also ties the option to the placeholder of its value.
TEST(CommandLine, HelpNamesEveryOptionAndTheKeys) {
    const std::string help = usageText();
    for (const char* word : {"--fullscreen", "--windowed", "--data-dir DIR", "--no-records", "--ghost FILE",
                             "--help", "--version", "--join CODE", "--join HOST[:PORT]", "F12", "settings.ini",
                             "records", "time trial", "ghost-N.ravrec", "--play FILE", "--export OUT",
                             "--export-scale N", "--export-lossless", "replay theatre", "recordings"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix; what follows the space is left open.
    EXPECT_EQ(versionText().rfind("ravolta ", 0), 0u);
}

}  // namespace
