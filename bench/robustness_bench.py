#!/usr/bin/python3
"""The images an engine loses almost entirely, rendered at run time with
their truth: scanned forms with rules, stamps and stray dots at sizes around
1000 px (and some upside down), faint and dotted fax-like scans, tiny
crops of one word or line that touch the image's edge, vertical Chinese
signs and pages (columns read right to left), receipts turned a little with
their prices at the right edge, and plain English receipts.

It reads them all with one `lexiren --img-dir` and each set with `tesseract
LIST - -l LANG` (OMP_THREAD_LIMIT=1), and prints per set both order-free
error rates (each true line against its closest stretch of the output) and
the ordered one (the text as read), the images lost (lexiren's order-free
error above 0.5 where tesseract's is below 0.2), the right-way-up images
that lexiren turned, and the worst five images.

usage: bench/robustness_bench.py BUILD_DIR [--seed S] [--keep DIR]
Needs python3-pil, python3-numpy, fonts-dejavu-core, fonts-liberation2,
fonts-noto-cjk, tesseract-ocr, tesseract-ocr-chi-sim and -chi-tra.
"""
import argparse, json, os, random, shutil, tempfile

from PIL import Image, ImageDraw, ImageFilter, ImageFont

from documents_bench import FONTS, draw_form, draw_receipt, run
from page_bench import order_free_error, page_error

CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
SERIF_CJK = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc"
SIGNS = ["出口", "入口", "停车场", "欢迎光临", "禁止吸烟", "安全出口", "营业时间", "请勿停车", "小心地滑", "电梯",
         "洗手间", "售票处", "人民公园", "中山路", "北京西站", "天安門", "臺北車站", "歡迎光臨", "請勿吸煙", "會議室"]
PHRASES = ["春眠不觉晓", "处处闻啼鸟", "夜来风雨声", "花落知多少", "床前明月光", "疑是地上霜", "举头望明月",
           "低头思故乡", "白日依山尽", "黄河入海流", "欲穷千里目", "更上一层楼"]
WORDS = ["Invoice 48213", "TOTAL 12.50", "Exit", "Room 204", "Paid", "Order no. 5531", "Hello World", "Fragile",
         "数据", "人工智能", "停车场入口", "繁體中文", "出口", "价格 35元"]
LETTER = ("Dear Sir or Madam, we have received your letter of the fifth and are pleased to confirm the order "
          "as described. The goods will be shipped within ten working days from the date of this notice. "
          "Please find enclosed our invoice for the full amount, payable within thirty days. Should you have "
          "any questions about this order, do not hesitate to contact our office by telephone or by fax. "
          "Yours faithfully, the sales department").split()


def stamped(image, rng):
    """A form with a stamp across it and heavy rules, as on real paperwork."""
    image = image.convert("RGB")
    stamp = Image.new("RGBA", (360, 110), (0, 0, 0, 0))
    d = ImageDraw.Draw(stamp)
    colour = rng.choice([(200, 30, 30, 200), (30, 40, 190, 200)])
    d.rectangle([4, 4, 355, 105], outline=colour, width=6)
    d.text((24, 18), rng.choice(["RECEIVED", "COPY", "PAID", "APPROVED"]), fill=colour,
           font=ImageFont.truetype(FONTS["sans"], 64))
    stamp = stamp.rotate(rng.uniform(-25, 25), expand=True)
    image.paste(stamp, (rng.randrange(image.width // 3), rng.randrange(image.height // 2)), stamp)
    d = ImageDraw.Draw(image)
    for _ in range(3):
        y = rng.randrange(image.height)
        d.line([(0, y), (image.width, y)], fill=(0, 0, 0), width=rng.randint(3, 6))
    return image


def form_at(rng, height):
    image, truth, _ = draw_form(rng)
    if rng.random() < 0.6:
        image = stamped(image, rng)
    scale = height / image.height
    return image.resize((round(image.width * scale), height), Image.LANCZOS), truth


def fax(rng):
    """A letter faxed at about 100 dpi: thresholded to black and white, faint, dotted."""
    width, size = 850, rng.choice([13, 14, 16])
    font = ImageFont.truetype(FONTS[rng.choice(["sans", "liberation-sans", "mono"])], size)
    image = Image.new("L", (width, 1100), 255)
    d = ImageDraw.Draw(image)
    words, lines, line = LETTER * 3, [], ""
    for word in words:
        if d.textlength(line + " " + word, font=font) > width - 120:
            lines.append(line)
            line = word
        else:
            line = (line + " " + word).strip()
    lines = lines[:1050 // int(size * 1.6) - 2]
    for i, text in enumerate(lines):
        d.text((60, 50 + i * int(size * 1.6)), text, fill=rng.randint(30, 90), font=font)
    image = image.filter(ImageFilter.GaussianBlur(rng.uniform(0.4, 0.8)))
    threshold = rng.randint(150, 185)
    image = image.point(lambda v: 0 if v < threshold else 255)
    d = ImageDraw.Draw(image)
    for _ in range(width * 1100 // rng.choice([12, 40, 80, 300])):
        d.point((rng.randrange(width), rng.randrange(1100)), fill=0)
    # streaks along the scan lines, as a dirty fax head leaves them
    for _ in range(rng.randint(0, 6)):
        y = rng.randrange(1100)
        d.line([(0, y), (width, y)], fill=0, width=1)
    if rng.random() < 0.3:  # faint: grey on grey, a copy of a copy
        image = image.point(lambda v: 150 if v < 128 else 215)
    return image.convert("RGB"), lines


def tiny(rng):
    """One word or line cropped tight: the text touches the image's edges."""
    text = rng.choice(WORDS)
    height = rng.randint(14, 36)
    font = ImageFont.truetype(CJK if not text.isascii() else FONTS[rng.choice(["sans", "liberation-sans"])],
                              int(height * 0.9))
    left, top, right, bottom = ImageDraw.Draw(Image.new("L", (1, 1))).textbbox((0, 0), text, font=font)
    pad = rng.choice([0, 0, 1, 2])
    image = Image.new("RGB", (right - left + 2 * pad, bottom - top + 2 * pad), rng.choice([(255, 255, 255),
                                                                                          (245, 240, 225)]))
    ImageDraw.Draw(image).text((pad - left, pad - top), text, fill=(20, 20, 20), font=font)
    return image, [text]


def vertical(rng):
    """A vertical sign or page: characters top to bottom, columns right to left."""
    columns = [rng.choice(SIGNS)] if rng.random() < 0.4 else rng.sample(PHRASES, rng.randint(2, 5))
    size = rng.randint(28, 64)
    font = ImageFont.truetype(rng.choice([CJK, SERIF_CJK]), size)
    pitch = int(size * 1.6)
    longest = max(len(c) for c in columns)
    image = Image.new("RGB", (pitch * len(columns) + size, int(size * 1.15) * longest + size),
                      rng.choice([(255, 255, 255), (20, 70, 40), (180, 20, 20)]))
    ink = (20, 20, 20) if image.getpixel((0, 0)) == (255, 255, 255) else (255, 255, 255)
    d = ImageDraw.Draw(image)
    for c, column in enumerate(columns):
        x = image.width - size // 2 - pitch * (c + 1) + (pitch - size) // 2
        for i, ch in enumerate(column):
            d.text((x, size // 2 + i * int(size * 1.15)), ch, fill=ink, font=font)
    return image, columns


def edge_receipt(rng):
    """A receipt photographed a little turned, its prices printed to the right edge."""
    image, truth, _ = draw_receipt(rng)
    image = image.crop((0, 0, image.width - 8, image.height))
    image = image.rotate(rng.choice([-3, -2.5, -2, 2, 2.5, 3]), resample=Image.BICUBIC, expand=True,
                         fillcolor=(255, 255, 255))
    return image, truth


SETS = [
    ("forms", "eng", lambda rng, i: form_at(rng, [944, 961, 962, 980, 1000, 1100][i % 6]), 12, True),
    ("upside-down", "eng", lambda rng, i: [(im.rotate(180), t) for im, t in [form_at(rng, 1000)]][0], 4, False),
    ("fax", "eng", lambda rng, i: fax(rng), 8, True),
    ("tiny", "chi_sim+eng", lambda rng, i: tiny(rng), 16, True),
    ("vertical", "chi_sim+chi_tra", lambda rng, i: vertical(rng), 10, True),
    ("edge-receipts", "eng", lambda rng, i: edge_receipt(rng), 6, True),
    ("receipts", "eng", lambda rng, i: draw_receipt(rng)[:2], 6, True),
]


def make_sets(work, rng):
    images = os.path.join(work, "images")
    cases = []
    for kind, lang, draw, count, upright in SETS:
        os.makedirs(os.path.join(images, kind), exist_ok=True)
        for i in range(count):
            image, truth = draw(rng, i)
            name = f"{kind}/{kind}{i:02d}.png"
            image.save(os.path.join(images, name))
            with open(os.path.join(images, name + ".truth.txt"), "w") as f:
                f.write("\n".join(truth) + "\n")
            cases.append((kind, lang, name, truth, upright))
    return images, cases


def turned(document):
    """True when lexiren read the image upside down: its quads' top-left
    corners lie below their bottom-left ones."""
    obs = document["observations"]
    flipped = sum(o["quad"]["topLeft"]["y"] > o["quad"]["bottomLeft"]["y"] for o in obs)
    return bool(obs) and flipped > len(obs) / 2


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--seed", type=int, default=11)
    parser.add_argument("--keep")
    args = parser.parse_args()
    code = open(os.path.join(args.build, "etc/lexiren/access-code")).read().strip()
    work = args.keep or tempfile.mkdtemp(prefix="lexiren-robustness-")
    images, cases = make_sets(work, random.Random(args.seed))
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    l_wall, l_cpu, _, _ = run([os.path.join(args.build, "bin", "lexiren"), "--code", code, "--img-dir", images,
                               "--output-dir", out])
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    t_wall = t_cpu = 0.0
    tess = {}
    for kind, lang, *_ in SETS:
        names = [c[2] for c in cases if c[0] == kind]
        listing = os.path.join(work, kind + ".list")
        with open(listing, "w") as f:
            f.write("".join(os.path.join(images, n) + "\n" for n in names))
        wall, cpu, _, text = run(["tesseract", listing, "-", "-l", lang], env=env)
        t_wall, t_cpu = t_wall + wall, t_cpu + cpu
        pages = text.split("\f")
        tess.update({n: pages[i] if i < len(pages) else "" for i, n in enumerate(names)})
    rows, lost, wrongly_turned = [], [], []
    for kind, lang, name, truth, upright in cases:
        # batch mode writes every document flat into its output directory
        document = json.load(open(os.path.join(out, os.path.basename(name) + ".json")))
        chars = order_free_error(truth, "")[1]
        lex_free = order_free_error(truth, document["texts"])[0] / chars
        tess_free = order_free_error(truth, tess[name])[0] / chars
        lex_page = page_error(truth, document["texts"])
        tess_page = page_error(truth, tess[name])
        rows.append((kind, name, lex_free, tess_free, lex_page[0] / lex_page[1], tess_page[0] / tess_page[1], chars))
        if lex_free > 0.5 and tess_free < 0.2:
            lost.append(name)
        if upright and turned(document):
            wrongly_turned.append(name)
    print(f"{'set':14} {'n':>3} | {'lexiren free':>12} {'ordered':>8} | {'tess free':>9} {'ordered':>8}")
    for kind, *_ in SETS:
        mine = [r for r in rows if r[0] == kind]
        weight = sum(r[6] for r in mine)
        mean = [sum(r[k] * r[6] for r in mine) / weight for k in (2, 4, 3, 5)]
        print(f"{kind:14} {len(mine):3d} | {mean[0]:12.3f} {mean[1]:8.3f} | {mean[2]:9.3f} {mean[3]:8.3f}")
    weight = sum(r[6] for r in rows)
    print(f"{'all':14} {len(rows):3d} | {sum(r[2] * r[6] for r in rows) / weight:12.3f} "
          f"{sum(r[4] * r[6] for r in rows) / weight:8.3f} | {sum(r[3] * r[6] for r in rows) / weight:9.3f} "
          f"{sum(r[5] * r[6] for r in rows) / weight:8.3f}")
    print(f"per image, mean order-free error: lexiren {sum(r[2] for r in rows) / len(rows):.3f}, "
          f"tesseract {sum(r[3] for r in rows) / len(rows):.3f}")
    print(f"lost (lexiren > 0.5 where tesseract < 0.2): {len(lost)} {' '.join(lost)}")
    print(f"right-way-up images turned: {len(wrongly_turned)} {' '.join(wrongly_turned)}")
    print("worst five:")
    for kind, name, lf, tf, lp, tp, _ in sorted(rows, key=lambda r: -r[2])[:5]:
        print(f"  {name:32} lexiren {lf:.3f} (ordered {lp:.3f})  tesseract {tf:.3f} (ordered {tp:.3f})")
    print(f"time: lexiren {l_wall:.2f} s ({l_cpu:.2f} s CPU), tesseract {t_wall:.2f} s ({t_cpu:.2f} s CPU), "
          f"ratio {l_wall / t_wall:.2f}")
    if not args.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
