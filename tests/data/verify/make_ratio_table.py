#!/usr/bin/env python3
"""Writes ratio_table.json: similarity ratios and best-window results computed with difflib.

Run once by hand (python3 make_ratio_table.py); the tests read the committed table and never run this.
The random cases use a fixed seed, so a rerun writes the same table.
"""

import difflib
import json
import os
import random


def ratio(a, b):
    return difflib.SequenceMatcher(None, a, b, autojunk=False).ratio()


def best_window(q, k):
    """Plain window scan: (score, first word of the winning window or None), no shortcuts."""
    kw = k.split()
    w = len(q.split())
    if len(kw) <= w:
        return ratio(q, k), None
    best, where = 0.0, None
    for i in range(0, len(kw) - w + 1):
        r = ratio(q, " ".join(kw[i:i + w]))
        if r > best:
            best, where = r, i
        if best > 0.985:
            break
    return best, where


WORDS = ("the of and to in that he shall unto for i his a lord they be is him not them it with all thou "
         "thy was god which my me said but ye their have will thee from as are when this out were by "
         "upon man you israel king son up there people came had house into on her come one we children "
         "before your also day land men against shalt hand went if us no made now").split()


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def main():
    rng = random.Random(20261220)
    pairs = [
        ("", ""), ("", "abc"), ("abc", ""), ("a", "a"), ("a", "b"),
        ("aaba", "abbaa"), ("abbaa", "aaba"),
        ("abcd", "bcda"), ("bcda", "abcd"),
        ("aaaa", "aa"), ("aa", "aaaa"), ("abababab", "babababa"), ("xyzxyzxyz", "zyxzyxzyx"),
        ("private Thread currentThread;", "private volatile Thread currentThread;"),
        ("qabxcd", "abycdf"), ("abxcd", "abcd"),
        ("for god so loved the world", "for god so loved the planet"),
        ("for god so loved the world that he gave his only begotten son",
         "for god so loved the planet that he gave his one and only child"),
        ("café crème", "cafe creme"), ("naïve façade", "naive facade"),
        ("日本語のテキスト", "日本のテキスト語"), ("😀 grace 😀", "grace 😀 😀"),
        ("e\u0301t\u00e9", "\u00e9te\u0301"), ("Ωμέγα", "ωμεγα"),
    ]
    for alphabet in ("ab", "abc", "abcd", "ab c"):
        for _ in range(60):
            a = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 24)))
            b = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 24)))
            pairs.append((a, b))
    for _ in range(40):
        a = sentence(rng, rng.randint(1, 40))
        b = sentence(rng, rng.randint(1, 40))
        pairs.append((a, b))
    for _ in range(20):
        a = "".join(rng.choice("aé中😀 b") for _ in range(rng.randint(0, 30)))
        b = "".join(rng.choice("aé中😀 b") for _ in range(rng.randint(0, 30)))
        pairs.append((a, b))
    long_a = sentence(rng, 400)
    long_words = long_a.split()
    for i in range(0, len(long_words), 7):
        long_words[i] = rng.choice(WORDS)
    long_b = " ".join(long_words)
    pairs.append((long_a, long_b))
    pairs.append((long_b, long_a))
    pairs.append((long_a, sentence(rng, 350)))
    pairs.append(("ab" * 600, "ba" * 500 + "a" * 100))

    windows = []
    for _ in range(60):
        k = sentence(rng, rng.randint(1, 120))
        kw = k.split()
        n = rng.randint(1, 20)
        if rng.random() < 0.5 and len(kw) >= n:
            start = rng.randint(0, len(kw) - n)
            qw = kw[start:start + n]
            for j in range(len(qw)):
                if rng.random() < 0.3:
                    qw[j] = rng.choice(WORDS)
            q = " ".join(qw)
        else:
            q = sentence(rng, n)
        windows.append((q, k))
    # Repeated text: many windows tie, the first one must win.
    windows.append(("and the lord said", ("and the lord spake " * 30).strip()))
    windows.append(("a b a b a", ("a b " * 40).strip()))
    windows.append(("ab ba ab", "ab ba " * 20 + "ab ab ab"))
    # Quotations longer than one 64-bit word of characters, against longer texts.
    for _ in range(4):
        k = sentence(rng, rng.randint(150, 260))
        kw = k.split()
        start = rng.randint(0, len(kw) - 60)
        qw = [w if rng.random() > 0.2 else rng.choice(WORDS) for w in kw[start:start + 60]]
        windows.append((" ".join(qw), k))
    windows.append((sentence(rng, 70), sentence(rng, 200)))

    out = {
        "ratio": [{"a": a, "b": b, "ratio": ratio(a, b)} for a, b in pairs],
        "window": [],
    }
    for q, k in windows:
        score, where = best_window(q, k)
        out["window"].append({"q": q, "k": k, "score": score, "window": where})
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "ratio_table.json"), "w", encoding="utf-8") as f:
        f.write("{\n")
        for key in ("ratio", "window"):
            f.write(json.dumps(key) + ": [\n")
            f.write(",\n".join(json.dumps(row, ensure_ascii=False) for row in out[key]))
            f.write("\n]" + ("," if key == "ratio" else "") + "\n")
        f.write("}\n")


if __name__ == "__main__":
    main()
