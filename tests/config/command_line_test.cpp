// The command line: what each option sets, and the one error line for every
// unknown option, missing or bad value and conflict.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "config/command_line.h"

namespace {

struct Parsed {
    ParseOutcome outcome;
    CommandLine line;
    std::string error;
};

Parsed parse(std::initializer_list<const char*> args) {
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
    EXPECT_EQ(parse({"--data-dir", "/"}).line.dataDir, "/");
    EXPECT_EQ(parse({"--data-dir=."}).line.dataDir, ".");
    EXPECT_TRUE(parse({"--help"}).line.help);
    EXPECT_TRUE(parse({"-h"}).line.help);
    EXPECT_TRUE(parse({"-V"}).line.version);
    const Parsed all = parse({"--windowed", "--no-records", "--data-dir", "/tmp", "--"});
    EXPECT_EQ(all.outcome, ParseOutcome::RUN);
    EXPECT_EQ(all.line.screen, ScreenChoice::WINDOWED);
    EXPECT_TRUE(all.line.noRecords);
    EXPECT_EQ(all.line.dataDir, "/tmp");
    EXPECT_EQ(parse({"--ghost", "best.ravrec"}).line.ghostFile, "best.ravrec");
    EXPECT_EQ(parse({"--ghost=a b"}).line.ghostFile, "a b");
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
        {{"--record", "/tmp", "--host"}, "option '--record' cannot be used with '--host' or '--join'"},
        {{"--join=a", "--record=/tmp"}, "option '--record' cannot be used with '--host' or '--join'"},
        {{"--ghost"}, "option '--ghost' needs a file"},
        {{"--ghost="}, "option '--ghost' needs a file"},
        {{"--ghost", "a", "--play", "b"}, "options '--ghost' and '--play' cannot be used together"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        SCOPED_TRACE(c.error);
        EXPECT_EQ(p.outcome, ParseOutcome::ERROR);
        EXPECT_EQ(p.error, c.error);
        EXPECT_EQ(p.error.find('\n'), std::string::npos);
    }
}

TEST(CommandLine, HelpNamesEveryOptionAndTheKeys) {
    const std::string help = usageText();
    for (const char* word : {"--fullscreen", "--windowed", "--data-dir DIR", "--no-records", "--ghost FILE",
                             "--help", "--version", "F12", "settings.ini", "records", "time trial", "ghost-N.ravrec"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    EXPECT_EQ(versionText().rfind("ravolta ", 0), 0u);
}

}  // namespace
