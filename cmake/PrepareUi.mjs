// Prepares the copied interface in the program directory (run after CopyUi.cmake):
//  - each page's module script gets <link rel="modulepreload"> for every module it imports statically,
//    found by following the imports (so the first screen's modules arrive in one wave, whatever
//    modules are added later), and the body fonts a <link rel="preload">;
//  - every script, style and page gets a brotli (.br) and a gzip (.gz) copy made at build time, which
//    the service sends when the browser accepts them (and only while the copy is not older than its
//    file). Copies are remade when their file is newer.
// Usage: node PrepareUi.mjs PROGRAM_DIR
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const dest = process.argv[2];
if (!dest) {
  console.error('usage: node PrepareUi.mjs PROGRAM_DIR');
  process.exit(2);
}
const PRELOADED_FONTS = ['source-serif-4-latin-400-normal.woff2', 'source-serif-4-latin-600-normal.woff2'];
const GENERATED = '<!-- preloads: made by the build -->';

// The URL paths a module imports statically (dynamic import() is left to load when needed).
function staticImports(url) {
  const file = path.join(dest, url);
  if (!fs.existsSync(file)) return [];
  const source = fs.readFileSync(file, 'utf8').replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
  const found = [];
  const pattern = /(?:^|[;}\n])\s*(?:import|export)\s*(?:[\w*${}\s,]+?\s*from\s*)?['"]([^'"\n]+)['"]/g;
  for (const m of source.matchAll(pattern)) {
    if (!m[1].startsWith('.') && !m[1].startsWith('/')) continue;
    found.push(path.posix.normalize(m[1].startsWith('/') ? m[1] : path.posix.join(path.posix.dirname(url), m[1])));
  }
  return found;
}

function closure(entry) {
  const seen = new Set();
  const order = [];
  const visit = (url) => {
    if (seen.has(url)) return;
    seen.add(url);
    order.push(url);
    for (const next of staticImports(url)) visit(next);
  };
  visit(entry);
  return order;
}

for (const page of fs.readdirSync(dest).filter((f) => f.endsWith('.html'))) {
  const file = path.join(dest, page);
  let html = fs.readFileSync(file, 'utf8');
  const script = html.match(/<script type="module" src="(\/static\/[^"]+\.js)"><\/script>/);
  if (!script) continue;
  // Any preload lines written by hand give way to the computed ones.
  html = html.replace(/^[ \t]*<link rel="modulepreload"[^>]*>\r?\n/gm, '');
  html = html.replace(new RegExp(`^[ \\t]*${GENERATED}\\r?\\n(?:[ \\t]*<link rel="(?:modulepreload|preload)"[^>]*>\\r?\\n)*`, 'm'), '');
  const lines = [GENERATED];
  if (/\/static\/css\/app\.css/.test(html))
    for (const font of PRELOADED_FONTS)
      if (fs.existsSync(path.join(dest, 'static', 'fonts', font)))
        lines.push(`<link rel="preload" href="/static/fonts/${font}" as="font" type="font/woff2" crossorigin>`);
  for (const url of closure(script[1])) lines.push(`<link rel="modulepreload" href="${url}">`);
  html = html.replace(script[0], `${lines.join('\n')}\n${script[0]}`);
  if (html !== fs.readFileSync(file, 'utf8')) fs.writeFileSync(file, html);
}

// Compressed copies, written beside each file under a temporary name and renamed into place.
function precompress(file) {
  const stat = fs.statSync(file);
  const data = fs.readFileSync(file);
  for (const [ext, pack] of [
    ['.br', (d) => zlib.brotliCompressSync(d, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11, [zlib.constants.BROTLI_PARAM_SIZE_HINT]: d.length } })],
    ['.gz', (d) => zlib.gzipSync(d, { level: 9 })],
  ]) {
    const out = file + ext;
    if (fs.existsSync(out) && fs.statSync(out, { bigint: true }).mtimeNs >= fs.statSync(file, { bigint: true }).mtimeNs)
      continue;
    fs.writeFileSync(out + '.tmp', pack(data));
    fs.renameSync(out + '.tmp', out);
  }
}

function walk(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) walk(full);
    else if (/\.(js|css|html)$/.test(entry.name)) precompress(full);
  }
}
walk(path.join(dest, 'static'));
for (const page of fs.readdirSync(dest))
  if (/\.(html|js)$/.test(page) && fs.statSync(path.join(dest, page)).isFile()) precompress(path.join(dest, page));
