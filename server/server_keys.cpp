// Keys, the keyed hash, token buckets and networks of the server's tables.
#include "server/server_keys.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

ByteKey byteKey(const uint8_t* bytes) {
    ByteKey k;
    std::memcpy(&k.a, bytes, 8);
    std::memcpy(&k.b, bytes + 8, 8);
    return k;
}

size_t KeyedHash::operator()(const ByteKey& k) const {
    uint8_t in[16], out[crypto_shorthash_BYTES];
    std::memcpy(in, &k.a, 8);
    std::memcpy(in + 8, &k.b, 8);
    crypto_shorthash(out, in, sizeof in, key);
    uint64_t h = 0;
    std::memcpy(&h, out, sizeof h);
    return static_cast<size_t>(h);
}

size_t KeyedHash::operator()(uint64_t k) const {
    uint8_t in[8], out[crypto_shorthash_BYTES];
    std::memcpy(in, &k, 8);
    crypto_shorthash(out, in, sizeof in, key);
    uint64_t h = 0;
    std::memcpy(&h, out, sizeof h);
    return static_cast<size_t>(h);
}

uint64_t addressNetworkKey(const NetAddress& a) {
    uint64_t key = 0;
    const int n = a.family == 4 ? 3 : 6;
    for (int i = 0; i < n; ++i) key = key << 8 | a.ip[i];
    return key << 1 | (a.family == 6 ? 1 : 0);
}

bool bucketTake(TokenBucket& b, uint64_t nowMs, double rate, double burst, double cost) {
    if (nowMs > b.at) {
        b.level = std::min(burst, b.level + rate * static_cast<double>(nowMs - b.at) / 1000.0);
        b.at = nowMs;
    }
    if (b.level < cost) return false;
    b.level -= cost;
    return true;
}

