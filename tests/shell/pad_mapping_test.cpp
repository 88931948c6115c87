// SDL's mapping strings as the game reads and writes them (a line of the
// player's file is outside input: every bad one refused with its reason),
// an input given to one target taken from every other, raw input mapped as
// SDL maps it, and when a raw axis counts as pushed.
#include <gtest/gtest.h>

#include <string>

#include "shell/base/pad_mapping.h"

namespace {

const std::string GUID = "03000000341200007856000000000000";

PadMapping parsed(const std::string& text) {
    PadMapping mapping;
    std::string problem;
    EXPECT_TRUE(parsePadMapping(text, mapping, problem)) << text << ": " << problem;
    return mapping;
}

TEST(PadMapping, SdlsOwnStringsReadAndWriteBackWithWhatTheGameDoesNotRead) {
    const PadMapping m = parsed(
        "0300F3E05E0400008E02000014010000,Xbox 360 Controller,a:b0,b:b1,dpup:h0.1,leftx:a0,lefty:a1~,"
        "lefttrigger:a2,+righty:+a4,misc1:b11,crc:e0f3,platform:Linux");
    EXPECT_EQ(m.guid, "0300f3e05e0400008e02000014010000");
    EXPECT_EQ(m.name, "Xbox 360 Controller");
    EXPECT_EQ(padSourceText(m.targets[PAD_DPAD_UP]), "h0.1");
    EXPECT_EQ(padSourceText(m.targets[padAxisTarget(PAD_LEFT_Y)]), "a1~");
    EXPECT_EQ(m.targets[PAD_X].kind, PadSource::NONE);
    EXPECT_EQ(padMappingText(m),
              "0300f3e05e0400008e02000014010000,Xbox 360 Controller,a:b0,b:b1,dpup:h0.1,leftx:a0,lefty:a1~,"
              "lefttrigger:a2,+righty:+a4,misc1:b11,crc:e0f3,platform:Linux,");
    EXPECT_EQ(padMappingText(parsed(padMappingText(m))), padMappingText(m));
    EXPECT_EQ(padMappingText(emptyPadMapping(GUID, "A, pad\n")), GUID + ",A  pad ,");
}

TEST(PadMapping, EachBadMappingIsRefusedWithItsReason) {
    const struct {
        std::string text;
        const char* problem;
    } cases[] = {
        {"", "expected 'GUID,NAME,...'"},
        {GUID, "expected 'GUID,NAME,...'"},
        {"0300,pad,a:b0", "'0300' is not a pad's GUID (32 hexadecimal digits)"},
        {"0300000034120000785600000000000g,pad,",
         "'0300000034120000785600000000000g' is not a pad's GUID (32 hexadecimal digits)"},
        {GUID + ",a\tpad,", "a pad's name is printable and at most 100 bytes"},
        {GUID + "," + std::string(101, 'n') + ",", "a pad's name is printable and at most 100 bytes"},
        {GUID + ",pad,a", "'a' is not 'input:source'"},
        {GUID + ",pad,a:b0,a:b1", "'a' is given twice"},
        {GUID + ",pad,a:b64", "'b64' is not a button, axis or hat (like b3, a2, +a2, a2~, h0.4)"},
        {GUID + ",pad,a:a16", "'a16' is not a button, axis or hat (like b3, a2, +a2, a2~, h0.4)"},
        {GUID + ",pad,a:h4.1", "'h4.1' is not a button, axis or hat (like b3, a2, +a2, a2~, h0.4)"},
        {GUID + ",pad,a:h0.0", "'h0.0' is not a button, axis or hat (like b3, a2, +a2, a2~, h0.4)"},
        {GUID + ",pad,a:+b1", "'+b1' is not a button, axis or hat (like b3, a2, +a2, a2~, h0.4)"},
        {GUID + ",pad,a:b1x", "'b1x' is not a button, axis or hat (like b3, a2, +a2, a2~, h0.4)"},
        {GUID + ",pad,a:b0001", "'b0001' is not a button, axis or hat (like b3, a2, +a2, a2~, h0.4)"},
        {GUID + ",pad,a b:b1", "'a b:b1' is not 'input:source'"},
        {GUID + ",pad," + std::string(1100, 'x'), "longer than 1024 bytes"},
    };
    for (const auto& c : cases) {
        PadMapping m;
        std::string problem;
        EXPECT_FALSE(parsePadMapping(c.text, m, problem)) << c.text;
        EXPECT_EQ(problem, c.problem) << c.text;
    }
}

TEST(PadMapping, AnInputGivenToOneTargetLeavesEveryOther) {
    PadMapping m = parsed(GUID + ",pad,a:b0,x:b2,dpleft:h0.8,leftx:a0,+leftx:b9,misc1:b2,platform:Linux,");
    setPadTarget(m, PAD_B, PadSource{PadSource::BUTTON, 2});
    EXPECT_EQ(padMappingText(m), GUID + ",pad,a:b0,b:b2,dpleft:h0.8,leftx:a0,+leftx:b9,platform:Linux,");
    // A half of an axis is the axis's; the stick's half-axis targets go with it.
    setPadTarget(m, PAD_DPAD_RIGHT, PadSource{PadSource::AXIS, 0, 0, 1});
    setPadTarget(m, padAxisTarget(PAD_LEFT_X), PadSource{PadSource::AXIS, 3});
    EXPECT_EQ(padMappingText(m), GUID + ",pad,a:b0,b:b2,dpleft:h0.8,dpright:+a0,leftx:a3,platform:Linux,");
}

TEST(PadMapping, RawInputIsMappedAsSdlMapsIt) {
    const PadMapping m = parsed(GUID +
                                ",pad,a:b3,b:+a2,x:-a2,y:a5,back:a6~,dpup:h0.1,dpleft:h0.8,leftx:a0~,lefty:a1,"
                                "lefttrigger:a4,righttrigger:b7,");
    RawPadState raw;
    raw.buttons[3] = true;
    raw.axes[2] = 16383;   // a half pushed halfway counts
    raw.axes[5] = -1;      // a whole axis counts from its middle
    raw.axes[6] = 0;       // turned round: pressed at its middle and below
    raw.hats[0] = HAT_UP | HAT_RIGHT;
    raw.axes[0] = 20000;
    raw.axes[1] = -32768;
    raw.axes[4] = 0;       // a trigger's whole axis, halfway
    PadState state = mapRawPad(m, raw);
    EXPECT_TRUE(state.buttons[PAD_A]);
    EXPECT_TRUE(state.buttons[PAD_B]);
    EXPECT_FALSE(state.buttons[PAD_X]);
    EXPECT_TRUE(state.buttons[PAD_Y]);
    EXPECT_TRUE(state.buttons[PAD_BACK]);
    EXPECT_TRUE(state.buttons[PAD_DPAD_UP]);
    EXPECT_FALSE(state.buttons[PAD_DPAD_LEFT]);
    EXPECT_FALSE(state.buttons[PAD_START]) << "nothing mapped, nothing pressed";
    EXPECT_EQ(state.axes[PAD_LEFT_X], -20001);
    EXPECT_EQ(state.axes[PAD_LEFT_Y], -32768);
    EXPECT_EQ(state.axes[PAD_LEFT_TRIGGER], 16383);
    EXPECT_EQ(state.axes[PAD_RIGHT_TRIGGER], 0);
    raw.axes[2] = 16382;
    raw.axes[5] = -2;
    raw.axes[6] = 1;
    raw.axes[4] = -32768;
    raw.buttons[7] = true;
    state = mapRawPad(m, raw);
    EXPECT_FALSE(state.buttons[PAD_B]);
    EXPECT_FALSE(state.buttons[PAD_Y]);
    EXPECT_FALSE(state.buttons[PAD_BACK]);
    EXPECT_EQ(state.axes[PAD_LEFT_TRIGGER], 0);
    EXPECT_EQ(state.axes[PAD_RIGHT_TRIGGER], 32767);
    raw.axes[2] = -32768;
    EXPECT_TRUE(mapRawPad(m, raw).buttons[PAD_X]);
}

TEST(PadMapping, AnAxisIsPushedAQuarterOfItsRangeFromRest) {
    const struct {
        int16_t rest, value;
        const char* pushed;  // "" for not
    } cases[] = {
        {0, 16384, ""},           {0, 16385, "+a3"},        {0, -16385, "-a3"},
        {-32768, -16384, ""},     {-32768, -16383, "a3"},   {32767, 16382, "a3~"},
        {1200, 20000, "+a3"},     {-20000, 10000, "a3"},
    };
    for (const auto& c : cases) {
        PadSource source;
        const bool pushed = axisPushed(c.rest, c.value, source, 3);
        EXPECT_EQ(pushed ? padSourceText(source) : "", c.pushed) << c.rest << " to " << c.value;
    }
}

}  // namespace
