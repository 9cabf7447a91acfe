// The module's imports: how the program's host hooks reach the page. The
// page passes its side in as Module.rmHost when it creates the module; each
// suspension also hands it the module's Asyncify state, which the page saves
// and puts back with the module's memory to return to an earlier frame.
mergeInto(LibraryManager.library, {
  rm_js_wait_frame__deps: ['$Asyncify'],
  rm_js_wait_frame: function () {
    return Asyncify.handleSleep(function (wakeUp) { Module['rmHost'].waitFrame(wakeUp, Asyncify); });
  },
  rm_js_wait_key__deps: ['$Asyncify'],
  rm_js_wait_key: function () {
    return Asyncify.handleSleep(function (wakeUp) { Module['rmHost'].waitKey(wakeUp, Asyncify); });
  },
  rm_js_yield__deps: ['$Asyncify'],
  rm_js_yield: function () {
    return Asyncify.handleSleep(function (wakeUp) { Module['rmHost'].yieldNow(wakeUp); });
  },
  // The program has ended: its stack stays suspended until the page drops
  // the module.
  rm_js_halt__deps: ['$Asyncify'],
  rm_js_halt: function () {
    return Asyncify.handleSleep(function () {});
  },
  rm_js_take_key: function (forPause) { return Module['rmHost'].takeKey(forPause !== 0); },
  rm_js_video_mode: function (mode) { Module['rmHost'].videoMode(mode); },
  rm_js_console: function (text, length) {
    Module['rmHost'].console(UTF8ToString(text, length));
  },
  rm_js_error: function (text) { Module['rmHost'].error(UTF8ToString(text)); },
  rm_js_exit: function (code) { Module['rmHost'].exit(code); },
});
