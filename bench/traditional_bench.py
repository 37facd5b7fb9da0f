#!/usr/bin/python3
"""Traditional Chinese read in its own script.

Renders lines of real traditional text in traditional Chinese fonts at
several sizes: the Taiwan (zh_TW) message translations that Debian's
packages install under /usr/share/locale, written by the translation teams,
not converted by machine. (The zh_TW pages of manpages-zh are not used: they
are made from the zh_CN pages with OpenCC, which would flatter this step.) It reads them with build/bin/script_bench, and
prints the character error rate of the text as the model read it, with one
script per line and with one script per image, each also after folding both
sides to simplified script (so that the script errors show apart).

With --unchanged DIR..., it also reads the images of kept sets (ocr_bench.py
--keep, page_bench.py --keep) and counts the characters the script step
changes there.

usage: bench/traditional_bench.py BUILD_DIR [--count N] [--seed S] [--keep DIR]
                                  [--ratio R] [--unchanged DIR ...]
Needs opencc, imagemagick and fonts-noto-cjk.
"""
import argparse, glob, os, random, re, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ocr_bench import distance, render, squeeze  # noqa: E402
from page_bench import translated_pieces  # noqa: E402

FONTS = ["Noto-Sans-CJK-TC", "Noto-Serif-CJK-TC", "Noto-Sans-CJK-HK", "Noto-Sans-CJK-TC-Bold"]
CJK = re.compile(r"[\u4e00-\u9fff]")
SCOPES = ["raw", "line", "image"]


def translated_lines():
    """The zh_TW translations' message texts, cut at line breaks and format
    directives, where they are mostly Chinese characters."""
    lines = set()
    for piece in translated_pieces("zh_TW"):
        text = "".join(piece.split())
        if len(text) >= 6 and len(CJK.findall(text)) >= 0.7 * len(text) and not re.search(r"[%\\@]", text):
            lines.add(text)
    return sorted(lines)


def make_set(directory, count, rng):
    pool = translated_lines()
    if len(pool) < 200:
        sys.exit("not enough zh_TW translations under /usr/share/locale")
    truth = {}
    for i in range(count):
        lines = []
        for _ in range(rng.randint(1, 4)):
            line = rng.choice(pool)
            start = rng.randrange(0, max(1, len(line) - 16))
            lines.append(line[start:start + rng.randint(8, 16)])
        size = rng.choice([22, 28, 32, 40])
        width = int(max(len(l) for l in lines) * size * 1.1 + 3 * size)
        name = f"tw{i:03d}.png"
        render(os.path.join(directory, name), lines, rng.choice(FONTS), size, width, [])
        truth[name] = "\n".join(lines)
    return truth


def to_simplified(texts):
    """Each text folded to simplified script by OpenCC."""
    joined = "\n\x00\n".join(texts)
    out = subprocess.run(["opencc", "-c", "t2s.json"], input=joined, capture_output=True, text=True, check=True)
    return out.stdout.split("\n\x00\n")


def rates(results, truth):
    names = sorted(truth)
    plain = sum(distance(squeeze(results[n]), squeeze(truth[n])) for n in names)
    folded_results = to_simplified([results[n] for n in names])
    folded_truth = to_simplified([truth[n] for n in names])
    folded = sum(distance(squeeze(r), squeeze(t)) for r, t in zip(folded_results, folded_truth))
    total = sum(len(squeeze(truth[n])) for n in names)
    return plain / total, folded / total


def read_all(build, images, out, ratio):
    models = os.path.join(build, "share/lexiren/models")
    extra = ["--ratio", str(ratio)] if ratio else []
    subprocess.run([os.path.join(build, "bin/script_bench"), models, out] + extra + images, check=True)
    results = {}
    for image in images:
        stem = os.path.splitext(os.path.basename(image))[0]
        results[os.path.basename(image)] = {}
        for scope in SCOPES:
            with open(os.path.join(out, f"{stem}.{scope}.txt"), encoding="utf-8") as f:
                results[os.path.basename(image)][scope] = f.read()
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--count", type=int, default=40)
    parser.add_argument("--seed", type=int, default=11)
    parser.add_argument("--keep")
    parser.add_argument("--unchanged", nargs="*", default=[])
    parser.add_argument("--ratio", type=float, help="traditional-only to simplified-only characters needed")
    args = parser.parse_args()
    directory = args.keep or tempfile.mkdtemp(prefix="lexiren-tw-")
    os.makedirs(directory, exist_ok=True)
    truth = make_set(directory, args.count, random.Random(args.seed))
    for name, text in truth.items():
        with open(os.path.join(directory, name[:-4] + ".truth.txt"), "w", encoding="utf-8") as f:
            f.write(text)
    with tempfile.TemporaryDirectory() as out:
        results = read_all(args.build, [os.path.join(directory, n) for n in sorted(truth)], out, args.ratio)
    chars = sum(len(squeeze(t)) for t in truth.values())
    print(f"traditional set: {len(truth)} images (seed {args.seed}), {chars} characters of zh_TW translations")
    baseline = None
    for scope in SCOPES:
        plain, folded = rates({n: r[scope] for n, r in results.items()}, truth)
        script_errors = plain - folded
        if baseline is None:
            baseline = script_errors
        cut = f"  script errors cut by {1 - script_errors / baseline:.0%}" if baseline and scope != "raw" else ""
        print(f"  {scope:6} CER {plain:.4f}  folded to simplified {folded:.4f}  script errors {script_errors:.4f}{cut}")
    for kept in args.unchanged:
        images = sorted(glob.glob(os.path.join(kept, "*.png")) + glob.glob(os.path.join(kept, "*.jpg")))
        with tempfile.TemporaryDirectory() as out:
            kept_results = read_all(args.build, images, out, args.ratio)
        for scope in ("line", "image"):
            changed = sum(distance(r["raw"], r[scope]) for r in kept_results.values())
            images_changed = sum(r["raw"] != r[scope] for r in kept_results.values())
            print(f"  {kept}: {len(images)} images, per {scope}: {changed} characters changed in {images_changed} images")


if __name__ == "__main__":
    main()
