"""Prints what python-docx sees in each .docx named on the command line, as one JSON object:
{file name: {"author", "title", "subject", "body_pt", "paragraphs": [{"style", "text", "runs", "numbered"}],
"footer_fields": [...], "header_on_first_page": bool}}.
"""
import json
import os
import sys

import docx
from docx.oxml.ns import qn

out = {}
for path in sys.argv[1:]:
    document = docx.Document(path)
    props = document.core_properties
    paragraphs = []
    for p in document.paragraphs:
        ppr = p._p.pPr
        numbered = ppr is not None and ppr.find(qn("w:numPr")) is not None
        runs = [{"text": r.text, "bold": bool(r.bold), "italic": bool(r.italic)} for r in p.runs]
        paragraphs.append({"style": p.style.name, "text": p.text, "runs": runs, "numbered": numbered})
    section = document.sections[0]
    fields = [t.text.strip() for t in section.footer._element.iter(qn("w:instrText"))]
    size = document.styles["Normal"].font.size
    out[os.path.basename(path)] = {
        "author": props.author,
        "title": props.title,
        "subject": props.subject,
        "body_pt": size.pt if size is not None else None,
        "paragraphs": paragraphs,
        "footer_fields": fields,
        "different_first_page": section.different_first_page_header_footer,
        "header": "\n".join(p.text for p in section.header.paragraphs),
        "first_page_header": "\n".join(p.text for p in section.first_page_header.paragraphs),
    }
json.dump(out, sys.stdout, ensure_ascii=False)
