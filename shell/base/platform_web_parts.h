// What the browser backend's files need of each other, internal to the
// backend: the calls into the page's side (web/platform_web.js, which hands
// them to web/page.js), the event pump of platform_web_input.cpp and the
// pads' mode. The game sees only platform.h; the web entry platform_web.h.
#pragma once
#include <cstdint>

extern "C" {
// The clock and the waits; the three waits give the thread to the browser
// (the game's stack is unwound and rewound around them).
double rw_now();  // milliseconds, the browser's monotonic clock
void rw_sleep_until(double deadlineMs);
void rw_idle(int32_t longestMs);  // woken early by an input event
void rw_wait_restart();

// Input: the page queues its key events; each is
// {kind (1 down, 2 up, 3 typed entry, 4 release all), code, entry, repeated}.
int32_t rw_next_event(int32_t* out);
// Up to `most` pads, 16 numbers each: slot index in the browser, whether it
// has the browser's standard layout, buttons (a bit each, the first 31),
// axes 0 to 7 (-1000..1000), the pressure of buttons 6 and 7 (0..1000: a
// standard pad's triggers), the kind (0 a pad, 1 the page's own controls on
// a touch screen), then unused.
int32_t rw_pads(int32_t* out, int32_t most);
// The browser's name of the pad at a slot index (with its USB vendor and
// product where the browser gives them), written into `buffer`.
void rw_pad_id(int32_t index, char* buffer, int32_t size);
int32_t rw_quit();
void rw_clear_quit();

// The picture: a 640 x 400 RGBA page, rows [top, bottom) changed.
void rw_open_screen(int32_t width, int32_t height);
void rw_present(const uint8_t* rgba, int32_t top, int32_t bottom);
void rw_screen_options(int32_t windowScale, int32_t classicShape);
int32_t rw_full_screen();
void rw_set_full_screen(int32_t full);  // the page may refuse: it needs a key or click just before
// The regions a tap picks: 5 numbers each (left, top, right, bottom, text field).
void rw_tap_targets(const int32_t* targets, int32_t count);
int32_t rw_hidden();

// The looping sound player, run by the page over the game's own memory.
void rw_audio_start(const uint8_t* frames, int32_t frameCount, int32_t startFrame, int32_t loop);
void rw_audio_stop();
int32_t rw_audio_position();  // -1 when nothing plays
void rw_audio_volume(int32_t percent);

// The page's requests and what it is told.
int32_t rw_take_play_path(char* buffer, int32_t size);
int32_t rw_play_waiting();
void rw_tell(int32_t event, int32_t a, int32_t b, const char* text);
void rw_race_frame();
int32_t rw_probe_wanted();
void rw_probe_line(const char* line);
int32_t rw_bench_wanted();
void rw_bench_result(const char* json);

// The page's socket to its server's door, for the secure link's datagrams
// (web/link_socket.js; web/page_socket.cpp stands on it, and a frame's
// wait wakes on it). A handle, 0 when the page names no server.
int32_t rw_socket_open();
void rw_socket_close(int32_t socket);
int32_t rw_socket_send(int32_t socket, const uint8_t* data, int32_t size);
// The oldest message waiting: its size (-1 for none), how long ago it came.
int32_t rw_socket_receive(int32_t socket, uint8_t* buffer, int32_t capacity, int32_t* ageMicros);
int32_t rw_socket_pending(int32_t socket);
// Gives the thread to the browser until a message comes or the deadline.
void rw_socket_wait(int32_t socket, double deadlineMs);
// The page's server (host[:port], "" for none), the code its address asks
// to join (?join=) or to watch (?watch=), and the address that joins a
// code at once.
int32_t rw_online_server(char* buffer, int32_t size);
int32_t rw_join_code(char* buffer, int32_t size);
int32_t rw_watch_code(char* buffer, int32_t size);
int32_t rw_join_link(const char* code, char* buffer, int32_t size);
}

// platform_web_input.cpp: takes every queued input event, then the pads.
void webPumpEvents();
bool webTypedKeysWaiting();
void webSetPadsRacing(bool racing);
