// The page around the ribbonmelt module: it shows the picture, paces the
// program at the VGA refresh of mode 13h (or the rate chosen), and types keys
// into the machine's BIOS buffer.
//
// With URL parameters keys=SCRIPT and/or frames=N (the capture tool's --keys
// and --frames; also memory=KB and nofpu=1) it replays the script instead,
// unpaced, and leaves the result in window.ribbonmelt.result. rate=HZ sets
// the pace of a live run (0: as fast as the machine allows).
'use strict';

(function () {
  const VGA_HZ = 70.086;
  // Frames behind the clock (100 ms) before it restarts from now: a late
  // display refresh on a busy machine is made up, a real stall is not.
  const MAX_CATCH_UP = 7;
  const UNPACED_SLICE_MS = 12; // unpaced: program time per display refresh
  const HINT_MS = 5000;        // how long the key hint stays after the pointer asks for it
  const WIDTH = 320;
  const HEIGHT = 200;
  const KEYS_HEIGHT = 52;      // the touch key row, in CSS pixels

  const params = new URLSearchParams(location.search);
  const replay = params.has('keys') || params.has('frames');

  const body = document.body;
  const screen = document.getElementById('screen');
  const statusLine = document.getElementById('status');
  const hint = document.getElementById('hint');
  const bar = document.getElementById('bar');
  const consoleText = document.getElementById('console');
  const endedMessage = document.getElementById('ended-message');
  const fullscreenButton = document.getElementById('fullscreen');
  const againButton = document.getElementById('again');
  const saveButton = document.getElementById('save');
  const rateChoice = document.getElementById('rate');
  const typing = document.getElementById('typing');

  // What a test (or a curious user) can look at.
  const api = {
    mode: replay ? 'replay' : 'live',
    state: 'loading',   // running, paused, ended, error
    exitCode: null,
    error: null,
    result: null,       // replay: exitCode, frames, endedByHost, frameHash, video, dac (base64)
    rate: VGA_HZ,
    frames() { return mod ? mod._rm_frames() : 0; },
    // The frame count and the display time at which the clock last ran frames.
    clock() { return { frames: api.frames(), t: clockTime }; },
    // The keys that reached the machine so far, as a key script.
    session() { return mod ? mod.UTF8ToString(mod._rm_session_script()) : ''; },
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
    runs: 0,
    characterCode: null,  // the key mapping, for tests
    layout: null,         // the canvas's device-pixel box
    // Whether the page is in full screen, and whether it holds Esc there.
    fullscreen() { return { active: !!document.fullscreenElement, escLocked }; },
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

  // --- Parameters ----------------------------------------------------------------
  // Read by the module's own parser, the one the capture tool uses.
  function checkedWhole(m, name, fallback, max) {
    if (!params.has(name)) return fallback;
    return checked(m, name, params.get(name), (n, p) => m._rm_check_whole(n, p, max));
  }
  function checkedRate(m, text) {
    return checked(m, 'rate', text, (n, p) => m._rm_check_rate(n, p, 1000));
  }
  function cString(m, text) {
    const size = m.lengthBytesUTF8(text) + 1;
    const p = m._malloc(size);
    if (!p) throw new Error('the address is too long');
    m.stringToUTF8(text, p, size);
    return p;
  }
  function checked(m, name, text, check) {
    const n = cString(m, name), p = cString(m, text);
    const ok = check(n, p);
    m._free(n);
    m._free(p);
    if (!ok) throw new Error(m.UTF8ToString(m._rm_checked_error()));
    return m._rm_checked_value();
  }

  // --- Picture ---------------------------------------------------------------
  // The canvas's backing store is a whole number of device pixels and its CSS
  // box exactly that many device pixels, in whole CSS pixels at a whole CSS
  // pixel position, so the browser shows it 1:1. Each frame is one nearest-neighbour scaling of the
  // 320x200 picture into it: crisp at any size.
  const source = document.createElement('canvas');
  source.width = WIDTH;
  source.height = HEIGHT;
  const sourceContext = source.getContext('2d');
  const screenContext = screen.getContext('2d', { alpha: false });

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

  function offset(device, dpr) { return device < 1 ? 0 : snap(device, dpr); }

  function layout() {
    const dpr = window.devicePixelRatio || 1;
    const reserved = body.classList.contains('touch') ? KEYS_HEIGHT : 0;
    const vw = window.innerWidth * dpr, vh = Math.max(1, window.innerHeight - reserved) * dpr;
    let bw, bh;
    if (vw * 3 >= vh * 4) {  // as tall as the window, black left and right
      bh = snap(vh, dpr);
      bw = snap(bh * 4 / 3, dpr);
    } else {
      bw = snap(vw, dpr);
      bh = snap(bw * 3 / 4, dpr);
    }
    const left = offset((vw - bw) / 2, dpr), top = offset((vh - bh) / 2, dpr);
    screen.style.width = bw / dpr + 'px';
    screen.style.height = bh / dpr + 'px';
    screen.style.left = left / dpr + 'px';
    screen.style.top = top / dpr + 'px';
    if (screen.width !== bw || screen.height !== bh) {
      screen.width = bw;
      screen.height = bh;
    }
    api.layout = { x: left, y: top, width: bw, height: bh, dpr };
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
    sourceContext.putImageData(picture, 0, 0);
    screenContext.imageSmoothingEnabled = false;
    screenContext.drawImage(source, 0, 0, screen.width, screen.height);
    api.draws += 1;
  }

  // --- Frame clock -------------------------------------------------------------
  // Frames run on a schedule counted from clockBase: by display time t the
  // program has shown base.frames + floor((t - base.t) * rate) frames. After
  // a stall (a hidden tab, a pause, a busy machine) the schedule restarts
  // from now instead of catching up in a burst. The animation loop runs only
  // while the program waits for its next frame and the page is visible.
  function schedule() {
    if (!rafId && wakeFrame && !document.hidden) rafId = requestAnimationFrame(tick);
  }

  function runOne() {
    const wake = wakeFrame;
    wakeFrame = null;
    wake();  // runs the program up to its next poll
  }

  function tick(now) {
    rafId = 0;
    api.ticks += 1;
    if (!wakeFrame) return;
    if (api.rate === 0) {
      const end = performance.now() + UNPACED_SLICE_MS;
      while (wakeFrame && performance.now() < end) runOne();
    } else {
      if (clockBase === null) clockBase = { t: now, frames: api.frames() };
      let due = clockBase.frames + Math.floor((now - clockBase.t) * api.rate / 1000);
      if (due - api.frames() > MAX_CATCH_UP) {
        api.clockRestarts += 1;
        clockBase = { t: now, frames: api.frames() };
        due = clockBase.frames;
      }
      while (wakeFrame && api.frames() < due) runOne();
    }
    clockTime = now;
    // Browsers tell of a new pixel ratio by a resize or a media query, not
    // all of them every time (an emulated device tells neither).
    if ((window.devicePixelRatio || 1) !== api.layout.dpr) layout();
    const frames = api.frames();
    if (frames !== drawnFrame && api.state === 'running') {
      draw(false);
      drawnFrame = frames;
    }
    schedule();
  }

  function restartClock() { clockBase = null; }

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
  }

  rateChoice.addEventListener('change', () => {
    rateChoice.blur();  // the keys go back to the demo
    setRate(Number(rateChoice.value));
    const query = new URLSearchParams(location.search);
    if (api.rate === VGA_HZ) query.delete('rate');
    else query.set('rate', rateChoice.value);
    const q = query.toString();
    history.replaceState(null, '', location.pathname + (q ? '?' + q : '') + location.hash);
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

  function isControl(target) {
    return target instanceof HTMLButtonElement || target instanceof HTMLSelectElement ||
           target instanceof HTMLInputElement;
  }

  window.addEventListener('keydown', (e) => {
    // The page's own keys: full screen, and Tab to move between its controls.
    if (e.key === 'F11') {
      e.preventDefault();
      toggleFullscreen();
      return;
    }
    if (e.key === 'Tab' || e.metaKey) {
      wakeBar();
      return;
    }
    // A focused control acts on Enter and Space (and arrows, for the speed).
    if (isControl(e.target) && e.target !== typing &&
        (e.key === 'Enter' || e.key === ' ' || e.target instanceof HTMLSelectElement)) return;
    if (api.state === 'ended' && !replay) {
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

  // --- Touch -------------------------------------------------------------------
  // A row of the demo's keys below the picture; "Other key" opens the
  // on-screen keyboard, whose characters are typed as they come.
  function becomeTouch() {
    if (body.classList.contains('touch')) return;
    body.classList.add('touch');
    layout();
    showHint();
  }
  window.addEventListener('touchstart', () => { becomeTouch(); wakeBar(); }, { passive: true });

  for (const button of document.querySelectorAll('#keys button[data-code]')) {
    button.addEventListener('click', () => {
      const code = Number(button.dataset.code);
      if (api.state === 'ended' && !replay && code === 13) start();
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
  // Esc is the demo's main key: in full screen the Keyboard Lock API keeps it
  // for the page where the browser has it; elsewhere the hint says that the
  // browser takes Esc there, and F11 or the button leave.
  let escLocked = false;
  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
      return;
    }
    document.documentElement.requestFullscreen().then(() => {
      if (navigator.keyboard && navigator.keyboard.lock)
        return navigator.keyboard.lock(['Escape']).then(() => { escLocked = true; });
    }).catch(() => {}).finally(showHint);
  }
  document.addEventListener('fullscreenchange', () => {
    if (!document.fullscreenElement) {
      escLocked = false;
      if (navigator.keyboard && navigator.keyboard.unlock) navigator.keyboard.unlock();
    }
    fullscreenButton.textContent = document.fullscreenElement ? 'Leave full screen' : 'Full screen';
    showHint();
  });

  function showHint() {
    const touch = body.classList.contains('touch');
    const leave = touch && !document.fullscreenElement ? ''
      : document.fullscreenElement
      ? (escLocked ? ' · F11 or the button: leave full screen'
                   : ' · in full screen this browser takes Esc: F11 or the button leave, Esc leaves too')
      : ' · F11: full screen';
    hint.textContent = (touch ? 'The keys below: ' : '') + 'Esc: on to the melt, then end · Space: pause' + leave;
    wakeBar();
  }

  // --- Messages ------------------------------------------------------------------
  // The bar shows the state and the key hint. It fades when the pointer rests,
  // but never while it says something that stays true: an error, a pause, the
  // end of the run, a replay.
  // Once the pointer rests, only a message that stays is left, small, in a
  // corner; with nothing to say the bar is gone.
  let idleTimer = 0;
  let idle = false;
  function sticky() { return fatal || api.state !== 'running' || replay; }
  function wakeBar() {
    idle = false;
    clearTimeout(idleTimer);
    idleTimer = setTimeout(() => { idle = true; updateBar(); }, HINT_MS);
    updateBar();
  }
  function updateBar() {
    bar.classList.toggle('idle', idle);
    bar.classList.toggle('quiet', idle && !sticky());
  }
  window.addEventListener('mousemove', wakeBar);
  window.addEventListener('pointerdown', wakeBar);

  function showStatus(text) {
    if (text !== undefined) statusLine.textContent = text;
    else if (api.state === 'paused') statusLine.textContent = 'Paused: any key resumes';
    else if (api.state === 'running') statusLine.textContent = 'Running';
    statusLine.classList.toggle('error', fatal);
    updateBar();
  }

  // --- The module's host side -------------------------------------------------------
  function base64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }

  const host = {
    waitFrame(wake) {
      wakeFrame = wake;
      schedule();
    },
    waitKey(wake) {
      wakeKey = wake;
      api.state = 'paused';
      draw(false);
      drawnFrame = api.frames();
      showStatus();
    },
    yieldNow(wake) {
      draw(false);
      showStatus('Replaying: frame ' + api.frames());
      setTimeout(wake, 0);
    },
    takeKey() { return keys.length ? keys.shift() : -1; },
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
      showStatus(text);
    },
    exit(code) {
      api.state = 'ended';
      api.exitCode = code;
      wakeFrame = null;
      wakeKey = null;
      if (replay) {
        const video = mod._rm_result_video();
        const dac = mod._rm_dac();
        api.result = {
          exitCode: code,
          frames: mod._rm_frames(),
          endedByHost: mod._rm_ended_by_host() === 1,
          frameHash: mod.UTF8ToString(mod._rm_result_hash()),
          video: base64(mod.HEAPU8.subarray(video, video + 65536)),
          dac: base64(mod.HEAPU8.subarray(dac, dac + 768)),
        };
        draw(true);
        showStatus('Replay done: ' + api.result.frames + ' frames, exit code ' + code);
      } else {
        body.classList.add('text');
        endedMessage.textContent = 'The demo has ended' + (code ? ' (exit code ' + code + ').' : '.');
        showStatus('Ended: Enter starts again');
        againButton.focus();
      }
    },
  };

  function start() {
    if (fatal) return;
    api.state = 'loading';
    api.exitCode = null;
    api.error = null;
    api.result = null;
    mod = null;
    picture = null;
    wakeFrame = null;
    wakeKey = null;
    keys = [];
    restartClock();
    consoleText.textContent = '';
    body.classList.remove('text');
    showStatus('Loading…');
    createRibbonmelt({ rmHost: host }).then((m) => {
      mod = m;
      api.runs += 1;
      let frames, memory;
      try {
        if (params.has('rate')) setRate(checkedRate(m, params.get('rate')));
        checkedWhole(m, 'frames', 0, 2 ** 64);  // checked again, and used, by the module
        memory = checkedWhole(m, 'memory', 600, 640);
        const nofpu = params.get('nofpu');
        if (nofpu !== null && nofpu !== '0' && nofpu !== '1')
          throw new Error('nofpu=' + nofpu + ': expected 0 or 1');
        frames = params.get('frames');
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
      m._rm_start(replay ? 1 : 0, script, framesText, memory, params.get('nofpu') === '1' ? 0 : 1);
    }, (err) => host.error('The module did not load: ' + err));
  }

  // --- Controls ------------------------------------------------------------------
  againButton.addEventListener('click', () => { againButton.blur(); start(); });
  fullscreenButton.addEventListener('click', () => { fullscreenButton.blur(); toggleFullscreen(); });
  screen.addEventListener('dblclick', toggleFullscreen);
  screen.addEventListener('pointerdown', () => { window.focus(); showHint(); });
  window.addEventListener('resize', layout);
  if (window.matchMedia) {
    // A change of the device pixel ratio (zoom, another screen) is no resize.
    const watchRatio = () => {
      window.matchMedia('(resolution: ' + window.devicePixelRatio + 'dppx)')
        .addEventListener('change', () => { layout(); watchRatio(); }, { once: true });
    };
    watchRatio();
  }

  saveButton.addEventListener('click', () => {
    saveButton.blur();
    const frames = api.frames();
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
  if (replay) saveButton.hidden = true;

  if (navigator.maxTouchPoints > 0 || window.matchMedia('(pointer: coarse)').matches)
    body.classList.add('touch');
  layout();
  showHint();
  start();
})();
