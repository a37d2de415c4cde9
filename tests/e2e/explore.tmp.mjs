import { launchApp, makeProfile } from './harness.mjs';
import { readFileSync } from 'node:fs';
import { insertPaper, openReader, placePdf, sampleId, settle, waitForHome } from './reader-support.mjs';
import { makeLongPdf } from '../../scripts/fixtures/long-pdf.mjs';
const dirs = makeProfile('explore');
const pdf = readFileSync('ui/static/papers/attention-is-all-you-need.pdf');
const second = placePdf(dirs, pdf);
const third = placePdf(dirs, pdf);
const long = placePdf(dirs, await makeLongPdf(300));
const app = await launchApp({ name: 'explore', dirs });
const b = app.browser;
const dump = (label) => b.execute(() => ({
  path: location.pathname.slice(13, 21), readers: document.querySelectorAll('.reader').length, vps: document.querySelectorAll('.pdf-viewport').length,
  wraps: document.querySelectorAll('.pdf-page-wrap').length, spans: document.querySelectorAll('.pdf-page-wrap .textLayer span').length,
  keys: window.__keys, tabs: JSON.parse(localStorage.getItem('lumora:paper-tabs')).tabs.map(t => t.id.slice(0, 8)), active: JSON.parse(localStorage.getItem('lumora:paper-tabs')).activeId?.slice(0, 8)
})).then((d) => console.log(label, JSON.stringify(d)));
try {
  await waitForHome(app);
  const id = await sampleId(b);
  console.log('ids', id.slice(0,8), second.slice(0,8), third.slice(0,8));
  await insertPaper(b, { id: second, title: 'Second Copy' });
  await insertPaper(b, { id: third, title: 'Third Copy' });
  await insertPaper(b, { id: long, title: 'Long' });
  await openReader(app, id, { pages: 15 });
  await openReader(app, second);
  await openReader(app, third);
  await b.execute(() => { window.__keys = []; window.addEventListener('keydown', (e) => window.__keys.push(e.key), true); });
  await dump('start');
  await b.keys(['Control', 'Tab']); await b.keys(['Control']); await settle(2000); await dump('ctrl+tab');
  await b.keys(['Control', 'Shift', 'Tab']); await b.keys(['Control', 'Shift']); await settle(2000); await dump('ctrl+shift+tab');
  await b.keys(['Control', 'w']); await b.keys(['Control']); await settle(2000); await dump('ctrl+w');
  // The long document: how long the page is blocked after one zoom step.
  await openReader(app, long);
  await b.execute(() => { window.__gap = 0; let last = performance.now(); const f = () => { const n = performance.now(); window.__gap = Math.max(window.__gap, n - last); last = n; requestAnimationFrame(f); }; requestAnimationFrame(f); });
  for (let i = 0; i < 3; i++) {
    const t0 = Date.now();
    await b.execute(() => { window.__gap = 0; document.querySelector('[aria-label="Zoom in"]').click(); });
    await settle(200);
    const t1 = Date.now();
    const r = await b.execute(() => ({ gap: window.__gap, zoom: document.querySelector('[aria-label="Reset zoom"]').textContent, w: document.querySelector('.pdf-page-wrap').style.width }));
    console.log('zoom step', i, 'execute took', Date.now() - t1, 'ms', JSON.stringify(r));
    await settle(3000);
    console.log('after 3s', JSON.stringify(await b.execute(() => ({ gap: window.__gap, w: document.querySelector('.pdf-page-wrap').style.width, filled: [...document.querySelectorAll('.textLayer')].filter(l => l.childElementCount).length }))));
  }
} finally { await app.stop(); }
