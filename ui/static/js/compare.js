// Comparing an old and a new wording: paragraphs paired by how much they share, and the words of
// each pair marked kept, removed or added.

export function paragraphs(text) {
  return String(text).split(/\n[ \t]*\n+/).map((p) => p.trim()).filter((p) => p);
}

const words = (s) => String(s).toLowerCase().match(/[\p{L}\p{N}']+/gu) || [];

// Shared words over all distinct words of both (0 to 1).
function likeness(a, b) {
  const wa = new Set(words(a));
  const wb = new Set(words(b));
  if (!wa.size && !wb.size) return 1;
  let shared = 0;
  for (const w of wa) if (wb.has(w)) shared++;
  return shared / (wa.size + wb.size - shared);
}

// The paragraphs of both in order: [{old, new}], either side null where a paragraph was removed or
// added. Pairs are chosen to share the most words overall (a paragraph inserted at the top does not
// shift every pairing below it); two paragraphs sharing under a fifth of their words are not a pair.
export function alignParagraphs(oldText, newText) {
  const a = paragraphs(oldText);
  const b = paragraphs(newText);
  const n = a.length;
  const m = b.length;
  const best = Array.from({ length: n + 1 }, () => new Float64Array(m + 1));
  const sim = Array.from({ length: n }, (_, i) => b.map((p) => likeness(a[i], p)));
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      const pair = sim[i][j] >= 0.2 ? best[i + 1][j + 1] + sim[i][j] : -1;
      best[i][j] = Math.max(pair, best[i + 1][j], best[i][j + 1]);
    }
  }
  const out = [];
  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && sim[i][j] >= 0.2 && best[i][j] === best[i + 1][j + 1] + sim[i][j]) {
      out.push({ old: a[i++], new: b[j++] });
    } else if (i < n && (j >= m || best[i][j] === best[i + 1][j])) {
      out.push({ old: a[i++], new: null });
    } else {
      out.push({ old: null, new: b[j++] });
    }
  }
  return out;
}

// Word by word: [{op: 'same' | 'del' | 'ins', text}]; each word carries the white space after it and
// words are compared without it; runs merged.
export function wordDiff(oldText, newText) {
  const tok = (s) => String(s ?? '').match(/^\s+|\S+\s*/g) || [];
  const ta = tok(oldText);
  const tb = tok(newText);
  const a = ta.map((t) => t.trimEnd());
  const b = tb.map((t) => t.trimEnd());
  const n = a.length;
  const m = b.length;
  const lcs = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
  for (let i = n - 1; i >= 0; i--)
    for (let j = m - 1; j >= 0; j--) lcs[i][j] = a[i] === b[j] ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
  const out = [];
  const push = (op, text) => {
    const last = out[out.length - 1];
    if (last && last.op === op) last.text += text;
    else out.push({ op, text });
  };
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      push('same', tb[j]);
      i++;
      j++;
    } else if (lcs[i + 1][j] >= lcs[i][j + 1]) push('del', ta[i++]);
    else push('ins', tb[j++]);
  }
  while (i < n) push('del', ta[i++]);
  while (j < m) push('ins', tb[j++]);
  return out;
}

// The text made of the pairs, each taking its new side where `chosen[k]` is true, else its old one.
export function combine(pairs, chosen) {
  return pairs.map((p, k) => (chosen[k] ? p.new : p.old)).filter((t) => t).join('\n\n');
}
