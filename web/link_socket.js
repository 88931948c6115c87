// The calls out of WebAssembly that web/page_socket.cpp makes for the
// secure link's datagrams (declared there), each handed to the page's
// socket, Module.web.online (web/online_socket.js). The wait suspends the
// game, as the backend's own waits do, until a message comes.
mergeInto(LibraryManager.library, {
  rw_socket_open: function () { return Module['web'].online ? Module['web'].online.open() : 0; },
  rw_socket_close: function (socket) { Module['web'].online.close(socket); },
  rw_socket_send: function (socket, data, size) {
    return Module['web'].online.send(socket, HEAPU8.subarray(data, data + size)) ? 1 : 0;
  },
  rw_socket_receive: function (socket, buffer, capacity, ageMicros) {
    var m = Module['web'].online.receive(socket);
    if (!m) return -1;
    var size = Math.min(m.bytes.length, capacity);
    HEAPU8.set(m.bytes.subarray(0, size), buffer);
    HEAP32[ageMicros >> 2] = Math.max(0, Math.min(2000000000, Math.round((performance.now() - m.at) * 1000)));
    // A message cut to the buffer is not the one that was sent: as none.
    return m.bytes.length > capacity ? 0 : size;
  },
  rw_socket_wait__deps: ['$Asyncify'],
  rw_socket_wait: function (socket, deadlineMs) {
    return Asyncify.handleSleep(function (wakeUp) { Module['web'].online.sleepUntilMessage(socket, deadlineMs, wakeUp); });
  },
  rw_socket_pending: function (socket) { return Module['web'].online.pending(socket) ? 1 : 0; },
  rw_online_server__deps: ['$rwText'],
  rw_online_server: function (buffer, size) {
    return rwText(Module['web'].online ? Module['web'].online.server : '', buffer, size);
  },
  rw_join_code__deps: ['$rwText'],
  rw_join_code: function (buffer, size) {
    return rwText(Module['web'].online ? Module['web'].online.joinCode : '', buffer, size);
  },
  rw_watch_code__deps: ['$rwText'],
  rw_watch_code: function (buffer, size) {
    return rwText(Module['web'].online ? Module['web'].online.watchCode : '', buffer, size);
  },
  rw_join_link__deps: ['$rwText'],
  rw_join_link: function (code, buffer, size) {
    return rwText(Module['web'].online ? Module['web'].online.joinLink(UTF8ToString(code)) : '', buffer, size);
  },
  // A text into the game's buffer: its length (cut to fit), 0 for none.
  $rwText: function (text, buffer, size) {
    if (!text) return 0;
    stringToUTF8(text, buffer, size);
    return Math.min(lengthBytesUTF8(text), size - 1);
  },
});
