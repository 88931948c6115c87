// The browser backend's calls out of WebAssembly (declared in
// shell/base/platform_web_parts.h), each handed to the page's own object,
// Module.web (web/page.js). The three waits suspend the game: its stack is
// unwound to the browser and wound back when the page wakes it.
mergeInto(LibraryManager.library, {
  rw_now: function () { return performance.now(); },

  rw_sleep_until__deps: ['$Asyncify'],
  rw_sleep_until: function (deadlineMs) {
    return Asyncify.handleSleep(function (wakeUp) { Module['web'].sleepUntil(deadlineMs, wakeUp); });
  },
  rw_idle__deps: ['$Asyncify'],
  rw_idle: function (longestMs) {
    return Asyncify.handleSleep(function (wakeUp) { Module['web'].idle(longestMs, wakeUp); });
  },
  rw_wait_restart__deps: ['$Asyncify'],
  rw_wait_restart: function () {
    return Asyncify.handleSleep(function (wakeUp) { Module['web'].waitForRestart(wakeUp); });
  },

  rw_next_event: function (out) {
    var e = Module['web'].nextEvent();
    if (!e) return 0;
    for (var i = 0; i < 4; i++) HEAP32[(out >> 2) + i] = e[i];
    return 1;
  },
  rw_pads: function (out, most) {
    var pads = Module['web'].pads(most);
    for (var i = 0; i < pads.length; i++)
      for (var j = 0; j < 16; j++) HEAP32[(out >> 2) + 16 * i + j] = pads[i][j] | 0;
    return pads.length;
  },
  rw_pad_id: function (index, buffer, size) { stringToUTF8(Module['web'].padId(index), buffer, size); },
  rw_quit: function () { return Module['web'].quitAsked ? 1 : 0; },
  rw_clear_quit: function () { Module['web'].quitAsked = false; },

  rw_open_screen: function (width, height) { Module['web'].openScreen(width, height); },
  rw_present: function (rgba, top, bottom) { Module['web'].present(rgba, top, bottom); },
  rw_screen_options: function (scale, classic) { Module['web'].screenOptions(scale, classic !== 0); },
  rw_full_screen: function () { return Module['web'].fullScreen() ? 1 : 0; },
  rw_set_full_screen: function (full) { Module['web'].setFullScreen(full !== 0); },
  rw_tap_targets: function (targets, count) {
    Module['web'].setTapTargets(Array.from(HEAP32.subarray(targets >> 2, (targets >> 2) + 5 * count)));
  },
  rw_hidden: function () { return Module['web'].hidden() ? 1 : 0; },

  rw_audio_start: function (frames, frameCount, startFrame, loop) {
    Module['web'].audio.start(frames, frameCount, startFrame, loop !== 0);
  },
  rw_audio_stop: function () { Module['web'].audio.stop(); },
  rw_audio_position: function () { return Module['web'].audio.position(); },
  rw_audio_volume: function (percent) { Module['web'].audio.setVolume(percent); },

  rw_take_play_path: function (buffer, size) {
    var path = Module['web'].takePlayPath();
    if (!path) return 0;
    stringToUTF8(path, buffer, size);
    return lengthBytesUTF8(path);
  },
  rw_play_waiting: function () { return Module['web'].playPath ? 1 : 0; },
  rw_tell: function (event, a, b, text) { Module['web'].tell(event, a, b, UTF8ToString(text)); },
  rw_race_frame: function () { Module['web'].raceFrame(); },
  rw_probe_wanted: function () { return Module['web'].probeWanted ? 1 : 0; },
  rw_probe_line: function (line) { Module['web'].probeLines.push(UTF8ToString(line)); },
  rw_bench_wanted: function () { return Module['web'].benchWanted ? 1 : 0; },
  rw_bench_result: function (json) { Module['web'].benchResult(JSON.parse(UTF8ToString(json))); },
});
