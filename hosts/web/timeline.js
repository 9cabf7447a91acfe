// The page's player: the session's keys, where the run is, and going to any
// frame of it.
//
// The module runs the program under Asyncify; between frames its stack is
// unwound into the module's memory and the program waits in its keyboard
// poll. The whole state of the run at that moment is the module's linear
// memory, its stack pointer and Asyncify's pointer to the saved stack
// (Asyncify's other fields are the same at every such moment: state normal,
// no export on the call stack). A saved state keeps exactly these, the memory
// in blocks of 4 KB of which only those that differ from the saved state
// before it are copied; the rest are shared. Only the memory below the
// highest end of the module's heap so far is kept (the program's data and
// its stack lie below the heap): above it the memory is as the module
// started, zero. Putting one back and waking the
// program continues the run from that frame exactly as it went the first
// time, given the same keys: the keys live here, outside the module's memory,
// with the count of those already taken.
//
// Going to frame N puts back the last saved state at or before N (or goes on
// from where the run is, when that is nearer) and runs the frames up to N
// unpaced with the session's keys. A state is saved at frame 1 and at every
// SAVE_EVERY-th frame the run passes; once the states hold more than
// STATE_BUDGET bytes, every other state is dropped and states are saved half
// as often from then on, so that a run of any length keeps about that much
// and a seek runs at most the spacing's frames. Unpaced (rate 0, or a run to a frame) thousands of
// frames pass a second and a save (comparing some 3 MB) would take a tenth
// of the time: a state is then skipped until the run has gone on for
// SAVE_SHARE times as long as the last save took, so that saving takes at
// most about 1/SAVE_SHARE of the time; at the VGA's pace nothing is skipped.
'use strict';

(function () {
  const BLOCK = 4096;
  const SAVE_EVERY = 256;
  const SLICE_MS = 12;  // a long run to a frame gives the page back this often
  // The memory the saved states may hold (a test may set a smaller one in
  // window.rmStateBudget before the page's scripts run).
  const STATE_BUDGET = 160 << 20;
  const SAVE_SHARE = 40;
  const zeros = new Uint8Array(BLOCK);
  const ZERO = { bytes: zeros, words: new Int32Array(zeros.buffer) };

  // `mod`: the module, created with its rmHost set to player.host (extended
  // as the page needs). `hooks` (all optional): exit(code), keyWait() when
  // the program waits for a key with none left in the session, branched(frame)
  // when a typed key drops the session's later keys, progress(frame, target).
  function createPlayer(mod, hooks) {
    const player = {
      script: [],       // the session's keys: { frame, code }, by frame
      keyIndex: 0,      // keys of the script already taken by the program
      typed: [],        // typed, not yet taken
      length: 0,        // the whole script's frames, when one was loaded or linked
      reached: 0,       // the furthest frame run on this branch of the session
      endFrame: null,   // the frame the program ended at, on this branch
      ended: false,
      exitCode: null,
      states: [],       // saved states by frame: { frame, keyIndex, sp, data, blocks, bytes }
      stateBytes: 0,    // memory the saved states hold
      spacing: SAVE_EVERY,  // frames between saved states
      wakeFrame: null,  // resumes a program waiting at its poll
      wakeKey: null,    // resumes a program waiting for a key
      seeking: null,    // { target, resolve } while a run to a frame goes on
    };
    let anyWake = null;  // a wake-up of an earlier suspension: it rewinds whatever is saved
    let asyncify = null;
    let inUse = 0;       // blocks up to the highest end of the module's heap so far
    let nextSave = 0;    // performance.now() before which no state is saved (but frame 1's)
    const budget = typeof window !== 'undefined' && window.rmStateBudget > 0
      ? window.rmStateBudget : STATE_BUDGET;

    // The blocks of memory the run can have written by now.
    function blocksInUse() {
      const top = Math.ceil(mod._rm_memory_top() / BLOCK);
      if (top > inUse) inUse = Math.min(top, mod.HEAPU8.length / BLOCK);
      return inUse;
    }

    const frames = () => mod._rm_frames();
    player.frames = frames;

    player.host = {
      waitFrame(wake, state) {
        asyncify = state;
        player.wakeFrame = wake;
        anyWake = wake;
      },
      waitKey(wake, state) {
        asyncify = state;
        player.wakeKey = wake;
        if (!player.seeking && hooks.keyWait) hooks.keyWait();
      },
      takeKey(forPause) {
        const f = frames();
        const s = player.script;
        if (player.keyIndex < s.length && (forPause || s[player.keyIndex].frame <= f)) {
          const k = s[player.keyIndex++];
          // A pause takes the next key whatever its frame, as a replay does;
          // kept at this frame, the script replays the same way and stays in order.
          if (k.frame > f) k.frame = f;
          return k.code;
        }
        if (player.typed.length && !player.seeking) {
          const code = player.typed.shift();
          branch(f);
          s.push({ frame: f, code });
          player.keyIndex = s.length;
          return code;
        }
        return -1;
      },
      exit(code) {
        player.ended = true;
        player.exitCode = code;
        player.endFrame = frames();
        player.wakeFrame = null;
        player.wakeKey = null;
        if (!player.seeking && hooks.exit) hooks.exit(code);
      },
    };

    // A typed key at frame f: the session goes on from here with it, and the
    // keys and states after f are dropped.
    function branch(f) {
      const dropped = player.keyIndex < player.script.length || player.reached > f ||
                      player.length > f;
      player.script.length = player.keyIndex;
      dropStatesAfter(f);
      player.reached = f;
      player.length = 0;
      player.endFrame = null;
      if (dropped && hooks.branched) hooks.branched(f);
    }

    function dropStatesAfter(f) {
      while (player.states.length && player.states[player.states.length - 1].frame > f)
        player.stateBytes -= player.states.pop().bytes;
      if (player.states.length <= 1) player.spacing = SAVE_EVERY;
    }

    // Over the budget: keeps frame 1's state and those at multiples of twice
    // the spacing, and saves at that spacing from here on. A block of memory
    // is shared by a run of consecutive states (a state takes the one
    // before's block where nothing changed), so what the states hold is
    // counted again: each holds the blocks it does not share with the state
    // before it.
    function thinStates() {
      while (player.stateBytes > budget && player.states.length > 2) {
        player.spacing *= 2;
        player.states = player.states.filter((s) => s.frame === 1 || s.frame % player.spacing === 0);
        let total = 0, before = null;
        for (const s of player.states) {
          let own = 0;
          for (let i = 0; i < s.blocks.length; ++i)
            if (s.blocks[i] !== ZERO && !(before && before.blocks[i] === s.blocks[i])) own += BLOCK;
          s.bytes = own;
          total += own;
          before = s;
        }
        player.stateBytes = total;
      }
    }

    // --- Saved states -----------------------------------------------------------
    function stateAt(f) {  // the last saved state at or before frame f
      const s = player.states;
      let lo = 0, hi = s.length - 1, best = null;
      while (lo <= hi) {
        const mid = (lo + hi) >> 1;
        if (s[mid].frame <= f) { best = s[mid]; lo = mid + 1; } else hi = mid - 1;
      }
      return best;
    }

    function save(f) {
      if (!mod._rm_stack_intact()) {
        player.stop();
        mod.rmHost.error('the program\'s stack ran out at frame ' + f + ': the run is stopped, ' +
                         'its frames cannot be trusted from here');
        return;
      }
      const began = performance.now();
      const heap = mod.HEAPU8;
      const words = new Int32Array(heap.buffer, heap.byteOffset, heap.length >> 2);
      const before = stateAt(f);
      const count = blocksInUse();
      const blocks = new Array(count);
      let bytes = 0;
      for (let i = 0; i < count; ++i) {
        const old = before && i < before.blocks.length ? before.blocks[i] : ZERO;
        {
          const w = old.words, base = i * (BLOCK >> 2);
          let same = true;
          for (let j = 0; j < w.length; ++j)
            if (w[j] !== words[base + j]) { same = false; break; }
          if (same) { blocks[i] = old; continue; }
        }
        const copy = heap.slice(i * BLOCK, (i + 1) * BLOCK);
        blocks[i] = { bytes: copy, words: new Int32Array(copy.buffer) };
        bytes += BLOCK;
      }
      const state = { frame: f, keyIndex: player.keyIndex, sp: mod.stackSave(),
                      data: asyncify.currData, blocks, bytes };
      // States are made in frame order along the branch: this one goes last.
      dropStatesAfter(f - 1);
      player.states.push(state);
      player.stateBytes += bytes;
      if (player.stateBytes > budget) thinStates();
      const done = performance.now();
      nextSave = done + SAVE_SHARE * (done - began);
    }

    function restore(state) {
      const heap = mod.HEAPU8, count = blocksInUse();
      for (let i = 0; i < state.blocks.length; ++i) heap.set(state.blocks[i].bytes, i * BLOCK);
      heap.fill(0, state.blocks.length * BLOCK, count * BLOCK);
      mod.stackRestore(state.sp);
      asyncify.currData = state.data;
      player.keyIndex = state.keyIndex;
      player.wakeFrame = anyWake;
      player.wakeKey = null;
      player.ended = false;
      player.exitCode = null;
    }

    // After every return from the module: the run waits at a poll or for a key.
    function settled() {
      const f = frames();
      if (f > player.reached) player.reached = f;
      if (player.wakeFrame && (f === 1 || (f % player.spacing === 0 && performance.now() >= nextSave)) &&
          !(player.states.length && player.states[player.states.length - 1].frame >= f))
        save(f);
    }

    // Starts the program (rm_start's arguments but the first): returns its result.
    player.start = function (memory, fpu) {
      const code = mod._rm_start(0, 0, 0, memory, fpu, 0);
      settled();
      return code;
    };

    // Runs the program up to its next poll.
    player.runOne = function () {
      const wake = player.wakeFrame;
      player.wakeFrame = null;
      wake();
      settled();
    };

    // A typed key; a program waiting for one takes it now.
    player.type = function (code) {
      player.typed.push(code);
      if (player.typed.length > 64) player.typed.shift();
      if (player.wakeKey) {
        const wake = player.wakeKey;
        player.wakeKey = null;
        wake();
        settled();
      }
    };

    // Goes to frame n; resolves to null there, or to a message when the run
    // cannot get there (it ends or waits for a key before).
    player.seek = function (n) {
      if (player.seeking) player.seeking.resolve('superseded');
      return new Promise((resolve) => {
        if (!Number.isSafeInteger(n) || n < 1 || !player.states.length) {
          resolve('frame ' + n + ': frames count from 1');
          return;
        }
        const job = { target: n, resolve };
        player.seeking = job;
        player.typed = [];
        const here = player.wakeFrame ? frames() : null;
        const state = stateAt(n);
        if (here === null || here > n || (state && state.frame > here)) restore(state);
        const step = () => {
          if (player.seeking !== job) return;
          const end = performance.now() + SLICE_MS;
          while (player.wakeFrame && frames() < n) {
            player.runOne();
            if (performance.now() > end) {
              if (hooks.progress) hooks.progress(frames(), n);
              setTimeout(step, 0);
              return;
            }
          }
          player.seeking = null;
          if (player.wakeFrame && frames() === n) { resolve(null); return; }
          resolve(player.ended
            ? 'frame ' + n + ' is past the end of this session: it ends at frame ' + player.endFrame
            : 'frame ' + n + ' is past the end of this session: at frame ' + frames() +
              ' the demo waits for a key');
        };
        step();
      });
    };

    // Ends the run where it is (a long run to a frame too): nothing wakes
    // the program again.
    player.stop = function () {
      const job = player.seeking;
      player.seeking = null;
      player.wakeFrame = null;
      player.wakeKey = null;
      if (job) job.resolve('stopped');
    };

    // The keys (all of the script, or those taken so far) into the module's
    // exchange, for the key script and link writers.
    function toExchange(keys) {
      mod._rm_exchange_resize(keys.length);
      const f = mod._rm_exchange_frames() >> 3, c = mod._rm_exchange_codes();
      for (let i = 0; i < keys.length; ++i) {
        mod.HEAPF64[f + i] = keys[i].frame;
        mod.HEAPU8[c + i] = keys[i].code;
      }
    }
    function fromExchange() {
      const n = mod._rm_exchange_count();
      const f = mod._rm_exchange_frames() >> 3, c = mod._rm_exchange_codes();
      const keys = [];
      for (let i = 0; i < n; ++i) keys.push({ frame: mod.HEAPF64[f + i], code: mod.HEAPU8[c + i] });
      return keys;
    }
    player.scriptText = function (keys) {
      toExchange(keys || player.script);
      return mod.UTF8ToString(mod._rm_format_script());
    };
    // The query of a link to this frame with the keys taken so far.
    player.linkQuery = function (at) {
      toExchange(player.script.slice(0, player.keyIndex));
      return mod.UTF8ToString(mod._rm_link_query(at));
    };
    function cString(text) {
      const size = mod.lengthBytesUTF8(text) + 1;
      const p = mod._malloc(size);
      if (!p) throw new Error('the text is too long for the page');
      mod.stringToUTF8(text, p, size);
      return p;
    }
    // A link's keys and frame: { keys, at (0 when absent), hasKeys }; throws
    // the page's message when it is broken.
    player.readLink = function (address) {
      if (!mod._rm_read_link(cString(address))) throw new Error(mod.UTF8ToString(mod._rm_checked_error()));
      return { keys: fromExchange(), at: mod._rm_link_at(), hasKeys: mod._rm_link_has_keys() === 1 };
    };
    player.readScriptFile = function (text) {
      if (!mod._rm_read_script_file(cString(text))) throw new Error(mod.UTF8ToString(mod._rm_checked_error()));
      return fromExchange();
    };
    // A new session of these keys, the whole script `length` frames long.
    player.load = function (keys, length) {
      player.script = keys;
      player.length = length;
      player.reached = Math.min(player.reached, 1);
      dropStatesAfter(1);
      player.endFrame = null;
    };
    player.phase = () => ['ribbon', 'melt', 'ended'][mod._rm_phase()];
    player.extent = () => Math.max(player.reached, player.length, player.endFrame || 0);
    return player;
  }

  // --- The player's controls -------------------------------------------------------
  // Where the run is (frame, time at the VGA's rate, phase), the timeline,
  // the player's own pause and steps, "Copy link" and "Load a session". They
  // go into the page's #player section, beside or below the picture.
  //
  // `page`: draw() shows the module's picture, running(on) tells the page
  // whether its clock may run frames, message(text, isError) says something
  // that stays, keysToDemo(target) tells whether a key event is the demo's.
  function createControls(player, mod, page) {
    const rate = mod._rm_vga_rate();
    const section = document.getElementById('player');
    section.innerHTML =
      '<p id="where" aria-live="off"></p>' +
      '<input id="timeline" type="range" min="1" max="1" value="1" step="1" ' +
      'aria-label="Timeline: the frame shown">' +
      '<div id="marks" aria-hidden="true"></div>' +
      '<button id="play" type="button"></button>' +
      '<button id="step-back" type="button" title="One frame back (left arrow while paused)" ' +
      'aria-label="One frame back">&#9664;|</button>' +
      '<button id="step-forward" type="button" title="One frame on (right arrow while paused)" ' +
      'aria-label="One frame on">|&#9654;</button>' +
      '<button id="copy-link" type="button" title="A link that opens this frame">Copy link</button>' +
      '<button id="load" type="button" title="Open a saved session (or drop its file on the page)">' +
      'Load session&hellip;</button>' +
      '<input id="load-file" type="file" accept=".txt,text/plain" hidden>' +
      '<input id="link" type="text" readonly aria-label="Link to this frame" hidden>' +
      '<p id="player-note"></p>';
    const where = document.getElementById('where');
    const bar = document.getElementById('timeline');
    const marksView = document.getElementById('marks');
    const playButton = document.getElementById('play');
    const backButton = document.getElementById('step-back');
    const forwardButton = document.getElementById('step-forward');
    const linkButton = document.getElementById('copy-link');
    const loadButton = document.getElementById('load');
    const loadFile = document.getElementById('load-file');
    const linkField = document.getElementById('link');
    const note = document.getElementById('player-note');

    const controls = {
      paused: false,
      marks: { start: null, end: null },
      lastLink: null,
      busy: false,  // a run to a frame goes on
    };

    function clock(frame) {
      const hundredths = Math.floor(frame * 100 / rate);
      const m = Math.floor(hundredths / 6000), rest = hundredths % 6000;
      const sec = Math.floor(rest / 100), cc = rest % 100;
      return m + ':' + String(sec).padStart(2, '0') + '.' + String(cc).padStart(2, '0');
    }

    // While the program plays, the page's clock asks for an update at every
    // display refresh; the counter and the bar then move four times a second,
    // as a video player's time does (each change of the page's text costs a
    // layout and a paint: at ten a second they took more of a core than the
    // rest of the page's work besides the picture), and a last update
    // follows the last refresh. Everything else (a pause, a step, a seek, a
    // load) shows its frame at once. Only what changed is written, the
    // counter into its one text node.
    const CLOCK_UPDATE_MS = 250;
    const whereText = where.appendChild(document.createTextNode(''));
    let shownFrame = -1, shownExtent = -1, shownPhase = '', shownPaused = null, shownAt = -Infinity;
    let trailing = 0;
    controls.update = function (fromClock) {
      const now = performance.now();
      if (fromClock && now - shownAt < CLOCK_UPDATE_MS) {
        if (!trailing) trailing = setTimeout(() => { trailing = 0; controls.update(); },
                                             CLOCK_UPDATE_MS - (now - shownAt));
        return;
      }
      shownAt = now;
      const f = player.frames(), extent = Math.max(player.extent(), 1), phase = player.phase();
      const moved = f !== shownFrame || extent !== shownExtent;
      if (f !== shownFrame || phase !== shownPhase) {
        whereText.data = 'Frame ' + f + ' · ' + clock(f) + ' · ' + phase;
        shownFrame = f;
        shownPhase = phase;
        if (!dragging) bar.value = String(f);
      }
      if (extent !== shownExtent) {
        bar.max = String(extent);
        shownExtent = extent;
        showMarks();
      }
      if (moved) bar.setAttribute('aria-valuetext', 'frame ' + f + ' of ' + extent);
      if (controls.paused !== shownPaused) {
        playButton.textContent = controls.paused ? 'Play' : 'Pause';
        playButton.title = controls.paused ? 'Play on' : 'Pause the player (the demo sees no key)';
        shownPaused = controls.paused;
      }
      const back = !controls.paused || f <= 1, forward = !controls.paused || !player.wakeFrame;
      if (backButton.disabled !== back) backButton.disabled = back;
      if (forwardButton.disabled !== forward) forwardButton.disabled = forward;
    };

    function say(text, isError) {
      note.textContent = text;
      note.classList.toggle('error', !!isError);
    }
    controls.say = say;

    function pausedNote() {
      say('Player paused: ← and → step one frame (the demo sees no key); Play goes on with the ' +
          'session\'s keys, and a key typed then starts a new branch from this frame.');
    }

    controls.pause = function () {
      controls.paused = true;
      page.running(false);
      pausedNote();
      controls.update();
    };
    controls.play = function () {
      controls.paused = false;
      say(player.keyIndex < player.script.length
        ? 'Playing the session\'s keys; a key typed now starts a new branch from its frame and drops the later keys.'
        : '');
      page.running(true);
      controls.update();
    };

    // Goes to frame n and shows it; the player stays paused there.
    controls.seek = function (n) {
      if (!controls.paused) controls.pause();
      controls.busy = true;
      return player.seek(n).then((problem) => {
        if (problem === 'superseded' || problem === 'stopped') return problem;
        // Past the end: the last frame the session reaches, and the message.
        if (problem && player.ended && player.endFrame >= 1)
          return player.seek(player.endFrame).then(() => problem);
        return problem;
      }).then((problem) => {
        if (problem === 'stopped') controls.busy = false;
        if (problem === 'superseded' || problem === 'stopped') return problem;
        controls.busy = false;
        page.draw();
        controls.update();
        if (problem) say(problem, true);
        else if (controls.paused) pausedNote();
        return problem;
      });
    };

    let dragging = false;
    bar.addEventListener('input', () => {
      dragging = true;
      controls.seek(Number(bar.value)).then(() => { dragging = false; });
    });
    bar.addEventListener('change', () => { dragging = false; });
    playButton.addEventListener('click', () => (controls.paused ? controls.play() : controls.pause()));
    function step(by) {
      if (!controls.paused || controls.busy) return;
      const f = player.frames();
      if (by < 0 && f > 1) controls.seek(f - 1);
      if (by > 0 && player.wakeFrame) {
        player.runOne();
        page.draw();
        controls.update();
        if (!player.wakeFrame && !player.ended)
          say('At frame ' + player.frames() + ' the demo waits for a key (its Space pause).');
      }
    }
    controls.step = step;
    backButton.addEventListener('click', () => step(-1));
    forwardButton.addEventListener('click', () => step(1));
    window.addEventListener('keydown', (e) => {
      if (!controls.paused || !page.keysToDemo(e.target)) return;
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        e.preventDefault();
        e.stopImmediatePropagation();
        step(e.key === 'ArrowLeft' ? -1 : 1);
      }
    }, true);

    // --- Links ---------------------------------------------------------------
    // The parameters that change the picture go with the link.
    controls.link = function () {
      let query = player.linkQuery(player.frames());
      const params = new URLSearchParams(location.search);
      for (const name of ['memory', 'nofpu'])
        if (params.has(name)) query += '&' + name + '=' + encodeURIComponent(params.get(name));
      const base = location.protocol === 'file:' || location.origin === 'null'
        ? location.href.replace(/[?#].*$/, '') : location.origin + location.pathname;
      return base + query;
    };
    linkButton.addEventListener('click', () => {
      const link = controls.link();
      controls.lastLink = link;
      linkField.value = link;
      linkField.hidden = false;
      const copied = () => say('Link copied: it opens this frame, paused, with the keys so far.');
      const shown = () => {
        linkField.select();
        say('The link is in the field above: copy it from there.');
      };
      if (navigator.clipboard && navigator.clipboard.writeText)
        navigator.clipboard.writeText(link).then(copied, shown);
      else shown();
    });

    // --- Loading a session -----------------------------------------------------
    // A saved key script (from this page or --save-keys): it opens paused at
    // its first frame, with the timeline over the frames it says it showed.
    controls.loadText = function (text, name) {
      let keys;
      try {
        keys = player.readScriptFile(text);
      } catch (err) {
        say((name ? name + ': ' : '') + 'not a session file: ' + err.message, true);
        return Promise.resolve(err.message);
      }
      const shown = /^#.*--frames (\d+)\s*$/m.exec(text);
      const last = keys.length ? keys[keys.length - 1].frame : 1;
      player.load(keys, Math.max(last, shown ? Number(shown[1]) : 0));
      page.loaded();
      return controls.seek(1).then((problem) => {
        if (!problem) say('Session loaded' + (name ? ' from ' + name : '') + ': ' + keys.length +
                          ' keys over ' + player.extent() + ' frames. Play goes on with them.');
        return problem;
      });
    };
    function loadBlob(file) {
      if (file.size > 16 << 20) {
        say(file.name + ': too large for a session file (' + file.size + ' bytes)', true);
        return;
      }
      file.text().then((text) => controls.loadText(text, file.name),
                       () => say(file.name + ': cannot be read', true));
    }
    loadButton.addEventListener('click', () => loadFile.click());
    loadFile.addEventListener('change', () => {
      if (loadFile.files.length) loadBlob(loadFile.files[0]);
      loadFile.value = '';
    });
    document.addEventListener('dragover', (e) => { e.preventDefault(); });
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      const files = e.dataTransfer && e.dataTransfer.files;
      if (files && files.length) loadBlob(files[0]);
    });

    // --- Marks (for clips) --------------------------------------------------------
    function showMarks() {
      const { start, end } = controls.marks;
      marksView.hidden = start === null || end === null;
      if (marksView.hidden) return;
      const extent = Math.max(player.extent(), 1);
      marksView.style.marginLeft = (100 * (start - 1) / extent) + '%';
      marksView.style.width = Math.max(0.5, 100 * (end - start + 1) / extent) + '%';
    }
    controls.setMarks = function (start, end) {
      controls.marks = { start, end };
      showMarks();
    };

    controls.update();
    return controls;
  }

  const api = { createPlayer, createControls, SAVE_EVERY, BLOCK };
  if (typeof window !== 'undefined') window.RibbonmeltTimeline = api;
  if (typeof module !== 'undefined') module.exports = api;
})();
