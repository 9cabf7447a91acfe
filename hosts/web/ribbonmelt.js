// The page around the ribbonmelt module: it shows the picture, paces the
// program at the VGA refresh of mode 13h, and types keys into the machine's
// BIOS buffer.
//
// With URL parameters keys=SCRIPT and/or frames=N (the capture tool's --keys
// and --frames; also memory=KB and nofpu=1) it replays the script instead,
// unpaced, and leaves the result in window.ribbonmelt.result.
'use strict';

(function () {
  const REFRESH_HZ = 70.086;
  const FRAME_MS = 1000 / REFRESH_HZ;
  const MAX_CATCH_UP = 4;  // frames run at most per display refresh after a stall
  const WIDTH = 320;
  const HEIGHT = 200;

  const params = new URLSearchParams(location.search);
  const replay = params.has('keys') || params.has('frames');

  const body = document.body;
  const screen = document.getElementById('screen');
  const statusLine = document.getElementById('status');
  const bar = document.getElementById('bar');
  const consoleText = document.getElementById('console');
  const endedMessage = document.getElementById('ended-message');
  const fullscreenButton = document.getElementById('fullscreen');
  const againButton = document.getElementById('again');

  // What a test (or a curious user) can look at.
  const api = {
    mode: replay ? 'replay' : 'live',
    state: 'loading',   // running, paused, ended, error
    exitCode: null,
    error: null,
    result: null,       // replay: exitCode, frames, endedByHost, frameHash, video, dac (base64)
    frames() { return mod ? mod._rm_frames() : 0; },
    // Program frames per second over the last second or so.
    frameRate() {
      if (samples.length < 2) return 0;
      const a = samples[0], b = samples[samples.length - 1];
      return b.t > a.t ? (b.frames - a.frames) * 1000 / (b.t - a.t) : 0;
    },
    runs: 0,
    characterCode: null,  // the key mapping, for tests
  };
  window.ribbonmelt = api;

  let mod = null;
  let picture = null;   // ImageData over the module's RGBA buffer, made once per module
  let wakeFrame = null; // resumes the program for its next frame
  let wakeKey = null;   // resumes a program waiting for a key
  let keys = [];        // typed, not yet in the BIOS buffer
  let accumulated = 0;
  let lastTick = null;
  let drawnFrame = -1;
  let samples = [];

  // --- Picture ---------------------------------------------------------------
  // The 320x200 picture goes into a canvas of its own, is scaled up by a
  // whole number with nearest-neighbour, then smoothly down to the 4:3 box:
  // crisp pixels without uneven rows.
  const source = document.createElement('canvas');
  source.width = WIDTH;
  source.height = HEIGHT;
  const sourceContext = source.getContext('2d');
  const prescaled = document.createElement('canvas');
  const prescaledContext = prescaled.getContext('2d');
  const screenContext = screen.getContext('2d');

  function layout() {
    const vw = window.innerWidth, vh = window.innerHeight;
    const w = Math.max(1, Math.min(vw, vh * 4 / 3));
    const h = w * 3 / 4;
    screen.style.width = w + 'px';
    screen.style.height = h + 'px';
    const dpr = window.devicePixelRatio || 1;
    const bw = Math.max(1, Math.round(w * dpr));
    const bh = Math.max(1, Math.round(h * dpr));
    if (screen.width !== bw || screen.height !== bh) {
      screen.width = bw;
      screen.height = bh;
    }
    const k = Math.max(1, Math.ceil(bw / WIDTH), Math.ceil(bh / HEIGHT));
    if (prescaled.width !== WIDTH * k) {
      prescaled.width = WIDTH * k;
      prescaled.height = HEIGHT * k;
    }
    drawnFrame = -1;
  }

  function draw(finalPicture) {
    if (!mod) return;
    const pointer = mod._rm_render(finalPicture ? 1 : 0);
    if (!picture) {
      picture = new ImageData(new Uint8ClampedArray(mod.HEAPU8.buffer, pointer, WIDTH * HEIGHT * 4),
                              WIDTH, HEIGHT);
    }
    sourceContext.putImageData(picture, 0, 0);
    prescaledContext.imageSmoothingEnabled = false;
    prescaledContext.drawImage(source, 0, 0, prescaled.width, prescaled.height);
    screenContext.imageSmoothingEnabled = true;
    screenContext.imageSmoothingQuality = 'medium';
    screenContext.drawImage(prescaled, 0, 0, screen.width, screen.height);
  }

  // --- Frame clock -------------------------------------------------------------
  // One program frame per 1/70.086 s, counted against the display's refresh
  // with a time accumulator; after a stall (hidden tab) at most a few frames
  // are made up, then the normal rate resumes.
  function tick(now) {
    requestAnimationFrame(tick);
    const dt = lastTick === null ? 0 : now - lastTick;
    lastTick = now;
    if (wakeFrame) {
      accumulated = Math.min(accumulated + dt, MAX_CATCH_UP * FRAME_MS);
      while (accumulated >= FRAME_MS && wakeFrame) {
        accumulated -= FRAME_MS;
        const wake = wakeFrame;
        wakeFrame = null;
        wake();  // runs the program up to its next poll
      }
    } else {
      accumulated = 0;  // paused or ended: no burst afterwards
    }
    const frames = api.frames();
    if (frames !== drawnFrame && api.state !== 'ended') {
      draw(false);
      drawnFrame = frames;
    }
    samples.push({ t: now, frames: frames });
    while (samples.length > 2 && now - samples[0].t > 1000) samples.shift();
  }

  // --- Keys --------------------------------------------------------------------
  // The character code the BIOS would give, null for keys it never sees
  // (modifiers alone) and for the page's own keys.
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

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else document.documentElement.requestFullscreen().catch(() => {});
  }

  window.addEventListener('keydown', (e) => {
    if (e.key === 'F11') {
      e.preventDefault();
      toggleFullscreen();
      return;
    }
    if (e.metaKey || replay) return;
    const code = characterCode(e);
    if (code === null) return;
    // Function keys still do what the browser does with them (reload, tools).
    if (!/^F\d+$/.test(e.key)) e.preventDefault();
    if (api.state !== 'running' && api.state !== 'paused') return;
    keys.push(code);
    if (keys.length > 64) keys.shift();
    if (wakeKey) {
      const wake = wakeKey;
      wakeKey = null;
      api.state = 'running';
      showStatus();
      wake();
    }
  });

  // --- The module's host side -------------------------------------------------------
  function base64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }

  function showStatus(text) {
    if (text !== undefined) statusLine.textContent = text;
    else if (api.state === 'paused') statusLine.textContent = 'Paused: any key resumes';
    else if (api.state === 'running')
      statusLine.textContent = 'Space pauses, Esc moves on to the melt and then ends it';
  }

  const host = {
    waitFrame(wake) { wakeFrame = wake; },
    waitKey(wake) {
      wakeKey = wake;
      api.state = 'paused';
      showStatus();
      draw(false);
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
        showStatus('Ended');
        againButton.focus();
      }
    },
  };

  function start() {
    api.state = 'loading';
    api.exitCode = null;
    api.error = null;
    api.result = null;
    mod = null;
    picture = null;
    wakeFrame = null;
    wakeKey = null;
    keys = [];
    consoleText.textContent = '';
    body.classList.remove('text');
    createRibbonmelt({ rmHost: host }).then((m) => {
      mod = m;
      api.runs += 1;
      api.state = 'running';
      showStatus(replay ? 'Replaying' : undefined);
      let script = 0;
      if (replay) {
        const text = params.get('keys') || '';
        const size = m.lengthBytesUTF8(text) + 1;
        script = m._malloc(size);
        if (!script) {
          host.error('the key script is too long');
          return;
        }
        m.stringToUTF8(text, script, size);
      }
      const frames = Number(params.get('frames') || 0);
      const memory = Number(params.get('memory') || 600);
      const fpu = params.get('nofpu') === '1' ? 0 : 1;
      if (replay && !(Number.isInteger(frames) && frames >= 0)) {
        host.error('frames=' + params.get('frames') + ': expected a whole number of frames');
        return;
      }
      if (!Number.isInteger(memory)) {
        host.error('memory=' + params.get('memory') + ': expected a whole number of KB');
        return;
      }
      m._rm_start(replay ? 1 : 0, script, frames, memory, fpu);
    }, (err) => host.error('The module did not load: ' + err));
  }

  againButton.addEventListener('click', () => { againButton.blur(); start(); });
  fullscreenButton.addEventListener('click', () => { fullscreenButton.blur(); toggleFullscreen(); });
  screen.addEventListener('dblclick', toggleFullscreen);
  window.addEventListener('resize', layout);

  // The bar fades when the mouse rests.
  let idleTimer = 0;
  function wakeBar() {
    bar.classList.remove('idle');
    clearTimeout(idleTimer);
    idleTimer = setTimeout(() => bar.classList.add('idle'), 3000);
  }
  window.addEventListener('mousemove', wakeBar);
  wakeBar();

  layout();
  start();
  if (!replay) requestAnimationFrame(tick);
})();
