#!/usr/bin/env bash
# PDF text of a book-length PDF: intake against MuPDF's own `mutool draw -F txt`, on the same file in
# one run. bench/intake/bench_mutool.sh BUILD_DIR SAMPLE_LIBRARY
# The PDF (the whole KJV of the sample library, set by groff) is made once in BUILD_DIR/bench.
set -euo pipefail
build="$1"
library="$2"
pdf="$build/bench/kjv.pdf"
if [ ! -s "$pdf" ]; then
    roff="$build/bench/kjv.ms"
    : > "$roff"
    while IFS= read -r book; do
        printf '.NH\n%s\n' "$(basename "$book")" >> "$roff"
        while IFS= read -r chapter; do
            # Verse lines become paragraphs; a leading dot or quote would read as a request.
            sed -e '/^---$/,/^---$/d' -e '/^\s*$/d' -e 's/^[.'"'"']/\\\&&/' -e 's/^/.LP\n/' "$chapter" >> "$roff"
        done < <(printf '%s\n' "$book"/*.md | sort -V)
    done < <(find "$library/Bible/KJV" -mindepth 1 -maxdepth 1 -type d | sort)
    groff -ms -Tpdf "$roff" > "$pdf" 2>/dev/null
fi
pages=$(mutool info "$pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
runs=3
ours=$("$build/bench/intake_pdf_text" "$pdf" "$runs" | awk '{print $1}')
best=""
for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    mutool draw -q -F txt -o /dev/null "$pdf" 2>/dev/null
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
done
printf 'PDF of %s pages (%s bytes)\n' "$pages" "$(stat -c %s "$pdf")"
printf 'intake:  %.3f s\nmutool:  %.3f s\nratio:   %.2fx (target <= 1.2x)\n' "$ours" "$best" "$(echo "$ours / $best" | bc -l)"
