// The page's clip worker: one job per worker, on its own instance of the
// clip module (ribbonmelt-clip.js), so that the page stays live while the
// session is replayed and recorded, and a cancel is the end of the worker.
//   {kind: 'clip', keys, frames, memory, fpu, format, from, every, scale, aspect}
//       replays the session headless and records it as the capture tool
//       does with the same options (numbers as text, as on its command line)
//   {kind: 'picture', video, dac}
//       the indexed PNG of 64,000 bytes of video memory in the DAC's colours
//   {kind: 'features'}
//       what this build can make: {webp, png, slowdown} (how many times too
//       slowly a GIF of every frame plays where browsers stretch short delays)
// It answers {type: 'progress', frame} while it runs (at most every 50 ms),
// then {type: 'done', bytes} or {type: 'error', message}.
'use strict';

importScripts('ribbonmelt-clip.js');

const PROGRESS_MS = 50;

function cString(m, text) {
  const size = m.lengthBytesUTF8(text) + 1;
  const p = m._malloc(size);
  m.stringToUTF8(text, p, size);
  return p;
}

function copy(m, bytes) {
  const p = m._malloc(bytes.length);
  m.HEAPU8.set(bytes, p);
  return p;
}

function run(m, job) {
  if (job.kind === 'picture')
    return m._rm_clip_picture(copy(m, job.video), copy(m, job.dac));
  return m._rm_clip_make(cString(m, job.keys), cString(m, job.frames), job.memory, job.fpu ? 1 : 0,
                         job.format === 'webp' ? 1 : 0, cString(m, job.from), cString(m, job.every),
                         cString(m, job.scale), job.aspect ? 1 : 0);
}

self.onmessage = (e) => {
  const job = e.data;
  let last = 0;
  createRibbonmeltClip({
    rmClipProgress(frame) {
      const now = performance.now();
      if (now - last < PROGRESS_MS) return;
      last = now;
      self.postMessage({ type: 'progress', frame });
    },
  }).then((m) => {
    if (job.kind === 'features') {
      self.postMessage({ type: 'done', features: {
        webp: m._rm_clip_has_webp() === 1, png: m._rm_clip_has_png() === 1,
        slowdown: m._rm_clip_gif_browser_slowdown(1), shortestDelay: m._rm_clip_gif_shortest_delay(1),
      } });
      return;
    }
    if (!run(m, job)) {
      self.postMessage({ type: 'error', message: m.UTF8ToString(m._rm_clip_error()) });
      return;
    }
    const p = m._rm_clip_output(), n = m._rm_clip_output_size();
    const bytes = m.HEAPU8.slice(p, p + n);
    self.postMessage({ type: 'done', bytes }, [bytes.buffer]);
  }).catch((err) => self.postMessage({ type: 'error', message: 'the clip module failed: ' + err }));
};
