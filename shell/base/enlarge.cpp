// The picture's place in a window and its enlargement into the window's
// pixels: one pass per picture row converts it to the window's format and
// widens it, and the further output rows of that row are copies of the first.
#include "shell/base/enlarge.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Output position i of n shows source position (2i + 1) * count / (2n): the
// source pixel under the output pixel's centre.
int32_t sourceOf(int64_t i, int64_t n, int64_t count) {
    // Two source pixels over five outputs give 0, 0, 1, 1, 1. For i below n the result stays below
    // count, and the 64-bit product leaves room for large sizes.
    return static_cast<int32_t>((2 * i + 1) * count / (2 * n));
}

// Dropping the low bits comes before the move, so channels cannot overlap. In a 5-6-5 layout
// 0xFF8040 becomes 31, 32 and 8, packed as 0xFC08.
uint32_t convertPixel(uint32_t p, const PixelLayout& l) {
    const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return ((r >> l.redLoss) << l.redShift) | ((g >> l.greenLoss) << l.greenShift) |
           ((b >> l.blueLoss) << l.blueShift) | l.fixedBits;
}

// fixedBits is not tested, so code that relies on this match must still set those bits itself.
bool isXrgb(const PixelLayout& l) {
    return l.bytes == 4 && l.redShift == 16 && l.greenShift == 8 && l.blueShift == 0 &&
           l.redLoss == 0 && l.greenLoss == 0 && l.blueLoss == 0;
}

bool isRgb565(const PixelLayout& l) {
    return l.bytes == 2 && l.redShift == 11 && l.greenShift == 5 && l.blueShift == 0 &&
           l.redLoss == 3 && l.greenLoss == 2 && l.blueLoss == 3;
}

// The two special cases give the same values as convertPixel with fewer steps. Each result takes a
// whole 32-bit element even for a 16-bit window; widen narrows it later.
void convertRow(const uint32_t* source, int32_t count, const PixelLayout& l, uint32_t* out) {
    if (isXrgb(l)) {
        for (int32_t i = 0; i < count; ++i) out[i] = (source[i] & 0xFFFFFF) | l.fixedBits;
    } else if (isRgb565(l)) {
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t p = source[i];
            // One shift per channel does both the loss and the move: green's top six bits, 10 to
            // 15, land on 5 to 10 after a shift by 5.
            out[i] = ((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x001F) | l.fixedBits;
        }
    } else {
        for (int32_t i = 0; i < count; ++i) out[i] = convertPixel(source[i], l);
    }
}

// K is a template argument so that the inner loop has a length known when compiling. The output
// must have room for K * count pixels.
template <typename T, int K>
void widenBy(T* out, const uint32_t* row, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const T v = static_cast<T>(row[i]);
        for (int k = 0; k < K; ++k) out[K * i + k] = v;
    }
}

template <typename T>
void widen(const Placement& p, const uint32_t* row, T* out) {
    // Factors above 6 take the general path too, with the same result: for a whole multiple f,
    // columnSource[c] is c / f. A factor of 0 means the columns repeat unevenly.
    switch (p.columnFactor) {
        case 1: return widenBy<T, 1>(out, row, p.pictureWidth);
        case 2: return widenBy<T, 2>(out, row, p.pictureWidth);
        case 3: return widenBy<T, 3>(out, row, p.pictureWidth);
        case 4: return widenBy<T, 4>(out, row, p.pictureWidth);
        case 5: return widenBy<T, 5>(out, row, p.pictureWidth);
        case 6: return widenBy<T, 6>(out, row, p.pictureWidth);
        default:
            for (int32_t c = 0; c < p.width; ++c) out[c] = static_cast<T>(row[p.columnSource[c]]);
    }
}

// Both buffers keep their storage between calls to spare an allocation per update, so calls to
// enlargeRows must not overlap.
std::vector<uint32_t> convertedRow;  // one picture row in the window's format
// Sized at 32 bits per output pixel; a 16-bit window uses only the front half.
std::vector<uint32_t> widenedRow;    // the same, widened: one output row

// Output rows go round the cache: the display reads them from memory anyway,
// and a large screen's rows would only push out what the game itself uses.
void streamRow(uint8_t* out, const uint8_t* row, size_t bytes) {
#if defined(__SSE2__)
    // The streaming store needs a 16-byte aligned target, so the bytes up to the next boundary are
    // copied plainly: 12 for an address ending in hex 4, none for one ending in 0.
    size_t head = (16 - (reinterpret_cast<uintptr_t>(out) & 15)) & 15;
    if (head > bytes) head = bytes;
    std::memcpy(out, row, head);
    size_t i = head;
    // Source loads are unaligned because skipping the head shifts the row too. Fewer than 16 bytes
    // remain for the last copy.
    for (; i + 16 <= bytes; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
    std::memcpy(out + i, row + i, bytes - i);
#else
    std::memcpy(out, row, bytes);
#endif
}

#if defined(__SSE2__)
// The common case in one pass: a 32-bit window at twice the size, aligned
// rows; each picture pixel is converted once and streamed to its four places.
bool doubleXrgbRows(const Placement& p, const PixelLayout& l, const uint32_t* source,
                    uint8_t* out, int32_t rows, int32_t targetPitch) {
    // Refusing happens before anything is written, so the caller can try another path. An aligned
    // start and a pitch divisible by 16 together keep every output row aligned.
    if (p.columnFactor != 2 || !isXrgb(l) || (reinterpret_cast<uintptr_t>(out) & 15) != 0 ||
        (targetPitch & 15) != 0)
        return false;
    const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
    const __m128i fixed = _mm_set1_epi32(static_cast<int>(l.fixedBits));
    int32_t i = 0;
    for (; i + 4 <= p.pictureWidth; i += 4) {
        const __m128i v = _mm_or_si128(
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)), keep), fixed);
        // Pixels a b c d become a a b b and c c d d, eight output pixels in order.
        const __m128i low = _mm_unpacklo_epi32(v, v), high = _mm_unpackhi_epi32(v, v);
        for (int32_t k = 0; k < rows; ++k) {
            // Pixel i starts at output byte 8 * i, which is i / 2 vectors of 16 bytes: i = 4 gives
            // byte 32, vector 2.
            auto* d = reinterpret_cast<__m128i*>(out + static_cast<std::ptrdiff_t>(k) * targetPitch) + i / 2;
            _mm_stream_si128(d, low);
            _mm_stream_si128(d + 1, high);
        }
    }
    // The one to three pixels left when the width is no multiple of 4; a width of 642 leaves two.
    for (; i < p.pictureWidth; ++i)
        for (int32_t k = 0; k < rows; ++k) {
            auto* d = reinterpret_cast<uint32_t*>(out + static_cast<std::ptrdiff_t>(k) * targetPitch);
            d[2 * i] = d[2 * i + 1] = (source[i] & 0x00FFFFFF) | l.fixedBits;
        }
    return true;
}

// The same for a 16-bit (5-6-5) window: eight picture pixels at a time.
bool doubleRgb565Rows(const Placement& p, const PixelLayout& l, const uint32_t* source,
                      uint8_t* out, int32_t rows, int32_t targetPitch) {
    // The vector code below adds no fixed bits, so a layout that has them must go the general way.
    if (p.columnFactor != 2 || !isRgb565(l) || l.fixedBits != 0 ||
        (reinterpret_cast<uintptr_t>(out) & 15) != 0 || (targetPitch & 15) != 0)
        return false;
    const __m128i red = _mm_set1_epi32(0xF800), green = _mm_set1_epi32(0x07E0),
                  blue = _mm_set1_epi32(0x001F);
    const auto pack = [&](__m128i v) {
        const __m128i c = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 8), red), _mm_and_si128(_mm_srli_epi32(v, 5), green)),
            _mm_and_si128(_mm_srli_epi32(v, 3), blue));
        // Pure red, 0xF800, is 63488 and would be clamped to 0x7FFF; sign-extended it is -2048,
        // which packs to 0xF800 again.
        return _mm_srai_epi32(_mm_slli_epi32(c, 16), 16);  // so the signed pack keeps all 16 bits
    };
    int32_t i = 0;
    for (; i + 8 <= p.pictureWidth; i += 8) {
        const __m128i a = pack(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)));
        const __m128i b = pack(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 4)));
        const __m128i v = _mm_packs_epi32(a, b);
        const __m128i low = _mm_unpacklo_epi16(v, v), high = _mm_unpackhi_epi16(v, v);
        for (int32_t k = 0; k < rows; ++k) {
            // Pixel i starts at output byte 4 * i here, hence i / 4 vectors: i = 8 gives byte 32.
            auto* d = reinterpret_cast<__m128i*>(out + static_cast<std::ptrdiff_t>(k) * targetPitch) + i / 4;
            _mm_stream_si128(d, low);
            _mm_stream_si128(d + 1, high);
        }
    }
    for (; i < p.pictureWidth; ++i) {
        uint32_t one = 0;
        convertRow(source + i, 1, l, &one);
        for (int32_t k = 0; k < rows; ++k) {
            auto* d = reinterpret_cast<uint16_t*>(out + static_cast<std::ptrdiff_t>(k) * targetPitch);
            d[2 * i] = d[2 * i + 1] = static_cast<uint16_t>(one);
        }
    }
    return true;
}
#endif

}  // namespace

Placement placePicture(int32_t outWidth, int32_t outHeight, int32_t pictureWidth,
                       int32_t pictureHeight, bool classicShape) {
    Placement p;
    p.pictureWidth = std::max(pictureWidth, 0);
    p.pictureHeight = std::max(pictureHeight, 0);
    const int64_t shapeW = p.pictureWidth;
    // Only the shape used for fitting grows, 400 rows to 480; pictureHeight stays 400 for the row
    // mapping.
    const int64_t shapeH = classicShape ? p.pictureHeight * 6 / 5 : p.pictureHeight;
    outWidth = std::max(outWidth, 0);
    outHeight = std::max(outHeight, 0);
    if (shapeW > 0 && shapeH > 0) {
        // The tighter side decides. A classic 640 x 400 picture in 1920 x 1080 gets min(3, 2) = 2,
        // so 1280 x 960 at (320, 60).
        const int64_t factor = std::min(outWidth / shapeW, outHeight / shapeH);
        if (factor >= 2) {
            p.width = static_cast<int32_t>(factor * shapeW);
            p.height = static_cast<int32_t>(factor * shapeH);
        } else if (outWidth * shapeH <= outHeight * shapeW) {
            p.width = outWidth;
            p.height = static_cast<int32_t>(outWidth * shapeH / shapeW);
        } else {
            // The output is wider than the shape, so height limits: 640 x 480 in 1024 x 600
            // becomes 800 x 600, with 112 columns free on each side.
            p.height = outHeight;
            p.width = static_cast<int32_t>(outHeight * shapeW / shapeH);
        }
    }
    p.x = (outWidth - p.width) / 2;
    p.y = (outHeight - p.height) / 2;

    // Filling with the height gives the end entry its value, and makes picture rows past the last
    // one shown come out empty.
    p.firstRow.assign(p.pictureHeight + 1, p.height);
    // Enlarging 2 rows to 5 gives 0, 2, 5. Shrinking 4 rows to 2 gives 0, 0, 1, 1, 2: a row that
    // is not shown shares its start with the next and so has a count of zero.
    for (int32_t r = 0, next = 0; r < p.height; ++r)
        for (const int32_t shown = sourceOf(r, p.height, p.pictureHeight); next <= shown; ++next)
            p.firstRow[next] = r;
    p.columnSource.resize(p.width);
    for (int32_t c = 0; c < p.width; ++c) p.columnSource[c] = sourceOf(c, p.width, p.pictureWidth);
    p.columnFactor = p.pictureWidth > 0 && p.width % p.pictureWidth == 0 ? p.width / p.pictureWidth : 0;
    return p;
}

// Writes only inside the placement's rectangle; the margins around it are left to the caller. The
// placement's tables must be filled as placePicture does.
void enlargeRows(const Placement& placement, const PixelLayout& layout, const uint8_t* picture,
                 int32_t picturePitch, int32_t rowBegin, int32_t rowEnd, uint8_t* target,
                 int32_t targetPitch) {
    if (layout.bytes != 2 && layout.bytes != 4) return;
    // Clamping keeps y + 1 within firstRow, which has one entry more than the picture has rows. An
    // empty or reversed range writes nothing.
    rowBegin = std::max(rowBegin, 0);
    rowEnd = std::min(rowEnd, placement.pictureHeight);
    convertedRow.resize(placement.pictureWidth);
    widenedRow.resize(placement.width);
    const size_t rowBytes = static_cast<size_t>(placement.width) * layout.bytes;
    const auto* wide = reinterpret_cast<const uint8_t*>(widenedRow.data());
    for (int32_t y = rowBegin; y < rowEnd; ++y) {
        const int32_t first = placement.firstRow[y];
        const int32_t rows = placement.firstRow[y + 1] - first;
        if (rows <= 0) continue;
        const auto* source = reinterpret_cast<const uint32_t*>(picture + static_cast<std::ptrdiff_t>(y) * picturePitch);
        // The position comes from firstRow alone, not from rowBegin, so updating a few rows puts
        // them exactly where a full update would.
        uint8_t* out = target + static_cast<std::ptrdiff_t>(placement.y + first) * targetPitch +
                       static_cast<std::ptrdiff_t>(placement.x) * layout.bytes;
#if defined(__SSE2__)
        // Whichever of the two accepts the layout has written all output rows of this picture row;
        // both decline when the factor is not 2.
        if (doubleXrgbRows(placement, layout, source, out, rows, targetPitch) ||
            doubleRgb565Rows(placement, layout, source, out, rows, targetPitch))
            continue;
#endif
        convertRow(source, placement.pictureWidth, layout, convertedRow.data());
        if (layout.bytes == 4) widen(placement, convertedRow.data(), widenedRow.data());
        else widen(placement, convertedRow.data(), reinterpret_cast<uint16_t*>(widenedRow.data()));
        for (int32_t k = 0; k < rows; ++k)
            streamRow(out + static_cast<std::ptrdiff_t>(k) * targetPitch, wide, rowBytes);
    }
#if defined(__SSE2__)
    _mm_sfence();  // the streamed rows are in memory before the display is told
#endif
}
