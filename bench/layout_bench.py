#!/usr/bin/python3
"""Real-looking page layouts, read in order: two columns with a table inside
one, a heading across both columns, a sidebar, captions, running headers,
footers and page numbers, justified text with wide spaces, a tightly set
typewriter-like scan at 150-200 dpi, footnotes, text beside unruled tables,
a band of four narrow columns under two, two numbered transcript pages side
by side on one sheet, two columns each with its own footnotes, and
two-column pages of simplified and of traditional Chinese. Rendered at run time with their
truth in reading order (a table row by row).

Each page is read with `lexiren --img` and `tesseract PAGE - -l eng` (or
chi_sim, chi_tra for the Chinese pages; OMP_THREAD_LIMIT=1), and scored two
ways: ordered (the whole text as read against the truth in reading order)
and order-free (each true line against its closest stretch of the output).

usage: bench/layout_bench.py BUILD_DIR [--seed S] [--keep DIR]
Needs what bench/page_bench.py needs, and fonts-noto-cjk with tesseract's
chi-sim and chi-tra data.
"""
import argparse, json, os, random, shutil, tempfile

from PIL import Image, ImageDraw, ImageFilter, ImageFont

from ocr_bench import SENTENCES_TW, SENTENCES_ZH
from page_bench import A4, LICENCES, MARGIN, Page, font, fortunes, normalised, run, scanned, scored, totals_row, \
    words_of

CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
SERIF_CJK = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc"
GAP = 90


def columns_of(count):
    width = (A4[0] - 2 * MARGIN - GAP * (count - 1)) // count
    return width, [MARGIN + c * (width + GAP) for c in range(count)]


def cells(page, top, x, widths, rows, face, row_height):
    """A ruled table at (x, top), read row by row; returns its bottom."""
    y = top
    for row in rows:
        left = x
        for cell, w in zip(row, widths):
            page.draw.rectangle([left, y, left + w, y + row_height], outline=0, width=3)
            page.text((left + 14, y + 12), cell, face)
            left += w
        y += row_height
    return y


def table_in_column(rng):
    """Two columns of text; the right one holds a table between paragraphs."""
    page = Page()
    page.text((MARGIN, MARGIN), "Annual report of the licence archive", font("serif-bold", 20))
    width, (left, right) = columns_of(2)
    face = font("serif", 10)
    top = MARGIN + 180
    words = page.column(words_of(f"{LICENCES}/GPL-3", 200), left, top, width, A4[1] - MARGIN, face)
    words = page.column(words, right, top, width, top + 900, face)
    rows = [["Segment", "Revenue", "Change"]] + [
        [w.strip(".,;:()").capitalize() or "Other", f"{rng.randint(100, 9999)}.{rng.randint(0, 9)}",
         f"{rng.choice('+-')}{rng.randint(1, 30)}%"] for w in words_of(f"{LICENCES}/Apache-2.0", 50)[:9]]
    bottom = cells(page, top + 960, right, [width // 2, width // 4, width // 4], rows, font("sans", 9), 64)
    page.column(words, right, bottom + 60, width, A4[1] - MARGIN, face)
    return page


def heading_across(rng):
    page = Page()
    page.text((MARGIN, MARGIN), "Notes on the freedom to share and change", font("sans-bold", 22))
    page.text((MARGIN, MARGIN + 130), "A reading of the licence texts in two columns", font("sans", 13))
    width, xs = columns_of(2)
    words = words_of(f"{LICENCES}/GPL-2", 30)
    for x in xs:
        words = page.column(words, x, MARGIN + 340, width, A4[1] // 2, font("serif", 10))
    page.text((MARGIN, A4[1] // 2 + 80), "Section two: the terms", font("sans-bold", 16))
    for x in xs:
        words = page.column(words, x, A4[1] // 2 + 240, width, A4[1] - MARGIN, font("serif", 10))
    return page


def sidebar(rng):
    page = Page()
    page.text((MARGIN, MARGIN), "Working with public licences", font("serif-bold", 20))
    main_width = 1400
    page.column(words_of(f"{LICENCES}/LGPL-3", 10), MARGIN, MARGIN + 180, main_width, A4[1] - MARGIN,
                font("serif", 10))
    x = MARGIN + main_width + 120
    box = [x - 40, MARGIN + 160, A4[0] - MARGIN + 40, MARGIN + 1500]
    page.draw.rectangle(box, fill=235)
    page.text((x, MARGIN + 200), "In brief", font("sans-bold", 13))
    page.column([w for f in rng.sample(fortunes(), 4) for w in f.split()], x, MARGIN + 320,
                A4[0] - MARGIN - x, MARGIN + 1460, font("sans", 9))
    return page


def captions(rng):
    page = Page()
    page.text((MARGIN, MARGIN), "Figures from the archive", font("serif-bold", 20))
    words = words_of(f"{LICENCES}/MPL-2.0", 40)
    y = MARGIN + 180
    for i in range(2):
        words = page.column(words, MARGIN, y, A4[0] - 2 * MARGIN, y + 520, font("serif", 10))
        y += 560
        shade = Image.linear_gradient("L").resize((1200, 700))
        page.image.paste(shade, (MARGIN + 440, y))
        page.text((MARGIN + 440, y + 730), f"Figure {i + 1}. " + " ".join(words[:9]), font("sans", 9))
        words = words[9:]
        y += 880
    page.column(words, MARGIN, y, A4[0] - 2 * MARGIN, A4[1] - MARGIN, font("serif", 10))
    return page


def running_heads(rng):
    page = Page()
    page.text((MARGIN, 110), "THE LICENCE ARCHIVE  ·  CHAPTER 4", font("sans", 8))
    width, xs = columns_of(2)
    words = words_of(f"{LICENCES}/Artistic", 20)
    for x in xs:
        words = page.column(words, x, MARGIN + 60, width, A4[1] - MARGIN - 100, font("serif", 10))
    page.text((MARGIN, A4[1] - 150), "Printed from the Debian common licences", font("sans", 8))
    page.text((A4[0] - MARGIN - 60, A4[1] - 150), str(rng.randint(12, 380)), font("sans", 9))
    return page


def justified(rng):
    """Lines stretched to the full measure, so word spaces grow wide."""
    page = Page()
    face = font("serif", 11)
    width, xs = columns_of(2)
    words = words_of(f"{LICENCES}/GPL-3", 900)
    pitch = round(face.size * 1.3)
    for x in xs:
        y = MARGIN
        while words and y + pitch <= A4[1] - MARGIN:
            line = []
            while words and page.draw.textlength(" ".join(line + [words[0]]), font=face) <= width * 0.78:
                line.append(words.pop(0))
            if not line:
                line.append(words.pop(0))
            ink = sum(page.draw.textlength(w, font=face) for w in line)
            space = (width - ink) / max(len(line) - 1, 1)
            left = x
            for w in line:
                page.draw.text((left, y), w, font=face, fill=0)
                left += page.draw.textlength(w, font=face) + space
            page.lines.append(" ".join(line))
            y += pitch
    return page


def typewriter(rng):
    """Monospace set tight (line pitch the font's size), scanned at 150-200 dpi."""
    page = Page()
    face = font("mono", 11)
    page.column(words_of(f"{LICENCES}/BSD", 0) * 6, MARGIN, MARGIN, A4[0] - 2 * MARGIN, A4[1] - MARGIN, face,
                leading=1.02)
    dpi = rng.choice([150, 200])
    page = scanned(page, rng, 0.4)
    page.image = page.image.resize((A4[0] * dpi // 300, A4[1] * dpi // 300), Image.LANCZOS)
    return page


def footnotes(rng):
    page = Page()
    page.text((MARGIN, MARGIN), "On distribution", font("serif-bold", 18))
    words = words_of(f"{LICENCES}/Apache-2.0", 100)
    page.column(words, MARGIN, MARGIN + 160, A4[0] - 2 * MARGIN, A4[1] - 900, font("serif", 11))
    page.draw.line([MARGIN, A4[1] - 820, MARGIN + 700, A4[1] - 820], fill=0, width=3)
    y = A4[1] - 780
    for i, note in enumerate(rng.sample(fortunes(), 4)):
        page.column(f"{i + 1} {note}".split(), MARGIN, y, A4[0] - 2 * MARGIN, y + 160, font("serif", 8))
        y += 170
    return page


def chinese(sentences, face_path, title):
    page = Page()
    face = ImageFont.truetype(face_path, 52)
    page.text((MARGIN, MARGIN), title, ImageFont.truetype(face_path, 90))
    width, xs = columns_of(2)
    per_line = width // 54
    text = "".join(sentences[i % len(sentences)] + "，" for i in range(400))
    lines = [text[i:i + per_line] for i in range(0, len(text), per_line)]
    for x in xs:
        y = MARGIN + 220
        while lines and y + 80 <= A4[1] - MARGIN:
            page.text((x, y), lines.pop(0), face)
            y += 80
    return page


def three_columns(rng):
    page = Page()
    page.text((MARGIN, MARGIN), "Three columns under one heading", font("sans-bold", 20))
    width, xs = columns_of(3)
    words = words_of(f"{LICENCES}/GPL-3", 1500)
    for x in xs:
        words = page.column(words, x, MARGIN + 200, width, A4[1] - MARGIN, font("dejavu", 9))
    return page


def table_left(rng):
    """A table in the left column, text beside it and below."""
    page = Page()
    page.text((MARGIN, MARGIN), "Holdings by collection", font("serif-bold", 18))
    width, (left, right) = columns_of(2)
    rows = [["Collection", "Items", "Year"]] + [
        [rng.choice(["Maps", "Letters", "Deeds", "Ledgers", "Prints", "Diaries"]), str(rng.randint(10, 9000)),
         str(rng.randint(1850, 2020))] for _ in range(14)]
    bottom = cells(page, MARGIN + 180, left, [width // 2, width // 4, width // 4], rows, font("sans", 9), 64)
    words = page.column(words_of(f"{LICENCES}/LGPL-2.1", 80), left, bottom + 60, width, A4[1] - MARGIN,
                        font("serif", 10))
    page.column(words, right, MARGIN + 180, width, A4[1] - MARGIN, font("serif", 10))
    return page


def plain_table(page, top, x, widths, rows, face, pitch):
    """An unruled table, as reports set them: cells on a pitch of their own,
    read row by row; returns its bottom."""
    y = top
    for row in rows:
        left = x
        for cell, w in zip(row, widths):
            page.draw.text((left, y), cell, font=face, fill=0)
            left += w
        page.lines.append(" ".join(row))
        y += pitch
    return y


def tables_beside_text(rng):
    """A full column of text on the left; on the right, two unruled tables at
    another pitch, each under its heading, and text under them."""
    page = Page()
    page.text((MARGIN, MARGIN), "Review of the year in the archive", font("serif-bold", 20))
    width, (left, right) = columns_of(2)
    face, small = font("serif", 10), font("sans", 8)
    top = MARGIN + 180
    page.column(words_of(f"{LICENCES}/GPL-3", 400), left, top, width, A4[1] - MARGIN, face)
    y = top
    for title in ("Table 1. Requests by kind", "Table 2. Loans by year"):
        page.text((right, y), title, font("sans-bold", 9))
        rows = [["Kind", "Count", "Share"] if "kind" in title else ["Year", "Loans", "Returned"]] + [
            [rng.choice(["Maps", "Letters", "Deeds", "Ledgers", "Prints", "Diaries", "Charters"]) if "kind" in title
             else str(2010 + i), str(rng.randint(10, 9000)), f"{rng.randint(1, 60)}%" if "kind" in title
             else str(rng.randint(10, 900))] for i in range(7)]
        y = plain_table(page, y + 90, right, [width // 2, width // 4, width // 4], rows, small, 52) + 90
    page.column(words_of(f"{LICENCES}/Apache-2.0", 300), right, y, width, A4[1] - MARGIN, face)
    return page


def lower_band(rng):
    """Two columns of text over a band of four narrow columns (notes,
    addresses), each read to its end before the next."""
    page = Page()
    page.text((MARGIN, MARGIN), "Members' bulletin", font("sans-bold", 20))
    width, xs = columns_of(2)
    words = words_of(f"{LICENCES}/LGPL-2.1", 60)
    for x in xs:
        words = page.column(words, x, MARGIN + 180, width, A4[1] - 1100, font("serif", 10))
    page.draw.line([MARGIN, A4[1] - 1040, A4[0] - MARGIN, A4[1] - 1040], fill=0, width=3)
    narrow = (A4[0] - 2 * MARGIN - 3 * 70) // 4
    for c, saying in enumerate(rng.sample(fortunes(), 4)):
        x = MARGIN + c * (narrow + 70)
        page.text((x, A4[1] - 980), ["Opening hours", "Contact", "Next meeting", "From the desk"][c],
                  font("sans-bold", 9))
        page.column(saying.split(), x, A4[1] - 880, narrow, A4[1] - MARGIN, font("sans", 8))
    return page


def transcripts(rng):
    """Two numbered transcript pages scanned side by side on one sheet: each
    page's lines 1 to 25, then the other page's."""
    image = Image.new("L", (A4[1], A4[0]), 255)
    draw = ImageDraw.Draw(image)
    lines = []
    face, numbers = font("mono", 10), font("mono", 9)
    half = A4[1] // 2
    words = words_of(f"{LICENCES}/GPL-2", 100)
    first = rng.randint(10, 90)
    for p in range(2):
        x0 = p * half + 120
        draw.rectangle([x0, 120, x0 + half - 240, A4[0] - 120], outline=0, width=3)
        heading = f"Page {first + p}"
        draw.text((x0 + 60, 170), heading, font=numbers, fill=0)
        lines.append(heading)
        y = 300
        for n in range(1, 26):
            text = rng.choice(["Q.", "A.", "MR. HALE:", "THE COURT:"])
            measure = half - 240 - 260
            for _ in range(rng.randint(4, 12)):
                if draw.textlength(text + " " + words[0], font=face) > measure:
                    break
                text += " " + words.pop(0)
            if len(words) < 40:
                words = words_of(f"{LICENCES}/GPL-2", 100 + n * 9)
            draw.text((x0 + 40, y), f"{n:2}", font=numbers, fill=0)
            draw.text((x0 + 180, y), text, font=face, fill=0)
            lines.append(f"{n} {text}")
            y += 76
    page = Page()
    page.image, page.draw, page.lines = image, draw, lines
    return page


def column_notes(rng):
    """Two columns, each with its own footnotes under a short rule: a
    column's notes are read after its text, before the next column."""
    page = Page()
    page.text((MARGIN, MARGIN), "Notes on redistribution", font("serif-bold", 18))
    width, xs = columns_of(2)
    words = words_of(f"{LICENCES}/MPL-2.0", 200)
    sayings = rng.sample(fortunes(), 4)
    for c, x in enumerate(xs):
        words = page.column(words, x, MARGIN + 160, width, A4[1] - 900, font("serif", 10))
        page.draw.line([x, A4[1] - 840, x + 400, A4[1] - 840], fill=0, width=3)
        y = A4[1] - 800
        for i in range(2):
            y = A4[1] - 800 + i * 280
            page.column(f"{2 * c + i + 1} {sayings[2 * c + i]}".split(), x, y, width, y + 260, font("serif", 8))
    return page


PAGES = [
    ("table-in-column", "eng", table_in_column), ("heading-across", "eng", heading_across),
    ("sidebar", "eng", sidebar), ("captions", "eng", captions), ("running-heads", "eng", running_heads),
    ("justified", "eng", justified), ("typewriter", "eng", typewriter), ("footnotes", "eng", footnotes),
    ("three-columns", "eng", three_columns), ("table-left", "eng", table_left),
    ("tables-beside-text", "eng", tables_beside_text), ("lower-band", "eng", lower_band),
    ("transcripts", "eng", transcripts), ("column-notes", "eng", column_notes),
    ("chinese-simplified", "chi_sim", lambda rng: chinese(SENTENCES_ZH, CJK, "简体中文两栏排版")),
    ("chinese-traditional", "chi_tra", lambda rng: chinese(SENTENCES_TW, SERIF_CJK, "繁體中文兩欄排版")),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--seed", type=int, default=3)
    parser.add_argument("--keep")
    args = parser.parse_args()
    binary = os.path.join(args.build, "bin", "lexiren")
    code = open(os.path.join(args.build, "etc", "lexiren", "access-code")).read().strip()
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    work = args.keep or tempfile.mkdtemp(prefix="lexiren-layout-")
    os.makedirs(work, exist_ok=True)
    rng = random.Random(args.seed)
    totals = {"lexiren": [0, 0, 0, 0, 0.0], "tesseract": [0, 0, 0, 0, 0.0]}
    print(f"{'page':20} {'chars':>6} | {'lexiren ordered/free':>20} {'s':>6} | {'tesseract ordered/free':>22} {'s':>6}")
    for name, lang, build in PAGES:
        page = build(rng)
        path = os.path.join(work, name + ".png")
        page.image.save(path)
        with open(os.path.join(work, name + ".truth.txt"), "w") as f:
            f.write("\n".join(page.lines) + "\n")
        seconds, out = run([binary, "--code", code, "--img", path])
        results = {"lexiren": (seconds, json.loads(out)["texts"])}
        seconds, out = run(["tesseract", path, "-", "-l", lang], env=env)
        results["tesseract"] = (seconds, out)
        if args.keep:
            for engine, (_, text) in results.items():
                with open(os.path.join(work, f"{name}.{engine}.txt"), "w") as f:
                    f.write(text)
        row = f"{name:20} {len(normalised(' '.join(page.lines))):6} |"
        print(row + scored(page.lines, results, totals, width=10), flush=True)
    lex, tes = totals["lexiren"], totals["tesseract"]
    print(totals_row(20, totals, width=10))
    print(f"ratios lexiren/tesseract: ordered {lex[0] / lex[1] / (tes[0] / tes[1]):.3f} (target <= 0.8), "
          f"order-free {lex[2] / lex[3] / (tes[2] / tes[3]):.3f} (target <= 1), time {lex[4] / tes[4]:.3f}")
    if not args.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
