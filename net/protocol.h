// The messages two machines exchange for an online race, and their byte
// encoding. Decoding treats every packet as hostile: sizes, counts, frame
// numbers and strings are checked before anything is kept.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/driving_input.h"

// 2: the race's start carries the host's best lap of the circuit, so that
// both machines start the same race. 3: over the secure link (net/link),
// which says by itself that the other side is still there. 4: a race can
// end because one side's inputs were no inputs.
constexpr uint16_t NET_PROTOCOL_VERSION = 4;
constexpr size_t MAX_PACKET_BYTES = 128;
constexpr int MAX_INPUTS_PER_PACKET = 32;
constexpr size_t MAX_NAME_BYTES = 15;
constexpr size_t MAX_VERSION_BYTES = 32;
// Far beyond any race (about 2.7 years of frames), and it keeps every sum of
// a frame number and a small count inside 32 bits.
constexpr int32_t MAX_NET_FRAME = 1 << 30;

enum class MessageType : uint8_t {
    HELLO = 1,  // joiner to host: my versions
    WELCOME,    // host to joiner: accepted, with the host's versions
    REFUSE,     // host to joiner: versions differ
    MENU,       // either side: my name and whether I have chosen "Two player!"
    START,      // host to joiner: the race's settings, names and seed
    INPUTS,     // either side: my recent driving inputs and where I stand
    HASH,       // either side: the hash of my confirmed state at a frame
    PAUSE,
    RESUME,
    QUIT,  // either side: this race is over (Escape, a desync seen, inputs that are no inputs)
};

enum class QuitReason : uint8_t { ESCAPE = 1, DESYNC = 2, NOT_READY = 3, BAD_INPUTS = 4 };

// One decoded message; which fields mean something depends on `type`.
struct NetMessage {
    MessageType type = MessageType::QUIT;
    uint16_t protocol = 0;    // HELLO, WELCOME, REFUSE
    std::string gameVersion;  // HELLO, WELCOME, REFUSE: printable ASCII only
    bool ready = false;       // MENU
    std::string name;         // MENU
    uint16_t raceId = 0;      // START, INPUTS, HASH, PAUSE, RESUME, QUIT
    uint64_t seed = 0;        // START
    int16_t trackIndex = 0;   // START
    int16_t lapCount = 0;     // START
    std::string hostName;     // START
    std::string joinName;     // START
    float bestLapTime = -1;   // START: the host's record of the circuit (below 0: none)
    std::string bestLapName;  // START: and its holder
    int32_t firstFrame = 0;   // INPUTS: frame of inputs[0]
    int32_t inputCount = 0;   // INPUTS: 1 .. MAX_INPUTS_PER_PACKET
    DrivingInput inputs[MAX_INPUTS_PER_PACKET];
    int32_t senderFrame = 0;   // INPUTS: the next frame the sender will run
    int32_t frame = 0;         // HASH
    uint64_t hash = 0;         // HASH
    QuitReason reason = QuitReason::ESCAPE;  // QUIT
    // QUIT: where the races differed (DESYNC), where the bad inputs began
    // (BAD_INPUTS), or the frames its sender had confirmed (ESCAPE: both
    // sides record that many).
    int32_t quitFrame = 0;
};

struct PacketBytes {
    uint8_t bytes[MAX_PACKET_BYTES];
    size_t size = 0;
};

// False when the message does not fit its limits (a name too long, a count
// out of range); nothing is then to be sent.
bool encodeMessage(const NetMessage& message, PacketBytes& out);
// False for anything that is not exactly one well-formed message.
bool decodeMessage(const uint8_t* data, size_t size, NetMessage& out);

// Which channel a message may arrive on: inputs only on the unreliable one
// (each repeats the last frames, so a loss costs nothing), everything else
// only on the ordered, acknowledged one. A message on the other is dropped.
bool travelsReliably(MessageType type);

uint8_t inputBits(const DrivingInput& input);
DrivingInput inputFromBits(uint8_t bits);
bool sameInput(const DrivingInput& a, const DrivingInput& b);
