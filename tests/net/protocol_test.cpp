// The packet decoder against what a network can bring: every message comes
// back as it was sent; every cut, padded, oversized or out-of-range packet
// is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "net/protocol.h"

namespace {

// The first bytes of a packet, then `count` bytes of `fill`. (Sized at once:
// g++ 12 at -O3 warns, -Warray-bounds, about growing a braced vector.)
std::vector<uint8_t> headThen(std::initializer_list<uint8_t> head, size_t count, uint8_t fill) {
    // Everything starts as fill and the head then overwrites the front: headThen({4, 1, 16}, 16,
    // 'a') gives 19 bytes, the three of the head and sixteen of 'a'.
    std::vector<uint8_t> bytes(head.size() + count, fill);
    std::copy(head.begin(), head.end(), bytes.begin());
    return bytes;
}

// Messages for the round trip, with values chosen to expose mixed-up bytes or fields and to touch
// the accepted limits.
std::vector<NetMessage> sampleMessages() {
    std::vector<NetMessage> all;
    NetMessage m;
    m.type = MessageType::HELLO;
    m.protocol = 7;
    m.gameVersion = "1.2.3-rc1";
    all.push_back(m);
    // Reuses the HELLO fields without a reset, as REFUSE carries the same protocol number and
    // version.
    m.type = MessageType::REFUSE;
    all.push_back(m);
    // Resetting matters because expectSame compares fields the type does not send; a version left
    // over from above would differ from the decoder's fresh message.
    m = NetMessage{};
    m.type = MessageType::MENU;
    m.ready = true;
    m.name = "Ann            ";
    all.push_back(m);
    m = NetMessage{};
    m.type = MessageType::START;
    // 513 is 0x0201, so swapped bytes would come back as 258.
    m.raceId = 513;
    m.seed = 0x0123456789ABCDEFull;
    m.trackIndex = 3;
    m.lapCount = 99;
    m.hostName = "host";
    m.joinName = std::string("\xe9t\xe9", 3);  // code page 437 letters pass as they are
    all.push_back(m);
    m = NetMessage{};
    m.type = MessageType::INPUTS;
    m.raceId = 2;
    // The frames lie close to the upper limit, yet the inputs still end before senderFrame, as the
    // decoder demands.
    m.firstFrame = MAX_NET_FRAME - 40;
    m.inputCount = MAX_INPUTS_PER_PACKET;
    m.senderFrame = MAX_NET_FRAME;
    // Each key has its own period, so swapped key bits show: input 0 holds all four, input 1 none,
    // input 6 the first two.
    for (int i = 0; i < m.inputCount; ++i) m.inputs[i] = {i % 2 == 0, i % 3 == 0, i % 5 == 0, i % 7 == 0};
    all.push_back(m);
    m = NetMessage{};
    m.type = MessageType::HASH;
    m.raceId = 65535;
    m.frame = 25;
    m.hash = ~0ull;
    all.push_back(m);
    m = NetMessage{};
    m.type = MessageType::QUIT;
    m.raceId = 4;
    m.reason = QuitReason::DESYNC;
    m.quitFrame = 1000;
    all.push_back(m);
    return all;
}

// Compares every field whatever the type, so a decoder that wrote into fields foreign to the
// message would be noticed. Only the first inputCount inputs are compared.
void expectSame(const NetMessage& a, const NetMessage& b) {
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.protocol, b.protocol);
    EXPECT_EQ(a.gameVersion, b.gameVersion);
    EXPECT_EQ(a.ready, b.ready);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.raceId, b.raceId);
    EXPECT_EQ(a.seed, b.seed);
    EXPECT_EQ(a.trackIndex, b.trackIndex);
    EXPECT_EQ(a.lapCount, b.lapCount);
    EXPECT_EQ(a.hostName, b.hostName);
    EXPECT_EQ(a.joinName, b.joinName);
    EXPECT_EQ(a.firstFrame, b.firstFrame);
    EXPECT_EQ(a.inputCount, b.inputCount);
    for (int i = 0; i < a.inputCount; ++i) EXPECT_TRUE(sameInput(a.inputs[i], b.inputs[i])) << i;
    EXPECT_EQ(a.senderFrame, b.senderFrame);
    EXPECT_EQ(a.frame, b.frame);
    EXPECT_EQ(a.hash, b.hash);
    EXPECT_EQ(a.reason, b.reason);
    EXPECT_EQ(a.quitFrame, b.quitFrame);
}

TEST(NetProtocol, EveryMessageComesBackAsSentAndNoShorterOrLongerPacketPasses) {
    for (const NetMessage& m : sampleMessages()) {
        PacketBytes bytes;
        // Stops the test on failure, because the steps below need the encoded bytes.
        ASSERT_TRUE(encodeMessage(m, bytes)) << int(m.type);
        NetMessage back;
        ASSERT_TRUE(decodeMessage(bytes.bytes, bytes.size, back)) << int(m.type);
        expectSame(m, back);
        // Tries every shorter length from 0 up, so a cut inside a number, a string or between two
        // fields must be refused alike.
        for (size_t cut = 0; cut < bytes.size; ++cut)
            EXPECT_FALSE(decodeMessage(bytes.bytes, cut, back)) << int(m.type) << " cut to " << cut;
        // One byte larger than the biggest packet, so the extra zero byte fits behind any message.
        uint8_t longer[MAX_PACKET_BYTES + 1] = {};
        std::memcpy(longer, bytes.bytes, bytes.size);
        EXPECT_FALSE(decodeMessage(longer, bytes.size + 1, back)) << int(m.type) << " with a byte more";
    }
}

// Multi-byte fields are little-endian, low byte first, whatever order the
// compiler evaluates an expression's operands in.
TEST(NetProtocol, FieldsAreReadLowByteFirst) {
    // After the type come two bytes of race id, four of frame and eight of hash. All bytes differ,
    // so 0x01, 0x02 can only give 0x0201 if the low byte is read first.
    const uint8_t bytes[] = {7, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};
    NetMessage m;
    ASSERT_TRUE(decodeMessage(bytes, sizeof bytes, m));
    EXPECT_EQ(m.type, MessageType::HASH);
    EXPECT_EQ(m.raceId, 0x0201);
    EXPECT_EQ(m.frame, 0x06050403);
    EXPECT_EQ(m.hash, 0x0e0d0c0b0a090807ull);
    // INPUTS must be reported as not travelling reliably, unlike the types in the loop below.
    EXPECT_FALSE(travelsReliably(MessageType::INPUTS));
    for (MessageType t : {MessageType::HELLO, MessageType::MENU, MessageType::START, MessageType::HASH,
                          MessageType::PAUSE, MessageType::RESUME, MessageType::QUIT})
        EXPECT_TRUE(travelsReliably(t)) << int(t);
}

TEST(NetProtocol, FieldsOutOfRangeAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"no type", {0}},
        {"unknown type", {12}},
        {"the keep-alive of the second protocol", {11}},
        {"version with a control character", {1, 1, 0, 3, '1', '\x1b', '2'}},
        {"version too long", headThen({1, 1, 0, 33}, 33, '1')},
        {"menu ready flag 2", {4, 2, 1, 'a'}},
        {"name of 16", headThen({4, 1, 16}, 16, 'a')},
        {"name with a zero", {4, 1, 2, 'a', 0}},
        {"start on circuit 4", {5, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 4, 0, 3, 0, 0, 0}},
        {"start without laps", {5, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0}},
        {"start with negative laps", {5, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0xff, 0xff, 0, 0}},
        {"no inputs", {6, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"33 inputs", headThen({6, 0, 0, 0, 0, 0, 0, 50, 0, 0, 0, 33}, 33, 1)},
        {"input bits beyond the four keys", {6, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 1, 16}},
        {"inputs reaching the sender's next frame", {6, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 2, 1, 1}},
        {"frame beyond any race", {6, 0, 0, 0, 0, 0, 0x41, 0xff, 0xff, 0xff, 0xff, 1, 1}},
        {"negative frame", {7, 0, 0, 0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"quit without a reason", {10, 0, 0, 0, 0, 0, 0, 0}},
        {"quit for an unknown reason", {10, 0, 0, 5, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        NetMessage m;
        EXPECT_FALSE(decodeMessage(c.bytes.data(), c.bytes.size(), m)) << c.what;
    }
}

TEST(NetProtocol, EncodingRefusesWhatCouldNotBeDecoded) {
    NetMessage m;
    m.type = MessageType::MENU;
    // One character over the longest name, the same limit the decoder applies to "name of 16".
    m.name = std::string(16, 'x');
    PacketBytes bytes;
    EXPECT_FALSE(encodeMessage(m, bytes));
    m = NetMessage{};
    m.type = MessageType::INPUTS;
    m.inputCount = MAX_INPUTS_PER_PACKET + 1;
    // Places the sender at frame 100, beyond the number of inputs, so that the count is what the
    // refusal tests.
    m.senderFrame = 100;
    EXPECT_FALSE(encodeMessage(m, bytes));
}

}  // namespace
