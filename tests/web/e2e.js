// End-to-end test of the web version in headless Chromium, on the page served
// from 127.0.0.1 as a user would open it.
//
//   node e2e.js --site DIR --capture PATH --trace PATH --scratch DIR
//
// Replays key scripts in the page and compares the final video memory with
// the capture tool's, and the hash over every frame with the native trace;
// then opens the live page and checks its shape, its keys, its frame rate and
// that it logs no errors.
'use strict';
const assert = require('assert');
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const readline = require('readline');
const { chromium } = require('playwright-core');

const opt = {};
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const name of ['site', 'capture', 'trace', 'scratch'])
  if (!opt[name]) { console.error('e2e: --' + name + ' is required'); process.exit(2); }
for (const name of ['site', 'capture', 'trace', 'scratch']) opt[name] = path.resolve(opt[name]);
fs.mkdirSync(opt.scratch, { recursive: true });

const serveScript = path.resolve(__dirname, '../../hosts/web/serve.py');

function startServer() {
  return new Promise((resolve, reject) => {
    const server = spawn('python3', [serveScript, opt.site, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    server.on('error', reject);
    server.on('exit', (code) => reject(new Error('the server ended early, code ' + code)));
    readline.createInterface({ input: server.stdout }).once('line', (line) => {
      assert.match(line, /^http:\/\/127\.0\.0\.1:\d+\/$/);
      resolve({ server, url: line });
    });
  });
}

// The capture tool and the native trace, each run in a scratch directory of
// its own (the program writes tst.log where it runs), side by side with the
// page.
function run(file, args, cwd) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { cwd, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, out }));
  });
}

async function runNative(name, keys, frames) {
  const dir = path.join(opt.scratch, name);
  for (const sub of ['capture', 'trace']) fs.mkdirSync(path.join(dir, sub), { recursive: true });
  const args = ['--keys', keys, '--dump-video', 'video.bin', '--dump-dac', 'dac.bin'];
  if (frames) args.push('--frames', String(frames));
  const [capture, trace] = await Promise.all([
    run(opt.capture, args, path.join(dir, 'capture')),
    run(opt.trace, frames ? [keys, String(frames)] : [keys], path.join(dir, 'trace')),
  ]);
  return {
    exitCode: capture.code,
    video: fs.readFileSync(path.join(dir, 'capture', 'video.bin')),
    dac: fs.readFileSync(path.join(dir, 'capture', 'dac.bin')),
    frameHash: /frame_hash=([0-9a-f]+)/.exec(trace.out)[1],
    frames: Number(/frames=(\d+)/.exec(trace.out)[1]),
  };
}

let failures = 0;
async function check(name, body) {
  const started = Date.now();
  try {
    await body();
    console.log('ok   ' + name + ' (' + (Date.now() - started) + ' ms)');
  } catch (e) {
    failures += 1;
    console.log('FAIL ' + name + '\n     ' + (e.stack || e).toString().split('\n').join('\n     '));
  }
}

// Errors the page logs, its uncaught exceptions and failed requests.
function watch(page) {
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(m.type() + ': ' + m.text()); });
  page.on('pageerror', (e) => problems.push('exception: ' + e.message));
  page.on('requestfailed', (r) => problems.push('request failed: ' + r.url()));
  return problems;
}

const replays = [
  // The long run: every one of 10^5 ribbon frames and 10^4 melt passes.
  { name: '100,000 ribbon frames and 10,000 melt passes', keys: '100000:esc,110000:esc' },
  { name: 'ribbon then melt, ended by Esc twice', keys: '1000:esc,1300:esc' },
  { name: 'pause, resume, ignored keys, melt cut off by the frame limit',
    keys: '150:space,151:x,200:plus,201:minus,202:enter,300:space,300:q,400:esc,420:a,421:b',
    frames: 700 },
  { name: 'keys queued faster than frames, one read per frame', keys: '50:a,50:b,50:c,50:esc,50:d,60:esc' },
  { name: 'a pause with no key left ends the run', keys: '250:space' },
];

async function main() {
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
  const { server, url } = await startServer();
  process.on('exit', () => server.kill());
  let browser = null;
  try {
    browser = await chromium.launch({ executablePath, headless: true, args: ['--no-sandbox'] });
    const context = await browser.newContext({ viewport: { width: 1000, height: 500 } });

    for (const r of replays) {
      await check('replay: ' + r.name, async () => {
        const native = runNative('replay-' + replays.indexOf(r), r.keys, r.frames);
        const page = await context.newPage();
        const problems = watch(page);
        const query = new URLSearchParams({ keys: r.keys });
        if (r.frames) query.set('frames', String(r.frames));
        await page.goto(url + '?' + query);
        await page.waitForFunction(() => window.ribbonmelt && window.ribbonmelt.state === 'ended',
                                   null, { timeout: 120000, polling: 250 });
        const web = await page.evaluate(() => window.ribbonmelt.result);
        const expected = await native;
        assert.strictEqual(web.exitCode, expected.exitCode, 'exit code');
        assert.strictEqual(web.frames, expected.frames, 'frames shown');
        assert.ok(Buffer.from(web.video, 'base64').equals(expected.video), 'video memory differs from the capture tool');
        assert.ok(Buffer.from(web.dac, 'base64').equals(expected.dac), 'DAC differs from the capture tool');
        assert.strictEqual(web.frameHash, expected.frameHash, 'some frame on the way differs');
        assert.deepStrictEqual(problems, []);
        await page.close();
      });
    }

    await check('replay: a bad key script is refused, naming the item', async () => {
      const page = await context.newPage();
      await page.goto(url + '?keys=' + encodeURIComponent('10:esc,0:a'));
      await page.waitForFunction(() => window.ribbonmelt.state === 'error');
      assert.match(await page.evaluate(() => window.ribbonmelt.error), /"0:a"/);
      assert.match(await page.textContent('#status'), /"0:a"/);
      await page.close();
    });

    await check('live: keys map to the character codes the BIOS gives', async () => {
      const page = await context.newPage();
      await page.goto(url);
      await page.waitForFunction(() => window.ribbonmelt.state === 'running');
      const table = [
        [{ key: 'a', code: 'KeyA' }, 97], [{ key: 'A', code: 'KeyA', shiftKey: true }, 65],
        [{ key: ' ', code: 'Space' }, 32], [{ key: '+', code: 'Equal', shiftKey: true }, 43],
        [{ key: '-', code: 'Minus' }, 45], [{ key: 'z', code: 'KeyY' }, 122],  // layout respected
        [{ key: 'Enter', code: 'Enter' }, 13], [{ key: 'Backspace', code: 'Backspace' }, 8],
        [{ key: 'Tab', code: 'Tab' }, 9], [{ key: 'Escape', code: 'Escape' }, 27],
        [{ key: 'a', code: 'KeyA', ctrlKey: true }, 1], [{ key: 'Z', code: 'KeyZ', ctrlKey: true, shiftKey: true }, 26],
        [{ key: '[', code: 'BracketLeft', ctrlKey: true }, 27], [{ key: 'ArrowUp', code: 'ArrowUp' }, 0],
        [{ key: 'F5', code: 'F5' }, 0], [{ key: 'Delete', code: 'Delete' }, 0],
        [{ key: 'é', code: 'Digit2' }, 0], [{ key: 'x', code: 'KeyX', altKey: true }, 0],
        [{ key: '@', code: 'KeyQ', ctrlKey: true, altKey: true }, 64],  // AltGr
        [{ key: 'Shift', code: 'ShiftLeft', shiftKey: true }, null], [{ key: 'Control', code: 'ControlLeft' }, null],
        [{ key: 'Dead', code: 'BracketRight' }, null],
      ];
      const got = await page.evaluate((t) => t.map(([init]) =>
        window.ribbonmelt.characterCode(new KeyboardEvent('keydown', init))), table);
      assert.deepStrictEqual(got, table.map(([, code]) => code));
      await page.close();
    });

    await check('live: the demo at 4:3, paced, Space pauses, Esc changes phase and ends it', async () => {
      const page = await context.newPage();
      const problems = watch(page);
      await page.goto(url);
      await page.waitForFunction(() => window.ribbonmelt.state === 'running' && window.ribbonmelt.frames() > 20);

      // Letterboxed at 4:3 in a wide viewport and in a tall one.
      for (const [w, h] of [[1000, 500], [400, 800]]) {
        await page.setViewportSize({ width: w, height: h });
        await page.waitForTimeout(100);
        const box = await page.locator('#screen').boundingBox();
        const expectW = Math.min(w, h * 4 / 3);
        assert.ok(Math.abs(box.width - expectW) < 1 && Math.abs(box.height - expectW * 3 / 4) < 1,
                  `screen ${box.width}x${box.height} in ${w}x${h}`);
        assert.ok(Math.abs(box.x - (w - box.width) / 2) < 1 && Math.abs(box.y - (h - box.height) / 2) < 1,
                  'not centred');
      }
      await page.setViewportSize({ width: 1000, height: 500 });

      // Ribbon colours on the screen: the picture reached the canvas.
      const coloured = await page.evaluate(() => {
        const c = document.getElementById('screen');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] > 96 || d[i + 2] > 96) n++;
        return n;
      });
      assert.ok(coloured > 1000, 'only ' + coloured + ' coloured pixels');

      // 70.086 frames a second, whatever the display's refresh.
      const rate = await page.evaluate(() => new Promise((resolve) => {
        const f0 = window.ribbonmelt.frames(), t0 = performance.now();
        setTimeout(() => resolve((window.ribbonmelt.frames() - f0) * 1000 / (performance.now() - t0)), 3000);
      }));
      console.log('     frame rate ' + rate.toFixed(2) + ' per second');
      assert.ok(rate > 64 && rate < 74, 'frame rate ' + rate);

      // Space pauses: no frame runs and the picture stays; any key resumes.
      await page.keyboard.press('Space');
      await page.waitForFunction(() => window.ribbonmelt.state === 'paused');
      const picture = () => page.evaluate(() => document.getElementById('screen').toDataURL());
      const f1 = await page.evaluate(() => window.ribbonmelt.frames());
      const p1 = await picture();
      await page.waitForTimeout(600);
      assert.strictEqual(await page.evaluate(() => window.ribbonmelt.frames()), f1, 'frames ran while paused');
      assert.strictEqual(await picture(), p1, 'the picture changed while paused');
      await page.keyboard.press('KeyA');
      await page.waitForFunction((f) => window.ribbonmelt.frames() > f + 10, f1);
      assert.notStrictEqual(await picture(), p1);

      // Esc: on to the melt, which keeps running; Esc again ends the program.
      await page.keyboard.press('Escape');
      const f2 = await page.evaluate(() => window.ribbonmelt.frames());
      await page.waitForFunction((f) => window.ribbonmelt.frames() > f + 20, f2);
      assert.strictEqual(await page.evaluate(() => window.ribbonmelt.state), 'running');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => window.ribbonmelt.state === 'ended');
      assert.strictEqual(await page.evaluate(() => window.ribbonmelt.exitCode), 0);
      assert.ok(await page.isVisible('text=The demo has ended.'));
      assert.ok(!(await page.isVisible('#screen')));

      // Start again.
      await page.click('#again');
      await page.waitForFunction(() => window.ribbonmelt.runs === 2 && window.ribbonmelt.frames() > 20);
      assert.ok(await page.isVisible('#screen'));
      assert.deepStrictEqual(problems, []);
      await page.close();
    });
  } finally {
    if (browser) await browser.close();
    server.removeAllListeners('exit');
    server.kill();
  }
  if (failures) {
    console.log(failures + ' failed');
    process.exit(1);
  }
  console.log('all passed');
}

main().catch((e) => { console.error(e); process.exit(1); });
