// Runs every value of parameter_cases.txt through the page's reader (the
// module's rm_read_parameters, as the page calls it with location.search) and
// through the tool that takes it as an option, and checks that both accept it
// or both refuse it for the same reason.
//   node parameters_differential.js CASES MODULE CAPTURE WINDOW SCRATCH
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const [casesFile, modulePath, capture, windowProgram, scratch] = process.argv.slice(2).map((a) => path.resolve(a));
fs.mkdirSync(scratch, { recursive: true });

function decode(text) {
  return decodeURIComponent(text.replace(/\+/g, ' '));
}

// "LABEL: REASON" with the label of either form taken off; key-script
// messages carry no label.
function reason(message, labels) {
  for (const label of labels)
    if (message.startsWith(label + ': ')) return message.slice(label.length + 2);
  return message;
}

function escape(text) {
  let out = '';
  for (const byte of Buffer.from(text, 'utf8')) {
    const c = String.fromCharCode(byte);
    if (c === '\n') out += '\\n';
    else if (c === '\r') out += '\\r';
    else if (c === '\t') out += '\\t';
    else if (c === '\\') out += '\\\\';
    else if (byte < 0x20 || byte >= 0x7f) out += '\\x' + byte.toString(16).toUpperCase().padStart(2, '0');
    else out += c;
  }
  return out;
}

// The tools: the run's parameters are the capture tool's (without a
// coprocessor the run ends before its first frame), the rate the window's
// (without a display it says so and ends with 1 once its options are read).
function tool(name, value) {
  let program, args, env = { ...process.env };
  if (name === 'rate') {
    program = windowProgram;
    args = ['--rate', value];
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    env.SDL_VIDEODRIVER = 'x11';
  } else {
    program = capture;
    args = ['--no-fpu', '--' + name, value];
  }
  const r = spawnSync(program, args, { cwd: scratch, env, encoding: 'utf8' });
  const prefix = path.basename(program) + ': ';
  const lines = r.stderr.split('\n').filter((l) => l !== '');
  if (r.status === 2) {
    if (lines.length !== 1 || !lines[0].startsWith(prefix))
      return { ok: false, message: 'not one line: ' + JSON.stringify(r.stderr) };
    return { ok: false, message: lines[0].slice(prefix.length) };
  }
  // Without a coprocessor the program itself ends with 255.
  const accepted = name === 'rate' ? r.status === 1 && /display/.test(r.stderr) : r.status === 255;
  return accepted ? { ok: true } : { ok: false, message: 'exit ' + r.status + ': ' + r.stderr };
}

async function main() {
  const createRibbonmelt = require(path.resolve(modulePath));
  const wasmBinary = fs.readFileSync(path.resolve(modulePath).replace(/\.js$/, '.wasm'));
  const m = await createRibbonmelt({ rmHost: {}, wasmBinary, print() {}, printErr() {} });
  function page(query) {
    const size = m.lengthBytesUTF8(query) + 1;
    const p = m._malloc(size);
    m.stringToUTF8(query, p, size);
    const ok = m._rm_read_parameters(p);
    m._free(p);
    return ok ? { ok: true } : { ok: false, message: m.UTF8ToString(m._rm_checked_error()) };
  }

  let failures = 0, count = 0;
  for (const line of fs.readFileSync(casesFile, 'utf8').split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    const space = line.indexOf(' ');
    const name = space < 0 ? line : line.slice(0, space);
    const encoded = space < 0 ? '' : line.slice(space + 1);
    const value = decode(encoded);
    const p = page('?' + name + '=' + encoded);
    const t = tool(name, value);
    ++count;
    const labels = ['--' + name + ' ' + escape(value), name + '=' + escape(value)];
    const same = p.ok === t.ok && (p.ok || reason(p.message, labels) === reason(t.message, labels));
    const shown = (v) => (v.ok ? 'accepted' : 'refused: ' + v.message);
    if (!same) {
      ++failures;
      console.log('DIFFERENT ' + name + '=' + encoded + '\n  page: ' + shown(p) + '\n  tool: ' + shown(t));
    } else {
      console.log('same     ' + name + '=' + encoded + ': ' + shown(p));
    }
    if (!p.ok && /[\x00-\x1f\x7f]/.test(p.message)) {
      ++failures;
      console.log('  the page\'s message holds a control character: ' + JSON.stringify(p.message));
    }
  }
  console.log(`${count - failures} of ${count} values read alike`);
  process.exit(failures === 0 && count > 0 ? 0 : 1);
}
main().catch((e) => { console.error(e); process.exit(1); });
