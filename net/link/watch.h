// Watching a race through ravolta-server: the watch code and what it
// derives, the watch datagrams and their encoding, the sealing of what the
// players send for watchers, and the two clients as pure state machines:
// the feed (a player hands over each confirmed frame once, the server
// acknowledges) and the watcher (asks from where it stands, takes what the
// server hands on after the race's delay). No sockets and no game code:
// frames are opaque bytes here; the clock is passed in. The server's side
// is in server/watch_hall.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "net/link/address.h"
#include "net/link/link.h"
#include "net/link/rendezvous.h"

// ---- watch codes ----
// Ten symbols of the join codes' alphabet, shown ABCDE-FGHJK: 20^10, about
// 43 bits. Longer than a join code: it is handed round and lives as long as
// the players race, and a server that wanted to read the frames would have
// to try codes through the stretch.
constexpr int WATCH_CODE_SYMBOLS = 10;
constexpr size_t WATCH_KEY_BYTES = 32;

std::string makeWatchCode();
// "abcde fghjk", "ABCDEFGHJK", "ABCDE-FGHJK" -> "ABCDE-FGHJK"; false otherwise.
bool parseWatchCode(const std::string& text, std::string& code);
// The code stretched (Argon2id) into the lookup id the server keeps the race
// under and the key the frames are sealed with; the server sees the id only.
void deriveWatchKeys(const std::string& code, uint8_t lookupId[LOOKUP_ID_BYTES], uint8_t sealKey[WATCH_KEY_BYTES]);

// ---- datagrams ----
enum class WatchKind : uint8_t {
    OPEN = 0x50,    // feed: a race under my lookup id, its delay and its sealed start
    FEED = 0x51,    // feed: a chunk of confirmed frames, sealed
    END = 0x52,     // feed: the race is over after this many frames; its sealed end
    ASK = 0x53,     // watcher: frames from here on, please (also its keep-alive)
    LEAVE = 0x54,   // watcher: no more
    FED = 0x55,     // server to feed: how many frames it holds, how many watch
    FRAMES = 0x56,  // server to watcher: what it may have now
};
constexpr uint8_t WATCH_KIND_FIRST = 0x50, WATCH_KIND_LAST = 0x56;
constexpr uint8_t WATCH_VERSION = 1;
bool isWatchKind(uint8_t firstByte);

enum class WatchStatus : uint8_t {
    OK = 0,
    UNKNOWN = 1,       // no race under that code (yet)
    TAKEN = 2,         // another player feeds under that code
    LIMITED = 3,       // too many requests from this address
    FULL = 4,          // the server holds all the races or watchers it can
    RACE_FULL = 5,     // as many watch this race as it takes
    ADDRESS_FULL = 6,  // as many watch from this address as it takes
    DROPPED = 7,       // this watcher was silent too long, or too slow
    HISTORY_FULL = 8,  // the race is longer than the server keeps
};
constexpr uint8_t WATCH_STATUS_LAST = 8;
const char* watchStatusText(WatchStatus status);

constexpr uint8_t WATCH_DELAY_DEFAULT_SECONDS = 10;
constexpr uint8_t WATCH_DELAY_MAX_SECONDS = 60;
constexpr int WATCH_CHUNK_MAX_FRAMES = 64;
constexpr size_t WATCH_TAG_BYTES = 16;
constexpr size_t WATCH_START_MAX_BYTES = 160;  // the race's start as the game encodes it
constexpr size_t WATCH_END_BYTES = 8;          // the race's last state hash
// Every request is at least this long (ASK and LEAVE are padded to it), and
// so bigger than the cookie that answers it before the cookie is shown.
constexpr size_t WATCH_REQUEST_MIN_BYTES = 72;
constexpr size_t WATCH_DATAGRAM_MAX = 1200;

// A chunk of consecutive frames, one byte each, sealed under the race's key.
struct WatchChunk {
    uint32_t first = 0;
    uint8_t count = 0;
    std::vector<uint8_t> sealed;  // count + WATCH_TAG_BYTES
};

// A request to the server: OPEN, FEED, END, ASK or LEAVE.
struct WatchRequest {
    WatchKind kind = WatchKind::ASK;
    uint8_t cookie[RENDEZVOUS_COOKIE_BYTES] = {};
    uint8_t nonce[8] = {};
    uint8_t lookupId[LOOKUP_ID_BYTES] = {};
    uint8_t feedToken[RELAY_TOKEN_BYTES] = {};  // OPEN, FEED, END
    uint16_t race = 0;          // OPEN, FEED, END; ASK: the race wanted (0: the newest)
    uint8_t delaySeconds = 0;   // OPEN
    bool wantStart = false;     // ASK: the race's start with the answer
    uint32_t frame = 0;         // ASK: the next frame wanted; END: frames in all
    WatchChunk chunk;           // FEED
    std::vector<uint8_t> sealed;  // OPEN: the start; END: the end
};

// An answer: FED or FRAMES (before the cookie: the rendezvous' COOKIE).
struct WatchAnswer {
    WatchKind kind = WatchKind::FRAMES;
    uint8_t nonce[8] = {};
    WatchStatus status = WatchStatus::OK;
    uint16_t race = 0;
    uint32_t held = 0;      // FED: frames the server holds of the race
    uint32_t watchers = 0;  // FED: watchers of the race now
    uint8_t delaySeconds = 0;   // FRAMES
    bool ended = false;         // FRAMES: the end is released
    bool last = false;          // FRAMES: the last datagram of one answer
    uint32_t released = 0;      // FRAMES: frames released so far (the live point)
    uint32_t frameCount = 0;    // FRAMES, ended: frames in all
    std::vector<uint8_t> start;  // FRAMES: sealed, when asked for
    std::vector<uint8_t> end;    // FRAMES, ended: sealed
    std::vector<WatchChunk> chunks;  // FRAMES: consecutive, from the frame asked for
};

std::vector<uint8_t> encodeWatchRequest(const WatchRequest& q);
bool decodeWatchRequest(const uint8_t* data, size_t size, WatchRequest& out);
std::vector<uint8_t> encodeWatchAnswer(const WatchAnswer& a);
bool decodeWatchAnswer(const uint8_t* data, size_t size, WatchAnswer& out);
// What a FRAMES answer's chunk costs on the wire, and its fixed part.
size_t watchChunkWireBytes(uint8_t count);
constexpr size_t WATCH_FRAMES_HEADER_BYTES = 2 + 8 + 1 + 2 + 1 + 1 + 4 + 4 + 2 + 2 + 1;

// ---- sealing ----
// Each sealed piece's nonce says what it is (start, chunk, end), of which
// race and which frames, and the lookup id is its associated data: a piece
// moved to another place, race or code does not open.
void sealWatchStart(const uint8_t* key, const uint8_t* lookupId, uint16_t race, const uint8_t* start, size_t size,
                    std::vector<uint8_t>& out);
bool openWatchStart(const uint8_t* key, const uint8_t* lookupId, uint16_t race, const std::vector<uint8_t>& sealed,
                    std::vector<uint8_t>& start);
void sealWatchChunk(const uint8_t* key, const uint8_t* lookupId, uint16_t race, uint32_t first, const uint8_t* frames,
                    uint8_t count, WatchChunk& out);
bool openWatchChunk(const uint8_t* key, const uint8_t* lookupId, uint16_t race, const WatchChunk& chunk,
                    uint8_t* frames);
void sealWatchEnd(const uint8_t* key, const uint8_t* lookupId, uint16_t race, uint32_t frameCount, uint64_t hash,
                  std::vector<uint8_t>& out);
bool openWatchEnd(const uint8_t* key, const uint8_t* lookupId, uint16_t race, uint32_t frameCount,
                  const std::vector<uint8_t>& sealed, uint64_t& hash);

// ---- the feed: a player's side ----
// A chunk goes when it holds this many frames, or when its first frame has
// waited this long (a pause, the race's end).
constexpr int WATCH_FEED_CHUNK_FRAMES = 5;
constexpr uint32_t WATCH_FEED_CHUNK_MS = 200;
// Frames the feed keeps until the server has them (a minute): past that the
// server has been away too long and the watchers cannot follow this race.
constexpr uint32_t WATCH_FEED_KEEP_FRAMES = 1500;
constexpr uint32_t WATCH_RESEND_MS = 300;

struct WatchFeed {
    NetAddress server;
    uint8_t lookupId[LOOKUP_ID_BYTES] = {};
    uint8_t sealKey[WATCH_KEY_BYTES] = {};
    uint8_t feedToken[RELAY_TOKEN_BYTES] = {};
    uint8_t nonce[8] = {};
    bool haveCookie = false;
    uint8_t cookie[RENDEZVOUS_COOKIE_BYTES] = {};
    uint16_t race = 0;  // 0: none yet
    uint8_t delaySeconds = WATCH_DELAY_DEFAULT_SECONDS;
    std::vector<uint8_t> start;      // sealed
    bool opened = false;             // the server has the race
    uint32_t handed = 0;             // frames handed in
    uint32_t held = 0;               // frames the server holds
    std::vector<uint8_t> pending;    // frames not yet in a chunk
    uint64_t pendingSince = 0;
    std::deque<WatchChunk> unacked;  // sent, the server not known to hold them
    bool ended = false;
    uint64_t endHash = 0;
    bool endAcked = false;
    bool broken = false;             // frames were lost: this race cannot be followed
    WatchStatus refused = WatchStatus::OK;
    uint32_t watchers = 0;
    uint64_t lastResend = 0, lastHeard = 0;
    std::vector<LinkDatagram> out;
};

void watchFeedBegin(WatchFeed& f, const NetAddress& server, const uint8_t* lookupId, const uint8_t* sealKey);
// A new race under the code: its delay (held to 0 .. 60 s) and start.
void watchFeedRace(WatchFeed& f, uint64_t nowMs, uint8_t delaySeconds, const uint8_t* start, size_t size);
void watchFeedFrame(WatchFeed& f, uint64_t nowMs, uint8_t frame);
void watchFeedEnd(WatchFeed& f, uint64_t nowMs, uint64_t finalHash);
void watchFeedPoll(WatchFeed& f, uint64_t nowMs);
// True when the datagram was the feed's.
bool watchFeedReceive(WatchFeed& f, uint64_t nowMs, const NetAddress& from, const uint8_t* data, size_t size);

// ---- the watcher ----
// Asks every second while it follows (that is its keep-alive and its
// acknowledgement), again at once when frames are missing or more wait.
constexpr uint32_t WATCH_ASK_EVERY_MS = 1000;
constexpr uint32_t WATCH_ASK_AGAIN_MS = 100;
constexpr uint32_t WATCH_ANSWER_LIMIT_MS = 5000;

struct WatchClient {
    NetAddress server;
    uint8_t lookupId[LOOKUP_ID_BYTES] = {};
    uint8_t sealKey[WATCH_KEY_BYTES] = {};
    uint8_t nonce[8] = {};
    bool haveCookie = false;
    uint8_t cookie[RENDEZVOUS_COOKIE_BYTES] = {};
    uint16_t race = 0;  // 0 until the server names it
    bool haveStart = false;
    std::vector<uint8_t> start;   // opened
    std::vector<uint8_t> frames;  // opened, in order from frame 0
    uint32_t released = 0;        // the server's live point, as last heard
    uint8_t delaySeconds = 0;
    bool ended = false;
    uint32_t frameCount = 0;
    uint64_t finalHash = 0;
    bool newerRace = false;       // the server has moved on to the players' next race
    WatchStatus refused = WatchStatus::OK;
    bool noAnswer = false;
    uint64_t forged = 0, stale = 0;  // pieces that did not open, or were not next
    uint64_t startedAt = 0, lastAsked = 0, lastHeard = 0;
    bool askSoon = false;
    bool left = false;
    std::vector<LinkDatagram> out;
};

void watchClientBegin(WatchClient& c, uint64_t nowMs, const NetAddress& server, const uint8_t* lookupId,
                      const uint8_t* sealKey);
void watchClientPoll(WatchClient& c, uint64_t nowMs);
bool watchClientReceive(WatchClient& c, uint64_t nowMs, const NetAddress& from, const uint8_t* data, size_t size);
void watchClientLeave(WatchClient& c, uint64_t nowMs);
// Refused, or no answer: nothing more will come.
bool watchClientFailed(const WatchClient& c);
