#!/usr/bin/python3
"""Dense document pages: lexiren against tesseract -l eng, side by side.

Renders A4 pages at 300 dpi from Debian's licence texts and fortunes: two-
and three-column articles, a ruled table, a filled-in form, a page of
footnote-sized print, a slide, a page scanned slightly turned with noise and
one upside down.  Then reads every page with
    lexiren --img PAGE           and   tesseract PAGE - -l eng
(tesseract with OMP_THREAD_LIMIT=1, its fastest setting on two cores), one
after the other, and reports per page and over the set:
  - the whole-page character error rate, reading order counted;
  - the order-insensitive rate: each true line against its closest stretch
    of the output, so that the order of lines does not count;
  - the wall time of each.
With --batch it also times lexiren --img-dir against tesseract LIST.

Needs /usr/bin/python3 with python3-pil and python3-numpy, fonts-liberation2,
fonts-dejavu-core, fortunes-min and tesseract-ocr.

usage: bench/page_bench.py BUILD_DIR [--pages NAME,...] [--keep DIR] [--batch]
"""
import argparse, gettext, glob, json, os, random, re, shutil, subprocess, sys, tempfile, textwrap, time, unicodedata

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

DPI = 300
A4 = (2480, 3508)
MARGIN = 200
FONTS = {
    "serif": "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
    "serif-bold": "/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf",
    "sans": "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "sans-bold": "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
    "mono": "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
    "dejavu": "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
}
LICENCES = "/usr/share/common-licenses"


# ------------------------------------------------------------------ texts

def words_of(path, skip=0):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    return text.split()[skip:]


def fortunes():
    with open("/usr/share/games/fortunes/fortunes", encoding="utf-8", errors="replace") as f:
        pieces = f.read().split("\n%\n")
    return [" ".join(p.split()) for p in pieces if 20 < len(" ".join(p.split())) < 200]


def translated_pieces(locale):
    """The message translations that Debian's packages install for `locale`
    (written by the translation teams), cut at line breaks and format
    directives."""
    for catalog in sorted(glob.glob(f"/usr/share/locale/{locale}/LC_MESSAGES/*.mo")):
        with open(catalog, "rb") as f:
            try:
                messages = gettext.GNUTranslations(f)._catalog.values()
            except Exception:
                continue
        for message in messages:
            yield from re.split(r"[\n\t]|%[-#0-9.$]*[a-zA-Z]|\{[^}]*\}|<[^>]*>", str(message))


def font(name, points):
    return ImageFont.truetype(FONTS[name], round(points * DPI / 72))


class Page:
    """A white page and the text lines drawn on it, in reading order."""

    def __init__(self):
        self.image = Image.new("L", A4, 255)
        self.draw = ImageDraw.Draw(self.image)
        self.lines = []

    def text(self, xy, line, face):
        self.draw.text(xy, line, font=face, fill=0)
        self.lines.append(line)

    def column(self, words, x, y, width, bottom, face, leading=1.25):
        """Fills a column with words from the list; returns the words left."""
        pitch = round(face.size * leading)
        while words and y + pitch <= bottom:
            line = []
            while words:
                trial = " ".join(line + [words[0]])
                if line and self.draw.textlength(trial, font=face) > width:
                    break
                line.append(words.pop(0))
            self.text((x, y), " ".join(line), face)
            y += pitch
        return words


def article(columns, points, face_name, source, skip):
    page = Page()
    title = font("serif-bold", points * 2)
    page.text((MARGIN, MARGIN), " ".join(words_of(source, skip)[:6]), title)
    words = words_of(source, skip + 6)
    gap = 80
    width = (A4[0] - 2 * MARGIN - gap * (columns - 1)) // columns
    face = font(face_name, points)
    for c in range(columns):
        words = page.column(words, MARGIN + c * (width + gap), MARGIN + 2 * title.size + 40, width,
                            A4[1] - MARGIN, face)
    return page


def table(rng):
    page = Page()
    head, body = font("sans-bold", 10), font("sans", 10)
    page.text((MARGIN, MARGIN), "Quarterly inventory of the licence archive", font("sans-bold", 16))
    headers = ["Item", "Description", "Count", "Unit price", "Total"]
    widths = [220, 1060, 220, 280, 300]
    words = words_of(f"{LICENCES}/GPL-3", 40)
    y = MARGIN + 160
    row_height = 74
    rows = [headers]
    for i in range(38):
        count, price = rng.randint(1, 400), rng.randint(100, 99999) / 100
        description = " ".join(words[i * 5:i * 5 + 5])
        rows.append([f"A-{1000 + i * 7}", description, str(count), f"{price:.2f}", f"{count * price:.2f}"])
    for r, row in enumerate(rows):
        x = MARGIN
        for cell, w in zip(row, widths):
            page.draw.rectangle([x, y, x + w, y + row_height], outline=0, width=3)
            page.text((x + 16, y + 16), cell, head if r == 0 else body)
            x += w
        y += row_height
    return page


def form(rng):
    page = Page()
    label, value = font("sans-bold", 11), font("mono", 11)
    page.text((MARGIN, MARGIN), "Application for a reading room pass", font("sans-bold", 18))
    fields = [("Surname", "Hawthorne"), ("Given names", "Margaret Ellen"), ("Date of birth", "14 March 1987"),
              ("Street address", "27 Willow Lane, Apartment 5"), ("City", "Brookfield"), ("Postal code", "40213"),
              ("Telephone", "+1 555 0134 776"), ("Email", "m.hawthorne@example.org"),
              ("Occupation", "Archivist"), ("Employer", "Brookfield County Records Office"),
              ("Reason for visit", "Research into parish records 1840-1910"), ("Pass number", "RR-2026-0457"),
              ("Valid from", "1 December 2026"), ("Valid until", "30 November 2027"),
              ("Signature date", "16 December 2026")]
    y = MARGIN + 200
    for name, filled in fields:
        page.text((MARGIN, y), name + ":", label)
        page.draw.line([MARGIN + 700, y + 62, A4[0] - MARGIN, y + 62], fill=0, width=2)
        page.text((MARGIN + 720, y), filled, value)
        y += 150
    notes = page.column(words_of(f"{LICENCES}/Apache-2.0", 300), MARGIN, y + 60, A4[0] - 2 * MARGIN,
                        A4[1] - MARGIN, font("sans", 9))
    del notes
    return page


def small_print():
    page = Page()
    page.column(words_of(f"{LICENCES}/MPL-2.0", 20), MARGIN, MARGIN, A4[0] - 2 * MARGIN, A4[1] - MARGIN,
                font("serif", 7.5), leading=1.2)
    return page


def slide(rng):
    page = Page()
    image = Image.new("L", (A4[1], A4[0]), 255)  # landscape
    page.image, page.draw = image, ImageDraw.Draw(image)
    page.text((220, 200), "Reading dense pages", font("sans-bold", 40))
    y = 520
    for line in rng.sample(fortunes(), 6):
        for piece in textwrap.wrap(line, 52):
            page.text((300, y), piece, font("sans", 24))
            y += 130
        y += 40
        if y > A4[0] - 300:
            break
    return page


def letter(rng):
    page = Page()
    page.column(words_of(f"{LICENCES}/LGPL-2.1", 60), MARGIN, MARGIN, A4[0] - 2 * MARGIN, A4[1] - MARGIN,
                font("dejavu", 11), leading=1.35)
    return page


def scanned(page, rng, turn):
    """A slight turn, blur and noise, as from a flatbed scanner."""
    image = page.image.rotate(turn, resample=Image.BICUBIC, fillcolor=255, expand=False)
    image = image.filter(ImageFilter.GaussianBlur(0.8))
    noise = np.asarray(image, dtype=np.float32) + np.random.default_rng(rng.randint(0, 1 << 30)).normal(0, 18, image.size[::-1])
    page.image = Image.fromarray(np.clip(noise, 0, 255).astype(np.uint8))
    return page


def make_pages(rng):
    return {
        "two-column": lambda: article(2, 10, "serif", f"{LICENCES}/GPL-3", 0),
        "three-column": lambda: article(3, 9, "dejavu", f"{LICENCES}/Apache-2.0", 0),
        "table": lambda: table(rng),
        "form": lambda: form(rng),
        "small-print": small_print,
        "slide": lambda: slide(rng),
        "scanned": lambda: scanned(letter(rng), rng, 1.2),
        "upside-down": lambda: upside_down(article(2, 10, "serif", f"{LICENCES}/GPL-2", 120)),
    }


def upside_down(page):
    page.image = page.image.rotate(180)
    return page


# ------------------------------------------------------------------ scoring

def normalised(text):
    text = unicodedata.normalize("NFKC", text)
    for a, b in (("\u2018", "'"), ("\u2019", "'"), ("\u201c", '"'), ("\u201d", '"'), ("\u2014", "-"), ("\u2013", "-")):
        text = text.replace(a, b)
    return " ".join(text.split())


def codes(text):
    return np.frombuffer(text.encode("utf-32-le"), dtype=np.uint32) if text else np.zeros(0, np.uint32)


def edit_rows(needle, hay, free_start):
    """Levenshtein distance of needle against hay; with free_start, against
    the best substring of hay (the first row costs nothing)."""
    a, b = codes(needle), codes(hay)
    index = np.arange(len(b) + 1, dtype=np.int64)
    row = np.zeros(len(b) + 1, np.int64) if free_start else index.copy()
    for i, ch in enumerate(a, 1):
        diagonal = row[:-1] + (b != ch)
        above = row[1:] + 1
        best = np.empty_like(row)
        best[0] = i
        best[1:] = np.minimum(diagonal, above)
        # left neighbours: row[j] = min over k <= j of best[k] + (j - k)
        row = np.minimum.accumulate(best - index) + index
    return row


def page_error(truth_lines, output):
    truth = normalised(" ".join(truth_lines))
    out = normalised(output)
    return int(edit_rows(truth, out, False)[-1]), len(truth)


def order_free_error(truth_lines, output):
    out = normalised(output)
    errors = total = 0
    for line in truth_lines:
        line = normalised(line)
        if not line:
            continue
        errors += int(edit_rows(line, out, True).min())
        total += len(line)
    return errors, total


def row_error(truth_lines, output):
    """Each true line against its closest stretch of one line of the output:
    a printed row read in pieces, or read column by column, scores as read."""
    lines = [line for line in (normalised(o) for o in output.split("\n")) if line]
    errors = total = 0
    for line in truth_lines:
        line = normalised(line)
        if not line:
            continue
        errors += min((int(edit_rows(line, o, True).min()) for o in lines), default=len(line))
        total += len(line)
    return errors, total


def scored(truth_lines, results, totals, width=8):
    """Each engine's whole-page and order-free error and time, as a row's
    cells; each adds to its engine's totals [errors, chars, free errors,
    free chars, seconds]."""
    row = ""
    for engine, (seconds, text) in results.items():
        pe, pn = page_error(truth_lines, text)
        fe, fn = order_free_error(truth_lines, text)
        t = totals[engine]
        t[0] += pe; t[1] += pn; t[2] += fe; t[3] += fn; t[4] += seconds
        row += f" {pe / pn:{width}.3f} {fe / fn:9.3f} {seconds:6.2f} |"
    return row


def totals_row(name_width, totals, width=8):
    lex, tes = totals["lexiren"], totals["tesseract"]
    return (f"{'all':{name_width}} {lex[1]:6} | {lex[0] / lex[1]:{width}.3f} {lex[2] / lex[3]:9.3f} {lex[4]:6.1f} |"
            f" {tes[0] / tes[1]:{width}.3f} {tes[2] / tes[3]:9.3f} {tes[4]:6.1f} |")


# ------------------------------------------------------------------ running

def run(cmd, env=None):
    start = time.perf_counter()
    done = subprocess.run(cmd, capture_output=True, env=env)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{cmd[0]} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    return seconds, done.stdout.decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--pages", help="comma-separated page names (default: all)")
    parser.add_argument("--keep", help="render into this directory and keep it")
    parser.add_argument("--batch", action="store_true", help="also time --img-dir against tesseract LIST")
    parser.add_argument("--seed", type=int, default=5)
    args = parser.parse_args()
    binary = os.path.join(args.build, "bin", "lexiren")
    with open(os.path.join(args.build, "etc", "lexiren", "access-code")) as f:
        code = f.read().strip()
    if not shutil.which("tesseract"):
        sys.exit("tesseract not found: apt-get install tesseract-ocr")
    tess_env = dict(os.environ, OMP_THREAD_LIMIT="1")

    work = args.keep or tempfile.mkdtemp(prefix="lexiren-pages-")
    os.makedirs(work, exist_ok=True)
    rng = random.Random(args.seed)
    builders = make_pages(rng)
    names = args.pages.split(",") if args.pages else list(builders)
    truth, paths = {}, {}
    for name in builders:  # every page is built, so the random stream is the same for any --pages
        page = builders[name]()
        if name not in names:
            continue
        extension = "jpg" if name == "scanned" else "png"
        paths[name] = os.path.join(work, f"{name}.{extension}")
        page.image.save(paths[name], quality=80) if extension == "jpg" else page.image.save(paths[name])
        truth[name] = page.lines

    totals = {"lexiren": [0, 0, 0, 0, 0.0], "tesseract": [0, 0, 0, 0, 0.0]}
    print(f"{'page':14} {'chars':>6} | {'lexiren page/free':>18} {'s':>6} | {'tesseract page/free':>19} {'s':>6}")
    for name in names:
        results = {}
        seconds, out = run([binary, "--code", code, "--img", paths[name]])
        results["lexiren"] = (seconds, json.loads(out)["texts"])
        seconds, out = run(["tesseract", paths[name], "-", "-l", "eng"], env=tess_env)
        results["tesseract"] = (seconds, out)
        if args.keep:
            for engine, (_, text) in results.items():
                with open(os.path.join(work, f"{name}.{engine}.txt"), "w") as f:
                    f.write(text)
            with open(os.path.join(work, f"{name}.truth.txt"), "w") as f:
                f.write("\n".join(truth[name]) + "\n")
        row = f"{name:14} {len(normalised(' '.join(truth[name]))):6} |"
        print(row + scored(truth[name], results, totals), flush=True)
    lex, tes = totals["lexiren"], totals["tesseract"]
    print(totals_row(14, totals))
    print(f"ratios lexiren/tesseract: whole page {lex[0] / lex[1] / (tes[0] / tes[1]):.3f} (target <= 1), "
          f"order-insensitive {lex[2] / lex[3] / (tes[2] / tes[3]):.3f} (target <= 0.6), time {lex[4] / tes[4]:.3f}")

    if args.batch:
        out_dir = os.path.join(work, "out")
        os.makedirs(out_dir, exist_ok=True)
        images = os.path.join(work, "batch")
        os.makedirs(images, exist_ok=True)
        for path in paths.values():
            shutil.copy(path, images)
        listing = os.path.join(work, "list.txt")
        with open(listing, "w") as f:
            f.write("\n".join(sorted(os.path.join(images, p) for p in os.listdir(images))) + "\n")
        lexiren_batch, _ = run([binary, "--code", code, "--img-dir", images, "--output-dir", out_dir])
        tesseract_batch, _ = run(["tesseract", listing, os.path.join(work, "tess"), "-l", "eng"], env=tess_env)
        print(f"batch: lexiren --img-dir {lexiren_batch:.1f} s, tesseract LIST {tesseract_batch:.1f} s, "
              f"ratio {lexiren_batch / tesseract_batch:.3f}")
    if not args.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
