// What the service says in its own terms, said to a pastor: no addresses of this computer, no
// file paths, no engineer's words.

const SAYINGS = [
  [/^refusing to fetch a private\/internal address\b.*$/i,
    () => "That address is on this computer or your private network, so ORVANT PRO won't fetch it."],
  [/^cannot resolve host:\s*(.+)$/i, (m) => `No web site answers at ${m[1].trim()}. Check the address and your internet connection.`],
  [/^(bad URL|please paste a full http\(s\):\/\/ URL)$/i, () => 'Paste the whole web address, beginning with https://.'],
  [/^only http\(s\) URLs are allowed$/i, () => 'Only web pages (addresses beginning with http or https) can be fetched.'],
  [/^download failed: HTTP Error (\d+)\b.*$/i, (m) => `The web site answered with error ${m[1]}, so nothing was downloaded.`],
  [/^download failed: the item metadata is not JSON$/i, () => 'That web site did not describe the item in a way ORVANT PRO can read.'],
  [/^download failed:.*$/i, () => 'The download did not finish. Check your internet connection, then try again.'],
];

// A path of this computer ("/home/…/notes.md", "C:\…\notes.md") becomes the file's own name.
function withoutPaths(text) {
  return text
    .replace(/(?:[A-Za-z]:\\|\/)(?:[^\s"'“”:;,()\\/]+[\\/])+([^\s"'“”:;,()\\/]+)/g, '$1');
}

export function plainWords(text) {
  const s = String(text ?? '').trim();
  for (const [re, say] of SAYINGS) {
    const m = re.exec(s);
    if (m) return say(m);
  }
  return withoutPaths(s);
}

// A Scripture match as a share: 0.92 is "92 % the same as the KJV".
export function sameAsKjv(score) {
  return `${Math.round(Number(score) * 100)} % the same as the KJV`;
}
