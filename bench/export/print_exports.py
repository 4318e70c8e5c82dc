#!/usr/bin/env python3
"""Prints the exports as a pastor would: the manuscript in both Word layouts and the slides as a
presentation file, made by a running orvant-service, converted to PDF by LibreOffice and rendered to
PNG pages by pdftoppm, for looking at.

    bench/export/print_exports.py BUILD_DIR/bin/orvant-service OUT_DIR [MANUSCRIPT.md]

Starts the service on a free loopback port with a data folder of its own inside OUT_DIR and ends it.
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import textwrap
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

PASSAGE = ("For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should "
           "not perish, but have everlasting life. For God sent not his Son into the world to condemn the world; but "
           "that the world through him might be saved. He that believeth on him is not condemned: but he that "
           "believeth not is condemned already, because he hath not believed in the name of the only begotten Son of "
           "God. And this is the condemnation, that light is come into the world, and men loved darkness rather than "
           "light, because their deeds were evil. For every one that doeth evil hateth the light, neither cometh to "
           "the light, lest his deeds should be reproved.")

SLIDES = [
    {"type": "point", "heading": "The Father Gave",
     "lines": ["Not a loan, not a wage: a gift", "He loved a rebellious world", "Love is measured by what it gives"],
     "ref": ""},
    {"type": "title", "heading": "Loved Into Life", "lines": [], "ref": "John 3:1-21"},
    {"type": "scripture", "heading": "", "lines": textwrap.wrap(PASSAGE, 90), "ref": "John 3:16-20"},
    {"type": "scripture", "heading": "", "lines": ["Jesus wept."], "ref": "John 11:35"},
    {"type": "quote", "heading": "", "lines": [
        "God does not love us because we are valuable; we are valuable because God loves us."], "ref": ""},
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def post(base, path, body, out):
    request = urllib.request.Request(base + path, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=60) as answer:
        with open(out, "wb") as f:
            f.write(answer.read())


def main():
    service, out = sys.argv[1], sys.argv[2]
    manuscript_path = sys.argv[3] if len(sys.argv) > 3 else os.path.join(ROOT, "tests/data/export/manuscript.md")
    os.makedirs(out, exist_ok=True)
    port = free_port()
    env = dict(os.environ, ORVANT_PRO_DATA_DIR=os.path.join(out, "data"), ORVANT_PRO_HOST="127.0.0.1",
               ORVANT_PRO_PORT=str(port))
    proc = subprocess.Popen([service], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"
    try:
        for _ in range(100):
            try:
                urllib.request.urlopen(base + "/api/prefs", timeout=1)
                break
            except OSError:
                time.sleep(0.1)
        with open(manuscript_path, encoding="utf-8") as f:
            manuscript = f.read()
        files = []
        for layout in ("reading", "pulpit"):
            path = os.path.join(out, f"{layout}.docx")
            post(base, "/api/export-docx", {"title": "Loved Into Life", "text": manuscript, "layout": layout,
                                            "author": "Ruth Ames"}, path)
            files.append(path)
        path = os.path.join(out, "slides.pptx")
        post(base, "/api/slides-pptx", {"title": "Loved Into Life", "slides": SLIDES}, path)
        files.append(path)
    finally:
        proc.terminate()
        proc.wait()

    with tempfile.TemporaryDirectory() as profile:
        subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "pdf",
                        "--outdir", out] + files, check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, HOME=profile))
    for name in ("reading", "pulpit", "slides"):
        pdf = os.path.join(out, name + ".pdf")
        subprocess.run(["pdftoppm", "-png", "-r", "50", pdf, os.path.join(out, name)], check=True)
        pages = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
        count = [line.split()[-1] for line in pages.splitlines() if line.startswith("Pages:")]
        print(f"{name}: {count[0] if count else '?'} pages -> {os.path.join(out, name)}-N.png")


if __name__ == "__main__":
    main()
