// What the server's tables are keyed, hashed and rate-limited by: 16-byte
// ids and tokens as keys, a hash keyed at start so that clients cannot make
// keys collide, token buckets, and the network a source belongs to.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/link/address.h"

struct TokenBucket {
    double level = 0;
    uint64_t at = 0;
};
// Takes `cost` if the bucket (refilled at `rate` up to `burst`) holds it.
bool bucketTake(TokenBucket& b, uint64_t nowMs, double rate, double burst, double cost);

struct ByteKey {  // a 16-byte id or token as a map key
    uint64_t a = 0, b = 0;
    bool operator==(const ByteKey& o) const { return a == o.a && b == o.b; }
    bool operator<(const ByteKey& o) const { return a != o.a ? a < o.a : b < o.b; }
};
ByteKey byteKey(const uint8_t* bytes);
// The tables' hash: SipHash under a key drawn when the server starts, so
// that ids and addresses chosen by clients cannot be made to collide.
struct KeyedHash {
    uint8_t key[16] = {};
    size_t operator()(const ByteKey& k) const;
    size_t operator()(uint64_t k) const;
};

// The network a source belongs to, for fair shares: an IPv4 /24 or an IPv6 /48.
uint64_t addressNetworkKey(const NetAddress& a);

