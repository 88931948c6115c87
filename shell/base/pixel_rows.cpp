// Rows of 32-bit pixels as wide as the processor allows (pixel_rows.h). Each
// row operation is written once over the compilers' vector types, N pixels a
// step: 4 (one 128-bit vector, what every processor the game runs on has)
// and 8 (one AVX2 vector on x86 processors that have it, chosen when the
// program first asks; two 128-bit vectors in the web page's WebAssembly,
// which measured faster there than one). Only integer operations, so the
// widths cannot differ in a single pixel.
#include "shell/base/pixel_rows.h"

#include <cstring>

#define ROW_INLINE [[gnu::always_inline]] inline

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__AVX2__)
#define ROWS_DISPATCH_AVX2 1
#define ROW_AVX2 [[gnu::target("avx2")]]
#endif

namespace {

#if defined(__AVX2__) || defined(__wasm__)
constexpr int BASE_LANES = 8;
#else
constexpr int BASE_LANES = 4;
#endif

template <int N>
struct Lanes {
    typedef uint32_t U32 __attribute__((vector_size(4 * N)));
    typedef uint16_t U16 __attribute__((vector_size(4 * N)));
};

constexpr uint32_t COLOUR_BITS = 0x00FFFFFF;
constexpr uint32_t MAGENTA = 0x00FF00FF;

template <int N>
ROW_INLINE bool copyRowNotingChangeN(uint32_t* __restrict to, const uint32_t* __restrict from, int64_t count) {
    using V = typename Lanes<N>::U32;
    V differ{};
    int64_t i = 0;
    for (; i + 2 * N <= count; i += 2 * N) {
        V a, b, c, d;
        std::memcpy(&a, from + i, sizeof a);
        std::memcpy(&b, from + i + N, sizeof b);
        std::memcpy(&c, to + i, sizeof c);
        std::memcpy(&d, to + i + N, sizeof d);
        differ |= (a ^ c) | (b ^ d);
        std::memcpy(to + i, &a, sizeof a);
        std::memcpy(to + i + N, &b, sizeof b);
    }
    uint32_t rest = 0;
    for (; i < count; ++i) {
        rest |= to[i] ^ from[i];
        to[i] = from[i];
    }
    for (int k = 0; k < N; ++k) rest |= differ[k];
    return rest != 0;
}

template <int N>
ROW_INLINE void transparentRowN(uint32_t* __restrict dst, const uint32_t* __restrict src, int64_t count) {
    using V = typename Lanes<N>::U32;
    int64_t i = 0;
    for (; i + N <= count; i += N) {
        V s, d;
        std::memcpy(&s, src + i, sizeof s);
        std::memcpy(&d, dst + i, sizeof d);
        s &= COLOUR_BITS;
        const V keep = (V)(s == MAGENTA);
        const V out = (keep & d) | (~keep & s);
        std::memcpy(dst + i, &out, sizeof out);
    }
    for (; i < count; ++i) {
        const uint32_t s = src[i] & COLOUR_BITS;
        dst[i] = s == MAGENTA ? dst[i] : s;
    }
}

template <int N>
ROW_INLINE RowMatch rowMatchesN(const uint32_t* from, int64_t count, uint32_t colour) {
    using V = typename Lanes<N>::U32;
    V same{}, other{};
    int64_t i = 0;
    for (; i + N <= count; i += N) {
        V v;
        std::memcpy(&v, from + i, sizeof v);
        const V equal = (V)(v == colour);
        same |= equal;
        other |= ~equal;
    }
    uint32_t anySame = 0, anyOther = 0;
    for (; i < count; ++i) {
        anySame |= from[i] == colour ? 1u : 0u;
        anyOther |= from[i] != colour ? 1u : 0u;
    }
    for (int k = 0; k < N; ++k) {
        anySame |= same[k];
        anyOther |= other[k];
    }
    return anySame == 0 ? RowMatch::NONE : anyOther == 0 ? RowMatch::ALL : RowMatch::SOME;
}

// d + floor((s - d) w / 256) is floor((s w + d (256 - w)) / 256), whose sum
// never passes 255 x 256: one 16-bit lane per channel holds it. The blue and
// red channels are taken in the low bytes of 16-bit lanes, the green one in
// the high byte of its lane, where the sum's high byte is the result; the
// alpha lane stays 0 for the target's own alpha.
template <int N>
ROW_INLINE void blendRowN(uint32_t* __restrict dst, const uint32_t* __restrict src, int64_t count, int32_t weight) {
    using V = typename Lanes<N>::U32;
    using H = typename Lanes<N>::U16;
    const uint16_t w = static_cast<uint16_t>(weight), rest = static_cast<uint16_t>(256 - weight);
    int64_t i = 0;
    // A row of one colour (the haze's rows) has its share worked out once.
    if (count >= N && (src[0] & COLOUR_BITS) != MAGENTA && src[count - 1] == src[0] && src[count / 2] == src[0] &&
        rowMatchesN<N>(src, count, src[0]) == RowMatch::ALL) {
        const V s = V{} + src[0];
        const H lowShare = (H)(s & 0x00FF00FFu) * w, highShare = (H)((s >> 8) & 0xFFu) * w;
        for (; i + N <= count; i += N) {
            V d;
            std::memcpy(&d, dst + i, sizeof d);
            const H low = (lowShare + (H)(d & 0x00FF00FFu) * rest) >> 8;
            const H high = (highShare + (H)((d >> 8) & 0xFFu) * rest) & 0xFF00;
            const V out = (V)(low | high) | (d & ~COLOUR_BITS);
            std::memcpy(dst + i, &out, sizeof out);
        }
    }
    for (; i + N <= count; i += N) {
        V s, d;
        std::memcpy(&s, src + i, sizeof s);
        std::memcpy(&d, dst + i, sizeof d);
        const H low = ((H)(s & 0x00FF00FFu) * w + (H)(d & 0x00FF00FFu) * rest) >> 8;
        const H high = ((H)((s >> 8) & 0xFFu) * w + (H)((d >> 8) & 0xFFu) * rest) & 0xFF00;
        const V blended = (V)(low | high) | (d & ~COLOUR_BITS);
        const V keep = (V)((s & COLOUR_BITS) == MAGENTA);
        const V out = (keep & d) | (~keep & blended);
        std::memcpy(dst + i, &out, sizeof out);
    }
    for (; i < count; ++i) {
        const uint32_t s = src[i], d = dst[i];
        if ((s & COLOUR_BITS) == MAGENTA) continue;
        uint32_t out = d & ~COLOUR_BITS;
        for (int shift = 0; shift < 24; shift += 8) {
            const uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
            out |= ((sc * static_cast<uint32_t>(weight) + dc * rest) >> 8) << shift;
        }
        dst[i] = out;
    }
}

template <int N>
ROW_INLINE void doubleRowN(uint32_t* const outs[2], int rowCount, const uint32_t* from, int64_t count) {
    using V = typename Lanes<N>::U32;
    int64_t i = 0;
    for (; i + N <= count; i += N) {
        V v;
        std::memcpy(&v, from + i, sizeof v);
        V low, high;
        if constexpr (N == 4) {
            low = __builtin_shufflevector(v, v, 0, 0, 1, 1);
            high = __builtin_shufflevector(v, v, 2, 2, 3, 3);
        } else {
            low = __builtin_shufflevector(v, v, 0, 0, 1, 1, 2, 2, 3, 3);
            high = __builtin_shufflevector(v, v, 4, 4, 5, 5, 6, 6, 7, 7);
        }
        std::memcpy(outs[0] + 2 * i, &low, sizeof low);
        std::memcpy(outs[0] + 2 * i + N, &high, sizeof high);
    }
    for (; i < count; ++i) {
        const uint64_t pair = uint64_t{from[i]} * 0x100000001ull;
        std::memcpy(outs[0] + 2 * i, &pair, sizeof pair);
    }
    if (rowCount == 2) std::memcpy(outs[1], outs[0], 8 * static_cast<size_t>(count));
}

template <int N>
ROW_INLINE bool rowHoldsN(const uint32_t* from, int64_t count, uint32_t colour) {
    using V = typename Lanes<N>::U32;
    V found{};
    int64_t i = 0;
    for (; i + N <= count; i += N) {
        V v;
        std::memcpy(&v, from + i, sizeof v);
        found |= (V)(v == colour);
    }
    uint32_t any = 0;
    for (; i < count; ++i) any |= from[i] == colour ? 1u : 0u;
    for (int k = 0; k < N; ++k) any |= found[k];
    return any != 0;
}

#ifdef ROWS_DISPATCH_AVX2
ROW_AVX2 bool copyRowNotingChange8(uint32_t* __restrict to, const uint32_t* __restrict from, int64_t count) {
    return copyRowNotingChangeN<8>(to, from, count);
}
ROW_AVX2 void transparentRow8(uint32_t* __restrict dst, const uint32_t* __restrict src, int64_t count) {
    transparentRowN<8>(dst, src, count);
}
ROW_AVX2 void blendRow8(uint32_t* __restrict dst, const uint32_t* __restrict src, int64_t count, int32_t weight) {
    blendRowN<8>(dst, src, count, weight);
}
ROW_AVX2 void doubleRow8(uint32_t* const outs[2], int rowCount, const uint32_t* from, int64_t count) {
    doubleRowN<8>(outs, rowCount, from, count);
}
ROW_AVX2 bool rowHolds8(const uint32_t* from, int64_t count, uint32_t colour) {
    return rowHoldsN<8>(from, count, colour);
}
ROW_AVX2 RowMatch rowMatches8(const uint32_t* from, int64_t count, uint32_t colour) {
    return rowMatchesN<8>(from, count, colour);
}

#endif

bool widestAllowed = true;

#ifdef ROWS_DISPATCH_AVX2
bool wide() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return widestAllowed && avx2;
}
#endif

}  // namespace

#ifdef ROWS_DISPATCH_AVX2
#define ROWS_WIDE_OR(call8, callBase) (wide() ? (call8) : (callBase))
#else
#define ROWS_WIDE_OR(call8, callBase) (callBase)
#endif

bool copyRowNotingChange(uint32_t* __restrict to, const uint32_t* __restrict from, int64_t count) {
    return ROWS_WIDE_OR(copyRowNotingChange8(to, from, count), copyRowNotingChangeN<BASE_LANES>(to, from, count));
}

void transparentRow(uint32_t* __restrict dst, const uint32_t* __restrict src, int64_t count) {
    ROWS_WIDE_OR(transparentRow8(dst, src, count), transparentRowN<BASE_LANES>(dst, src, count));
}

void blendRow(uint32_t* __restrict dst, const uint32_t* __restrict src, int64_t count, int32_t weight) {
    ROWS_WIDE_OR(blendRow8(dst, src, count, weight), blendRowN<BASE_LANES>(dst, src, count, weight));
}

void doubleRow(uint32_t* const outs[2], int rowCount, const uint32_t* from, int64_t count) {
    ROWS_WIDE_OR(doubleRow8(outs, rowCount, from, count), doubleRowN<BASE_LANES>(outs, rowCount, from, count));
}

bool rowHolds(const uint32_t* from, int64_t count, uint32_t colour) {
    return ROWS_WIDE_OR(rowHolds8(from, count, colour), rowHoldsN<BASE_LANES>(from, count, colour));
}

RowMatch rowMatches(const uint32_t* from, int64_t count, uint32_t colour) {
    return ROWS_WIDE_OR(rowMatches8(from, count, colour), rowMatchesN<BASE_LANES>(from, count, colour));
}

void useWidestRows(bool widest) { widestAllowed = widest; }
