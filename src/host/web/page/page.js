// The page around the virtual PC: starts the program (web_host.cpp) after a click or a key,
// resumes it where its waits end, shows its newest frame at every display refresh, plays its
// sound through Web Audio, types the window's keys, and gives it the user's files as drive E:.
// Nothing leaves this computer: files are read here and written only into the page's memory.
'use strict';

(function () {
  const params = new URLSearchParams(location.search);
  const kRate = 48000;
  const kLatency = 0.08;  // seconds between a sample's time on the virtual PC and its playing
  const kStillest = 1000; // web_still_ms's longest answer: nothing on the screen changes
  const canvas = document.getElementById('display');
  const startButton = document.getElementById('start');
  const status = document.getElementById('status');
  const context2d = canvas.getContext('2d', { alpha: false });
  const frameCanvas = document.createElement('canvas');
  const frameContext = frameCanvas.getContext('2d', { alpha: false });

  let M = null;          // the WebAssembly module
  let wakeUp = null;     // resumes the suspended program
  let wakeAt = 0;        // performance.now() at which its wait ends
  let wakeTimer = 0;
  let framePending = false;
  let stillTimer = 0;
  let started = false;
  let audio = null;      // AudioContext, once started
  let audioBase = 0;     // audio-clock time of stream position 0
  let frameImage = null; // the last frame's ImageData (its own size)
  let frameMode = 3;
  let wheelRest = 0;

  // What the page measures, for its tests and docs/PERFORMANCE.md.
  const stats = { refreshes: 0, current: 0, stale: 0, drawn: 0, bursts: 0, resumes: 0, audioFrames: 0, audioPeak: 0, lastShown: -1 };
  const ansilink = (window.ansilink = { stats, ready: false, ended: null, typeKey, screen, addFiles, pngOfViewed });

  // ---- The program's waits ----------------------------------------------------------------------
  function resume() {
    if (!wakeUp) return;
    const w = wakeUp;
    wakeUp = null;
    stats.resumes++;
    clearTimeout(wakeTimer);
    w();
  }
  function wait(ms, wake) {
    wakeUp = wake;
    wakeAt = performance.now() + ms;
    // A negative time: only a key ends the wait (a program parked on one, a picture standing still).
    if (ms < 0) wakeAt = Infinity;
    else wakeTimer = setTimeout(wakeByTimer, ms);
  }
  // A wait that ends on its own (a delay the page stopped refreshing through, the screen standing
  // still): the program runs until its next wait, and what it drew then is shown.
  function wakeByTimer() {
    resume();
    scheduleRefresh();
  }

  // ---- The display --------------------------------------------------------------------------------
  function fitCanvas() {
    const box = canvas.parentElement.getBoundingClientRect();
    let width = box.width, height = box.width * 3 / 4;
    if (height > box.height) { height = box.height; width = height * 4 / 3; }
    width = Math.max(320, Math.floor(width));
    height = Math.floor(width * 3 / 4);
    canvas.style.width = width + 'px';
    canvas.style.height = height + 'px';
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    paint();
  }

  // The frame drawn into the 4:3 screen: text mode is 720 dots wide (8-dot text 640, centred),
  // mode 0x13 320 x 200; each fills the screen's height.
  function paint() {
    context2d.fillStyle = '#000';
    context2d.fillRect(0, 0, canvas.width, canvas.height);
    if (!frameImage) return;
    context2d.imageSmoothingEnabled = true;
    context2d.imageSmoothingQuality = 'high';
    const textWidth = frameMode === 0x13 ? frameImage.width : 720;
    const w = canvas.width * frameImage.width / textWidth;
    context2d.drawImage(frameCanvas, (canvas.width - w) / 2, 0, w, canvas.height);
  }

  function takeFrame() {
    if (!M._web_frame()) return false;
    const width = M._web_width(), height = M._web_height();
    const bytes = new Uint8ClampedArray(M.HEAPU8.buffer, M._web_pixels(), width * height * 4);
    if (!frameImage || frameImage.width !== width || frameImage.height !== height) {
      frameImage = new ImageData(width, height);
      frameCanvas.width = width;
      frameCanvas.height = height;
    }
    frameImage.data.set(bytes);
    frameMode = M._web_mode();
    if (frameMode === 0x13) stats.bursts++;
    frameContext.putImageData(frameImage, 0, 0);
    paint();
    stats.drawn++;
    return true;
  }

  function onRefresh() {
    framePending = false;
    if (!M) return;
    // The program first does what fell due before this refresh, so that the frame shown is the
    // newest one the clock has reached.
    const due = M._web_due_frame();
    if (wakeUp && performance.now() >= wakeAt) resume();
    pumpAudio();
    takeFrame();
    const shown = M._web_shown_frame();
    stats.refreshes++;
    if (shown >= due) stats.current++; else stats.stale++;
    stats.lastShown = shown;
    scheduleRefresh();
  }

  // Every refresh while the picture moves; while it holds still (a waiting browser, a picture at
  // rest), only when it will change next (a blink), or when a key wakes the program.
  function scheduleRefresh() {
    if (framePending || !M || !M._web_running()) return;
    clearTimeout(stillTimer);
    const still = M._web_still_ms();
    if (still >= kStillest) return;  // nothing changes until a key, which asks for a refresh
    if (still > 0) stillTimer = setTimeout(refreshSoon, still);
    else refreshSoon();
  }
  function refreshSoon() {
    if (framePending) return;
    framePending = true;
    requestAnimationFrame(onRefresh);
  }

  // ---- Sound ---------------------------------------------------------------------------------------
  function pumpAudio() {
    if (!M || !audio) return;
    const frames = M._web_audio();
    if (frames <= 0) return;
    const position = M._web_audio_position() - frames;
    const samples = new Int16Array(M.HEAPU8.buffer, M._web_samples(), frames);
    const buffer = audio.createBuffer(1, frames, kRate);
    const out = buffer.getChannelData(0);
    let peak = 0;
    for (let i = 0; i < frames; i++) {
      out[i] = samples[i] / 32768;
      peak = Math.max(peak, Math.abs(samples[i]));
    }
    stats.audioFrames += frames;
    stats.audioPeak = Math.max(stats.audioPeak, peak);
    let when = audioBase + position / kRate;
    // Behind (the page was busy or hidden) or drifted: the stream is placed anew.
    if (when < audio.currentTime + 0.01 || when > audio.currentTime + kLatency + 0.05) {
      audioBase = audio.currentTime + kLatency - position / kRate;
      when = audioBase + position / kRate;
    }
    const source = audio.createBufferSource();
    source.buffer = buffer;
    source.connect(audio.destination);
    source.start(when);
  }

  async function loadMusic() {
    try {
      const [info, bytes] = await Promise.all([
        fetch('music.json').then((r) => r.json()),
        fetch('music.opus').then((r) => r.arrayBuffer()),
      ]);
      const decoder = new OfflineAudioContext(1, 1, kRate);
      const decoded = await decoder.decodeAudioData(bytes);
      const data = decoded.getChannelData(0);
      const frames = Math.min(data.length, info.frames);
      const pointer = M._malloc(frames * 2);
      const heap = new Int16Array(M.HEAPU8.buffer, pointer, frames);
      for (let i = 0; i < frames; i++) heap[i] = Math.max(-32768, Math.min(32767, Math.round(data[i] * 32768)));
      M._web_set_music(pointer, frames, Math.min(info.loopStart, frames - 1));
      M._free(pointer);
    } catch (e) {
      console.warn('ansilink: the music is not there (' + e + '); the show goes on without it');
    }
  }

  // ---- Keys, the wheel, full screen ------------------------------------------------------------------
  const named = {
    ArrowUp: [0, 0x48], ArrowDown: [0, 0x50], ArrowLeft: [0, 0x4b], ArrowRight: [0, 0x4d],
    PageUp: [0, 0x49], PageDown: [0, 0x51], Home: [0, 0x47], End: [0, 0x4f],
    Insert: [0, 0x52], Delete: [0, 0x53], Enter: [13, 0x1c], Escape: [27, 0x01],
    Backspace: [8, 0x0e], Tab: [9, 0x0f],
  };
  function typeKey(key) {
    if (!M) return false;
    if (named[key]) M._web_key(named[key][0], named[key][1]);
    else if (key.length === 1 && key.charCodeAt(0) >= 32 && key.charCodeAt(0) < 127) M._web_type(key.charCodeAt(0));
    else return false;
    resume();
    scheduleRefresh();
    return true;
  }

  function toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else document.documentElement.requestFullscreen().catch(() => {});
  }

  document.addEventListener('keydown', (e) => {
    if (!started) {
      if (!e.ctrlKey && !e.metaKey && !e.altKey) { e.preventDefault(); start(); }
      return;
    }
    if (e.key === 'F11' || (e.key === 'Enter' && e.altKey)) { e.preventDefault(); toggleFullScreen(); return; }
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') { e.preventDefault(); savePng(); return; }
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    if (typeKey(e.key)) e.preventDefault();
  });

  canvas.addEventListener('wheel', (e) => {
    if (!started) return;
    e.preventDefault();
    // A notch is 100 pixels or 3 lines; at most 8 keys a turn, as in the window.
    wheelRest += e.deltaMode === 1 ? e.deltaY / 3 : e.deltaMode === 2 ? e.deltaY * 8 : e.deltaY / 100;
    const notches = Math.trunc(wheelRest);
    wheelRest -= notches;
    for (let i = 0; i < Math.min(Math.abs(notches), 8); i++) typeKey(notches < 0 ? 'ArrowUp' : 'ArrowDown');
  }, { passive: false });

  document.getElementById('full').addEventListener('click', toggleFullScreen);
  document.getElementById('png').addEventListener('click', savePng);
  window.addEventListener('resize', fitCanvas);
  document.addEventListener('fullscreenchange', fitCanvas);

  // ---- The user's files: drive E: ---------------------------------------------------------------------
  const kDriveRoot = '/user';

  // Names inside the drive, made safe: no empty, "." or ".." parts.
  function partsOf(path) {
    return path.split('/').filter((p) => p && p !== '.' && p !== '..');
  }
  function makeFolder(parts) {
    let dir = kDriveRoot;
    for (const part of parts) {
      dir += '/' + part;
      if (!M.FS.analyzePath(dir).exists) M.FS.mkdir(dir);
    }
  }
  function writeFile(path, bytes) {
    const parts = partsOf(path);
    if (!parts.length) return;
    makeFolder(parts.slice(0, -1));
    M.FS.writeFile(kDriveRoot + '/' + parts.join('/'), bytes);
  }

  // A pack (a ZIP) becomes a folder of its own name, its packs inside it folders too.
  async function addFile(path, bytes) {
    if (!params.has('strict') && AnsilinkZip.isZip(bytes)) {
      const entries = await AnsilinkZip.unpack(bytes);
      makeFolder(partsOf(path));
      for (const entry of entries) await addFile(path + '/' + entry.path, entry.bytes);
      return;
    }
    writeFile(path, bytes);
  }

  async function addFiles(list) {
    let count = 0;
    for (const item of list) {
      try {
        await addFile(item.path, new Uint8Array(await item.file.arrayBuffer()));
        count++;
      } catch (e) {
        console.warn('ansilink: ' + item.path + ': ' + e.message);
        status.textContent = item.path + ': ' + e.message;
      }
    }
    if (count) status.textContent = count + (count === 1 ? ' file' : ' files') + ' on drive E: (choose E: in the browser)';
    return count;
  }

  function filesOfInput(input) {
    return Array.from(input.files, (file) => ({ path: file.webkitRelativePath || file.name, file }));
  }
  for (const id of ['files', 'folder']) {
    const input = document.getElementById(id);
    input.addEventListener('change', async () => { await addFiles(filesOfInput(input)); input.value = ''; });
  }

  async function entriesOf(entry, prefix, out) {
    if (entry.isFile) {
      out.push({ path: prefix + entry.name, file: await new Promise((ok, fail) => entry.file(ok, fail)) });
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (;;) {
        const batch = await new Promise((ok, fail) => reader.readEntries(ok, fail));
        if (!batch.length) break;
        for (const child of batch) await entriesOf(child, prefix + entry.name + '/', out);
      }
    }
  }
  document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dragging'); });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', async (e) => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    const list = [];
    const items = Array.from(e.dataTransfer.items || []);
    const entries = items.map((i) => i.webkitGetAsEntry && i.webkitGetAsEntry()).filter(Boolean);
    if (entries.length) for (const entry of entries) await entriesOf(entry, '', list);
    else for (const file of e.dataTransfer.files) list.push({ path: file.name, file });
    if (M) await addFiles(list);
  });

  // ---- The picture as a PNG ------------------------------------------------------------------------------
  // A second instance of the module, with a machine of its own, loads the viewed file as
  // --export=png does and draws it; png.js encodes it.
  let exporter = null;
  function pageArgs() {
    const args = [];
    if (params.has('strict')) args.push('--strict');
    if (params.has('quick')) args.push('--quick');
    if (params.has('mute')) args.push('--mute');
    return args;
  }
  async function pngOfViewed() {
    if (!M) return null;
    const path = M.UTF8ToString(M._web_viewed_file());
    if (!path) throw new Error('nothing is being viewed');
    if (!exporter) exporter = await createAnsilink({ ansilinkWait: () => {}, printErr: (t) => console.warn(t) });
    const folder = path.slice(0, path.lastIndexOf('/'));
    if (folder) exporter.FS.mkdirTree(folder);
    exporter.FS.writeFile(path, M.FS.readFile(path));
    const drawn = exporter.ccall('web_export_png', 'number', ['string', 'string'], [path, pageArgs().join('\n')]);
    if (!drawn) throw new Error(exporter.UTF8ToString(exporter._web_png_error()));
    return { blob: await AnsilinkPng.encode(exporter), name: path.slice(path.lastIndexOf('/') + 1) };
  }
  async function savePng() {
    try {
      const png = await pngOfViewed();
      if (!png) return;
      const link = document.createElement('a');
      link.href = URL.createObjectURL(png.blob);
      link.download = png.name + '.png';
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
      status.textContent = 'Saved ' + link.download;
    } catch (e) {
      status.textContent = 'Save PNG: ' + e.message;
    }
  }

  // ---- Start-up -----------------------------------------------------------------------------------------
  // The frame as it was drawn, for the tests: width, height and RGBA bytes.
  function screen() {
    if (!frameImage) return null;
    let text = '';
    const cells = new Uint8Array(M.HEAPU8.buffer, M._web_text(), 26 * 160);
    for (let i = 0; i < 25 * 160; i += 2) text += String.fromCharCode(cells[i]) + ((i + 2) % 160 ? '' : '\n');
    return { width: frameImage.width, height: frameImage.height, data: frameImage.data, mode: frameMode, text,
      waiting: M._web_waiting() === 1, still: M._web_still_ms() >= 0, viewing: M.UTF8ToString(M._web_viewed_file()) !== '' };
  }

  async function start() {
    if (started || !M) return;
    started = true;
    startButton.hidden = true;
    if (!params.has('mute')) {
      try {
        audio = new AudioContext({ sampleRate: kRate, latencyHint: 'interactive' });
        await Promise.race([audio.resume(), new Promise((ok) => setTimeout(ok, 200))]);
        audioBase = audio.currentTime + kLatency;
        setInterval(pumpAudio, 20);
      } catch (e) {
        audio = null;
      }
    }
    const args = pageArgs();
    args.push('--drive=E:' + kDriveRoot, '/gallery');
    const run = M.ccall('web_run', 'number', ['string'], [args.join('\n')], { async: true });
    scheduleRefresh();
    const code = await run;
    ansilink.ended = code;
    status.textContent = 'The show has ended (exit code ' + code + '). Reload the page to start again.';
  }

  startButton.addEventListener('click', start);
  fitCanvas();
  createAnsilink({ ansilinkWait: wait, print: (t) => console.log(t), printErr: (t) => console.warn(t) }).then(async (module) => {
    M = module;
    ansilink.module = M;
    M.FS.mkdir(kDriveRoot);
    await loadMusic();
    ansilink.ready = true;
    if (params.has('autostart')) start();
  });
})();
