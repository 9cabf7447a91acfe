// Clips and pictures of the session, made in a worker (clip_worker.js) that
// replays it on its own instance of the clip module with the capture tool's
// recorders: a clip from frame START to frame END with "every N-th frame",
// scale and 4:3 options has the bytes of
//   ribbonmelt-capture --keys SCRIPT --frames END --from START --every N
//                      [--scale S] [--aspect] --gif FILE (or --webp FILE)
// and "Save picture" writes the PNG that --png writes for the frame shown.
// The page's script (ribbonmelt.js) runs first; this one reads the session
// from window.ribbonmelt and adds window.ribbonmelt.clip.
'use strict';

(function () {
  const api = window.ribbonmelt;
  if (!api) return;
  const VGA_HZ = 70.086;
  const DEFAULT_SECONDS = 10;
  const params = new URLSearchParams(location.search);

  // The page keeps a place for these among its controls.
  const slot = document.getElementById('clip') || document.getElementById('controls') || document.body;
  const style = document.createElement('style');
  style.textContent = `
    #clip-panel { flex: 1 1 100%; min-width: 0; max-width: 100%; box-sizing: border-box;
                  display: flex; flex-direction: column; gap: 6px;
                  border: 1px solid #555; border-radius: 4px; padding: 6px 8px; }
    #clip-panel[hidden] { display: none; }
    #clip-panel h2 { font-size: inherit; margin: 0; }
    #clip-panel .row { display: flex; flex-wrap: wrap; gap: 6px; align-items: center; }
    #clip-panel label { flex-wrap: wrap; max-width: 100%; min-height: 44px; }
    #clip-panel input[type=checkbox] { width: 24px; height: 24px; margin: 0; }
    #clip-panel input[type=text] { width: 5.5em; font: inherit; background: #222; color: #eee;
                                   border: 1px solid #777; border-radius: 4px; min-height: 44px;
                                   box-sizing: border-box; padding: 0 6px; }
    #clip-panel progress { flex: 1 1 8em; min-width: 6em; height: 1.2em; }
    #clip-panel .note { color: #b8b8b8; font-size: 0.875rem; margin: 0; }
    #clip-message:empty { display: none; }
    #clip-message.error { color: #ff9a9a; }`;
  document.head.appendChild(style);

  // --- Controls -----------------------------------------------------------
  function element(tag, attributes, text) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attributes || {})) e.setAttribute(k, v);
    if (text !== undefined) e.textContent = text;
    return e;
  }
  const pictureButton = element('button', { type: 'button', id: 'save-picture',
    title: 'Download the picture shown as an indexed PNG' }, 'Save picture');
  const openButton = element('button', { type: 'button', id: 'clip-open', 'aria-expanded': 'false',
    'aria-controls': 'clip-panel', title: 'Make a GIF or WebP of a stretch of this session' }, 'Clip…');
  slot.appendChild(pictureButton);
  slot.appendChild(openButton);

  const panel = element('div', { id: 'clip-panel', role: 'group', 'aria-labelledby': 'clip-heading', hidden: '' });
  panel.innerHTML = `
    <h2 id="clip-heading">Clip of this session</h2>
    <div class="row">
      <label>From frame <input id="clip-start" type="text" inputmode="numeric" autocomplete="off"></label>
      <button type="button" id="clip-mark-start" title="The frame shown">Here</button>
    </div>
    <div class="row">
      <label>to <input id="clip-end" type="text" inputmode="numeric" autocomplete="off"></label>
      <button type="button" id="clip-mark-end" title="The frame shown">Here</button>
      <button type="button" id="clip-last" title="The last ${DEFAULT_SECONDS} seconds up to the frame shown">Last ${DEFAULT_SECONDS} s</button>
    </div>
    <div class="row">
      <label>Format <select id="clip-format">
        <option value="gif">GIF</option><option value="webp">WebP</option></select></label>
      <label>Frames <select id="clip-every">
        <option value="2">every 2nd (for browsers)</option>
        <option value="1">every one</option>
        <option value="3">every 3rd</option>
        <option value="4">every 4th</option></select></label>
      <label>Scale <select id="clip-scale"></select></label>
      <label><input id="clip-aspect" type="checkbox"> 4:3</label>
    </div>
    <p class="note" id="clip-every-note"></p>
    <div class="row">
      <button type="button" id="clip-make">Make clip</button>
      <progress id="clip-progress" max="1" value="0" hidden></progress>
      <button type="button" id="clip-cancel" hidden>Cancel</button>
      <button type="button" id="clip-share" hidden>Share</button>
      <button type="button" id="clip-close">Close</button>
    </div>`;
  slot.appendChild(panel);
  // Outside the panel, so that a picture's message shows with it closed.
  const message = element('p', { id: 'clip-message', role: 'status', 'aria-live': 'polite' });
  slot.appendChild(message);
  const $ = (id) => document.getElementById(id);
  const startInput = $('clip-start'), endInput = $('clip-end');
  const formatChoice = $('clip-format'), everyChoice = $('clip-every');
  const scaleChoice = $('clip-scale'), aspectBox = $('clip-aspect');
  const makeButton = $('clip-make'), cancelButton = $('clip-cancel'), shareButton = $('clip-share');
  const progressBar = $('clip-progress'), everyNote = $('clip-every-note');
  for (let s = 1; s <= 8; ++s) scaleChoice.appendChild(element('option', { value: String(s) }, s + '×'));

  // The page gives a focused control its keys; Esc closes the panel.
  panel.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      close();
      e.preventDefault();
    }
  });

  // --- The session, as the page has it -------------------------------------
  // The player (api.timeline) has the session's keys, the frame shown and
  // the whole timeline; a replay (keys= and frames= without a frame to open
  // at) has its script in the address and ends at its last frame.
  function currentFrame() { return api.timeline ? api.timeline.frame() : api.frames(); }
  function sessionLength() {
    return api.timeline ? Math.max(api.timeline.length(), api.timeline.frame()) : api.frames();
  }
  function sessionScript() {
    if (api.timeline) return api.timeline.script();
    return api.mode === 'replay' ? params.get('keys') || '' : api.session();
  }
  function machineOptions() {
    const memory = params.has('memory') ? Number(params.get('memory')) : 600;
    return { memory, fpu: params.get('nofpu') !== '1' };
  }

  function lastSeconds() {
    const end = Math.max(1, currentFrame());
    const frames = Math.round(DEFAULT_SECONDS * VGA_HZ);
    startInput.value = String(Math.max(1, end - frames + 1));
    endInput.value = String(end);
    showMarks();
  }

  // The range, on the player's timeline while the panel is open.
  function showMarks() {
    if (!api.timeline) return;
    const from = Number(startInput.value), to = Number(endInput.value);
    const whole = (n) => /^[0-9]+$/.test(String(n)) && n >= 1;
    if (!panel.hidden && whole(from) && whole(to) && from <= to) api.timeline.setMarks(from, to);
    else api.timeline.setMarks(null, null);
  }
  startInput.addEventListener('input', showMarks);
  endInput.addEventListener('input', showMarks);

  // --- Features, from the module itself ---------------------------------------
  let features = null;
  function describeEvery() {
    if (!features) return;
    everyNote.textContent = formatChoice.value === 'gif'
      ? 'A GIF counts time in hundredths of a second: every frame (1/70 s) takes delays of ' +
        features.shortestDelay + ' and ' + (features.shortestDelay + 1) + ' hundredths, and most ' +
        'browsers show delays under 2/100 s as 1/10 s, so it would play ' +
        features.slowdown.toFixed(1) + ' times too slowly there. Every second frame plays at the ' +
        'right speed everywhere; every frame suits other players.'
      : 'WebP keeps every frame\'s time to the millisecond.';
  }
  formatChoice.addEventListener('change', describeEvery);

  // --- Jobs ------------------------------------------------------------------------
  let worker = null;   // the job running: {w, reject}
  // A clip's worker is the one Cancel ends; a picture's runs beside it.
  function startWorker(job, onProgress, cancellable) {
    return new Promise((resolve, reject) => {
      let w;
      try {
        w = new Worker('clip_worker.js');
      } catch (err) {
        reject(new Error('this page cannot start the clip worker (' + err.message +
                         '); serve the site (scripts/web-serve) instead of opening the file'));
        return;
      }
      const running = { w, reject };
      if (cancellable) worker = running;
      const end = () => {
        w.terminate();
        if (worker === running) worker = null;
      };
      w.onmessage = (e) => {
        const r = e.data;
        if (r.type === 'progress') {
          if (onProgress) onProgress(r.frame);
          return;
        }
        end();
        if (r.type === 'done') resolve(r);
        else reject(new Error(r.message));
      };
      w.onerror = (e) => {
        e.preventDefault();
        end();
        reject(new Error('the clip worker failed: ' + (e.message || 'it did not load')));
      };
      w.postMessage(job);
    });
  }

  const state = {
    busy: false,
    progress: 0,
    error: null,
    last: null,   // {name, type, size, base64()} of the last file made
    features: null,
  };

  function base64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }
  function fromBase64(text) {
    const s = atob(text);
    const bytes = new Uint8Array(s.length);
    for (let i = 0; i < s.length; ++i) bytes[i] = s.charCodeAt(i);
    return bytes;
  }

  let shareFile = null;
  function deliver(bytes, name, type) {
    const blob = new Blob([bytes], { type });
    state.last = { name, type, size: bytes.length, base64: () => base64(bytes) };
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    // The phone's share sheet, where the browser can share such a file.
    shareFile = null;
    shareButton.hidden = true;
    try {
      const file = new File([blob], name, { type });
      if (navigator.canShare && navigator.canShare({ files: [file] })) {
        shareFile = file;
        shareButton.hidden = false;
      }
    } catch (err) { /* no File constructor: no share */ }
  }
  shareButton.addEventListener('click', () => {
    if (shareFile) navigator.share({ files: [shareFile], title: shareFile.name }).catch(() => {});
  });

  function say(text, isError) {
    message.textContent = text;
    message.classList.toggle('error', !!isError);
    state.error = isError ? text : null;
  }

  // A frame number from a field, or an error message.
  function frameField(input, what) {
    const text = input.value.trim();
    if (!/^[0-9]+$/.test(text) || Number(text) < 1)
      throw new Error('the clip\'s ' + what + ' "' + input.value + '" is not a frame number (1, 2, …)');
    return Number(text);
  }

  function checkedRange() {
    const from = frameField(startInput, 'start'), to = frameField(endInput, 'end');
    const last = sessionLength();
    if (from > to) throw new Error('the clip starts at frame ' + from + ', after its end at frame ' + to);
    if (to > last)
      throw new Error('the clip ends at frame ' + to + ', after the session\'s last frame ' + last);
    return { from, to };
  }

  function busy(on) {
    state.busy = on;
    makeButton.disabled = on;
    cancelButton.hidden = !on;
    progressBar.hidden = !on;
    if (on) {
      shareButton.hidden = true;
      message.scrollIntoView({ block: 'nearest' });
    }
  }

  // Makes the clip the panel describes; resolves when it is downloaded.
  function make() {
    if (state.busy) return Promise.resolve(false);
    let range;
    try {
      range = checkedRange();
    } catch (err) {
      say(err.message, true);
      return Promise.resolve(false);
    }
    const format = formatChoice.value;
    const machine = machineOptions();
    const job = {
      kind: 'clip', keys: sessionScript(), frames: String(range.to), memory: machine.memory,
      fpu: machine.fpu, format, from: String(range.from), every: everyChoice.value,
      scale: scaleChoice.value, aspect: aspectBox.checked,
    };
    state.job = job;
    say('Replaying the session…');
    busy(true);
    progressBar.value = 0;
    state.progress = 0;
    const started = performance.now();
    return startWorker(job, (frame) => {
      state.progress = Math.min(1, frame / range.to);
      progressBar.value = state.progress;
      say('Frame ' + frame + ' of ' + range.to + (frame >= range.from ? ', recording' : ', replaying'));
    }, true).then((r) => {
      busy(false);
      state.progress = 1;
      state.seconds = (performance.now() - started) / 1000;
      const name = 'ribbonmelt-' + range.from + '-' + range.to + '.' + format;
      deliver(r.bytes, name, format === 'gif' ? 'image/gif' : 'image/webp');
      say('Made ' + name + ' (' + Math.round(r.bytes.length / 1024) + ' KB) in ' +
          state.seconds.toFixed(1) + ' s');
      return true;
    }, (err) => {
      busy(false);
      if (err.cancelled) return false;
      say('No clip: ' + err.message, true);
      return false;
    });
  }

  // The worker ends where it is; nothing of the clip is kept.
  function cancel() {
    if (!worker || !state.busy) return false;
    const { w, reject } = worker;
    worker = null;
    w.terminate();
    reject(Object.assign(new Error('cancelled'), { cancelled: true }));
    say('Cancelled: no clip was made');
    return true;
  }

  // The picture shown, as --png writes that frame.
  function savePicture() {
    let video, dac;
    if (api.mode === 'replay' && api.result) {
      video = fromBase64(api.result.video);
      dac = fromBase64(api.result.dac);
    } else {
      const m = api.memory();
      if (!m) return Promise.resolve(false);
      video = fromBase64(m.video);
      dac = fromBase64(m.dac);
    }
    const frame = api.result ? api.result.frames : currentFrame();
    return startWorker({ kind: 'picture', video: video.subarray(0, 64000), dac }).then((r) => {
      deliver(r.bytes, 'ribbonmelt-frame-' + frame + '.png', 'image/png');
      return true;
    }, (err) => {
      say('No picture: ' + err.message, true);
      return false;
    });
  }

  // Opened, the panel proposes the last 10 s up to the frame shown.
  function open() {
    if (!panel.hidden) return;
    panel.hidden = false;
    openButton.setAttribute('aria-expanded', 'true');
    if (!state.busy) lastSeconds();
    startInput.focus();
  }
  function close() {
    panel.hidden = true;
    showMarks();
    openButton.setAttribute('aria-expanded', 'false');
    openButton.focus();
  }
  openButton.addEventListener('click', () => (panel.hidden ? open() : close()));
  $('clip-close').addEventListener('click', close);
  $('clip-mark-start').addEventListener('click', () => {
    startInput.value = String(Math.max(1, currentFrame()));
    showMarks();
  });
  $('clip-mark-end').addEventListener('click', () => {
    endInput.value = String(Math.max(1, currentFrame()));
    showMarks();
  });
  $('clip-last').addEventListener('click', lastSeconds);
  makeButton.addEventListener('click', () => { make(); });
  cancelButton.addEventListener('click', cancel);
  pictureButton.addEventListener('click', () => { pictureButton.blur(); savePicture(); });

  // What this build can make: WebP and PNG only where their libraries were
  // compiled in.
  state.ready = startWorker({ kind: 'features' }).then((r) => {
    features = state.features = r.features;
    if (!features.webp) formatChoice.querySelector('option[value=webp]').remove();
    pictureButton.hidden = !features.png;
    describeEvery();
  }, (err) => {
    openButton.hidden = pictureButton.hidden = true;
    state.error = err.message;
  });

  api.clip = Object.assign(state, {
    // For tests and scripts: the panel's fields, then make() or cancel().
    set(options) {
      if (options.from !== undefined) startInput.value = String(options.from);
      if (options.to !== undefined) endInput.value = String(options.to);
      if (options.format !== undefined) formatChoice.value = options.format;
      if (options.every !== undefined) everyChoice.value = String(options.every);
      if (options.scale !== undefined) scaleChoice.value = String(options.scale);
      if (options.aspect !== undefined) aspectBox.checked = !!options.aspect;
      describeEvery();
      showMarks();
    },
    open, close, make, cancel, savePicture, lastSeconds,
    message: () => message.textContent,
  });
})();
