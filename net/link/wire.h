// Byte writing and checked reading for the link's and the rendezvous
// server's datagrams: big-endian fields; a reader that runs past its end
// turns false and stays so, so a decoder checks once at the end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct WireWriter {
    uint8_t* data;
    size_t capacity;
    size_t size = 0;
    bool ok = true;
    void bytes(const void* from, size_t n) {
        if (!ok || n > capacity - size) {
            ok = false;
            return;
        }
        if (n > 0) std::memcpy(data + size, from, n);
        size += n;
    }
    void u8(uint8_t v) { bytes(&v, 1); }
    void u16(uint16_t v) {
        const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        bytes(b, 2);
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v >> 16));
        u16(static_cast<uint16_t>(v));
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v >> 32));
        u32(static_cast<uint32_t>(v));
    }
    void zeros(size_t n) {
        if (!ok || n > capacity - size) {
            ok = false;
            return;
        }
        std::memset(data + size, 0, n);
        size += n;
    }
};

struct WireReader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool ok = true;
    const uint8_t* take(size_t n) {
        if (!ok || n > size - at) {
            ok = false;
            return nullptr;
        }
        const uint8_t* p = data + at;
        at += n;
        return p;
    }
    void bytes(void* to, size_t n) {
        const uint8_t* p = take(n);
        if (p != nullptr && n > 0) std::memcpy(to, p, n);
    }
    uint8_t u8() {
        const uint8_t* p = take(1);
        return p ? p[0] : 0;
    }
    uint16_t u16() {
        const uint8_t* p = take(2);
        return p ? static_cast<uint16_t>(p[0] << 8 | p[1]) : 0;
    }
    // Each half read on its own line: the operands of | have no order.
    uint32_t u32() {
        const uint32_t high = u16();
        return high << 16 | u16();
    }
    uint64_t u64() {
        const uint64_t high = u32();
        return high << 32 | u32();
    }
    size_t left() const { return ok ? size - at : 0; }
};
