// Comparing, printing, parsing and encoding endpoints, with no socket calls
// beyond the text conversions of inet_pton/inet_ntop.
#include "net/link/address.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

bool sameAddress(const NetAddress& a, const NetAddress& b) {
    return a.family == b.family && a.relay == b.relay && a.door == b.door && a.port == b.port &&
           std::memcmp(a.ip, b.ip, a.family == 4 ? 4 : 16) == 0;
}

std::string addressText(const NetAddress& a) {
    char ip[INET6_ADDRSTRLEN] = "?";
    char text[INET6_ADDRSTRLEN + 24];
    if (a.family == 4 || a.family == 6) {
        inet_ntop(a.family == 4 ? AF_INET : AF_INET6, a.ip, ip, sizeof ip);
        std::snprintf(text, sizeof text, a.family == 4 ? "%s:%u%s" : "[%s]:%u%s", ip, a.port,
                      a.relay != 0 ? " (relay)" : a.door != 0 ? " (page)" : "");
    } else {
        std::snprintf(text, sizeof text, "(none)");
    }
    return text;
}

bool splitHostPort(const std::string& text, uint16_t defaultPort, std::string& host, uint16_t& port) {
    std::string rest;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return false;
    } else {
        const size_t colon = text.find(':');
        // More than one colon: a bare IPv6 address without a port.
        if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
            host = text.substr(0, colon);
            rest = text.substr(colon);
        } else {
            host = text;
        }
    }
    if (host.empty()) return false;
    port = defaultPort;
    if (rest.empty()) return true;
    // The rest begins with a colon on both paths. A colon with nothing after it is refused and
    // does not mean the default port.
    const std::string digits = rest.substr(1);
    // Five digits are at most 99999, so the sum cannot overflow before the range test.
    if (digits.empty() || digits.size() > 5) return false;
    unsigned long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool parseNumericAddress(const std::string& text, uint16_t defaultPort, NetAddress& out) {
    std::string host;
    uint16_t port = 0;
    if (!splitHostPort(text, defaultPort, host, port)) return false;
    // Filled in apart from out, which stays untouched when the text is refused.
    NetAddress a;
    if (inet_pton(AF_INET, host.c_str(), a.ip) == 1) {
        a.family = 4;
    } else if (inet_pton(AF_INET6, host.c_str(), a.ip) == 1) {
        a.family = 6;
    } else {
        return false;
    }
    a.port = port;
    out = a;
    return true;
}

void writeAddress(const NetAddress& a, uint8_t* out) {
    out[0] = a.family;
    std::memcpy(out + 1, a.ip, 16);
    out[17] = static_cast<uint8_t>(a.port >> 8);
    out[18] = static_cast<uint8_t>(a.port);
}

// The caller must supply 19 readable bytes, as no size is passed in.
bool readAddress(const uint8_t* in, NetAddress& out) {
    NetAddress a;
    a.family = in[0];
    if (a.family != 4 && a.family != 6) return false;
    std::memcpy(a.ip, in + 1, 16);
    // The twelve unused bytes must be 0, so an IPv4 address has only one accepted encoding.
    if (a.family == 4)
        for (int i = 4; i < 16; ++i)
            if (a.ip[i] != 0) return false;
    a.port = static_cast<uint16_t>(in[17] << 8 | in[18]);
    out = a;
    return a.port != 0;
}

bool noAddress(const uint8_t* in) {
    for (size_t i = 0; i < NET_ADDRESS_BYTES; ++i)
        if (in[i] != 0) return false;
    return true;
}

uint64_t addressSourceKey(const NetAddress& a) {
    uint64_t key = 0;
    const int n = a.family == 4 ? 4 : 8;
    for (int i = 0; i < n; ++i) key = key << 8 | a.ip[i];
    return key << 1 | (a.family == 6 ? 1 : 0);
}

NetAddress nthAddress(const NetAddress& base, long n) {
    NetAddress a = base;
    uint32_t v = static_cast<uint32_t>(a.ip[0]) << 24 | static_cast<uint32_t>(a.ip[1]) << 16 |
                 static_cast<uint32_t>(a.ip[2]) << 8 | a.ip[3];
    v += static_cast<uint32_t>(n);
    a.ip[0] = static_cast<uint8_t>(v >> 24), a.ip[1] = static_cast<uint8_t>(v >> 16);
    a.ip[2] = static_cast<uint8_t>(v >> 8), a.ip[3] = static_cast<uint8_t>(v);
    a.port = 0;
    return a;
}
