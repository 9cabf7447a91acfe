// Runs the web module's replay under Node.js, without a browser: the same
// module and replay rules as the page. Prints the result as JSON, the video
// memory as base64; with --video FILE writes the video memory there.
//   node node-replay.js SITE_DIR --keys SCRIPT [--frames N] [--video FILE]
'use strict';
const fs = require('fs');
const path = require('path');

const args = process.argv.slice(2);
const site = args.shift();
const opt = {};
for (let i = 0; i < args.length; i += 2) opt[args[i].replace(/^--/, '')] = args[i + 1];

const createRibbonmelt = require(path.resolve(site, 'ribbonmelt-wasm.js'));
let mod;
const result = {};
const host = {
  waitFrame() { throw new Error('a replay never waits for the frame clock'); },
  waitKey() { throw new Error('a replay never waits for typed keys'); },
  yieldNow(wakeUp) { setImmediate(wakeUp); },
  takeKey() { return -1; },
  videoMode() {},
  console(text) { process.stderr.write(text); },
  error(text) { result.error = text; },
  exit(code) {
    result.exitCode = code;
    result.frames = mod._rm_frames();
    result.endedByHost = mod._rm_ended_by_host() === 1;
    result.frameHash = mod.UTF8ToString(mod._rm_result_hash());
    const video = Buffer.from(mod.HEAPU8.subarray(mod._rm_result_video(), mod._rm_result_video() + 65536));
    if (opt.video) fs.writeFileSync(opt.video, video);
    result.video = video.toString('base64');
    process.stdout.write(JSON.stringify(result) + '\n');
  },
};

createRibbonmelt({
  rmHost: host,
  wasmBinary: fs.readFileSync(path.resolve(site, 'ribbonmelt-wasm.wasm')),
}).then((m) => {
  mod = m;
  const script = opt.keys || '';
  const size = mod.lengthBytesUTF8(script) + 1;
  const ptr = mod._malloc(size);
  mod.stringToUTF8(script, ptr, size);
  const rc = mod._rm_start(1, ptr, Number(opt.frames || 0), 600, 1);
  if (rc === 2) {
    process.stderr.write(result.error + '\n');
    process.exit(2);
  }
});
