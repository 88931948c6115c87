// Generates shell/base/font8x8.cpp, the game's 8 x 8 code page 437 font, from 8 x 8
// PSF console fonts (PSF1 or PSF2, plain or gzip-compressed) that carry a
// Unicode table. Every code page 437 code is looked up by its Unicode
// character in the fonts in the order given; the first font that has it wins.
// Codes no font covers are drawn here by hand.
//
//   convert_font Lat15-VGA8.psf.gz Uni2-VGA8.psf.gz > shell/base/font8x8.cpp
//   zcat font.psf.gz | convert_font > shell/base/font8x8.cpp     (one font on stdin)
#include <stb_image.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using Glyph = std::array<uint8_t, 8>;

// Unicode character of each code page 437 code (its graphic form for 0..31
// and 127, as shown on screen).
constexpr uint16_t CP437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Characters fonts often carry under a neighbouring code point instead.
const std::map<uint16_t, std::vector<uint16_t>> ALTERNATES = {
    {0x00DF, {0x03B2}},          // sharp s doubles as beta
    {0x00B5, {0x03BC}},          // micro sign / mu
    {0x03A9, {0x2126}},          // Omega / ohm sign
    {0x03A3, {0x2211}},          // Sigma / n-ary summation
    {0x03B5, {0x2208}},          // epsilon / element of
    {0x03C6, {0x03D5, 0x2205}},  // phi forms
    {0x2219, {0x00B7, 0x2022}},  // bullet operator
    {0x00A0, {0x0020}},          // no-break space
    {0x25A0, {0x25AE}},          // black square
    {0x2302, {0x0394}},          // house
    {0x25BA, {0x25B6, 0x25B8}},  // right-pointing pointer / triangle
    {0x25C4, {0x25C0, 0x25C2}},  // left-pointing pointer / triangle
};

// Glyphs drawn by hand for codes the source fonts lack: 8 rows, '#' set.
struct DrawnGlyph {
    uint8_t code;
    const char* rows[8];
};

const DrawnGlyph DRAWN[] = {
    {0x00, {"........", "........", "........", "........",
            "........", "........", "........", "........"}},
    {0x9E, {"###.....", "#..#.#..", "#..#.#..", "###.###.",  // peseta sign
            "#....#..", "#....#.#", "#.....#.", "........"}},
    {0xA9, {"........", "........", "........", "######..",  // reversed not sign
            "##......", "##......", "........", "........"}},
    {0xEC, {"........", "........", ".##.##..", "#..#..#.",  // infinity
            "#..#..#.", ".##.##..", "........", "........"}},
    {0xEF, {"........", "..###...", ".##.##..", "##...##.",  // intersection
            "##...##.", "##...##.", "##...##.", "........"}},
    {0xF0, {"........", "######..", "........", "######..",  // identical to
            "........", "######..", "........", "........"}},
};

struct Font {
    std::string name;
    std::map<uint32_t, Glyph> byUnicode;
};

bool readAll(FILE* file, std::vector<uint8_t>& data) {
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        data.insert(data.end(), buffer, buffer + n);
        if (data.size() > (64u << 20)) return false;
    }
    return true;
}

bool gunzip(std::vector<uint8_t>& data) {
    if (data.size() < 18 || data[0] != 0x1F || data[1] != 0x8B || data[2] != 8) return false;
    const uint8_t flags = data[3];
    size_t at = 10;
    if (flags & 4) {
        if (at + 2 > data.size()) return false;
        at += 2 + (data[at] | (data[at + 1] << 8));
    }
    for (int mask : {8, 16})
        if (flags & mask) {
            while (at < data.size() && data[at] != 0) ++at;
            ++at;
        }
    if (flags & 2) at += 2;
    if (at >= data.size()) return false;
    int outLength = 0;
    char* out = stbi_zlib_decode_noheader_malloc(reinterpret_cast<const char*>(&data[at]),
                                                 static_cast<int>(data.size() - at), &outLength);
    if (out == nullptr) return false;
    data.assign(out, out + outLength);
    free(out);
    return true;
}

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (uint32_t{d[at + 3]} << 24);
}

// Decodes one UTF-8 sequence of a PSF2 table; returns false on a bad byte.
bool nextUtf8(const std::vector<uint8_t>& d, size_t& at, size_t end, uint32_t& cp) {
    const uint8_t b = d[at++];
    int more = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (more < 0) return false;
    cp = more == 0 ? b : b & (0x3F >> more);
    for (int i = 0; i < more; ++i) {
        if (at >= end || (d[at] & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (d[at++] & 0x3F);
    }
    return true;
}

bool parseFont(const std::vector<uint8_t>& d, Font& font) {
    size_t glyphCount, glyphBytes, glyphStart, tableStart;
    bool psf2, hasTable;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        psf2 = false;
        glyphCount = (d[2] & 1) ? 512 : 256;
        hasTable = (d[2] & 6) != 0;
        glyphBytes = d[3];
        glyphStart = 4;
    } else if (d.size() >= 32 && le32(d, 0) == 0x864AB572u) {
        psf2 = true;
        glyphStart = le32(d, 8);
        hasTable = (le32(d, 12) & 1) != 0;
        glyphCount = le32(d, 16);
        glyphBytes = le32(d, 20);
        if (le32(d, 24) != 8 || le32(d, 28) != 8) {
            std::fprintf(stderr, "%s: not an 8 x 8 font\n", font.name.c_str());
            return false;
        }
    } else {
        std::fprintf(stderr, "%s: not a PSF font\n", font.name.c_str());
        return false;
    }
    if (glyphBytes != 8 || !hasTable) {
        std::fprintf(stderr, "%s: needs 8-byte glyphs and a Unicode table\n", font.name.c_str());
        return false;
    }
    tableStart = glyphStart + glyphCount * glyphBytes;
    if (tableStart > d.size()) return false;

    size_t at = tableStart;
    for (size_t g = 0; g < glyphCount && at < d.size(); ++g) {
        Glyph glyph;
        std::memcpy(glyph.data(), &d[glyphStart + g * 8], 8);
        bool inSequence = false;  // only single characters map to a glyph
        if (!psf2) {
            while (at + 1 < d.size()) {
                const uint16_t u = d[at] | (d[at + 1] << 8);
                at += 2;
                if (u == 0xFFFF) break;
                if (u == 0xFFFE) inSequence = true;
                else if (!inSequence) font.byUnicode.emplace(u, glyph);
            }
        } else {
            while (at < d.size()) {
                const uint8_t b = d[at];
                if (b == 0xFF) { ++at; break; }
                if (b == 0xFE) { ++at; inSequence = true; continue; }
                uint32_t cp;
                if (!nextUtf8(d, at, d.size(), cp)) return false;
                if (!inSequence) font.byUnicode.emplace(cp, glyph);
            }
        }
    }
    return true;
}

bool loadFont(FILE* file, const std::string& name, Font& font) {
    std::vector<uint8_t> data;
    if (!readAll(file, data)) return false;
    if (data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B && !gunzip(data)) {
        std::fprintf(stderr, "%s: bad gzip data\n", name.c_str());
        return false;
    }
    font.name = name;
    return parseFont(data, font);
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Font> fonts;
    if (argc < 2) {
        fonts.emplace_back();
        if (!loadFont(stdin, "stdin", fonts.back())) return 1;
    }
    for (int i = 1; i < argc; ++i) {
        FILE* file = std::fopen(argv[i], "rb");
        if (file == nullptr) {
            std::fprintf(stderr, "%s: cannot open\n", argv[i]);
            return 1;
        }
        fonts.emplace_back();
        const bool ok = loadFont(file, baseName(argv[i]), fonts.back());
        std::fclose(file);
        if (!ok) return 1;
    }

    std::array<Glyph, 256> out{};
    std::array<std::string, 256> origin;
    for (int code = 0; code < 256; ++code) {
        std::vector<uint16_t> wanted = {CP437[code]};
        if (auto alt = ALTERNATES.find(CP437[code]); alt != ALTERNATES.end())
            wanted.insert(wanted.end(), alt->second.begin(), alt->second.end());
        for (const DrawnGlyph& drawn : DRAWN)
            if (drawn.code == code) {
                for (int row = 0; row < 8; ++row) {
                    uint8_t bits = 0;
                    for (int col = 0; col < 8; ++col)
                        if (drawn.rows[row][col] == '#') bits |= 0x80 >> col;
                    out[code][row] = bits;
                }
                origin[code] = "drawn";
            }
        for (uint16_t u : wanted) {
            for (const Font& font : fonts) {
                if (!origin[code].empty()) break;
                if (auto it = font.byUnicode.find(u); it != font.byUnicode.end()) {
                    out[code] = it->second;
                    origin[code] = font.name;
                }
            }
        }
        if (origin[code].empty()) std::fprintf(stderr, "missing: code %d (U+%04X)\n", code, CP437[code]);
    }
    std::map<std::string, int> tally;
    for (const std::string& o : origin) ++tally[o.empty() ? "missing" : o];
    for (const auto& [name, count] : tally) std::fprintf(stderr, "%s: %d glyphs\n", name.c_str(), count);

    std::printf("// The 8 x 8 code page 437 font, 8 bytes per glyph, top row first, bit 7\n");
    std::printf("// leftmost. Generated by tools/convert_font.cpp; do not edit by hand.\n");
    std::printf(fonts.size() > 1 ? "// Glyphs from the console fonts" : "// Glyphs from the console font");
    for (const Font& font : fonts) std::printf(" %s", font.name.c_str());
    std::printf(" of Debian's\n// console-setup (public domain, see assets/FONT-LICENSE)");
    if (tally.count("drawn")) std::printf("; %d glyphs drawn by hand", tally["drawn"]);
    std::printf(".\n#include \"shell/base/graphics.h\"\n\nnamespace {\n\n");
    std::printf("const uint8_t FONT_8X8[256][8] = {\n");
    for (int code = 0; code < 256; ++code) {
        std::printf("    {");
        for (int row = 0; row < 8; ++row) std::printf("0x%02X%s", out[code][row], row < 7 ? ", " : "");
        std::printf("},  // %d\n", code);
    }
    std::printf("};\n\n}  // namespace\n\n");
    std::printf("const uint8_t* fontGlyph(uint8_t code) { return FONT_8X8[code]; }\n");
    return 0;
}
