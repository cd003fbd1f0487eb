// Drives the page in headless Chromium for web_test.py: loaded first (before the page's own
// scripts) it records every console error and uncaught error; once the page is ready it plays
// the show with keys and a dropped pack, compares screens with the desktop's PNG exports and
// posts what it saw to /results.
'use strict';

(function () {
  const errors = [];
  const realError = console.error.bind(console);
  console.error = (...args) => { errors.push(args.map(String).join(' ')); realError(...args); };
  window.addEventListener('error', (e) => errors.push('uncaught: ' + e.message));
  window.addEventListener('unhandledrejection', (e) => errors.push('unhandled rejection: ' + e.reason));

  const report = { errors, checks: {}, screenshots: {}, stats: null, steps: [] };
  const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
  async function until(what, test, ms) {
    const end = performance.now() + ms;
    for (;;) {
      const v = test();
      if (v) return v;
      if (performance.now() > end) throw new Error('timed out waiting for ' + what);
      await sleep(20);
    }
  }
  function key(name) {
    document.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
  }
  async function keys(names, gap = 120) {
    for (const name of names) { key(name); await sleep(gap); }
  }
  const A = () => window.ansilink;

  async function decodePng(url) {
    const blob = await fetch(url).then((r) => { if (!r.ok) throw new Error(url + ': ' + r.status); return r.blob(); });
    const bitmap = await createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const c = canvas.getContext('2d');
    c.drawImage(bitmap, 0, 0);
    return c.getImageData(0, 0, bitmap.width, bitmap.height);
  }

  // The screen against a PNG: the PNG's rows must match the screen's top rows exactly, and the
  // screen below them (a short picture) must be black.
  function compare(name, screen, png) {
    let differing = 0, firstAt = null;
    if (screen.width !== png.width) {
      report.checks[name] = 'width ' + screen.width + ' against ' + png.width;
      return;
    }
    const rows = Math.min(png.height, screen.height);
    for (let y = 0; y < screen.height; y++) {
      for (let x = 0; x < screen.width; x++) {
        const i = (y * screen.width + x) * 4;
        for (let k = 0; k < 3; k++) {
          const want = y < rows ? png.data[i + k] : 0;
          if (screen.data[i + k] !== want) {
            differing++;
            if (!firstAt) firstAt = [x, y];
            break;
          }
        }
      }
    }
    report.checks[name] = differing === 0 ? 'equal' : differing + ' pixels differ, the first at ' + firstAt;
  }

  function snapshot(name) {
    report.screenshots[name] = document.getElementById('display').toDataURL('image/png');
  }

  async function settled(what, test) {
    // The program waits for a key (or a picture stands still) and the screen holds what it should.
    return until(what, () => {
      const s = A().screen();
      return s && (s.waiting || s.still) && test(s) ? s : null;
    }, 30000);
  }

  async function run() {
    await until('the page', () => A() && A().ready, 30000);
    report.steps.push('ready');
    await until('the first noise burst', () => A().stats.bursts > 0, 15000);
    report.checks.burst = 'seen';
    const typed = await until('the first typed message', () => {
      const s = A().screen();
      return s && s.mode === 3 && s.text.includes('Establishing Link To Vorn Satellite System') ? s : null;
    }, 15000);
    report.checks.message = typed ? 'seen' : 'missing';

    // The browser on the gallery.
    const browser = await settled('the browser', (s) => s.text.includes('WELCOME'));
    if (new URLSearchParams(location.search).get('bench') === 'still') {
      // For bench/web_still.sh: a short picture left standing.
      await findAndOpen('TESTCARD');
      await settled('the picture', (s) => s.viewing);
      const before = { ...A().stats };
      await sleep(5000);
      const after = A().stats;
      report.stats = { seconds: 5, refreshes: after.refreshes - before.refreshes, resumes: after.resumes - before.resumes,
        drawn: after.drawn - before.drawn };
      report.checks.still = 'standing';
      return;
    }
    compare('browser', browser, await decodePng('fixtures/browser.png'));
    // The sound so far (the bursts' noise, the typed clicks), then the music alone while the
    // browser waits.
    report.checks.sound = A().stats.audioPeak > 1000 ? 'heard' : 'silent (peak ' + A().stats.audioPeak + ')';
    A().stats.audioPeak = 0;
    await sleep(1500);
    report.checks.music = A().stats.audioPeak > 300 ? 'heard' : 'silent (peak ' + A().stats.audioPeak + ')';
    snapshot('browser');
    report.steps.push('browser');

    // A picture mid-scroll, and the refreshes over ten seconds of scrolling.
    await keys(['End']);  // the last file row... found by name below
    await findAndOpen('DESCENT');
    await sleep(6000);  // the glide down and back
    const before = { ...A().stats };
    const scrollEnd = performance.now() + 10000;
    let n = 0;
    while (performance.now() < scrollEnd) {
      key(n++ % 8 < 4 ? 'PageDown' : 'PageUp');
      await sleep(250);
    }
    const after = { ...A().stats };
    report.stats = { refreshes: after.refreshes - before.refreshes, current: after.current - before.current,
      stale: after.stale - before.stale, drawn: after.drawn - before.drawn };
    snapshot('scroll');
    await keys(['Escape'], 400);
    await settled('the browser again', (s) => s.text.includes('WELCOME'));

    // The picture from the gallery on disk, as the desktop's --export=png draws its screen (its
    // SAUCE asks for 8-dot cells).
    const welcome = await decodePng('fixtures/welcome.png');
    await findAndOpen('WELCOME.ANS');
    await settled('the picture from the gallery', (s) => s.viewing && s.waiting);
    await sleep(300);
    compare('viewed', A().screen(), welcome);
    snapshot('viewed');
    await keys(['Escape'], 400);
    await settled('the browser once more', (s) => s.text.includes('WELCOME'));

    // A pack through the page's own file input, as drive E:, and a picture inside it.
    const bytes = await fetch('fixtures/pack1996.zip').then((r) => r.arrayBuffer());
    const input = document.getElementById('files');
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'pack1996.zip'));
    input.files = transfer.files;
    input.dispatchEvent(new Event('change'));
    await sleep(500);
    await findAndOpen('E:');
    await settled('drive E:', (s) => s.text.includes('PACK1996.ZIP'));
    await findAndOpen('PACK1996.ZIP');
    const list = await settled('the pack', (s) => s.text.includes('WELCOME.ANS'));
    snapshot('pack');
    report.checks.packList = list ? 'listed' : 'missing';
    await findAndOpen('WELCOME.ANS');
    await settled('the picture from the pack', (s) => s.viewing && s.waiting);
    await sleep(300);
    compare('packEntry', A().screen(), welcome);
    snapshot('packEntry');
    // Save PNG: the file the page writes for the picture viewed.
    const saved = await A().pngOfViewed();
    compare('savedPng', await decodePng(URL.createObjectURL(saved.blob)), welcome);
  }

  // Moves the browser's highlight to the row that shows `name` and presses Enter: Home, then
  // Down until the highlighted row (the one drawn in the highlight's colours) holds it.
  async function findAndOpen(name) {
    await settled('the browser for ' + name, () => true);
    key('Home');
    await sleep(150);
    for (let i = 0; i < 60; i++) {
      const s = A().screen();
      if (highlighted(s).includes(name)) {
        key('Enter');
        await sleep(300);
        return;
      }
      key('ArrowDown');
      await sleep(120);
    }
    throw new Error(name + ' is not in the browser; the highlight reads "' + highlighted(A().screen()) + '"');
  }
  // The text of the list row drawn in the highlight: the one whose cells have a background.
  function highlighted(s) {
    const cells = new Uint8Array(A().module.HEAPU8.buffer, A().module._web_text(), 26 * 160);
    const rows = s.text.split('\n');
    for (let r = 12; r < 25; r++) {
      if ((cells[r * 160 + 2 * 4 + 1] & 0x70) !== 0) return rows[r];
    }
    return '';
  }

  window.addEventListener('load', async () => {
    try {
      await run();
    } catch (e) {
      report.failure = String(e && e.stack || e);
      const s = A() && A().module && A().screen();
      if (s) report.lastScreen = { text: s.text, waiting: s.waiting, mode: s.mode };
    }
    report.stats = report.stats || null;
    await fetch('results', { method: 'POST', body: JSON.stringify(report) });
  });
})();
