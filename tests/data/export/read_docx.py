"""Prints the paragraphs of each .docx named on the command line as seen by python-docx.

One JSON object: {file name: [{"style": style name, "text": text, "page_break": bool}, ...]}.
"""
import json
import os
import sys

import docx
from docx.oxml.ns import qn

out = {}
for path in sys.argv[1:]:
    document = docx.Document(path)
    paragraphs = []
    for p in document.paragraphs:
        page_break = any(br.get(qn("w:type")) == "page" for br in p._p.iter(qn("w:br")))
        paragraphs.append({"style": p.style.name, "text": p.text, "page_break": page_break})
    out[os.path.basename(path)] = paragraphs
json.dump(out, sys.stdout, ensure_ascii=False)
