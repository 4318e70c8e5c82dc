#!/usr/bin/env python3
"""Times our window scan (verify_bench) and Python's difflib on the same inputs, in one run.

    python3 bench/verify/bench_difflib.py BUILD/bin/verify_bench [LIBRARY]

LIBRARY is a study library with Bible/KJV chapter notes (default /work/shared/sample-library).
The Python side is the plain window scan with difflib's own shortcuts (real_quick_ratio, quick_ratio)
in front of ratio(); both sides must give the same score and winning window for every case.
"""

import difflib
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time

VERSE = re.compile(r"^\*\*(\d{1,3})\*\*\s+(.*?)\s*(?:\^[\w\-]+)?\s*$")


def norm(s):
    s = re.sub(r"[^a-z0-9\s]", " ", s.lower())
    return re.sub(r"\s+", " ", s).strip()


def chapter(library, book, number):
    path = os.path.join(library, "Bible", "KJV", book, f"{book} {number}.md")
    verses = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f.read().splitlines():
            m = VERSE.match(line.strip())
            if m:
                verses[int(m.group(1))] = m.group(2).strip()
    return norm(" ".join(verses[v] for v in sorted(verses)))


def scan(q, k, step):
    kw = k.split()
    w = len(q.split())
    if len(kw) <= w:
        return difflib.SequenceMatcher(None, q, k, autojunk=False).ratio(), None
    best, where = 0.0, None
    sm = difflib.SequenceMatcher(None, autojunk=False)
    sm.set_seq1(q)
    for i in range(0, len(kw) - w + 1, step):
        sm.set_seq2(" ".join(kw[i:i + w]))
        if sm.real_quick_ratio() > best and sm.quick_ratio() > best:
            r = sm.ratio()
            if r > best:
                best, where = r, i
        if best > 0.985:
            break
    return best, where


def excerpt(rng, text, n, swap=0.0, vocabulary=None):
    words = text.split()
    start = rng.randint(0, max(0, len(words) - n))
    out = words[start:start + n]
    for i in range(len(out)):
        if vocabulary and rng.random() < swap:
            out[i] = rng.choice(vocabulary)
    return " ".join(out)


def build_cases(library):
    rng = random.Random(7)
    chapters = {ref: chapter(library, *ref) for ref in [
        ("John", 3), ("Romans", 8), ("Isaiah", 53), ("1 Corinthians", 13), ("Matthew", 5), ("Hebrews", 11),
        ("Psalms", 23), ("Psalms", 103), ("Genesis", 1), ("Ephesians", 2)]}
    vocabulary = " ".join(chapters.values()).split()
    scripture = []
    texts = list(chapters.values())
    for i, text in enumerate(texts):
        other = texts[(i + 3) % len(texts)]
        # A misquotation (one word in six changed), a loose paraphrase, and a passage from elsewhere:
        # only an exact match stops early, so these scan the whole chapter.
        scripture.append({"q": excerpt(rng, text, 60, 1 / 6, vocabulary), "k": text, "step": 1})
        scripture.append({"q": excerpt(rng, text, 40, 1 / 3, vocabulary), "k": text, "step": 1})
        scripture.append({"q": excerpt(rng, other, 60), "k": text, "step": 1})

    research_refs = [("Romans", n) for n in range(1, 17)] + [("John", n) for n in range(1, 22)]
    research = " ".join(chapter(library, *ref) for ref in research_refs)
    words = len(research.split())
    step = 1 if words < 6000 else 2
    elsewhere = chapter(library, "Isaiah", 40)
    citations = [
        {"q": excerpt(rng, research, 45, 0.08, vocabulary), "k": research, "step": step},
        {"q": excerpt(rng, elsewhere, 45), "k": research, "step": step},
        {"q": excerpt(rng, elsewhere, 70), "k": research, "step": step},
    ]
    return {"scripture check: quotations against whole chapters": scripture,
            f"citation check: quotations against {words} words of research (step {step})": citations}


def run_ours(binary, cases, passes):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False, encoding="utf-8") as f:
        json.dump(cases, f)
        path = f.name
    try:
        out = subprocess.run([binary, path, str(passes)], check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(path)
    return json.loads(out)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = sys.argv[1]
    library = sys.argv[2] if len(sys.argv) > 2 else "/work/shared/sample-library"
    for name, cases in build_cases(library).items():
        start = time.perf_counter()
        theirs = [scan(c["q"], c["k"], c["step"]) for c in cases]
        python_seconds = time.perf_counter() - start
        ours = run_ours(binary, cases, passes=5)
        same = all(r["score"] == s and r["window"] == w for r, (s, w) in zip(ours["results"], theirs))
        print(f"{name}: {len(cases)} cases")
        print(f"  python difflib  {python_seconds:10.4f} s")
        print(f"  orvant          {ours['seconds']:10.4f} s   (best of 5)")
        print(f"  speed ratio     {python_seconds / ours['seconds']:10.1f} x   identical results: {same}")
        if not same:
            for c, r, t in zip(cases, ours["results"], theirs):
                if r["score"] != t[0] or r["window"] != t[1]:
                    print("  differs:", r, t, c["q"][:60])
            sys.exit(1)


if __name__ == "__main__":
    main()
