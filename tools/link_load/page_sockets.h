// Pages for the load generator: WebSocket connections to ravolta-server's
// door (Boost.Beast's client), each from a source address of its own,
// carrying datagrams as binary messages as the game's page does; and
// connections that misbehave as no page does (garbage, oversized or text
// messages, handshakes never finished, many from one address, a reader
// that never reads), for the door's bounds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/link/address.h"

struct PageSocketsState;
struct PageSocketsFree {
    void operator()(PageSocketsState* state) const;
};
struct PageSockets {
    std::unique_ptr<PageSocketsState, PageSocketsFree> state;
    size_t opened = 0, failed = 0, closed = 0;  // closed: by the server or the line, after opening
};

// One connection from each source to the door at `door` (ws://, path "/"),
// all opened side by side; returns once every one is open or has failed,
// or after limitMs. receiveBuffer > 0: the sockets' receive buffers, set
// before they connect (a reader that takes little).
void openPageSockets(PageSockets& pages, const NetAddress& door, const std::vector<NetAddress>& sources,
                     uint32_t limitMs, int receiveBuffer = 0);
bool pageSocketOpen(const PageSockets& pages, size_t i);
// Queues one datagram on connection i; false when it is not open.
bool pageSend(PageSockets& pages, size_t i, const uint8_t* data, size_t size);
// Runs whatever is ready, waiting up to waitMs for something; each message
// received is handed to `onMessage`.
void pageService(PageSockets& pages, int waitMs, void (*onMessage)(void* context, size_t i, const uint8_t* data, size_t size),
                 void* context);
void closePageSockets(PageSockets& pages);

// Abuse of the door at `door` from `source`: `count` connections of one
// `kind` (garbage, oversized, text, unfinished, many, slow) for `seconds`;
// a line of figures (JSON) of what the door let in and what it let go of.
std::string abuseDoor(const NetAddress& door, const NetAddress& source, const std::string& kind, long count,
                      double seconds);
