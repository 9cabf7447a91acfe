// The page around the ribbonmelt module: it shows the picture, paces the
// program at the VGA refresh of mode 13h (or the rate chosen), and types keys
// into the machine's BIOS buffer.
//
// With URL parameters keys=SCRIPT and/or frames=N (the capture tool's --keys
// and --frames; also memory=KB and nofpu=1) it replays the script instead,
// unpaced, and leaves the result in window.ribbonmelt.result (with
// framehash=1 also the running hash of every frame shown). rate=HZ sets
// the pace of a live run (0: as fast as the machine allows); scale=whole
// shows every source pixel as the same whole number of device pixels,
// scale=fit fills the space (the choice is remembered).
//
// A live run is a session the player (timeline.js) keeps: the page goes to
// any frame of it, steps, and links to a frame. A link ?k=KEYS&at=N (or
// ?keys=SCRIPT&at=N) opens that session paused at frame N.
'use strict';

(function () {
  // The VGA's refresh in Hz, as the module says it (its one home is the
  // program's machine/screen.h); known once the module is there.
  let vgaHz = null;
  // Frames behind the clock (100 ms) before it restarts from now: a late
  // display refresh on a busy machine is made up, a real stall is not.
  const MAX_CATCH_UP = 7;
  const UNPACED_SLICE_MS = 12; // unpaced: program time per slice (a slice, then the page's turn)
  const WIDTH = 320;
  const HEIGHT = 200;
  // The display's refresh, from the animation callbacks' intervals: the
  // median of the last REFRESH_SAMPLES, once there are REFRESH_MIN of them.
  // Intervals longer than REFRESH_GAP_MS are stalls, not refreshes.
  const REFRESH_SAMPLES = 61;
  const REFRESH_MIN = 30;
  const REFRESH_GAP_MS = 50;
  // A rate within this fraction of the refresh (or of a whole fraction of
  // it) runs one frame every so many refreshes.
  const LOCK_TOLERANCE = 0.01;
  const LONG_VALUE = 60;       // characters of a value a message shows before cutting it
  const STORE_SCALE = 'ribbonmelt.scale';
  const BELOW_SHARE = 0.6;     // of the height at most for the picture with the controls below it

  const params = new URLSearchParams(location.search);
  // A link to a frame of a session (at=, or the compact k=) opens in the player.
  const linked = params.has('at') || params.has('k');
  const replay = !linked && (params.has('keys') || params.has('frames'));
  // The one-file page has its scripts inline.
  const inlined = !(document.currentScript && document.currentScript.src);

  const body = document.body;
  const root = document.documentElement;
  root.classList.remove('no-js');
  const stage = document.getElementById('stage');
  const controls = document.getElementById('controls');
  const screen = document.getElementById('screen');
  const statusLine = document.getElementById('status');
  const hint = document.getElementById('hint');
  const focusNote = document.getElementById('focus-note');
  const paceNote = document.getElementById('pace-note');
  const consoleText = document.getElementById('console');
  const endedMessage = document.getElementById('ended-message');
  const endedNote = document.getElementById('ended-note');
  const failureTitle = document.getElementById('failure-title');
  const failureMessage = document.getElementById('failure-message');
  const normalStart = document.getElementById('normal-start');
  const endedNormal = document.getElementById('ended-normal');
  const fullscreenButton = document.getElementById('fullscreen');
  const againButton = document.getElementById('again');
  const saveButton = document.getElementById('save');
  const stopButton = document.getElementById('stop');
  const rateChoice = document.getElementById('rate');
  const scaleChoice = document.getElementById('scale');
  const typing = document.getElementById('typing');

  // WebAssembly's 128-bit vectors: a module whose one function makes a
  // vector (i32.const 0, i8x16.splat) validates only where the browser has
  // them. There the page runs the module built with them
  // (ribbonmelt-wasm-simd.js beside the plain one, loaded on first use), and
  // the plain one where it has not, where that script cannot be had, from the
  // disk (the one-file page holds the plain module only) or when
  // window.rmPlainModule is set before the page's script runs (for
  // comparisons).
  const SIMD_PROBE = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0,
                                     10, 8, 1, 6, 0, 65, 0, 253, 15, 11]);
  function simdWanted() {
    if (window.rmPlainModule || location.protocol === 'file:') return false;
    try { return WebAssembly.validate(SIMD_PROBE); } catch (err) { return false; }
  }
  let simdFactory = null;
  function moduleFactory() {
    if (!simdWanted()) return Promise.resolve(createRibbonmelt).then((f) => { api.module = 'plain'; return f; });
    if (!simdFactory) {
      simdFactory = new Promise((resolve) => {
        const script = document.createElement('script');
        script.src = 'ribbonmelt-wasm-simd.js';
        script.onload = () => resolve(typeof createRibbonmeltSimd === 'function' ? createRibbonmeltSimd : null);
        script.onerror = () => resolve(null);
        document.head.appendChild(script);
      });
    }
    return simdFactory.then((f) => {
      api.module = f ? 'simd128' : 'plain';
      return f || createRibbonmelt;
    });
  }

  // What a test (or a curious user) can look at.
  const api = {
    mode: replay ? 'replay' : 'live',
    state: 'loading',   // running, paused, ended, stopped, error; waiting (to be started)
    exitCode: null,
    error: null,
    result: null,       // replay: exitCode, frames, endedByHost, video, dac (base64); frameHash with framehash=1
    rate: null,        // frames a second; the VGA's refresh until chosen otherwise
    module: null,       // the module running: 'simd128' (WebAssembly's vectors) or 'plain'
    frames() { return mod ? mod._rm_frames() : 0; },
    // Once a run has ended: milliseconds for `passes` melt passes and for
    // `frames` ribbon frames in the module running (bench/web/compute.py).
    timeKernels(passes, frames) {
      if (!mod || api.state !== 'ended') return null;
      return { melt: mod._rm_time_melt_passes(passes), ribbon: mod._rm_time_ribbon_frames(frames) };
    },
    // The frame count and the display time at which the clock last ran
    // frames, and the frames the schedule's restarts after stalls skipped.
    clock() { return { frames: api.frames(), t: clockTime, skipped: api.clockSkipped }; },
    // The session's keys (all of them, those ahead of the frame shown too),
    // as a key script.
    session() { return player ? player.scriptText() : ''; },
    // The player, for tests and the clip maker: frame(), rate(), script() (the whole
    // session), keysSoFar() (the keys taken by this frame), length() (frames
    // of the whole timeline), seek(n) (a promise of null, or the message),
    // paused(), pause(), play(), marks() and setMarks(start, end), link(),
    // loadText(text), states() (saved states and their bytes).
    timeline: null,
    // The video memory and DAC as they are now, in base64.
    memory() {
      if (!mod) return null;
      const v = mod._rm_video(), d = mod._rm_dac();
      return { video: base64(mod.HEAPU8.subarray(v, v + 65536)),
               dac: base64(mod.HEAPU8.subarray(d, d + 768)) };
    },
    // Animation callbacks run since load (nothing runs while paused, ended or hidden).
    ticks: 0,
    draws: 0,
    clockRestarts: 0,   // stalls after which the schedule started again from now
    clockSkipped: 0,    // the frames those restarts did not catch up with
    // Paced callbacks by the number of program frames they ran: [0, 1, 2, more].
    framesPerTick: [0, 0, 0, 0],
    runs: 0,
    characterCode: null,  // the key mapping, for tests
    // The picture's device-pixel box (x, y, width, height), the canvas's
    // (canvas), the ratio (dpr) and, at whole-pixel scale, the device pixels
    // of one source pixel (pixel: [columns, rows]; null when fitted).
    layout: null,
    scale: 'fit',
    // The display's refresh as measured (Hz, 0 until known) and how the
    // frames follow it: locked (one frame every `every` refreshes) or by the clock.
    pace() { return { refresh: refreshHz, locked: lockEvery > 0, every: lockEvery, even: paceEven() }; },
    // Whether the page is in full screen (the browser's, or filling the
    // viewport where the browser has none), and whether it holds Esc there.
    fullscreen() { return { active: isFull(), native: !!fullscreenElement(), filled, escLocked }; },
    stop() { stop(); },
  };
  window.ribbonmelt = api;

  let mod = null;
  let picture = null;   // ImageData over the module's RGBA buffer, made once per module
  let wakeFrame = null; // resumes the program for its next frame
  let wakeKey = null;   // resumes a program waiting for a key
  let keys = [];        // typed, not yet in the BIOS buffer
  let rafId = 0;
  let clockBase = null; // { t, frames }: the schedule restarts from here
  let clockTime = 0;
  let drawnFrame = -1;
  let fatal = false;    // an error that stays until the address changes
  let generation = 0;   // one per run: a stopped run's wake-ups are dropped
  let player = null;    // a live run's session (timeline.js)
  let timeline = null;  // its controls

  // --- Parameters ----------------------------------------------------------------
  // The whole address is read by the module, by the rules and limits of the
  // tools' options (unknown names, repeats, a NUL refused); the values are
  // then taken from what it read.
  function cString(m, text) {
    const size = m.lengthBytesUTF8(text) + 1;
    const p = m._malloc(size);
    if (!p) throw new Error('the address is too long');
    m.stringToUTF8(text, p, size);
    return p;
  }
  function readParameters(m) {
    const q = cString(m, location.search);
    const ok = m._rm_read_parameters(q);
    m._free(q);
    if (!ok) throw new Error(m.UTF8ToString(m._rm_checked_error()));
  }
  // A number the address gave (a rate in frames per second), or the fallback.
  function parameter(m, name, fallback = null) {
    const n = cString(m, name);
    const value = m._rm_parameter_given(n) ? m._rm_parameter_number(n) : fallback;
    m._free(n);
    return value;
  }

  // A message that quotes a long value (a 100 KB key script) would bury what
  // is wrong: the reason comes first, then the start of the value and its length.
  function readable(message) {
    let longest = '';
    for (const word of message.split(/\s+/)) if (word.length > longest.length) longest = word;
    if (longest.length <= LONG_VALUE) return message;
    const at = message.indexOf(longest);
    const before = message.slice(0, at);
    let after = message.slice(at + longest.length);
    let value = longest;
    const colon = value.endsWith(':');
    if (colon) value = value.slice(0, -1);
    const cut = value.slice(0, LONG_VALUE) + '… (' + value.length + ' characters)';
    after = after.replace(/^:?\s*/, '');
    return after ? after.charAt(0).toUpperCase() + after.slice(1) + ': ' + before + cut
                 : before + cut;
  }

  // --- Picture ---------------------------------------------------------------
  // The canvas's CSS box is a whole number of device pixels, in whole CSS
  // pixels at a whole CSS pixel position. Where the picture fills that box
  // (always when fitted), the canvas holds the 320x200 picture as it is and
  // the browser enlarges it into the box, nearest neighbour
  // (image-rendering: pixelated): each frame is then one copy of 256 KB,
  // and the enlarging is the compositor's. Where the box is a little larger
  // than the picture (whole pixels whose size is no whole number of CSS
  // pixels), the canvas has the box's device pixels and each frame is one
  // nearest-neighbour scaling of the picture into its corner. Either way the
  // picture is crisp at any size; at whole-pixel scale every source pixel is
  // the same whole number of device pixels, fitted it fills the space at 4:3.
  const source = document.createElement('canvas');
  source.width = WIDTH;
  source.height = HEIGHT;
  const sourceContext = source.getContext('2d');
  const screenContext = screen.getContext('2d', { alpha: false });
  let direct = true;  // the canvas holds the picture at 320x200 (the browser enlarges it)

  // The largest n <= device that is also a whole number of CSS pixels: at a
  // fraction of a CSS pixel the browser rounds the box to device pixels its
  // own way and resamples the canvas into it.
  function snap(device, dpr) {
    const most = Math.max(1, Math.floor(device + 1e-6));
    for (let n = most; n > 0 && n > most - 64; --n) {
      const css = n / dpr;
      if (Math.abs(css - Math.round(css)) < 1e-6) return n;
    }
    return most;
  }

  // The smallest n >= device that is a whole number of CSS pixels (at most `room`).
  function snapUp(device, dpr, room) {
    for (let css = Math.ceil(device / dpr - 1e-6); css * dpr <= room + 1e-6; ++css) {
      const n = css * dpr;
      if (Math.abs(n - Math.round(n)) < 1e-6) return Math.round(n);
    }
    return device;
  }

  // An offset of at most `device` that is a whole number of CSS pixels (0
  // when only 0 is).
  function offset(device, dpr) {
    for (let n = Math.floor(device + 1e-6); n > 0; --n)
      if (Math.abs(n / dpr - Math.round(n / dpr)) < 1e-6) return n;
    return 0;
  }

  // The picture for a space of vw x vh device pixels: its size, the canvas
  // that holds it, and the device pixels of a source pixel at whole scale.
  function fitPicture(vw, vh, dpr, whole) {
    if (whole) {
      // Columns of `a` device pixels; rows `b` tall, the whole number
      // nearest the 4:3 screen's 1.2 a where that fits, else square.
      const a = Math.floor(Math.min(vw / WIDTH, vh / HEIGHT) + 1e-6);
      if (a >= 1) {
        let b = Math.round(a * 1.2);
        if (b * HEIGHT > vh + 1e-6) b = a;
        const w = a * WIDTH, h = b * HEIGHT;
        return { w, h, cw: snapUp(w, dpr, vw), ch: snapUp(h, dpr, vh), pixel: [a, b] };
      }
    }
    let w, h;
    if (vw * 3 >= vh * 4) {  // as tall as the space, black left and right
      h = snap(vh, dpr);
      w = snap(h * 4 / 3, dpr);
    } else {
      w = snap(vw, dpr);
      h = snap(w * 3 / 4, dpr);
    }
    return { w, h, cw: w, ch: h, pixel: null };
  }

  function stageFit(dpr) {
    return fitPicture(stage.clientWidth * dpr, stage.clientHeight * dpr, dpr, api.scale === 'whole');
  }

  // The controls go beside the picture or below it, whichever leaves the
  // larger picture.
  function arrange(dpr) {
    const area = () => { const f = stageFit(dpr); return f.w * f.h; };
    const width = window.innerWidth, height = window.innerHeight;
    body.classList.remove('side');
    body.classList.add('below');
    stage.style.height = Math.floor(Math.min(width * 3 / 4, height * BELOW_SHARE)) + 'px';
    const below = area();
    body.classList.replace('below', 'side');
    stage.style.height = '';
    const side = area();
    if (below >= side) {
      body.classList.replace('side', 'below');
      stage.style.height = Math.floor(Math.min(width * 3 / 4, height * BELOW_SHARE)) + 'px';
    }
  }

  function layout() {
    const dpr = window.devicePixelRatio || 1;
    arrange(dpr);
    const vw = stage.clientWidth * dpr, vh = stage.clientHeight * dpr;
    const fit = stageFit(dpr);
    const left = offset((vw - fit.cw) / 2, dpr), top = offset((vh - fit.ch) / 2, dpr);
    screen.style.width = fit.cw / dpr + 'px';
    screen.style.height = fit.ch / dpr + 'px';
    screen.style.left = left / dpr + 'px';
    screen.style.top = top / dpr + 'px';
    direct = fit.cw === fit.w && fit.ch === fit.h;
    const cw = direct ? WIDTH : fit.cw, ch = direct ? HEIGHT : fit.ch;
    if (screen.width !== cw || screen.height !== ch) {
      screen.width = cw;
      screen.height = ch;
    }
    const box = stage.getBoundingClientRect();  // the stage starts at a whole device pixel
    const x = Math.round(box.left * dpr) + left, y = Math.round(box.top * dpr) + top;
    api.layout = { x, y, width: fit.w, height: fit.h, dpr, pixel: fit.pixel,
                   canvas: { x, y, width: fit.cw, height: fit.ch } };
    drawnFrame = -1;
    if (mod && api.state !== 'loading') draw(replay && api.state === 'ended');
  }

  function draw(finalPicture) {
    if (!mod) return;
    const pointer = mod._rm_render(finalPicture ? 1 : 0);
    if (!picture) {
      picture = new ImageData(new Uint8ClampedArray(mod.HEAPU8.buffer, pointer, WIDTH * HEIGHT * 4),
                              WIDTH, HEIGHT);
    }
    if (direct) {
      screenContext.putImageData(picture, 0, 0);
    } else {
      sourceContext.putImageData(picture, 0, 0);
      screenContext.imageSmoothingEnabled = false;
      screenContext.drawImage(source, 0, 0, api.layout.width, api.layout.height);
    }
    api.draws += 1;
  }

  function readScale() {
    const given = params.get('scale');
    if (given !== null) return given;
    try {
      const kept = localStorage.getItem(STORE_SCALE);
      if (kept === 'whole' || kept === 'fit') return kept;
    } catch (e) { /* no storage here: the default */ }
    return 'fit';
  }

  function setAddress(name, value) {
    const query = new URLSearchParams(location.search);
    if (value === null) query.delete(name);
    else query.set(name, value);
    const q = query.toString();
    history.replaceState(null, '', location.pathname + (q ? '?' + q : '') + location.hash);
  }

  scaleChoice.addEventListener('change', () => {
    api.scale = scaleChoice.value;
    try { localStorage.setItem(STORE_SCALE, api.scale); } catch (e) { /* not kept */ }
    setAddress('scale', api.scale === 'fit' ? null : api.scale);
    layout();
  });

  // --- Frame clock -------------------------------------------------------------
  // Frames run on a schedule counted from clockBase: by display time t the
  // program has shown base.frames + floor((t - base.t) * rate) frames. After
  // a stall (a hidden tab, a pause, a busy machine) the schedule restarts
  // from now instead of catching up in a burst. The animation loop runs only
  // while the program waits for its next frame and the page is visible.
  //
  // When the rate is the display's refresh (or a whole fraction of it) the
  // clock would now and then run two frames in one refresh and none in the
  // next; instead one frame runs every `lockEvery` refreshes.
  let refreshHz = 0;
  let lastTick = 0;
  const intervals = [];      // the last REFRESH_SAMPLES intervals as they came
  const byLength = [];       // the same, shortest first (kept so, not sorted at every refresh)
  let lockEvery = 0;
  let lockCount = 0;

  // Whether the clock may run the program's next frame now.
  function frameDue() {
    if (api.state === 'stopped') return false;
    if (player) return !!player.wakeFrame && !timeline.paused && !timeline.busy;
    return !!wakeFrame;
  }

  // A task as soon as the page is free, without a timer (nested timers wait
  // at least 4 ms each): a message the page sends itself.
  const soonQueue = [];
  const soonChannel = new MessageChannel();
  soonChannel.port1.onmessage = () => { const next = soonQueue.shift(); if (next) next(); };
  function soon(task) {
    soonQueue.push(task);
    soonChannel.port2.postMessage(0);
  }

  // Unpaced (rate 0) the program runs in slices of UNPACED_SLICE_MS one
  // after the other, each a task of its own, so the page keeps its turns in
  // between; the animation callbacks only show the latest frame.
  let slicePending = false;
  function schedule() {
    if (!frameDue() || document.hidden) return;
    if (!rafId) rafId = requestAnimationFrame(tick);
    if (api.rate === 0 && !slicePending) {
      slicePending = true;
      soon(runSlice);
    }
  }

  function runSlice() {
    slicePending = false;
    if (api.rate !== 0 || document.hidden || !frameDue()) return;
    const end = performance.now() + UNPACED_SLICE_MS;
    while (frameDue() && performance.now() < end) runOne();
    schedule();
  }

  function runOne() {
    if (player) {
      player.runOne();
      return;
    }
    const wake = wakeFrame;
    wakeFrame = null;
    wake();  // runs the program up to its next poll
  }

  function measureRefresh(now) {
    const interval = now - lastTick;
    lastTick = now;
    if (!(interval > 0 && interval < REFRESH_GAP_MS)) return;
    intervals.push(interval);
    let i = byLength.length;
    byLength.push(interval);
    for (; i > 0 && byLength[i - 1] > interval; --i) byLength[i] = byLength[i - 1];
    byLength[i] = interval;
    if (intervals.length > REFRESH_SAMPLES) {
      const gone = intervals.shift();
      let j = byLength.indexOf(gone);
      for (; j < byLength.length - 1; ++j) byLength[j] = byLength[j + 1];
      byLength.pop();
    }
    if (intervals.length < REFRESH_MIN) return;
    const hz = 1000 / byLength[byLength.length >> 1];
    if (Math.abs(hz - refreshHz) > refreshHz * LOCK_TOLERANCE / 4) {
      refreshHz = hz;
      choosePace();
    }
  }

  function choosePace() {
    const every = api.rate > 0 && refreshHz > 0 ? Math.round(refreshHz / api.rate) : 0;
    const locked = every >= 1 && Math.abs(refreshHz / every - api.rate) <= api.rate * LOCK_TOLERANCE;
    const next = locked ? every : 0;
    if (next !== lockEvery) {
      lockEvery = next;
      lockCount = 0;
      restartClock();
    }
    showPace();
  }

  function paceEven() { return api.rate === 0 || refreshHz === 0 || lockEvery > 0; }

  function showPace() {
    paceNote.textContent = replay || paceEven() ? ''
      : 'This display refreshes ' + refreshHz.toFixed(1) + ' times a second: ' + api.rate +
        ' frames a second cannot be shown evenly, so some pictures stay longer than others.';
  }

  function tick(now) {
    rafId = 0;
    api.ticks += 1;
    measureRefresh(now);
    if (!frameDue()) return;
    const before = api.frames();
    if (api.rate === 0) {
      // The slices run the frames (runSlice).
    } else if (lockEvery > 0) {
      lockCount += 1;
      if (lockCount >= lockEvery) {
        lockCount = 0;
        runOne();
      }
    } else {
      if (clockBase === null) clockBase = { t: now, frames: api.frames() };
      let due = clockBase.frames + Math.floor((now - clockBase.t) * api.rate / 1000);
      if (due - api.frames() > MAX_CATCH_UP) {
        api.clockRestarts += 1;
        api.clockSkipped += due - api.frames();
        clockBase = { t: now, frames: api.frames() };
        due = clockBase.frames;
      }
      while (frameDue() && api.frames() < due) runOne();
    }
    if (api.rate > 0) api.framesPerTick[Math.min(3, api.frames() - before)] += 1;
    clockTime = now;
    // Browsers tell of a new pixel ratio by a resize or a media query, not
    // all of them every time (an emulated device tells neither).
    if ((window.devicePixelRatio || 1) !== api.layout.dpr) layout();
    const frames = api.frames();
    if (frames !== drawnFrame && api.state === 'running') {
      draw(false);
      drawnFrame = frames;
    }
    if (timeline) timeline.update(true);
    schedule();
  }

  function restartClock() { clockBase = null; lastTick = 0; }

  document.addEventListener('visibilitychange', () => {
    restartClock();
    if (document.hidden && rafId) {
      cancelAnimationFrame(rafId);
      rafId = 0;
    }
    schedule();
  });

  function setRate(rate) {
    api.rate = rate;
    restartClock();
    const value = String(rate);
    if (![...rateChoice.options].some((o) => o.value === value)) {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = value + ' Hz';
      rateChoice.appendChild(option);
    }
    rateChoice.value = value;
    choosePace();
  }

  // The list keeps the focus: its arrows and letters stay its own.
  rateChoice.addEventListener('change', () => {
    setRate(Number(rateChoice.value));
    setAddress('rate', api.rate === vgaHz ? null : rateChoice.value);
  });

  // --- Keys --------------------------------------------------------------------
  // The character code the BIOS would give, null for keys it never sees
  // (modifiers alone).
  function characterCode(e) {
    switch (e.key) {
      case 'Enter': return 13;
      case 'Backspace': return 8;
      case 'Tab': return 9;
      case 'Escape': return 27;
      case 'Shift': case 'Control': case 'Alt': case 'AltGraph': case 'Meta': case 'OS':
      case 'CapsLock': case 'NumLock': case 'ScrollLock': case 'Dead': case 'Compose':
      case 'Process': case 'Unidentified':
        return null;
    }
    if (e.ctrlKey && !e.altKey) {
      if (/^[a-z]$/i.test(e.key)) return e.key.toUpperCase().charCodeAt(0) - 64;
      if (e.key === '[' || e.code === 'BracketLeft') return 27;
      return 0;
    }
    if (e.altKey && !e.ctrlKey) return 0;
    if (e.key.length === 1 || (e.key.length === 2 && e.key.codePointAt(0) > 0xFFFF)) {
      const c = e.key.codePointAt(0);
      return c >= 32 && c < 127 ? c : 0;
    }
    return 0;  // a key without a character: arrows, function keys, ...
  }

  api.characterCode = characterCode;

  // A key for the machine's keyboard; false when no program takes keys.
  function typeKey(code) {
    if (api.state !== 'running' && api.state !== 'paused') return false;
    if (player) {
      if (timeline.busy) return false;
      // A key while the player is paused plays on from this frame with it.
      if (timeline.paused) timeline.play();
      const waiting = !!player.wakeKey;
      if (waiting) {
        api.state = 'running';
        restartClock();
        showStatus();
      }
      player.type(code);
      if (waiting && api.state === 'running') schedule();
      return true;
    }
    keys.push(code);
    if (keys.length > 64) keys.shift();
    if (wakeKey) {
      const wake = wakeKey;
      wakeKey = null;
      api.state = 'running';
      restartClock();
      showStatus();
      wake();
      if (api.state === 'running') schedule();
    }
    return true;
  }

  // Keys go to the demo when the picture has the focus (or nothing does, as
  // after a click beside it); a focused control keeps every key the browser
  // gives it.
  function keysToDemo(target) {
    return target === screen || target === body || target === root || target === window ||
           target === document || target === typing;
  }

  function showFocus() {
    const active = document.activeElement;
    const demo = replay || keysToDemo(active) || active === null;
    focusNote.children[0].classList.toggle('off', !demo);
    focusNote.children[1].classList.toggle('off', demo);
  }
  document.addEventListener('focusin', showFocus);
  document.addEventListener('focusout', () => setTimeout(showFocus, 0));

  window.addEventListener('keydown', (e) => {
    // F11 switches full screen wherever the focus is.
    if (e.key === 'F11') {
      e.preventDefault();
      toggleFullscreen();
      return;
    }
    if (!keysToDemo(e.target)) return;
    // Tab moves between the page's controls; the system's shortcuts stay its own.
    if (e.key === 'Tab' || e.metaKey) return;
    if (idle() && e.target !== typing) {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        start();
      }
      return;
    }
    if (replay) return;
    const code = characterCode(e);
    if (code === null) return;
    // Function keys still do what the browser does with them (reload, tools).
    if (!/^F\d+$/.test(e.key)) e.preventDefault();
    typeKey(code);
  });

  // --- The demo's keys on screen ---------------------------------------------------
  // Esc, Space and Enter for a mouse or a finger; "Other key" opens the
  // on-screen keyboard (or takes the next key typed), whose characters are
  // typed as they come.
  function becomeTouch() {
    if (body.classList.contains('touch')) return;
    body.classList.add('touch');
    showHint();
  }
  window.addEventListener('touchstart', becomeTouch, { passive: true });

  for (const button of document.querySelectorAll('#keys button[data-code]')) {
    button.addEventListener('click', () => {
      const code = Number(button.dataset.code);
      if (idle() && code === 13) start();
      else typeKey(code);
    });
  }
  document.getElementById('other-key').addEventListener('click', () => typing.focus());
  typing.addEventListener('input', () => {
    for (const ch of typing.value) {
      const c = ch.codePointAt(0);
      typeKey(c >= 32 && c < 127 ? c : 0);
    }
    typing.value = '';
  });

  // --- Full screen ---------------------------------------------------------------
  // The Fullscreen API where the browser has it on elements; elsewhere (or
  // when it refuses) the page fills the viewport with the picture, the
  // demo's keys and its own way out. Esc is the demo's main key: in the
  // browser's full screen the Keyboard Lock API keeps it for the page where
  // the browser has it; elsewhere the hint says that the browser takes Esc
  // there, and F11 or the button leave.
  let escLocked = false;
  let filled = false;
  function fullscreenElement() {
    return document.fullscreenElement || document.webkitFullscreenElement || null;
  }
  function isFull() { return filled || !!fullscreenElement(); }
  function fillViewport(on) {
    filled = on;
    fullscreenChanged();
  }
  function toggleFullscreen() {
    if (filled) {
      fillViewport(false);
      return;
    }
    if (fullscreenElement()) {
      const exit = document.exitFullscreen || document.webkitExitFullscreen;
      Promise.resolve(exit.call(document)).catch(() => {});
      return;
    }
    const request = root.requestFullscreen || root.webkitRequestFullscreen;
    if (typeof request !== 'function') {
      fillViewport(true);
      return;
    }
    let asked;
    try {
      asked = Promise.resolve(request.call(root));
    } catch (e) {
      asked = Promise.reject(e);
    }
    asked.then(() => {
      if (navigator.keyboard && navigator.keyboard.lock)
        return navigator.keyboard.lock(['Escape']).then(() => { escLocked = true; }, () => {});
    }, () => fillViewport(true)).finally(showHint);
  }
  function fullscreenChanged() {
    if (!fullscreenElement()) {
      escLocked = false;
      if (navigator.keyboard && navigator.keyboard.unlock) navigator.keyboard.unlock();
    }
    body.classList.toggle('full', isFull());
    fullscreenButton.textContent = isFull() ? 'Leave full screen' : 'Full screen';
    layout();
    showHint();
  }
  document.addEventListener('fullscreenchange', fullscreenChanged);
  document.addEventListener('webkitfullscreenchange', fullscreenChanged);

  function showHint() {
    const touch = body.classList.contains('touch');
    let text;
    if (replay) {
      text = 'A replay runs by itself, unpaced; Stop ends it.';
    } else if (api.state === 'waiting') {
      text = 'Enter or "Start the demo" starts it.';
    } else if (idle()) {
      text = 'Enter or "Start again": a new run (save this session first to keep its keys).';
    } else {
      const leave = !isFull() ? (touch ? '' : ' · F11: full screen')
        : filled || touch ? ' · the button leaves full screen'
        : escLocked ? ' · F11 or the button: leave full screen'
        : ' · in full screen this browser takes Esc: F11 or the button leave, Esc leaves too';
      text = 'Esc: on to the melt, then end · Space: pause' + leave;
    }
    hint.textContent = text;
  }

  // --- Messages ------------------------------------------------------------------
  function showStatus(text) {
    if (text !== undefined) statusLine.textContent = text;
    else if (api.state === 'paused') statusLine.textContent = 'Paused: any key resumes';
    else if (api.state === 'running') statusLine.textContent = 'Running';
    statusLine.classList.toggle('error', fatal);
    stopButton.disabled = api.state !== 'running' && api.state !== 'paused';
  }

  // No run: it ended, was stopped, or waits to be started.
  function idle() {
    return api.state === 'ended' || api.state === 'stopped' || api.state === 'waiting';
  }

  function showEnd(message, note, button) {
    body.classList.add('text');
    againButton.textContent = button || 'Start again (Enter)';
    // From an address with parameters, the way to a run without them.
    endedNormal.hidden = location.search === '';
    endedNormal.href = location.pathname;
    endedMessage.textContent = message;
    endedNote.textContent = note;
    showStatus();
    showHint();
    againButton.focus();
  }

  // --- The module's host side -------------------------------------------------------
  function base64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }

  const REPLAY_COUNT_MS = 250;
  let replayShownAt = -Infinity;
  const host = {
    waitFrame(wake, asyncify) {
      if (player) {
        player.host.waitFrame(wake, asyncify);
        if (!player.seeking) schedule();
        return;
      }
      wakeFrame = wake;
      schedule();
    },
    waitKey(wake, asyncify) {
      if (player) {
        player.host.waitKey(wake, asyncify);
        if (player.seeking) return;
      } else {
        wakeKey = wake;
      }
      api.state = 'paused';
      draw(false);
      drawnFrame = api.frames();
      showStatus();
    },
    yieldNow(wake) {
      draw(false);
      // The count moves four times a second: each change of the text costs
      // the page a layout, and a replay yields forty times a second.
      const now = performance.now();
      if (now - replayShownAt >= REPLAY_COUNT_MS) {
        replayShownAt = now;
        showStatus('Replaying: frame ' + api.frames());
      }
      const run = generation;
      soon(() => { if (run === generation) wake(); });
    },
    takeKey(forPause) {
      if (player) return player.host.takeKey(forPause);
      return keys.length ? keys.shift() : -1;
    },
    videoMode(mode) {
      if (!replay) body.classList.toggle('text', mode !== 0x13);
    },
    console(text) {
      // The program's console output, as a text screen would show it.
      consoleText.textContent += text.replace(/\x07/g, '').replace(/\r/g, '');
    },
    error(text) {
      fatal = true;
      api.state = 'error';
      api.error = text;
      const shown = readable(text);
      showStatus(shown);
      failureMessage.textContent = shown;
      const query = location.search !== '';
      normalStart.textContent = query ? 'Start normally' : 'Try again';
      normalStart.href = location.pathname;
      body.classList.add('failed');
      showHint();
    },
    exit(code) {
      if (player) {
        player.host.exit(code);
        if (player.seeking) return;
        if (timeline) timeline.update();
      }
      api.state = 'ended';
      api.exitCode = code;
      wakeFrame = null;
      wakeKey = null;
      if (replay) {
        if (!mod._rm_stack_intact()) {
          host.error('the program\'s stack ran out: this replay\'s frames cannot be trusted');
          return;
        }
        const video = mod._rm_result_video();
        const dac = mod._rm_dac();
        api.result = {
          exitCode: code,
          frames: mod._rm_frames(),
          endedByHost: mod._rm_ended_by_host() === 1,
          video: base64(mod.HEAPU8.subarray(video, video + 65536)),
          dac: base64(mod.HEAPU8.subarray(dac, dac + 768)),
        };
        const hash = mod.UTF8ToString(mod._rm_result_hash());
        if (hash) api.result.frameHash = hash;
        draw(true);
        showStatus('Replay done: ' + api.result.frames + ' frames, exit code ' + code);
        showHint();
      } else {
        showStatus('Ended: Enter starts again');
        showEnd('The demo has ended' + (code ? ' (exit code ' + code + ').' : '.'),
                'Starting again begins a new session.');
      }
    },
  };

  // Stops the run where it is: a replay of billions of frames, or a live run.
  function stop() {
    if (api.state !== 'running' && api.state !== 'paused') return;
    generation += 1;
    wakeFrame = null;
    wakeKey = null;
    if (player) player.stop();
    if (rafId) cancelAnimationFrame(rafId);
    rafId = 0;
    api.state = 'stopped';
    const frames = api.frames();
    showStatus('Stopped at frame ' + frames);
    showEnd('Stopped at frame ' + frames + '.', replay ? 'Start again replays it from the start.'
                                                        : 'Starting again begins a new session.');
  }

  function start() {
    if (fatal) return;
    generation += 1;
    api.state = 'loading';
    api.exitCode = null;
    api.error = null;
    api.result = null;
    mod = null;
    picture = null;
    wakeFrame = null;
    wakeKey = null;
    keys = [];
    player = null;
    timeline = null;
    api.timeline = null;
    restartClock();
    consoleText.textContent = '';
    body.classList.remove('text');
    if (document.activeElement === againButton || document.activeElement === body) screen.focus();
    showStatus('Loading…');
    showHint();
    if (typeof WebAssembly !== 'object') {
      host.error('This browser runs no WebAssembly (or it is turned off here): the demo needs it.');
      return;
    }
    if (typeof createRibbonmelt !== 'function') {
      host.error('The module did not load: ribbonmelt-wasm.js is missing or was refused.');
      return;
    }
    moduleFactory().then((create) => create({ rmHost: host })).then((m) => {
      mod = m;
      api.runs += 1;
      if (vgaHz === null) {
        vgaHz = m._rm_vga_rate();
        const vga = document.getElementById('rate-vga');
        vga.value = String(vgaHz);
        vga.textContent = vgaHz + ' Hz (VGA)';
        if (api.rate === null) setRate(vgaHz);
      }
      let frames, memory, hashFrames;
      try {
        readParameters(m);
        const rate = parameter(m, 'rate');
        if (rate !== null) setRate(rate);
        memory = parameter(m, 'memory', 600);
        if (api.scale !== 'whole' && api.scale !== 'fit')
          throw new Error('scale=' + api.scale + ': expected whole or fit');
        frames = params.get('frames');
        if (linked && frames !== null)
          throw new Error('frames=' + frames + ': a link to a frame (at=) runs on from there; give one of them');
        hashFrames = parameter(m, 'framehash', 0);
        if (hashFrames && !replay)
          throw new Error('framehash=1: only a replay (keys= or frames=) hashes the frames it shows');
      } catch (err) {
        host.error(err.message);
        return;
      }
      let script = 0, framesText = 0;
      try {
        script = replay ? cString(m, params.get('keys') || '') : 0;
        framesText = replay && frames !== null ? cString(m, frames) : 0;
      } catch (err) {
        host.error(err.message);
        return;
      }
      api.state = 'running';
      showStatus(replay ? 'Replaying' : undefined);
      if (replay) {
        m._rm_start(1, script, framesText, memory, params.get('nofpu') === '1' ? 0 : 1, hashFrames ? 1 : 0);
        return;
      }
      startPlayer(m, memory, params.get('nofpu') === '1' ? 0 : 1);
    }, (err) => host.error('The module did not load: ' + err));
  }

  // --- The player ---------------------------------------------------------------------
  function startPlayer(m, memory, fpu) {
    player = RibbonmeltTimeline.createPlayer(m, {
      keyWait() { draw(false); },
      branched(frame) {
        timeline.say('A new branch of the session from frame ' + frame + ': the keys after it were dropped.');
      },
      progress(frame, target) { showStatus('Going to frame ' + target + ': ' + frame + '…'); },
    });
    const run = generation;
    timeline = RibbonmeltTimeline.createControls(player, m, {
      draw() {
        if (run !== generation) return;
        if (player.ended) return;
        body.classList.remove('text');
        api.state = player.wakeKey ? 'paused' : 'running';
        draw(false);
        drawnFrame = api.frames();
        showStatus(timeline && timeline.paused ? 'Player paused at frame ' + api.frames() : undefined);
        showHint();
      },
      running(on) {
        restartClock();
        if (on) {
          showStatus();
          schedule();
        } else {
          if (rafId) cancelAnimationFrame(rafId);
          rafId = 0;
          showStatus('Player paused at frame ' + api.frames());
        }
      },
      keysToDemo,
      loaded() {},
    });
    api.timeline = {
      frame: () => player.frames(),
      rate: () => m._rm_vga_rate(),  // frames a second of the time shown
      script: () => player.scriptText(),
      keysSoFar: () => player.scriptText(player.script.slice(0, player.keyIndex)),
      length: () => player.extent(),
      phase: () => player.phase(),
      seek: (n) => timeline.seek(n),
      step: (by) => timeline.step(by),
      paused: () => timeline.paused,
      busy: () => timeline.busy,
      pause: () => timeline.pause(),
      play: () => timeline.play(),
      marks: () => Object.assign({}, timeline.marks),
      setMarks: (start, end) => timeline.setMarks(start, end),
      link: () => timeline.link(),
      loadText: (text, name) => timeline.loadText(text, name),
      note: () => document.getElementById('player-note').textContent,
      states: () => ({ count: player.states.length, bytes: player.stateBytes,
                       every: RibbonmeltTimeline.SAVE_EVERY, spacing: player.spacing,
                       frames: player.states.map((s) => s.frame) }),
    };
    let link = null;
    if (linked) {
      try {
        link = player.readLink(location.search);
      } catch (err) {
        host.error(err.message);
        return;
      }
    }
    if (link) {
      const at = link.at || 1;
      const last = link.keys.length ? link.keys[link.keys.length - 1].frame : 1;
      player.load(link.keys, Math.max(at, last));
      timeline.pause();
    }
    player.start(memory, fpu);
    if (!link) return;
    timeline.seek(link.at || 1).then((problem) => {
      if (problem && problem !== 'superseded' && problem !== 'stopped') host.error(problem);
    });
  }

  // --- Controls ------------------------------------------------------------------
  againButton.addEventListener('click', start);
  stopButton.addEventListener('click', stop);
  fullscreenButton.addEventListener('click', toggleFullscreen);
  screen.addEventListener('dblclick', toggleFullscreen);
  // A click beside the picture gives it the keys too.
  stage.addEventListener('pointerdown', (e) => {
    if (e.target === stage) screen.focus({ preventScroll: true });
  });
  window.addEventListener('resize', layout);
  if (window.ResizeObserver) {
    // The controls grow and shrink (a timeline, a message): the picture
    // takes what they leave.
    new ResizeObserver(() => layout()).observe(controls);
  }
  if (window.matchMedia) {
    // A change of the device pixel ratio (zoom, another screen) is no resize.
    const watchRatio = () => {
      window.matchMedia('(resolution: ' + window.devicePixelRatio + 'dppx)')
        .addEventListener('change', () => { layout(); watchRatio(); }, { once: true });
    };
    watchRatio();
  }

  saveButton.addEventListener('click', () => {
    const frames = player ? player.extent() : api.frames();
    const text = '# ribbonmelt session: ' + frames + ' frames shown; replay with\n' +
                 '# ribbonmelt-capture --keys @FILE --frames ' + frames + '\n' + api.session() + '\n';
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
    link.download = 'ribbonmelt-session.txt';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  });
  if (replay) {
    // A replay runs unpaced and has no session of its own.
    saveButton.hidden = true;
    document.getElementById('rate-field').hidden = true;
  }

  // Offline once loaded: the service worker keeps the site (not for the
  // one-file page, nor from the disk, where none runs).
  if (!inlined && 'serviceWorker' in navigator && /^https?:$/.test(location.protocol)) {
    window.addEventListener('load', () => {
      navigator.serviceWorker.register('sw.js').catch(() => {});
    });
  }

  if (navigator.maxTouchPoints > 0 || window.matchMedia('(pointer: coarse)').matches)
    body.classList.add('touch');
  api.scale = readScale();
  if (api.scale === 'whole' || api.scale === 'fit') scaleChoice.value = api.scale;
  layout();
  showHint();
  showFocus();
  screen.focus({ preventScroll: true });
  // The demo never stops moving and the melt flickers: where the system asks
  // for less motion, a live run starts when the user asks for it.
  if (!replay && !linked && window.matchMedia && matchMedia('(prefers-reduced-motion: reduce)').matches) {
    api.state = 'waiting';
    showStatus('Waiting: Enter or the button starts the demo');
    showEnd('This demo is all motion: moving ribbons, then a flickering melt.',
            'Your system asks for less motion, so it starts only when you ask.', 'Start the demo (Enter)');
    endedNormal.hidden = true;
  } else {
    start();
  }
})();
