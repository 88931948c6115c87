// Encoding and checked decoding of the online race's messages: little-endian
// fields after a one-byte type, strings as a length byte and their bytes.
#include "net/protocol.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

// Appends fields to a packet and remembers failure in `ok`. Once `ok` is false every later write
// does nothing, so writeBody can list its fields without testing each one and encodeMessage looks
// at the flag once at the end.
struct Writer {
    PacketBytes& out;
    bool ok = true;
    void bytes(const void* data, size_t n) {
        // Written as a subtraction so that a huge `n` cannot wrap a sum; out.size never passes
        // MAX_PACKET_BYTES, so the difference cannot wrap either. With 126 bytes used, a u32 still
        // stores its first two bytes, then fails on the third.
        if (!ok || n > MAX_PACKET_BYTES - out.size) {
            ok = false;
            return;
        }
        std::memcpy(out.bytes + out.size, data, n);
        out.size += n;
    }
    void u8(uint8_t v) { bytes(&v, 1); }
    // The comma operator fixes the order, low byte first: 0x1234 goes out as 34 12. The wider
    // writers build on this one in the same way.
    void u16(uint16_t v) { u8(static_cast<uint8_t>(v)), u8(static_cast<uint8_t>(v >> 8)); }
    void u32(uint32_t v) { u16(static_cast<uint16_t>(v)), u16(static_cast<uint16_t>(v >> 16)); }
    void u64(uint64_t v) { u32(static_cast<uint32_t>(v)), u32(static_cast<uint32_t>(v >> 32)); }
    void text(const std::string& s, size_t limit) {
        // Clearing `ok` before the length byte matters: the size is cut to eight bits there, but
        // by then nothing is written any more.
        if (s.size() > limit) ok = false;
        u8(static_cast<uint8_t>(s.size()));
        bytes(s.data(), s.size());
    }
};

// The counterpart of Writer, with the same lasting `ok`. A read past the end yields zero instead
// of stopping, so values may only be trusted after `ok` has been tested.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool ok = true;
    bool take(void* to, size_t n) {
        // `at` never exceeds `size`, so the subtraction cannot wrap. On failure the target is left
        // untouched, which is why u8 starts from 0.
        if (!ok || n > size - at) return ok = false;
        std::memcpy(to, data + at, n);
        at += n;
        return true;
    }
    uint8_t u8() {
        uint8_t v = 0;
        take(&v, 1);
        return v;
    }
    // Each part read into a local first: the order in which the two sides
    // of an operator are evaluated is the compiler's, not the wire's.
    uint16_t u16() {
        const uint16_t low = u8();
        const uint16_t high = u8();
        return static_cast<uint16_t>(low | high << 8);
    }
    uint32_t u32() {
        const uint32_t low = u16();
        const uint32_t high = u16();
        return low | high << 16;
    }
    uint64_t u64() {
        const uint64_t low = u32();
        const uint64_t high = u32();
        return low | high << 32;
    }
    int32_t frame() {
        const uint32_t v = u32();
        // Also refuses anything that would turn negative as int32_t, and leaves room to add an
        // input count without overflow.
        if (v > static_cast<uint32_t>(MAX_NET_FRAME)) ok = false;
        return static_cast<int32_t>(v);
    }
    std::string text(size_t limit, bool printableOnly) {
        const size_t n = u8();
        if (n > limit) ok = false;
        // The length comes from one byte, at most 255, so the buffer holds it whatever `limit` a
        // caller passes.
        char buffer[256];
        if (!ok || !take(buffer, n)) return {};
        for (size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(buffer[i]);
            // A zero would cut the name short on screen; the version goes to stderr as is.
            if (c == 0 || (printableOnly && (c < 0x20 || c > 0x7E))) ok = false;
        }
        return std::string(buffer, n);
    }
};

// The field order here is the wire format, and readBody has to read the same fields in the same
// order and widths. The longest START takes 67 bytes with its type byte, well within a packet.
void writeBody(Writer& w, const NetMessage& m) {
    switch (m.type) {
    case MessageType::HELLO:
    case MessageType::WELCOME:
    case MessageType::REFUSE:
        w.u16(m.protocol);
        w.text(m.gameVersion, MAX_VERSION_BYTES);
        break;
    case MessageType::MENU:
        w.u8(m.ready ? 1 : 0);
        w.text(m.name, MAX_NAME_BYTES);
        break;
    case MessageType::START:
        w.u16(m.raceId);
        w.u64(m.seed);
        w.u16(static_cast<uint16_t>(m.trackIndex));
        w.u16(static_cast<uint16_t>(m.lapCount));
        w.text(m.hostName, MAX_NAME_BYTES);
        w.text(m.joinName, MAX_NAME_BYTES);
        w.u32(std::bit_cast<uint32_t>(m.bestLapTime));
        w.text(m.bestLapName, MAX_NAME_BYTES);
        break;
    case MessageType::INPUTS:
        // Tested before the loop, whose `w.ok` condition then keeps it from reading past the end
        // of `inputs`.
        if (m.inputCount < 1 || m.inputCount > MAX_INPUTS_PER_PACKET) w.ok = false;
        w.u16(m.raceId);
        w.u32(static_cast<uint32_t>(m.firstFrame));
        w.u32(static_cast<uint32_t>(m.senderFrame));
        w.u8(static_cast<uint8_t>(m.inputCount));
        for (int i = 0; w.ok && i < m.inputCount; ++i) w.u8(inputBits(m.inputs[i]));
        break;
    case MessageType::HASH:
        w.u16(m.raceId);
        w.u32(static_cast<uint32_t>(m.frame));
        w.u64(m.hash);
        break;
    case MessageType::PAUSE:
    case MessageType::RESUME:
        w.u16(m.raceId);
        break;
    case MessageType::QUIT:
        w.u16(m.raceId);
        w.u8(static_cast<uint8_t>(m.reason));
        w.u32(static_cast<uint32_t>(m.quitFrame));
        break;
    default:
        w.ok = false;
    }
}

bool readBody(Reader& r, NetMessage& m) {
    switch (m.type) {
    case MessageType::HELLO:
    case MessageType::WELCOME:
    case MessageType::REFUSE:
        m.protocol = r.u16();
        m.gameVersion = r.text(MAX_VERSION_BYTES, true);
        return r.ok;
    case MessageType::MENU: {
        const uint8_t ready = r.u8();
        m.ready = ready == 1;
        m.name = r.text(MAX_NAME_BYTES, false);
        return r.ok && ready <= 1;
    }
    case MessageType::START:
        m.raceId = r.u16();
        m.seed = r.u64();
        m.trackIndex = static_cast<int16_t>(r.u16());
        m.lapCount = static_cast<int16_t>(r.u16());
        m.hostName = r.text(MAX_NAME_BYTES, false);
        m.joinName = r.text(MAX_NAME_BYTES, false);
        m.bestLapTime = std::bit_cast<float>(r.u32());
        m.bestLapName = r.text(MAX_NAME_BYTES, false);
        return r.ok && m.trackIndex >= 0 && m.trackIndex < 4 && m.lapCount > 0 && std::isfinite(m.bestLapTime);
    case MessageType::INPUTS: {
        m.raceId = r.u16();
        m.firstFrame = r.frame();
        m.senderFrame = r.frame();
        m.inputCount = r.u8();
        if (m.inputCount < 1 || m.inputCount > MAX_INPUTS_PER_PACKET) return false;
        for (int i = 0; i < m.inputCount; ++i) {
            const uint8_t bits = r.u8();
            if (bits > 15) return false;
            m.inputs[i] = inputFromBits(bits);
        }
        // The inputs stop short of the frame the sender runs next.
        return r.ok && m.firstFrame + m.inputCount <= m.senderFrame;
    }
    case MessageType::HASH:
        m.raceId = r.u16();
        m.frame = r.frame();
        m.hash = r.u64();
        return r.ok;
    case MessageType::PAUSE:
    case MessageType::RESUME:
        m.raceId = r.u16();
        return r.ok;
    case MessageType::QUIT: {
        m.raceId = r.u16();
        const uint8_t reason = r.u8();
        m.reason = static_cast<QuitReason>(reason);
        m.quitFrame = r.frame();
        return r.ok && reason >= 1 && reason <= static_cast<uint8_t>(QuitReason::BAD_INPUTS);
    }
    }
    return false;
}

}  // namespace

// The inverse of inputBits, filled by position: the member order of DrivingInput has to match the
// bit order there. Bits 5 (1 + 4) must come back as throttle and left.
DrivingInput inputFromBits(uint8_t bits) { return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0}; }

uint8_t inputBits(const DrivingInput& input) {
    return static_cast<uint8_t>((input.throttle ? 1 : 0) | (input.brake ? 2 : 0) | (input.left ? 4 : 0) |
                                (input.right ? 8 : 0));
}

// Compares exactly what travels, the four bits, so a prediction counts as right when its encoding
// would be the same.
bool sameInput(const DrivingInput& a, const DrivingInput& b) { return inputBits(a) == inputBits(b); }

bool travelsReliably(MessageType type) { return type != MessageType::INPUTS; }

bool encodeMessage(const NetMessage& message, PacketBytes& out) {
    // Writer appends at out.size, so a reused packet must be emptied first. After a failure it may
    // hold the beginning of a message.
    out.size = 0;
    Writer w{out};
    w.u8(static_cast<uint8_t>(message.type));
    writeBody(w, message);
    return w.ok;
}

bool decodeMessage(const uint8_t* data, size_t size, NetMessage& out) {
    if (data == nullptr || size == 0 || size > MAX_PACKET_BYTES) return false;
    Reader r{data, size};
    // Fields the type does not use are left at their defaults, not at values from an earlier
    // message in the same object.
    out = NetMessage{};
    const uint8_t type = r.u8();
    // Relies on the types being numbered without gaps from HELLO to QUIT; a new type outside that
    // range would be refused here.
    if (type < static_cast<uint8_t>(MessageType::HELLO) || type > static_cast<uint8_t>(MessageType::QUIT))
        return false;
    out.type = static_cast<MessageType>(type);
    // Trailing bytes make it another message than the one named.
    return readBody(r, out) && r.at == size;
}
