#!/usr/bin/env python3
"""The Scripture check on manuscripts shaped like a pastor's, over HTTP against CPython, in one run.

    python3 bench/verify/bench_scripture_service.py BUILD/bin/orvant-service [LIBRARY] [MANUSCRIPTS]

LIBRARY is a study library with Bible/KJV chapter notes (default /work/shared/sample-library).
Each manuscript has about 40 references in about 5,000 words: most quoted word for word right after
the reference, some from memory with a word or two changed, some only a few words, some bare (a few
said twice); book names as usual, in lower case or in capitals; straight and curly quotation marks;
a few quotations of other writers in between.

The service is started on a free loopback port with a data folder in a temporary directory, and each
manuscript is POSTed to /api/verify-scripture on a new connection (the time is the request's round
trip: send, answer read whole). The CPython side is the same check written plainly in Python below,
with difflib's own shortcuts (real_quick_ratio, quick_ratio) in front of ratio(). Both must give the
same report for every manuscript. Chapters are warm on both sides before timing (the service keeps
them for its life; so does the Python side). Times are the best of several rounds per manuscript.
"""

import difflib
import json
import os
import random
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

# ---- the Scripture check in Python --------------------------------------------------------------

BOOKS = [
    "Genesis", "Exodus", "Leviticus", "Numbers", "Deuteronomy", "Joshua", "Judges", "Ruth", "1 Samuel",
    "2 Samuel", "1 Kings", "2 Kings", "1 Chronicles", "2 Chronicles", "Ezra", "Nehemiah", "Esther", "Job",
    "Psalms", "Psalm", "Proverbs", "Ecclesiastes", "Song of Solomon", "Isaiah", "Jeremiah", "Lamentations",
    "Ezekiel", "Daniel", "Hosea", "Joel", "Amos", "Obadiah", "Jonah", "Micah", "Nahum", "Habakkuk",
    "Zephaniah", "Haggai", "Zechariah", "Malachi", "Matthew", "Mark", "Luke", "John", "Acts", "Romans",
    "1 Corinthians", "2 Corinthians", "Galatians", "Ephesians", "Philippians", "Colossians",
    "1 Thessalonians", "2 Thessalonians", "1 Timothy", "2 Timothy", "Titus", "Philemon", "Hebrews", "James",
    "1 Peter", "2 Peter", "1 John", "2 John", "3 John", "Jude", "Revelation"]
ALIASES = [("Song of Songs", "Song of Solomon"), ("Canticles", "Song of Solomon"), ("Revelations", "Revelation")]
ROMAN = [("I II III".split()[int(b[0]) - 1] + b[1:], b) for b in BOOKS if re.match(r"^[1-3] ", b)]
SINGLE_CHAP = ["Jude", "Obadiah", "Philemon", "2 John", "3 John"]

CANON = {}
for _b in BOOKS:
    CANON.setdefault(_b.lower(), "Psalms" if _b == "Psalm" else _b)
for _a, _b in ALIASES + ROMAN:
    CANON.setdefault(_a.lower(), _b)

_NAMES = sorted(BOOKS + [a for a, _ in ALIASES] + [r for r, _ in ROMAN], key=len, reverse=True)
REF_RE = re.compile(r"\b(" + "|".join(re.escape(n) for n in _NAMES) +
                    r")\.?\s+(\d{1,3})(?::(\d{1,3})(?:\s*[-\u2013]\s*(\d{1,3}))?)?\b", re.IGNORECASE)
VERSE_RE = re.compile(r"^\*\*(\d{1,3})\*\*\s+(.*?)\s*(?:\^[\w\-]+)?\s*$")
DQUOTE_RE = re.compile("[\"\u201c]([^\"\u201c\u201d\\n]{8,400}?)[\"\u201d]")


def canon_book(name):
    s = name.strip()
    if s.endswith("."):
        s = s[:-1]
    return CANON.get(s.lower())


def reference_of(m):
    book = canon_book(m.group(1))
    if book is None:
        return None
    chapter = int(m.group(2))
    first = int(m.group(3)) if m.group(3) is not None else None
    last = (int(m.group(4)) if m.group(4) is not None else first) if first is not None else None
    if book in SINGLE_CHAP and first is None:
        return (book, 1, chapter, chapter)
    return (book, chapter, first, last)


def parse_ref(text):
    for m in REF_RE.finditer(text):
        ref = reference_of(m)
        if ref:
            return ref
    return None


def canonical(ref):
    book, chapter, first, last = ref
    out = f"{book} {chapter}"
    if first is not None:
        out += f":{first}"
        if last is not None and last != first:
            out += f"-{last}"
    return out


class Chapters:
    def __init__(self, library_kjv, program_kjv):
        self.folders = (library_kjv, program_kjv)
        self.cache = {}

    @staticmethod
    def read(path):
        verses = {}
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                content = f.read()
        except OSError:
            return verses
        for line in content.splitlines():
            m = VERSE_RE.match(line.strip())
            if m:
                verses[int(m.group(1))] = m.group(2).strip()
        return verses

    def load(self, book, chapter):
        key = (book, chapter)
        if key not in self.cache:
            name = f"{book} {chapter}.md"
            library, program = (self.read(os.path.join(f, book, name)) for f in self.folders)
            self.cache[key] = program if len(program) > len(library) else library
        return self.cache[key]

    def kjv_text(self, reference_text):
        ref = parse_ref(reference_text)
        if ref is None:
            return ""
        book, chapter, first, last = ref
        verses = self.load(book, chapter)
        if not verses:
            return ""
        if first is None:
            return " ".join(verses[v] for v in sorted(verses))
        last = first if last is None else last
        if last < first:
            return ""
        return " ".join(verses[v] for v in sorted(verses) if first <= v <= last)


def norm(s):
    s = re.sub(r"[^a-z0-9\s]", " ", s.lower())
    return re.sub(r"\s+", " ", s).strip()


def window_scan(q, k):
    w = len(q.split())
    kw = k.split()
    if len(kw) <= w:
        return difflib.SequenceMatcher(None, q, k, autojunk=False).ratio()
    best = 0.0
    sm = difflib.SequenceMatcher(None, autojunk=False)
    sm.set_seq1(q)
    for i in range(len(kw) - w + 1):
        sm.set_seq2(" ".join(kw[i:i + w]))
        if sm.real_quick_ratio() > best and sm.quick_ratio() > best:
            best = max(best, sm.ratio())
        if best > 0.985:
            break
    return best


def best_window_match(q, k):
    if not q or not k:
        return "no", 0.0
    if q in k or k in q:
        return "ok", 1.0
    score = window_scan(q, k)
    return ("ok" if score >= 0.92 else "mismatch" if score >= 0.55 else "no"), score


NOTES = {
    "ok": "Matches KJV.",
    "mismatch": "Quoted wording differs from the KJV \u2014 check before preaching.",
    "reference": "Referenced, no direct quotation detected.",
    "unverifiable": "Not found in the KJV vault.",
    "not-kjv": "NKJV cannot be verified against the KJV vault \u2014 confirm wording by hand.",
}


def verify_scripture(text, translation, chapters):
    spans = [(m.group(1).strip(), m.start(), m.end()) for m in DQUOTE_RE.finditer(text)]
    results = []
    summary = {"ok": 0, "mismatch": 0, "unverifiable": 0, "reference": 0, "not_kjv": 0}
    handled = set()

    def result(ref, status, quoted, kjv, anchor, score):
        results.append({"ref": ref, "status": status, "quoted": quoted, "kjv": kjv, "anchor": anchor,
                        "note": NOTES[status], "score": score})
        summary[status.replace("-", "_")] += 1

    for m in REF_RE.finditer(text):
        reference = reference_of(m)
        if reference is None:
            continue
        ref = canonical(reference)
        if ref in handled:
            continue
        handled.add(ref)
        if translation.upper() == "NKJV":
            result(ref, "not-kjv", "", "", m.group(0), 0)
            continue
        kjv = chapters.kjv_text(ref)
        if not kjv:
            result(ref, "unverifiable", "", "", m.group(0), 0)
            continue
        kjv_norm = norm(kjv)
        candidates = [s for s in spans if m.start() - 250 <= s[1] <= m.end() + 450] or spans
        kept = None
        for inner, _, _ in candidates:
            if len(inner.split()) < 4:
                continue
            verdict, score = best_window_match(norm(inner), kjv_norm)
            if verdict == "no":
                continue
            if kept is None or score > kept[2]:
                kept = (inner, verdict, score)
        if kept is None:
            result(ref, "reference", "", kjv, m.group(0), 0)
        else:
            result(ref, "ok" if kept[1] == "ok" else "mismatch", kept[0], kjv, kept[0], round(kept[2], 3))
    return {"checked": len(results), "results": results, "summary": summary}


# ---- manuscripts ---------------------------------------------------------------------------------

# Passages a preacher reaches for: (book, chapter, first verse, last verse); no verse: the chapter.
PASSAGES = [
    ("John", 3, 16, 16), ("John", 3, 3, 3), ("John", 14, 6, 6), ("John", 1, 1, 3), ("John", 10, 11, 11),
    ("John", 11, 25, 26), ("Romans", 3, 23, 23), ("Romans", 5, 8, 8), ("Romans", 6, 23, 23),
    ("Romans", 8, 28, 28), ("Romans", 8, 38, 39), ("Romans", 10, 9, 10), ("Romans", 12, 1, 2),
    ("Ephesians", 2, 8, 9), ("Ephesians", 6, 10, 11), ("Philippians", 4, 13, 13), ("Philippians", 4, 6, 7),
    ("Galatians", 2, 20, 20), ("Galatians", 5, 22, 23), ("Hebrews", 11, 1, 1), ("Hebrews", 4, 12, 12),
    ("Hebrews", 12, 1, 2), ("James", 1, 2, 3), ("1 John", 1, 9, 9), ("1 Corinthians", 13, 4, 7),
    ("1 Corinthians", 10, 13, 13), ("2 Corinthians", 5, 17, 17), ("2 Timothy", 3, 16, 17),
    ("1 Peter", 5, 7, 7), ("Matthew", 5, 3, 5), ("Matthew", 6, 33, 33), ("Matthew", 11, 28, 30),
    ("Matthew", 28, 19, 20), ("Mark", 10, 45, 45), ("Luke", 15, 20, 20), ("Luke", 19, 10, 10),
    ("Acts", 1, 8, 8), ("Acts", 2, 38, 38), ("Genesis", 1, 1, 1), ("Genesis", 50, 20, 20),
    ("Exodus", 14, 14, 14), ("Deuteronomy", 31, 6, 6), ("Joshua", 1, 9, 9), ("Psalms", 23, None, None),
    ("Psalm", 46, 1, 1), ("Psalm", 119, 105, 105), ("Psalms", 27, 1, 1), ("Psalm", 51, 10, 12),
    ("Proverbs", 3, 5, 6), ("Isaiah", 40, 31, 31), ("Isaiah", 53, 5, 6), ("Isaiah", 41, 10, 10),
    ("Jeremiah", 29, 11, 11), ("Lamentations", 3, 22, 23), ("Micah", 6, 8, 8), ("Revelation", 21, 4, 4),
    ("Jude", 24, None, None), ("Habakkuk", 3, 17, 18), ("Ecclesiastes", 3, 1, 1), ("1 Thessalonians", 5, 16, 18),
]

FILLER = ("the grace of God meets us where we are and does not leave us there we come to the table "
          "hungry and weary and he feeds us with his word so let us consider what this means for our "
          "homes our work our church and our neighbours in this season of waiting when the night is long "
          "and the morning seems far away our hope is not in ourselves but in the one who keeps his "
          "promises every faithful servant knows the burden of the day and the quiet of the evening "
          "prayer the shepherd goes before the flock and the lamp is lit for the path ahead").split()
INTROS = ["As {ref} says, ", "Listen to {ref}: ", "We read in {ref}, ", "The apostle writes in {ref}, ",
          "Turn with me to {ref}. ", "{ref} puts it plainly: ", "Remember {ref}, where we read ",
          "In {ref} the Lord says, "]
OTHERS = ["The old preacher used to say that a man who prays well will live well",
          "A hymn writer once wrote of the sweet hour of prayer that calls us from a world of care",
          "Someone told me last week that faith is not the absence of doubt but the courage to walk on",
          "My grandmother kept a card on her kitchen wall that read one day at a time sweet Jesus"]
SWAPS = {"god": "the Lord", "lord": "God", "shall": "will", "unto": "to", "ye": "you", "thou": "you",
         "thee": "you", "hath": "has", "world": "earth", "love": "care", "heart": "mind", "man": "one",
         "give": "grant", "things": "matters", "that": "which", "my": "our", "and": "but"}


def written(rng, book, chapter, first, last):
    if rng.random() < 0.15:
        book = book.lower()
    elif rng.random() < 0.06:
        book = book.upper()
    ref = f"{book} {chapter}" if first is None else f"{book} {chapter}:{first}"
    if first is not None and last != first:
        ref += rng.choice(["-", "\u2013"]) + str(last)
    return ref


def misremember(rng, words):
    out = list(words)
    for _ in range(rng.choice([1, 1, 2])):
        at = [i for i, w in enumerate(out) if re.sub(r"\W", "", w).lower() in SWAPS]
        if at and rng.random() < 0.8:
            i = rng.choice(at)
            out[i] = SWAPS[re.sub(r"\W", "", out[i]).lower()] + re.sub(r"^\w+", "", out[i])
        elif len(out) > 6:
            del out[rng.randrange(1, len(out) - 1)]
    return out


def filler(rng, n):
    start = rng.randrange(len(FILLER))
    words = [FILLER[(start + i) % len(FILLER)] for i in range(n)]
    sentences, i = [], 0
    while i < len(words):
        k = rng.randint(9, 18)
        s = " ".join(words[i:i + k])
        sentences.append(s[0].upper() + s[1:] + ".")
        i += k
    return " ".join(sentences)


def manuscript(rng, chapters, words=5000, references=40):
    parts, used = [], []
    per_gap = max(20, (words - references * 22) // references)
    passages = rng.sample(PASSAGES, references)
    for n in range(references):
        parts.append(filler(rng, rng.randint(per_gap // 2, per_gap * 3 // 2)))
        if used and rng.random() < 0.06:
            parts.append(f"Hold on to {rng.choice(used)}.")  # a reference said again
            continue
        book, chapter, first, last = passages[n]
        ref = written(rng, book, chapter, first, last)
        used.append(ref)
        verse = chapters.kjv_text(f"{book} {chapter}" + ("" if first is None else f":{first}-{last}"))
        words_of = verse.split()
        if first is None:  # a chapter: a verse or two of it
            at = rng.randrange(max(1, len(words_of) - 30))
            words_of = words_of[at:at + rng.randint(12, 30)]
        while len(" ".join(words_of)) > 380:
            words_of = words_of[:len(words_of) * 3 // 4]
        kind = rng.random()
        open_, close = rng.choice([('"', '"'), ("\u201c", "\u201d")])
        if kind < 0.55:
            quote = " ".join(words_of)
        elif kind < 0.72:
            quote = " ".join(misremember(rng, words_of))
        elif kind < 0.82:
            at = rng.randrange(max(1, len(words_of) - 5))
            quote = " ".join(words_of[at:at + rng.randint(2, 5)])
            if len(quote) < 8:
                quote = " ".join(words_of[:4])
        else:
            quote = None
        if quote is None:
            parts.append(f"Think of {ref} this week.")
        else:
            parts.append(rng.choice(INTROS).format(ref=ref) + open_ + quote.rstrip(",;:") + close)
        if rng.random() < 0.1:
            parts.append(f"{rng.choice(['As', 'Or as'])} one writer put it, {open_}{rng.choice(OTHERS)}{close}.")
    return "\n\n".join(parts) + "\n"


def all_verses(library):
    """(book, chapter, verse) of every verse of the library's KJV, in a fixed order."""
    out = []
    root = os.path.join(library, "Bible", "KJV")
    for book in sorted(os.listdir(root)):
        folder = os.path.join(root, book)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            m = re.match(re.escape(book) + r" (\d+)\.md$", name)
            if not m:
                continue
            for v in sorted(Chapters.read(os.path.join(folder, name))):
                out.append((book, int(m.group(1)), v))
    return out


def change_words(rng, words, n):
    """The verse with n of its words changed (a swap where one is known, else a word dropped)."""
    out = list(words)
    for _ in range(n):
        at = [i for i, w in enumerate(out) if re.sub(r"\W", "", w).lower() in SWAPS]
        if at and rng.random() < 0.7:
            i = rng.choice(at)
            out[i] = SWAPS[re.sub(r"\W", "", out[i]).lower()] + re.sub(r"^\w+", "", out[i])
        elif len(out) > 6:
            del out[rng.randrange(1, len(out) - 1)]
    return out


def bare_manuscript(rng, chapters, verses, words=2800):
    """A manuscript where references often stand alone: 40 references in 2,800 words, each a verse or
    two picked from the whole Bible; one in six bare, one in four quoted from memory with one to four
    words changed, the rest quoted exactly."""
    references = max(1, words * 40 // 2800)
    per_gap = max(20, (words - references * 22) // references)
    parts = []
    for _ in range(references):
        parts.append(filler(rng, rng.randint(per_gap // 2, per_gap * 3 // 2)))
        book, chapter, verse = rng.choice(verses)
        last = verse + (1 if rng.random() < 0.3 else 0)
        ref = written(rng, book, chapter, verse, last)
        text = chapters.kjv_text(f"{book} {chapter}:{verse}-{last}")
        words_of = text.split()
        while len(" ".join(words_of)) > 380:
            words_of = words_of[:len(words_of) * 3 // 4]
        kind = rng.random()
        open_, close = rng.choice([('"', '"'), ("\u201c", "\u201d")])
        if kind < 1 / 6 or len(words_of) < 4:
            parts.append(f"Think of {ref} this week.")
            continue
        quote = " ".join(change_words(rng, words_of, rng.randint(1, 4)) if kind < 1 / 6 + 1 / 4 else words_of)
        parts.append(rng.choice(INTROS).format(ref=ref) + open_ + quote.rstrip(",;:") + close)
    return "\n\n".join(parts) + "\n"


# ---- the service -------------------------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_service(binary, library, temp):
    for _ in range(4):
        port = free_port()
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": temp, "ORVANT_PRO_HOST": "127.0.0.1",
               "ORVANT_PRO_PORT": str(port), "ORVANT_PRO_DATA_DIR": os.path.join(temp, "data"),
               "ORVANT_LIBRARY_DIR": library, "ORVANT_LOCAL_URL": "http://127.0.0.1:9",
               "ORVANT_COMFYUI_FREE_URL": "http://127.0.0.1:9/free", "ORVANT_V2_URL": "http://127.0.0.1:9",
               "ORVANT_VMOD_URL": "http://127.0.0.1:9", "ORVANT_PRO_UPDATE_URL": ""}
        log = open(os.path.join(temp, "service.log"), "wb")
        child = subprocess.Popen([binary], env=env, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and child.poll() is None:
            try:
                status, _ = post(port, "GET", "/api/me", b"")
                if status == 200:
                    return child, port
            except OSError:
                time.sleep(0.02)
        stop(child)
    sys.exit("the service did not start; see " + os.path.join(temp, "service.log"))


def stop(child):
    if child.poll() is None:
        os.kill(child.pid, signal.SIGTERM)
        try:
            child.wait(5)
        except subprocess.TimeoutExpired:
            os.kill(child.pid, signal.SIGKILL)
            child.wait()


def post(port, method, path, body):
    """One request on a new connection: (status, body). The answer is read whole by its length."""
    head = (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(head + body)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                raise OSError("connection closed")
            data += chunk
        end = data.index(b"\r\n\r\n")
        length = int(re.search(rb"(?i)\r\ncontent-length:\s*(\d+)", data[:end + 2]).group(1))
        while len(data) < end + 4 + length:
            chunk = s.recv(65536)
            if not chunk:
                raise OSError("connection closed")
            data += chunk
    return int(data[9:12]), data[end + 4:end + 4 + length]


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    shape = "bare" if "--bare" in sys.argv else "pastor"
    if not args:
        sys.exit(__doc__)
    binary = os.path.abspath(args[0])
    library = args[1] if len(args) > 1 else "/work/shared/sample-library"
    count = int(args[2]) if len(args) > 2 else 16
    chapters = Chapters(os.path.join(library, "Bible", "KJV"), os.path.join(os.path.dirname(binary), "kjv"))
    rng = random.Random(12)
    if shape == "bare":
        verses = all_verses(library)
        texts = [bare_manuscript(rng, chapters, verses) for _ in range(count)]
        # Growth: one manuscript of each size, the service alone.
        sizes = [10000, 30000, 100000]
        large = [bare_manuscript(random.Random(size), chapters, verses, size) for size in sizes]
    else:
        texts = [manuscript(rng, chapters) for _ in range(count)]
        sizes, large = [], []

    with tempfile.TemporaryDirectory() as temp:
        child, port = start_service(binary, library, temp)
        try:
            bodies = [json.dumps({"text": t}).encode() for t in texts]
            served = []
            for body in bodies:  # warms the service's chapters; these answers are compared
                status, answer = post(port, "POST", "/api/verify-scripture", body)
                if status != 200:
                    sys.exit(f"/api/verify-scripture answered {status}")
                served.append(json.loads(answer))
            service_s = [min(timed(lambda b=b: post(port, "POST", "/api/verify-scripture", b)) for _ in range(7))
                         for b in bodies]
            large_s = []
            for t in large:
                body = json.dumps({"text": t}).encode()
                post(port, "POST", "/api/verify-scripture", body)
                large_s.append(min(timed(lambda b=body: post(port, "POST", "/api/verify-scripture", b))
                                   for _ in range(3)))
        finally:
            stop(child)

    reports = [verify_scripture(t, "KJV", chapters) for t in texts]  # warms the Python side's chapters
    python_s = [min(timed(lambda t=t: verify_scripture(t, "KJV", chapters)) for _ in range(3)) for t in texts]

    print(f"Scripture check, {count} manuscripts ({shape} shape), POST /api/verify-scripture vs CPython "
          f"{sys.version.split()[0]}")
    print(f"{'#':>3} {'words':>6} {'refs':>5} {'quotes':>6} {'ok/mis/ref':>11} {'service ms':>11} "
          f"{'python ms':>10} {'ratio':>7}  same")
    all_same = True
    for n, (t, ours, theirs, s, p) in enumerate(zip(texts, served, reports, service_s, python_s)):
        same = ours == theirs
        all_same &= same
        sm = theirs["summary"]
        print(f"{n + 1:>3} {len(t.split()):>6} {len(REF_RE.findall(t)):>5} {len(DQUOTE_RE.findall(t)):>6} "
              f"{sm['ok']:>3}/{sm['mismatch']}/{sm['reference']:<3} {s * 1e3:>11.3f} {p * 1e3:>10.2f} "
              f"{p / s:>6.1f}x  {same}")
    total_s, total_p = sum(service_s), sum(python_s)
    quotes = sum(len(DQUOTE_RE.findall(t)) for t in texts)
    print(f"all: service {total_s * 1e3:.2f} ms ({total_s / quotes * 1e3:.4f} ms a quotation), python "
          f"{total_p * 1e3:.1f} ms; speed ratio {total_p / total_s:.1f}x (target >= 100x); "
          f"min per manuscript {min(p / s for p, s in zip(python_s, service_s)):.1f}x; "
          f"identical reports: {all_same}")
    if large_s:
        import math
        for size, t, secs in zip(sizes, large, large_s):
            print(f"  {len(t.split()):>7} words, {len(REF_RE.findall(t)):>5} references: service {secs * 1e3:.1f} ms")
        growth = math.log(large_s[-1] / large_s[0]) / math.log(sizes[-1] / sizes[0])
        print(f"growth from {sizes[0]} to {sizes[-1]} words: exponent {growth:.2f} (target <= 1.2)")
    if not all_same:
        for t, ours, theirs in zip(texts, served, reports):
            if ours != theirs:
                for a, b in zip(ours["results"], theirs["results"]):
                    if a != b:
                        print("  differs:\n   service", a, "\n   python ", b)
                break
        sys.exit(1)


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


if __name__ == "__main__":
    main()
