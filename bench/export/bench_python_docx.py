#!/usr/bin/env python3
"""The Word export beside python-docx, on the same manuscripts, in one run:

    bench/export/bench_python_docx.py BUILD_DIR/bench/export_docx_timer

Manuscripts of 5,000 and 50,000 words (headings, shouted section titles, prose with *emphasis* and
**strong** words, numbered and bulleted lists, Scripture quotations with their references) are written
as Markdown for our export, in both layouts, and the same paragraphs, runs and list items are written by
python-docx into its default template and saved to memory. Medians of several runs; the ratio is ours
over python-docx's (below 1 is faster).
"""
import io
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import docx

PROSE = [("The love of God is not a reward for the good but a ", None), ("rescue", "italic"),
         (" for the lost. Nicodemus came by night, a teacher of Israel with every ", None),
         ("religious advantage", "bold"), (", and Jesus told him that he must be born again.", None)]
VERSE = ("For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should "
         "not perish, but have everlasting life.")


def manuscript(words):
    """Blocks: ("heading", text) | ("para", runs) | ("number"/"bullet", text) | ("scripture", text, ref)."""
    blocks, count, section = [], 0, 0
    while count < words:
        section += 1
        blocks.append(("heading", f"POINT {section}: THE GIFT"))
        for _ in range(4):
            blocks.append(("para", PROSE * 2))
            count += 2 * sum(len(t.split()) for t, _ in PROSE)
        for i in range(3):
            blocks.append(("number", f"The {i + 1}. thing the verse says about love"))
            count += 8
        blocks.append(("bullet", "not a loan, not a wage, a gift"))
        blocks.append(("scripture", VERSE, "John 3:16"))
        count += len(VERSE.split()) + 2
    return blocks


def as_markdown(blocks):
    out = []
    for b in blocks:
        if b[0] == "heading":
            out.append(b[1])
        elif b[0] == "para":
            out.append("".join(f"*{t}*" if k == "italic" else f"**{t}**" if k == "bold" else t for t, k in b[1]))
        elif b[0] == "number":
            out.append(f"1. {b[1]}")
        elif b[0] == "bullet":
            out.append(f"- {b[1]}")
        else:
            out.append(f"\"{b[1]}\" ({b[2]})")
    return "\n\n".join(out) + "\n"


def python_docx(blocks):
    document = docx.Document()
    document.add_heading("Loved Into Life", 0)
    for b in blocks:
        if b[0] == "heading":
            document.add_heading(b[1], 1)
        elif b[0] == "para":
            p = document.add_paragraph()
            for text, kind in b[1]:
                run = p.add_run(text)
                run.bold = kind == "bold"
                run.italic = kind == "italic"
        elif b[0] == "number":
            document.add_paragraph(b[1], style="List Number")
        elif b[0] == "bullet":
            document.add_paragraph(b[1], style="List Bullet")
        else:
            document.add_paragraph("\u201c" + b[1] + "\u201d", style="Quote")
            document.add_paragraph("\u2014 " + b[2])
    buffer = io.BytesIO()
    document.save(buffer)
    return len(buffer.getvalue())


def median_ms(fn, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def main():
    timer = sys.argv[1]
    print(f"{'manuscript':>12} {'layout':>8} {'ours ms':>9} {'python-docx ms':>15} {'ratio':>6}")
    with tempfile.TemporaryDirectory() as tmp:
        for words, runs in ((5000, 9), (50000, 3)):
            blocks = manuscript(words)
            path = os.path.join(tmp, f"m{words}.md")
            text = as_markdown(blocks)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            theirs = median_ms(lambda: python_docx(blocks), runs)
            for layout in ("reading", "pulpit"):
                line = subprocess.run([timer, path, layout, str(runs)], check=True, capture_output=True,
                                      text=True).stdout
                ours = json.loads(line)["median_ms"]
                label = f"{len(text.split()):,} words"
                print(f"{label:>12} {layout:>8} {ours:9.1f} {theirs:15.1f} {ours / theirs:6.2f}")


if __name__ == "__main__":
    main()
