#!/usr/bin/python3
"""Speed and accuracy on the documents people really have: narrow receipts
with 40-80 short lines (monospace and sans, 16-24 px line height, some
photographed: turned, unevenly lit, JPEG), forms scanned at 100-150 dpi
(50-120 short fields in ruled boxes, stray dots) and receipts printed as real
ones are (`rows`: key : value rows, items with quantity, price and amount,
totals flush right), with --faxed forms filled in on a typewriter, their
values typed on underlines, then faxed (100 dpi, black and white, dotted,
streaked, some faint), and with --tight fine print set tight (a shop's
terms, a label's ingredients and storage: 11-16 px print, its lines 0-3 px
apart, some in capitals, some scanned or photographed), rendered at run
time with their truth. Side by side in
one run: `lexiren --img-dir` on each set against `tesseract LIST - -l eng`
with OMP_THREAD_LIMIT=1, printing wall and CPU times, their ratios, lexiren's
peak memory and both character error rates, order-free (each true line, a
receipt's printed row or a form's field, against its closest stretch of the
output) and by rows (against its closest stretch of one line of the output).

--load runs the same while one busy process per core competes, and prints
the quiet and loaded figures together.

usage: bench/documents_bench.py BUILD_DIR [--receipts N] [--forms N] [--rows N] [--faxed N] [--tight N]
                                [--seed S] [--keep DIR]
                                [--load]
Needs python3-pil, fonts-dejavu-core, fonts-liberation2 and tesseract-ocr.
"""
import argparse, json, multiprocessing, os, random, shutil, subprocess, sys, tempfile, time

from PIL import Image, ImageDraw, ImageFilter, ImageFont

from page_bench import order_free_error, row_error

FONTS = {
    "mono": "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "liberation-mono": "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
    "sans": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "liberation-sans": "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
}
ITEMS = ["MILK 2%", "BREAD WHOLE WHEAT", "EGGS LARGE DOZ", "BANANAS", "COFFEE BEANS", "OLIVE OIL", "RICE 5LB",
         "TOMATOES", "CHEDDAR", "PAPER TOWELS", "DISH SOAP", "APPLES GALA", "YOGURT", "PASTA", "ORANGE JUICE",
         "CHICKEN BREAST", "GROUND BEEF", "LETTUCE", "ONIONS", "BUTTER", "CEREAL", "TEA BAGS", "SUGAR"]
FIELDS = ["Name", "Date of birth", "Address", "City", "State", "ZIP", "Phone", "Email", "Employer",
          "Position", "Start date", "Salary", "Signature", "Account no.", "Policy no.", "Amount", "Reference",
          "Department", "Manager", "Reason", "Claim no.", "Member ID", "Group no.", "Provider"]
FIRST = ["John", "Maria", "Wei", "Aisha", "Carlos", "Emma", "Liam", "Olivia", "Noah", "Sofia"]
LAST = ["Smith", "Garcia", "Chen", "Khan", "Lopez", "Brown", "Miller", "Davis", "Wilson", "Moore"]


def receipt(rng):
    """A narrow receipt: lines of text and their truth, one per printed line."""
    lines = [rng.choice(["FRESH MART", "CORNER GROCERY", "CITY MARKET #42"]), "123 MAIN ST SPRINGFIELD",
             f"TEL 555-{rng.randint(1000, 9999)}", f"{rng.randint(1, 12):02d}/{rng.randint(1, 28):02d}/2026 "
             f"{rng.randint(8, 21):02d}:{rng.randint(0, 59):02d}"]
    total = 0.0
    for _ in range(rng.randint(34, 72)):
        price = rng.randint(49, 2999) / 100
        total += price
        lines.append((rng.choice(ITEMS), f"{price:.2f}"))
    tax = round(total * 0.07, 2)
    lines += [("SUBTOTAL", f"{total:.2f}"), ("TAX 7%", f"{tax:.2f}"), ("TOTAL", f"{total + tax:.2f}"),
              "THANK YOU FOR SHOPPING"]
    return lines


def draw_receipt(rng):
    lines = receipt(rng)
    font_name = rng.choice(list(FONTS))
    height_px = rng.randint(16, 24)
    font = ImageFont.truetype(FONTS[font_name], int(height_px * 0.72))
    width = rng.randint(360, 560)
    image = Image.new("L", (width, height_px * (len(lines) + 2)), 255)
    d = ImageDraw.Draw(image)
    truth = []
    for i, line in enumerate(lines):
        y = height_px * (i + 1)
        if isinstance(line, tuple):
            d.text((12, y), line[0], fill=0, font=font)
            d.text((width - 12 - d.textlength(line[1], font=font), y), line[1], fill=0, font=font)
            truth.append(f"{line[0]} {line[1]}")
        else:
            d.text(((width - d.textlength(line, font=font)) / 2, y), line, fill=0, font=font)
            truth.append(line)
    photographed = rng.random() < 0.4
    if photographed:
        # Uneven light, a slight turn, a soft focus and JPEG.
        light = Image.linear_gradient("L").resize(image.size).point(lambda v: 255 - v // 4)
        image = Image.composite(image, light, image.point(lambda v: 255 - v))
        image = image.rotate(rng.uniform(-1.5, 1.5), resample=Image.BICUBIC, expand=True, fillcolor=200)
        image = image.filter(ImageFilter.GaussianBlur(0.6))
    return image.convert("RGB"), truth, "jpg" if photographed else "png"


STORES = ["KEDAI RUNCIT MAJU", "SYARIKAT PERNIAGAAN ABC", "GREEN LEAF CAFE", "HARDWARE CENTRE SDN BHD"]
CASHIERS = ["ANNA", "LEE", "SITI", "RAJ", "MARK"]


def row_receipt(rng):
    """A receipt as real ones print it, each row a tuple of its cells and
    where they stand: "l" from the left, "r" flush right, "c" centred, or a
    fraction of the width for a column's left edge. Labels with values far
    to their right, `key : value` rows, items with quantity, price and
    amount, totals, dashed rules."""
    money = rng.choice(["", "RM", "$"])
    columns = rng.choice(["two", "four", "four", "item-above"])
    rows = [((rng.choice(STORES), "c"),), ((f"CO. REG: {rng.randint(100000, 999999)}-{rng.choice('ABKTW')}", "c"),),
            ((f"NO {rng.randint(1, 99)}, JALAN {rng.choice(['MERDEKA', 'BUNGA RAYA', 'SENTOSA'])}", "c"),),
            ((f"TEL: 0{rng.randint(3, 9)}-{rng.randint(1000000, 9999999)}", "c"),), "rule"]
    colon = rng.choice([" :", ":"])
    rows += [((f"INVOICE NO{colon}", "l"), (f"{rng.randint(10000, 99999)}", 0.42)),
             ((f"DATE{colon}", "l"), (f"{rng.randint(1, 28):02d}/{rng.randint(1, 12):02d}/2026", 0.42),
              (f"{rng.randint(8, 21):02d}:{rng.randint(0, 59):02d}", "r")),
             ((f"CASHIER{colon}", "l"), (rng.choice(CASHIERS), 0.42)), "rule"]
    if columns == "two":
        rows.append((("DESCRIPTION", "l"), (f"AMOUNT{'(' + money + ')' if money else ''}", "r")))
    else:
        rows.append((("ITEM", "l"), ("QTY", 0.55), ("PRICE", 0.7), ("AMOUNT", "r")))
    rows.append("rule")
    total = 0.0
    for _ in range(rng.randint(6, 22)):
        quantity = rng.randint(1, 6)
        price = rng.randint(49, 2999) / 100
        amount = quantity * price
        total += amount
        item = rng.choice(ITEMS)
        if columns == "two":
            rows.append(((item, "l"), (f"{amount:.2f}", "r")))
        elif columns == "four":
            rows.append(((item, "l"), (str(quantity), 0.55), (f"{price:.2f}", 0.7), (f"{amount:.2f}", "r")))
        else:
            rows.append(((item, "l"),))
            rows.append(((f"{quantity} x {price:.2f}", 0.2), (f"{amount:.2f}", "r")))
    rounding = round(round(total * 20) / 20 - total, 2)
    rows += ["rule", ((f"SUBTOTAL{colon}", "l"), (f"{money}{total:.2f}", "r")),
             ((f"ROUNDING ADJ{colon}", "l"), (f"{money}{rounding:.2f}", "r")),
             ((f"TOTAL{colon}", "l"), (f"{money}{total + rounding:.2f}", "r")),
             ((f"CASH{colon}", "l"), (f"{money}{total + rounding + rng.randint(1, 50):.2f}", "r")), "rule",
             (("THANK YOU. PLEASE COME AGAIN", "c"),)]
    return rows


def draw_row_receipt(rng):
    """A real-looking receipt and its truth, one line per printed row (its
    cells joined with a space)."""
    rows = row_receipt(rng)
    height_px = rng.randint(16, 26)
    font = ImageFont.truetype(FONTS[rng.choice(list(FONTS))], int(height_px * 0.7))
    width = int(rng.randint(36, 48) * font.size * 0.62) + 24
    image = Image.new("L", (width, height_px * (len(rows) + 2)), 255)
    d = ImageDraw.Draw(image)
    truth = []
    for i, row in enumerate(rows):
        y = height_px * (i + 1)
        if row == "rule":
            dash = "-" * int((width - 24) / d.textlength("-", font=font))
            d.text((12, y), dash, fill=0, font=font)
            continue
        for text, at in row:
            length = d.textlength(text, font=font)
            x = {"l": 12, "r": width - 12 - length, "c": (width - length) / 2}.get(at)
            d.text((x if x is not None else 12 + at * (width - 24), y), text, fill=0, font=font)
        truth.append(" ".join(text for text, _ in row))
    if rng.random() < 0.5:
        light = Image.linear_gradient("L").resize(image.size).point(lambda v: 255 - v // 4)
        image = Image.composite(image, light, image.point(lambda v: 255 - v))
        image = image.rotate(rng.uniform(-1.2, 1.2), resample=Image.BICUBIC, expand=True, fillcolor=200)
        image = image.filter(ImageFilter.GaussianBlur(0.5))
        return image.convert("RGB"), truth, "jpg"
    return image.convert("RGB"), truth, "png"


def draw_form(rng):
    """A form scanned at 100-150 dpi: ruled boxes, each a label and a short value; stray dots."""
    dpi = rng.choice([100, 120, 150])
    width, height = int(8.5 * dpi), int(11 * dpi)
    image = Image.new("L", (width, height), 255)
    d = ImageDraw.Draw(image)
    font = ImageFont.truetype(FONTS[rng.choice(["sans", "liberation-sans"])], max(9, int(dpi * 0.11)))
    title = ImageFont.truetype(FONTS["sans"], int(dpi * 0.2))
    heading = rng.choice(["APPLICATION FOR EMPLOYMENT", "INSURANCE CLAIM FORM", "PATIENT REGISTRATION"])
    d.text((dpi // 2, dpi // 3), heading, fill=0, font=title)
    truth = [heading]
    columns = rng.choice([2, 3])
    row_height = int(dpi * rng.uniform(0.32, 0.42))
    top = int(dpi * 0.8)
    rows = min((height - top - dpi // 2) // row_height, rng.randint(50, 120) // columns)
    cell = (width - dpi) // columns
    for r in range(rows):
        y = top + r * row_height
        for c in range(columns):
            x = dpi // 2 + c * cell
            d.rectangle([x, y, x + cell, y + row_height], outline=0)
            label = rng.choice(FIELDS)
            value = rng.choice([f"{rng.choice(FIRST)} {rng.choice(LAST)}", f"{rng.randint(1, 9999)}",
                                f"{rng.randint(1, 12):02d}/{rng.randint(1, 28):02d}/19{rng.randint(50, 99)}",
                                f"{rng.randint(100, 999)}-{rng.randint(1000, 9999)}"])
            d.text((x + 4, y + 3), label + ":", fill=0, font=font)
            d.text((x + 4 + d.textlength(label + ": ", font=font), y + 3), value, fill=0, font=font)
            truth.append(f"{label}: {value}")
    # Scattered dark dots, as on a photocopied or faxed page.
    for _ in range(width * height // 900):
        x, y = rng.randrange(width), rng.randrange(height)
        d.point((x, y), fill=rng.randint(0, 120))
    return image.convert("RGB"), truth, "png"


def faxed(image, rng, dpi):
    """A page drawn at `dpi` sent by fax: at 100-150 dpi, thresholded to
    black and white, dotted, with streaks along the scan lines, and
    sometimes faint (a copy of a copy)."""
    scale = rng.choice([100, 120, 150]) / dpi
    image = image.convert("L").resize((round(image.width * scale), round(image.height * scale)), Image.LANCZOS)
    image = image.filter(ImageFilter.GaussianBlur(rng.uniform(0.3, 0.7)))
    threshold = rng.randint(140, 190)
    image = image.point(lambda v: 0 if v < threshold else 255)
    d = ImageDraw.Draw(image)
    for _ in range(image.width * image.height // rng.choice([40, 120, 400])):
        d.point((rng.randrange(image.width), rng.randrange(image.height)), fill=0)
    for _ in range(rng.randint(0, 4)):
        y = rng.randrange(image.height)
        d.line([(0, y), (image.width, y)], fill=0, width=1)
    if rng.random() < 0.3:
        image = image.point(lambda v: 150 if v < 128 else 215)
    return image


def draw_faxed_form(rng):
    """A form filled in on a typewriter and faxed: labels with their values
    typed on underlines, some in ruled boxes."""
    dpi = 150
    width, height = int(8.5 * dpi), int(11 * dpi)
    image = Image.new("L", (width, height), 255)
    d = ImageDraw.Draw(image)
    label_font = ImageFont.truetype(FONTS[rng.choice(["sans", "liberation-sans"])], int(dpi * 0.12))
    typed = ImageFont.truetype(FONTS[rng.choice(["mono", "liberation-mono"])], int(dpi * 0.13))
    heading = rng.choice(["REQUEST FOR TRANSFER", "ORDER CONFIRMATION", "CHANGE OF ADDRESS"])
    d.text((dpi // 2, dpi // 3), heading, fill=0, font=ImageFont.truetype(FONTS["sans"], int(dpi * 0.2)))
    truth = [heading]
    y = int(dpi * 0.9)
    boxed = rng.random() < 0.5
    while y < height - dpi:
        x = dpi // 2
        row = []
        for _ in range(rng.choice([1, 2])):
            label = rng.choice(FIELDS)
            value = rng.choice([f"{rng.choice(FIRST)} {rng.choice(LAST)}", f"{rng.randint(1, 9999)}",
                                f"{rng.randint(1, 12):02d}/{rng.randint(1, 28):02d}/19{rng.randint(50, 99)}",
                                f"{rng.randint(100, 999)}-{rng.randint(1000, 9999)}"])
            span = (width - dpi) // 2 - 20
            d.text((x, y), label + ":", fill=0, font=label_font)
            start = x + d.textlength(label + ": ", font=label_font)
            base = y + int(dpi * 0.15)
            d.line([(start, base), (x + span, base)], fill=0, width=1)  # the underline the value is typed on
            d.text((start + 10, base - int(dpi * 0.14)), value, fill=0, font=typed)
            if boxed:
                d.rectangle([x - 8, y - 10, x + span + 8, base + 14], outline=0)
            row.append(f"{label}: {value}")
            x += span + 40
        truth += row
        y += int(dpi * rng.uniform(0.38, 0.5))
    return faxed(image, rng, dpi).convert("RGB"), truth, "png"


FINE_PRINT = ("returns accepted within 30 days with the original receipt refunds are issued to the card used for "
              "payment items must be unused and in their packaging sale goods exchanged for store credit only keep "
              "refrigerated below 5C once opened consume within 3 days best before see lid ingredients water sugar "
              "wheat flour milk powder salt yeast may contain traces of nuts and sesame this is not a tax invoice "
              "prices include VAT at the standard rate member points expire after 12 months terms apply").split()


def draw_tight(rng):
    """Fine print set tight, as a shop's terms or a label print it: 6-14
    lines of 11-16 px print, 0-3 px apart, some in capitals; some scanned
    (soft, noisy, JPEG), some photographed."""
    font = ImageFont.truetype(FONTS[rng.choice(list(FONTS))], rng.randint(11, 16))
    ascent, descent = font.getmetrics()
    pitch = ascent + descent + rng.randint(0, 3)
    lines = []
    for _ in range(rng.randint(6, 14)):
        start = rng.randrange(len(FINE_PRINT) - 8)
        line = " ".join(FINE_PRINT[start:start + rng.randint(3, 7)])
        lines.append(line.upper() if rng.random() < 0.4 else line[0].upper() + line[1:])
    measure_with = ImageDraw.Draw(Image.new("L", (1, 1)))
    width = int(max(measure_with.textlength(line, font=font) for line in lines)) + 40
    image = Image.new("L", (width, pitch * len(lines) + 40), 255)
    d = ImageDraw.Draw(image)
    for i, line in enumerate(lines):
        d.text((20, 20 + i * pitch), line, fill=0, font=font)
    look = rng.random()
    if look < 0.25:
        # Scanned: soft, with the scanner's grain.
        image = image.filter(ImageFilter.GaussianBlur(0.5))
        image = Image.blend(image, Image.effect_noise(image.size, 24), 0.08)
    elif look < 0.5:
        light = Image.linear_gradient("L").resize(image.size).point(lambda v: 255 - v // 4)
        image = Image.composite(image, light, image.point(lambda v: 255 - v))
        image = image.rotate(rng.uniform(-1, 1), resample=Image.BICUBIC, expand=True, fillcolor=200)
        image = image.filter(ImageFilter.GaussianBlur(0.6))
    return image.convert("RGB"), lines, "jpg" if look < 0.5 else "png"


def make_sets(directory, receipts, forms, rng, rows=0, faxed_forms=0, tight=0):
    truth = {}
    for kind, count, draw in (("receipts", receipts, draw_receipt), ("forms", forms, draw_form),
                              ("rows", rows, draw_row_receipt), ("faxed", faxed_forms, draw_faxed_form),
                              ("tight", tight, draw_tight)):
        folder = os.path.join(directory, kind)
        os.makedirs(folder, exist_ok=True)
        for i in range(count):
            image, lines, extension = draw(rng)
            name = f"{dict(rows='row', faxed='fax', tight='tight').get(kind, kind[:-1])}{i:02d}.{extension}"
            image.save(os.path.join(folder, name), quality=80) if extension == "jpg" else image.save(
                os.path.join(folder, name))
            truth[(kind, name)] = lines
            with open(os.path.join(folder, name + ".truth.txt"), "w") as f:
                f.write("\n".join(lines) + "\n")
    return truth


def order_free_errors(output, lines):
    """Each true line against its closest stretch of the output (spaces
    folded, as bench/page_bench.py scores pages): a form read column by
    column, or a price read as a region of its own, scores as read."""
    return order_free_error(lines, output)[0]


def run(cmd, env=None):
    """Wall seconds, CPU seconds and peak RSS (KiB) of one command, and its output."""
    start = time.perf_counter()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(cmd, stdout=out, stderr=err, env=env)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        wall = time.perf_counter() - start
        out.seek(0)
        err.seek(0)
        if process.returncode != 0:
            sys.exit(f"{cmd[0]} failed ({process.returncode}): {err.read().decode(errors='replace')[:500]}")
        return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, out.read().decode()


def measure(build, work, truth, code):
    binary = os.path.join(build, "bin", "lexiren")
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    rows = {}
    for kind in ("receipts", "forms", "rows", "faxed", "tight"):
        names = sorted(n for k, n in truth if k == kind)
        if not names:
            continue
        folder = os.path.join(work, kind)
        out = os.path.join(work, "out-" + kind)
        os.makedirs(out, exist_ok=True)
        l_wall, l_cpu, l_rss, _ = run([binary, "--code", code, "--img-dir", folder, "--output-dir", out])
        listing = os.path.join(work, kind + ".list")
        with open(listing, "w") as f:
            f.write("".join(os.path.join(folder, n) + "\n" for n in names))
        t_wall, t_cpu, _, t_out = run(["tesseract", listing, "-", "-l", "eng"], env=env)
        chars = sum(len(" ".join(l.split())) for n in names for l in truth[(kind, n)])
        l_texts = [json.load(open(os.path.join(out, n + ".json")))["texts"] for n in names]
        # tesseract LIST separates pages with form feeds.
        pages = t_out.split("\f")
        t_texts = [pages[i] if i < len(pages) else "" for i in range(len(names))]
        l_err = sum(order_free_errors(t, truth[(kind, n)]) for t, n in zip(l_texts, names))
        t_err = sum(order_free_errors(t, truth[(kind, n)]) for t, n in zip(t_texts, names))
        l_rows = sum(row_error(truth[(kind, n)], t)[0] for t, n in zip(l_texts, names))
        t_rows = sum(row_error(truth[(kind, n)], t)[0] for t, n in zip(t_texts, names))
        rows[kind] = (len(names), l_wall, l_cpu, l_rss, t_wall, t_cpu, l_err / chars, t_err / chars,
                      l_rows / chars, t_rows / chars)
    return rows


def report(title, rows):
    print(title)
    print(f"  {'set':9} {'n':>3} | {'lexiren s':>9} {'cpu':>6} {'MB':>5} | {'tess s':>7} {'cpu':>6} | "
          f"{'ratio':>5} {'cpu ratio':>9} | {'CER lex':>7} {'CER tess':>8} | {'rows lex':>8} {'rows tess':>9}")
    for kind, (n, lw, lc, rss, tw, tc, le, te, lr, tr) in rows.items():
        print(f"  {kind:9} {n:3d} | {lw:9.2f} {lc:6.2f} {rss / 1024:5.0f} | {tw:7.2f} {tc:6.2f} | "
              f"{lw / tw:5.2f} {lc / tc:9.2f} | {le:7.4f} {te:8.4f} | {lr:8.4f} {tr:9.4f}")


def busy():
    while True:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--receipts", type=int, default=10)
    parser.add_argument("--forms", type=int, default=10)
    parser.add_argument("--rows", type=int, default=10)
    parser.add_argument("--faxed", type=int, default=0)
    parser.add_argument("--tight", type=int, default=0)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--keep")
    parser.add_argument("--load", action="store_true")
    args = parser.parse_args()
    code = open(os.path.join(args.build, "etc/lexiren/access-code")).read().strip()
    work = args.keep or tempfile.mkdtemp(prefix="lexiren-documents-")
    truth = make_sets(work, args.receipts, args.forms, random.Random(args.seed), args.rows, args.faxed, args.tight)
    quiet = measure(args.build, work, truth, code)
    report("quiet", quiet)
    if args.load:
        workers = [multiprocessing.Process(target=busy, daemon=True) for _ in range(os.cpu_count() or 1)]
        for w in workers:
            w.start()
        try:
            loaded = measure(args.build, work, truth, code)
        finally:
            for w in workers:
                w.terminate()
        report(f"with {len(workers)} busy processes", loaded)
        for kind in loaded:
            q, l = quiet[kind], loaded[kind]
            print(f"  {kind}: lexiren's CPU time loaded/quiet {l[2] / q[2]:.2f} (target <= 1.15); "
                  f"its ratio to tesseract loaded/quiet {(l[1] / l[4]) / (q[1] / q[4]):.2f} (target <= 1.4)")
    if not args.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
