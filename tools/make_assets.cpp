// Generator of the game's committed pictures: the road and roadside tiles,
// the car seen from behind, the pit building and the desktop icon (and the
// web page's at 32, 192 and 512 pixels). The car
// and the pit are drawn here as rows of text (one character per colour); the
// tiles are periodic procedural noise from a fixed seed. Running it again
// rewrites the same bytes.
//
//   make_assets ASSET_DIR [PREVIEW_DIR]
//
// With PREVIEW_DIR it also writes enlarged PNG previews: the tiles tiled 3 x 3
// and blurred as the game does, the car tinted red and green with its tyre
// marks and number, the pit building at the scales the view uses, and a
// mock-up of the race view.

#include <stb_image_write.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Rgb {
    uint8_t r, g, b;
};

bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
};

constexpr Rgb MAGENTA{255, 0, 255};
constexpr Rgb BLACK{0, 0, 0};
constexpr Rgb WHITE{255, 255, 255};

Picture makePicture(int width, int height, Rgb fill) {
    Picture p;
    p.width = width;
    p.height = height;
    p.pixels.assign(static_cast<size_t>(width) * height, fill);
    return p;
}

Rgb& at(Picture& p, int x, int y) { return p.pixels[static_cast<size_t>(y) * p.width + x]; }
Rgb at(const Picture& p, int x, int y) { return p.pixels[static_cast<size_t>(y) * p.width + x]; }

bool inside(const Picture& p, int x, int y) { return x >= 0 && y >= 0 && x < p.width && y < p.height; }

uint8_t clampChannel(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

Rgb shade(Rgb c, int dr, int dg, int db) {
    return {clampChannel(c.r + dr), clampChannel(c.g + dg), clampChannel(c.b + db)};
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "make_assets: %s\n", message.c_str());
    std::exit(1);
}

// ---------------------------------------------------------------------------
// Pictures as text

struct PaletteEntry {
    char key;
    Rgb colour;
};

Picture fromRows(const char* name, int width, const std::vector<const char*>& rows,
                 const std::vector<PaletteEntry>& palette) {
    Picture p = makePicture(width, static_cast<int>(rows.size()), MAGENTA);
    for (int y = 0; y < p.height; ++y) {
        const std::string row = rows[y];
        if (static_cast<int>(row.size()) != width)
            fail(std::string(name) + ": row " + std::to_string(y) + " is " + std::to_string(row.size()) +
                 " wide, not " + std::to_string(width));
        for (int x = 0; x < width; ++x) {
            bool found = false;
            for (const PaletteEntry& e : palette) {
                if (e.key == row[x]) {
                    at(p, x, y) = e.colour;
                    found = true;
                    break;
                }
            }
            if (!found) fail(std::string(name) + ": no colour for '" + row[x] + "' in row " + std::to_string(y));
        }
    }
    return p;
}

// The body tones sit in the middle of the range so that the game's tint
// (+50 on one channel, -50 on the others) gives a clear red or green car
// without clipping; pure black and white are the untinted outline and shine.
const std::vector<PaletteEntry> CAR_PALETTE = {
    {'.', MAGENTA},          // transparent
    {'#', BLACK},            // outline, tyres, suspension
    {'W', WHITE},            // highlights, rain light
    {'L', {172, 174, 182}},  // lit panels, number panel
    {'B', {136, 138, 148}},  // body
    {'D', {100, 102, 112}},  // body in shade
    {'S', {64, 66, 74}},     // diffuser
    {'g', {128, 128, 128}},  // tyre tread, as the game draws it
};

// 50 x 20, seen from behind. Rear tyres fill (1,10)-(6,18) and (43,10)-(48,18),
// front tyres (8,6)-(10,9) and (39,6)-(41,9); the game repaints those boxes
// every frame. The plain panel at x 22..29, y 7..14 carries the number.
const std::vector<const char*> CAR_ROWS = {
    "...........############################...........",
    "...........#WWLLLLLLLLLLLLLLLLLLLLLLWW#...........",
    "...........#BBBBBBBBBBBBBBBBBBBBBBBBBB#...........",
    "...........#DDDDDDDDDDDDDDDDDDDDDDDDDD#...........",
    "...........#SSSSSSSSSSSSSSSSSSSSSSSSSS#...........",
    ".........#.############################.#.........",
    "........###.......#WLLLLLLLLLLW#.......###........",
    "........###.......#WLLLLLLLLLLW#.......###........",
    "........###.......#WLLLLLLLLLLW#.......###........",
    "..####..###...#####LLLLLLLLLLLL#####...###..####..",
    ".gg###########WWWWDLLLLLLLLLLLLDWWWW#########gggg.",
    ".##ggggSLLLLLLLLLLDLLLLLLLLLLLLDLLLLLLLLLLSgg####.",
    ".gg####SBBBBBBBBBBDLLLLLLLLLLLLDBBBBBBBBBBS##gggg.",
    ".##ggggS##########DLLLLLLLLLLLLD##########Sgg####.",
    ".gg####SBBBBBBBBBBDLLLLLLLLLLLLDBBBBBBBBBBS##gggg.",
    ".##ggggSDDDDDDDDDD##############DDDDDDDDDDSgg####.",
    ".gg####S###############WWWW###############S##gggg.",
    ".##ggggSSSS#SSS#SSS#SSSWWWWSSS#SSS#SSS#SSSSgg####.",
    ".gg####SSSS#SSS#SSS#SSSSSSSSSS#SSS#SSS#SSSS##gggg.",
    "..####..##################################..####..",
};

const std::vector<PaletteEntry> PIT_PALETTE = {
    {'.', MAGENTA},          // transparent
    {'#', BLACK},            // outline, window frames
    {'W', WHITE},            // flag, lettering
    {'w', {232, 232, 226}},  // painted walls
    {'c', {188, 188, 182}},  // concrete
    {'k', {132, 132, 130}},  // concrete in shade
    {'r', {206, 32, 30}},    // roof and sign
    {'R', {138, 18, 20}},    // red in shade
    {'b', {84, 146, 212}},   // glass
    {'n', {36, 70, 128}},    // glass, dark
    {'B', {170, 214, 246}},  // glass, reflection
    {'y', {244, 204, 36}},   // hazard stripe
    {'g', {128, 130, 136}},  // shutter slat
    {'G', {88, 90, 96}},     // shutter groove
};

// 37 x 59: a chequered flag on the mast, the red roof, the glazed control
// room, a ledge, the "PIT" sign, the tower shaft and the garage with its
// shutter. Drawn at 0.4 .. 1 of this size, so details are at least 2 wide.
const std::vector<const char*> PIT_ROWS = {
    "..................#WWW###WWW###......",
    "..................#WWW###WWW###......",
    "..................#WWW###WWW###......",
    "..................####WWW###WWW......",
    "..................####WWW###WWW......",
    "..................####WWW###WWW......",
    "..................#..................",
    "..................#..................",
    ".###################################.",
    ".#rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr#.",
    ".#rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr#.",
    ".#RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR#.",
    ".###################################.",
    "...#wwwwwwwwwwwwwwwwwwwwwwwwwwwww#...",
    "...#w###########################w#...",
    "...#w#BBbbbbb##bBBbbbb##BBbbbbb#w#...",
    "...#w#bBBbbbb##bbBBbbb##bBBbbbb#w#...",
    "...#w#bbBBbbb##bbbBBbb##bbBBbbb#w#...",
    "...#w#bbbBBbb##bbbbBBb##bbbBBbb#w#...",
    "...#w#nnnnBBn##nnnnnBB##nnnnBBn#w#...",
    "...#w#nnnnnBB##nnnnnnB##nnnnnBB#w#...",
    "...#w#nnnnnnB##nnnnnnn##nnnnnnB#w#...",
    "...#w###########################w#...",
    "...#wwwwwwwwwwwwwwwwwwwwwwwwwwwww#...",
    ".###################################.",
    ".#ccccccccccccccccccccccccccccccccc#.",
    ".#kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk#.",
    ".###################################.",
    "....#rrrrrrrrrrrrrrrrrrrrrrrrrrr#....",
    "....#rrrWWWWWWrrWWWWWWrrWWWWWWrr#....",
    "....#rrrWWWWWWrrWWWWWWrrWWWWWWrr#....",
    "....#rrrWWrrWWrrrrWWrrrrrrWWrrrr#....",
    "....#rrrWWrrWWrrrrWWrrrrrrWWrrrr#....",
    "....#rrrWWWWWWrrrrWWrrrrrrWWrrrr#....",
    "....#rrrWWWWWWrrrrWWrrrrrrWWrrrr#....",
    "....#rrrWWrrrrrrrrWWrrrrrrWWrrrr#....",
    "....#rrrWWrrrrrrrrWWrrrrrrWWrrrr#....",
    "....#rrrWWrrrrrrWWWWWWrrrrWWrrrr#....",
    "....#rrrWWrrrrrrWWWWWWrrrrWWrrrr#....",
    "....#rrrrrrrrrrrrrrrrrrrrrrrrrrr#....",
    "....#RRRRRRRRRRRRRRRRRRRRRRRRRRR#....",
    "....#############################....",
    ".......#cbbbcbbbcccccbbbcbbbc#.......",
    ".......#cnnncnnncccccnnncnnnc#.......",
    ".......#kkkkkkkkkkkkkkkkkkkkk#.......",
    ".###################################.",
    ".#yy##yy##yy##yy##yy##yy##yy##yy##y#.",
    ".#ccc###########################ccc#.",
    ".#ccc#ggggggggggggggggggggggggg#ccc#.",
    ".#ccc#GGGGGGGGGGGGGGGGGGGGGGGGG#ccc#.",
    ".#ccc#ggggggggggggggggggggggggg#ccc#.",
    ".#ccc#GGGGGGGGGGGGGGGGGGGGGGGGG#ccc#.",
    ".#ccc#ggggggggggggggggggggggggg#ccc#.",
    ".#ccc#GGGGGGGGGGGGGGGGGGGGGGGGG#ccc#.",
    ".#ccc#ggggggggggggggggggggggggg#ccc#.",
    ".#ccc#GGGGGGGGGGGGGGGGGGGGGGGGG#ccc#.",
    ".#ccc#ggggggggggggggggggggggggg#ccc#.",
    ".###################################.",
    ".kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk.",
};

// ---------------------------------------------------------------------------
// Periodic noise for the tiles. Every lattice and every pixel hash is taken
// modulo the 64-pixel tile, so a tile placed beside itself shows no seam.

constexpr int TILE = 64;

uint32_t mix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7feb352dU;
    h ^= h >> 15;
    h *= 0x846ca68bU;
    h ^= h >> 16;
    return h;
}

uint32_t hashAt(int x, int y, uint32_t seed) {
    const uint32_t px = static_cast<uint32_t>(((x % TILE) + TILE) % TILE);
    const uint32_t py = static_cast<uint32_t>(((y % TILE) + TILE) % TILE);
    return mix32(mix32(seed ^ (px * 0x9e3779b9U)) ^ (py * 0x85ebca6bU));
}

// A signed value in -256 .. 255 for one pixel.
int hashValue(int x, int y, uint32_t seed) { return static_cast<int>(hashAt(x, y, seed) & 511U) - 256; }

// Smooth value noise on a lattice of `cell` pixels (a divisor of 64), in
// -256 .. 255, integer only so every machine writes the same bytes.
int valueNoise(int x, int y, int cell, uint32_t seed) {
    const int cx = x / cell, cy = y / cell;
    auto corner = [&](int i, int j) { return hashValue((cx + i) * cell, (cy + j) * cell, seed); };
    auto smooth = [&](int f) {  // smoothstep, 0 .. 256
        const int t = f * 256 / cell;
        return t * t * (768 - 2 * t) / 65536;
    };
    const int sx = smooth(x % cell), sy = smooth(y % cell);
    const int top = corner(0, 0) * (256 - sx) + corner(1, 0) * sx;
    const int bottom = corner(0, 1) * (256 - sx) + corner(1, 1) * sx;
    return (top * (256 - sy) + bottom * sy) / 65536;
}

// A small fixed-seed generator for scattering strokes over a tile.
struct XorShift {
    uint32_t state;
};

uint32_t nextRandom(XorShift& rng) {
    uint32_t x = rng.state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rng.state = x;
    return x;
}

int randomBelow(XorShift& rng, int n) { return static_cast<int>(nextRandom(rng) % static_cast<uint32_t>(n)); }

Rgb& tileAt(Picture& tile, int x, int y) { return at(tile, ((x % TILE) + TILE) % TILE, ((y % TILE) + TILE) % TILE); }

// Road surface: mid grey with a faint cool cast, broad soft mottling, fine
// grain and scattered light and dark stones of the aggregate.
Picture makeAsphaltTile() {
    Picture tile = makePicture(TILE, TILE, BLACK);
    for (int y = 0; y < TILE; ++y) {
        for (int x = 0; x < TILE; ++x) {
            int v = 100;
            v += valueNoise(x, y, 32, 11) * 5 / 256;
            v += valueNoise(x, y, 8, 12) * 4 / 256;
            v += hashValue(x, y, 13) * 12 / 256;
            const uint32_t stone = hashAt(x, y, 14) % 100;
            if (stone < 7) v += 26;
            else if (stone < 12) v -= 22;
            at(tile, x, y) = {clampChannel(v), clampChannel(v), clampChannel(v + 5)};
        }
    }
    return tile;
}

// Roadside: grass in patches of lighter and darker green, with short blades
// scattered over it that wrap around the tile edges.
Picture makeGrassTile() {
    Picture tile = makePicture(TILE, TILE, BLACK);
    for (int y = 0; y < TILE; ++y) {
        for (int x = 0; x < TILE; ++x) {
            const int patch = valueNoise(x, y, 32, 21) * 9 / 256 + valueNoise(x, y, 16, 22) * 9 / 256 +
                              valueNoise(x, y, 8, 24) * 6 / 256;
            const int fine = hashValue(x, y, 23) * 10 / 256;
            at(tile, x, y) = {clampChannel(60 + patch * 6 / 10 + fine / 2), clampChannel(132 + patch + fine),
                              clampChannel(44 + patch * 3 / 10 + fine / 3)};
        }
    }
    XorShift rng{0x5eed6a55U};
    for (int blade = 0; blade < 420; ++blade) {
        const int x = randomBelow(rng, TILE), y = randomBelow(rng, TILE);
        const int length = 2 + randomBelow(rng, 3);
        const int lean = randomBelow(rng, 3) - 1;
        const bool light = randomBelow(rng, 3) == 0;
        for (int i = 0; i < length; ++i) {
            Rgb& p = tileAt(tile, x + (i == length - 1 ? lean : 0), y - i);
            p = light ? shade(p, 16, 22, 4) : shade(p, -14, -26, -10);
        }
    }
    return tile;
}

// ---------------------------------------------------------------------------
// File writers

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFFU);
    put16(out, v >> 16);
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail("cannot write " + path);
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
    if (std::fclose(f) != 0 || written != bytes.size()) fail("cannot write " + path);
}

// Uncompressed 24-bit BMP, bottom-up, rows padded to 4 bytes.
void writeBmp(const std::string& path, const Picture& p) {
    const uint32_t rowBytes = (static_cast<uint32_t>(p.width) * 3 + 3) & ~3U;
    const uint32_t dataBytes = rowBytes * static_cast<uint32_t>(p.height);
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    put32(out, 54 + dataBytes);  // file size
    put32(out, 0);               // reserved
    put32(out, 54);              // offset of the pixels
    put32(out, 40);              // BITMAPINFOHEADER
    put32(out, static_cast<uint32_t>(p.width));
    put32(out, static_cast<uint32_t>(p.height));
    put16(out, 1);     // planes
    put16(out, 24);    // bits per pixel
    put32(out, 0);     // no compression
    put32(out, dataBytes);
    put32(out, 2835);  // 72 dpi
    put32(out, 2835);
    put32(out, 0);     // colours used
    put32(out, 0);     // important colours
    for (int y = p.height - 1; y >= 0; --y) {
        for (int x = 0; x < p.width; ++x) {
            const Rgb c = at(p, x, y);
            out.push_back(c.b);
            out.push_back(c.g);
            out.push_back(c.r);
        }
        for (uint32_t pad = static_cast<uint32_t>(p.width) * 3; pad < rowBytes; ++pad) out.push_back(0);
    }
    writeFile(path, out);
}

// PNG enlarged by a whole factor; alpha, if given, is one byte per source pixel.
void writePng(const std::string& path, const Picture& p, int factor, const std::vector<uint8_t>* alpha = nullptr) {
    const int w = p.width * factor, h = p.height * factor;
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int sx = x / factor, sy = y / factor;
            const Rgb c = at(p, sx, sy);
            uint8_t* d = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            d[0] = c.r;
            d[1] = c.g;
            d[2] = c.b;
            d[3] = alpha ? (*alpha)[static_cast<size_t>(sy) * p.width + sx] : 255;
        }
    }
    if (!stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4)) fail("cannot write " + path);
}

// ---------------------------------------------------------------------------
// What the game does to the pictures, for the previews and the icon

// Tiles placed in steps of 64, then the interior softened by a 3 x 3 box blur.
Picture tiledAndBlurred(const Picture& tile, int width, int height) {
    Picture tiled = makePicture(width, height, BLACK);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) at(tiled, x, y) = at(tile, x % TILE, y % TILE);
    Picture blurred = tiled;
    for (int y = 1; y < height - 1; ++y) {
        for (int x = 1; x < width - 1; ++x) {
            int r = 0, g = 0, b = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    const Rgb c = at(tiled, x + i, y + j);
                    r += c.r;
                    g += c.g;
                    b += c.b;
                }
            at(blurred, x, y) = {static_cast<uint8_t>((r * 2 + 9) / 18), static_cast<uint8_t>((g * 2 + 9) / 18),
                                 static_cast<uint8_t>((b * 2 + 9) / 18)};
        }
    }
    return blurred;
}

// A rough 8 x 8 digit in the style of the game's font, for the mock-ups only.
const std::vector<const char*> DIGIT_ONE = {
    "..##....", ".###....", "..##....", "..##....", "..##....", "..##....", "######..", "........",
};
const std::vector<const char*> DIGIT_TWO = {
    ".####...", "##..##..", "....##..", "..###...", ".##.....", "##..##..", "######..", "........",
};

// The car as it stands on the grid: tinted, numbered, new tyres at rest.
Picture raceCar(const Picture& car, int redShift, int greenShift, int blueShift, int number) {
    Picture p = car;
    for (Rgb& c : p.pixels)
        if (!(c == MAGENTA) && !(c == BLACK) && !(c == WHITE)) c = shade(c, redShift, greenShift, blueShift);
    const std::vector<const char*>& digit = number == 1 ? DIGIT_ONE : DIGIT_TWO;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (digit[y][x] == '#') at(p, 22 + x, 7 + y) = {0, 0, 255};
    const int boxes[4][4] = {{8, 6, 10, 9}, {1, 10, 6, 18}, {39, 6, 41, 9}, {43, 10, 48, 18}};
    for (const auto& box : boxes)
        for (int y = box[1]; y <= box[3]; ++y)
            for (int x = box[0]; x <= box[2]; ++x) at(p, x, y) = {0, 1, 0};
    const uint16_t maskA = 0xC30C, maskB = 0x3CF3;
    for (int k = 0; k <= 8; ++k) {
        const uint16_t left = k % 2 == 0 ? maskA : maskB;
        const uint16_t right = k % 2 == 0 ? maskB : maskA;
        for (int i = 0; i < 6; ++i) {
            if ((left >> (15 - i)) & 1) at(p, 1 + i, 10 + k) = {128, 128, 128};
            if ((right >> (15 - i)) & 1) at(p, 43 + i, 10 + k) = {128, 128, 128};
        }
    }
    return p;
}

// Sprite drawn scaled about its middle, magenta skipped, nearest pixel, last
// write wins, as the view draws the rival and the pit building.
void drawScaled(Picture& target, int x, int y, float scale, const Picture& sprite) {
    const int halfW = static_cast<int>(std::lrint(sprite.width / 2.0));
    const int halfH = static_cast<int>(std::lrint(sprite.height / 2.0));
    for (int sy = 0; sy < 2 * halfH && sy < sprite.height; ++sy) {
        for (int sx = 0; sx < 2 * halfW && sx < sprite.width; ++sx) {
            const Rgb c = at(sprite, sx, sy);
            if (c == MAGENTA) continue;
            const float xf = static_cast<float>(x) + static_cast<float>(sx - halfW + 1) * scale;
            const float yf = static_cast<float>(y) + static_cast<float>(sy - halfH + 1) * scale;
            const int px = static_cast<int>(std::lrint(xf)), py = static_cast<int>(std::lrint(yf));
            if (xf >= 0 && yf >= 0 && inside(target, px, py)) at(target, px, py) = c;
        }
    }
}

void blitOpaque(Picture& target, int x0, int y0, const Picture& source, int factor) {
    for (int y = 0; y < source.height * factor; ++y)
        for (int x = 0; x < source.width * factor; ++x)
            if (inside(target, x0 + x, y0 + y)) at(target, x0 + x, y0 + y) = at(source, x / factor, y / factor);
}

void blitKeyed(Picture& target, int x0, int y0, const Picture& source, int factor) {
    for (int y = 0; y < source.height * factor; ++y)
        for (int x = 0; x < source.width * factor; ++x) {
            const Rgb c = at(source, x / factor, y / factor);
            if (!(c == MAGENTA) && inside(target, x0 + x, y0 + y)) at(target, x0 + x, y0 + y) = c;
        }
}

// Sky fading to pale at the horizon, with a low wave of green hills.
void drawSkyAndHills(Picture& p, int horizon) {
    for (int y = 0; y < horizon; ++y) {
        const int t = y * 256 / horizon;
        const Rgb sky{clampChannel(40 + t * 110 / 256), clampChannel(96 + t * 108 / 256), clampChannel(200 + t * 44 / 256)};
        for (int x = 0; x < p.width; ++x) at(p, x, y) = sky;
    }
    XorShift rng{0x1badb002U};
    int hill = horizon / 8;
    for (int x = 0; x < p.width; ++x) {
        hill += (x / 16) % 2 == 0 ? randomBelow(rng, 2) : -randomBelow(rng, 2);
        if (hill < 2) hill = 2;
        for (int y = horizon - hill; y < horizon; ++y) at(p, x, y) = {32, 128, 32};
    }
}

// A simple perspective road for the mock-ups: grass and asphalt sampled from
// the blurred textures, red and white kerbs, white centre dashes.
void drawRoadGround(Picture& p, int horizon, const Picture& grass, const Picture& asphalt, int roadHalfWidth) {
    for (int y = horizon; y < p.height; ++y) {
        const int rows = y - horizon + 1;
        const int depth = 4096 / rows;  // distance ahead, in texture pixels
        for (int x = 0; x < p.width; ++x) {
            const int side = (x - p.width / 2) * depth / 64;  // sideways, in texture pixels
            const int along = depth * 4;
            const int u = ((side % 320) + 320) % 320, v = ((along % 200) + 200) % 200;
            const int edge = side < 0 ? -side : side;
            Rgb c = edge < roadHalfWidth ? at(asphalt, u, v) : at(grass, u, v);
            if (edge >= roadHalfWidth - 12 && edge < roadHalfWidth) c = (along / 48) % 2 == 0 ? Rgb{210, 30, 30} : WHITE;
            if (edge < 3 && (along / 64) % 2 == 0) c = WHITE;
            at(p, x, y) = c;
        }
    }
}

// The desktop icon, 128 x 128: the red car on the grid, seen from behind,
// on a rounded square (alpha 0 outside the corners).
struct Icon {
    Picture picture;
    std::vector<uint8_t> alpha;
};

Icon makeIcon(const Picture& car, const Picture& grass, const Picture& asphalt) {
    constexpr int SIZE = 128, RADIUS = 18;
    Icon icon{makePicture(SIZE, SIZE, BLACK), std::vector<uint8_t>(static_cast<size_t>(SIZE) * SIZE, 255)};
    drawSkyAndHills(icon.picture, 56);
    drawRoadGround(icon.picture, 56, grass, asphalt, 130);
    blitKeyed(icon.picture, 14, 80, raceCar(car, 50, -50, -50, 1), 2);
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x) {
            const int cx = x < RADIUS ? RADIUS - x : (x >= SIZE - RADIUS ? x - (SIZE - RADIUS - 1) : 0);
            const int cy = y < RADIUS ? RADIUS - y : (y >= SIZE - RADIUS ? y - (SIZE - RADIUS - 1) : 0);
            const int d2 = cx * cx + cy * cy;
            if (d2 > RADIUS * RADIUS) icon.alpha[static_cast<size_t>(y) * SIZE + x] = 0;
            else if (d2 > (RADIUS - 2) * (RADIUS - 2)) at(icon.picture, x, y) = {24, 24, 28};
        }
    return icon;
}

// The icon at another size, for the web page's manifest and favicon: each
// pixel the mean of 8 x 8 samples of the icon, weighted by their alpha, so a
// whole multiple stays crisp and a smaller size is smooth.
void writeIconAt(const std::string& path, const Icon& icon, int size) {
    constexpr int SAMPLES = 8, SOURCE = 128;
    std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            int sum[4] = {};
            for (int sy = 0; sy < SAMPLES; ++sy)
                for (int sx = 0; sx < SAMPLES; ++sx) {
                    const int u = (x * SAMPLES + sx) * SOURCE / (size * SAMPLES);
                    const int v = (y * SAMPLES + sy) * SOURCE / (size * SAMPLES);
                    const Rgb c = at(icon.picture, u, v);
                    const int a = icon.alpha[static_cast<size_t>(v) * SOURCE + u];
                    sum[0] += c.r * a;
                    sum[1] += c.g * a;
                    sum[2] += c.b * a;
                    sum[3] += a;
                }
            uint8_t* d = &rgba[(static_cast<size_t>(y) * size + x) * 4];
            for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>(sum[3] ? (sum[i] + sum[3] / 2) / sum[3] : 0);
            d[3] = static_cast<uint8_t>((sum[3] + SAMPLES * SAMPLES / 2) / (SAMPLES * SAMPLES));
        }
    if (!stbi_write_png(path.c_str(), size, size, 4, rgba.data(), size * 4)) fail("cannot write " + path);
}

void writePreviews(const std::string& dir, const Picture& asphaltTile, const Picture& grassTile, const Picture& car,
                   const Picture& pit, const Icon& icon) {
    writePng(dir + "/icon_4x.png", icon.picture, 4, &icon.alpha);
    writePng(dir + "/tex1_asphalt_tiled_2x.png", tiledAndBlurred(asphaltTile, 3 * TILE, 3 * TILE), 2);
    writePng(dir + "/tex0_grass_tiled_2x.png", tiledAndBlurred(grassTile, 3 * TILE, 3 * TILE), 2);
    writePng(dir + "/tex1_asphalt_4x.png", asphaltTile, 4);
    writePng(dir + "/tex0_grass_4x.png", grassTile, 4);

    const Picture asphalt = tiledAndBlurred(asphaltTile, 320, 200);
    const Picture grass = tiledAndBlurred(grassTile, 320, 200);

    // The raw car, then both race cars on the road, 4x.
    const Picture red = raceCar(car, 50, -50, -50, 1);
    const Picture green = raceCar(car, -50, 50, -50, 2);
    Picture sheet = makePicture(3 * 54, 24, BLACK);
    blitOpaque(sheet, 0, 0, asphalt, 1);
    blitOpaque(sheet, 2, 2, car, 1);
    blitKeyed(sheet, 56, 2, red, 1);
    blitKeyed(sheet, 110, 2, green, 1);
    writePng(dir + "/car_raw_red_green_4x.png", sheet, 4);
    writePng(dir + "/car_raw_8x.png", car, 8);
    writePng(dir + "/car_red_8x.png", red, 8);
    writePng(dir + "/car_green_8x.png", green, 8);

    // The pit building as drawn, then at the scales it is seen at, 4x.
    Picture pits = makePicture(37 + 5 * 40, 64, BLACK);
    drawSkyAndHills(pits, 40);
    for (int y = 40; y < pits.height; ++y)
        for (int x = 0; x < pits.width; ++x) at(pits, x, y) = at(grass, x % 320, y);
    blitKeyed(pits, 0, 2, pit, 1);
    const float scales[5] = {1.0f, 0.8f, 0.6f, 0.5f, 0.4f};
    for (int i = 0; i < 5; ++i) drawScaled(pits, 37 + 20 + i * 40, 32, scales[i], pit);
    writePng(dir + "/pit_scales_4x.png", pits, 4);

    // A mock-up of the one-player view: own car at (160, 189), the rival ahead
    // and the pit building near the start line, shown 2x as in the game.
    Picture view = makePicture(320, 200, BLACK);
    drawSkyAndHills(view, 100);
    drawRoadGround(view, 100, grass, asphalt, 130);
    drawScaled(view, 268, 120, 0.45f, pit);
    drawScaled(view, 175, 150, 0.55f, green);
    drawScaled(view, 150, 189, 1.0f, red);
    writePng(dir + "/view_mockup_2x.png", view, 2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_assets ASSET_DIR [PREVIEW_DIR]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const Picture asphaltTile = makeAsphaltTile();
    const Picture grassTile = makeGrassTile();
    const Picture car = fromRows("car", 50, CAR_ROWS, CAR_PALETTE);
    const Picture pit = fromRows("pit", 37, PIT_ROWS, PIT_PALETTE);
    if (car.height != 20) fail("car: " + std::to_string(car.height) + " rows, not 20");
    if (pit.height != 59) fail("pit: " + std::to_string(pit.height) + " rows, not 59");

    writeBmp(dir + "/ravolta_tex1.bmp", asphaltTile);
    writeBmp(dir + "/ravolta_tex0.bmp", grassTile);
    writeBmp(dir + "/ravolta_car.bmp", car);
    writeBmp(dir + "/ravolta_pit.bmp", pit);
    const Icon icon = makeIcon(car, tiledAndBlurred(grassTile, 320, 200), tiledAndBlurred(asphaltTile, 320, 200));
    writePng(dir + "/ravolta.png", icon.picture, 1, &icon.alpha);
    for (const int size : {32, 192, 512}) writeIconAt(dir + "/ravolta_" + std::to_string(size) + ".png", icon, size);
    if (argc == 3) writePreviews(argv[2], asphaltTile, grassTile, car, pit, icon);
    return 0;
}
