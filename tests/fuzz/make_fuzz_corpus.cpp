// Writes the fuzzers' seed inputs: bitmaps of every layout the loader may be
// handed (small pictures with odd widths, so row padding matters), and typed
// key sequences for the menu and the text field.
// Usage: make_fuzz_corpus BITMAP_DIR MENU_DIR TEXT_FIELD_DIR
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/bmp_kinds.h"

namespace {

using bmpkinds::Layout;

// Makes the directory if needed, so the output folders need not exist beforehand. A failed write
// is reported here and returned as false, which lets the caller go on with the remaining seeds.
bool writeTo(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(dir);
    const bool ok = bmpkinds::writeFile((std::filesystem::path(dir) / name).string(), bytes);
    if (!ok) std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
    return ok;
}

// Copies by the string's length rather than up to a 0, so seeds with zero bytes come through
// whole; a char of \xff becomes the byte 255.
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_fuzz_corpus BITMAP_DIR MENU_DIR TEXT_FIELD_DIR\n");
        return 2;
    }
    const std::string bitmaps = argv[1], menu = argv[2], field = argv[3];
    struct Kind {
        const char* name;
        Layout layout;
    };
    // Each layout gives the bits per pixel, whether the top row comes first, the compression and
    // the header size in bytes.
    const Kind kinds[] = {
        {"bits1.bmp", {1, false, bmpkinds::RGB, 40}},
        {"bits4.bmp", {4, false, bmpkinds::RGB, 40}},
        {"bits8.bmp", {8, false, bmpkinds::RGB, 40}},
        {"bits8_top_down.bmp", {8, true, bmpkinds::RGB, 40}},
        {"bits8_rle.bmp", {8, false, bmpkinds::RLE8, 40}},
        {"bits16.bmp", {16, false, bmpkinds::RGB, 40}},
        {"bits16_fields.bmp", {16, false, bmpkinds::BITFIELDS, 40}},
        {"bits24.bmp", {24, false, bmpkinds::RGB, 40}},
        {"bits24_top_down.bmp", {24, true, bmpkinds::RGB, 40}},
        {"bits24_core_header.bmp", {24, false, bmpkinds::RGB, 12}},
        {"bits32.bmp", {32, false, bmpkinds::RGB, 40}},
        {"bits32_top_down.bmp", {32, true, bmpkinds::RGB, 40}},
        {"bits32_fields.bmp", {32, false, bmpkinds::BITFIELDS, 40}},
        {"bits32_v4_header.bmp", {32, false, bmpkinds::BITFIELDS, 108}},
        {"bits32_v5_header.bmp", {32, true, bmpkinds::BITFIELDS, 124}},
    };
    bool ok = true;
    // Seven pixels a row leave a gap before the next multiple of four bytes at several depths: at
    // 24 bits, 21 bytes of pixels are padded to 24. The &= does not short-circuit, so one failed
    // write does not stop the others.
    for (const Kind& k : kinds)
        ok &= writeTo(bitmaps, k.name, bmpkinds::encode(7, 5, bmpkinds::testPicture(7, 5), k.layout));

    // Focus starts on item 0. In the first seed four tabs reach the lap field (item 4), 3 is
    // typed, three more tabs reach item 7, and Enter starts a one-player race of 3 laps.
    const char* const menuSeeds[][2] = {
        {"one_player.keys", "\t\t\t\t3\t\t\t\r"},
        {"exit.keys", "\t\t\t\t\t\t\t\t\t\r"},
        {"two_players_named.keys", "\t\r\t\t\t12\tAnn\tBob\t\t\r"},
        {"no_laps_then_laps.keys", "\t\t\t\t\t\t\t\r\t\t\t\t\t\t\t7\t\t\t\r"},
        {"edited_laps.keys", "\t\t\t\t\xffR9\xffK\b5\xffS\xffM0\t\t\t\r"},
        {"circuit_three.keys", "\t\t\t\r\t\t\t99\t\t\t\x1b\r"},
    };
    for (const auto& s : menuSeeds) ok &= writeTo(menu, s[0], bytesOf(s[1]));

    // Two bytes of width, two of x and two of y, then the keys.
    const std::string fieldSeeds[][2] = {
        {"name.keys", std::string("\x12\x00\xa8\x00\x90\x00", 6) + "Ann\xffK\xffK\b\xffRx\xffS"},
        {"laps.keys", std::string("\x05\x00\xa8\x00\x80\x00", 6) + "12\xffR34\xffK\b\xffS\xffM\xffM"},
        {"edge.keys", std::string("\x40\x00\x70\x02\x8a\x01", 6) + "abcdefghijklmnopqrstuvwxyz\b\b\xffS"},
        {"one_position.keys", std::string("\x03\x00\xf0\xff\xfc\xff", 6) + "x\xffRyz\b\xffS"},
    };
    // The explicit length 6 in each seed keeps the zero bytes of the prefix, which would otherwise
    // end the string. The fuzzer takes the width as the low byte first, modulo 68, less 3:
    // \x12\x00 is 18 and gives 15, while \x03\x00 gives 0, which must become a field of one
    // position.
    for (const auto& s : fieldSeeds) ok &= writeTo(field, s[0], bytesOf(s[1]));
    return ok ? 0 : 1;
}
