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
// before it are copied; the rest are shared. Putting one back and waking the
// program continues the run from that frame exactly as it went the first
// time, given the same keys: the keys live here, outside the module's memory,
// with the count of those already taken.
//
// Going to frame N puts back the last saved state at or before N (or goes on
// from where the run is, when that is nearer) and runs the frames up to N
// unpaced with the session's keys. A state is saved at frame 1 and at every
// SAVE_EVERY-th frame the run passes.
'use strict';

(function () {
  const BLOCK = 4096;
  const SAVE_EVERY = 256;
  const SLICE_MS = 12;  // a long run to a frame gives the page back this often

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
      wakeFrame: null,  // resumes a program waiting at its poll
      wakeKey: null,    // resumes a program waiting for a key
      seeking: null,    // { target, resolve } while a run to a frame goes on
    };
    let anyWake = null;  // a wake-up of an earlier suspension: it rewinds whatever is saved
    let asyncify = null;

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
      const heap = mod.HEAPU8;
      const words = new Int32Array(heap.buffer, heap.byteOffset, heap.length >> 2);
      const before = stateAt(f);
      const count = heap.length / BLOCK;
      const blocks = new Array(count);
      let bytes = 0;
      for (let i = 0; i < count; ++i) {
        const old = before ? before.blocks[i] : null;
        if (old) {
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
    }

    function restore(state) {
      const heap = mod.HEAPU8;
      for (let i = 0; i < state.blocks.length; ++i) heap.set(state.blocks[i].bytes, i * BLOCK);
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
      if (player.wakeFrame && (f === 1 || f % SAVE_EVERY === 0) &&
          !(player.states.length && player.states[player.states.length - 1].frame >= f))
        save(f);
    }

    // Starts the program (rm_start's arguments but the first): returns its result.
    player.start = function (memory, fpu) {
      const code = mod._rm_start(0, 0, 0, memory, fpu);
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

  const api = { createPlayer, SAVE_EVERY, BLOCK };
  if (typeof window !== 'undefined') window.RibbonmeltTimeline = api;
  if (typeof module !== 'undefined') module.exports = api;
})();
