#!/usr/bin/python3
"""Side-by-side speed and accuracy of lexiren and tesseract on rendered text.

Renders a set of images (mixed sizes and fonts, Chinese and English, some
turned, blurred or noisy JPEGs) with ImageMagick, then runs
  per image:  lexiren --img IMG          and  tesseract IMG - -l chi_sim+chi_tra+eng
  batch:      lexiren --img-dir DIR once, lexiren --img per image in a loop,
              and tesseract LIST out (one process for all images)
and reports wall times, ratios, character error rates and lexiren's peak
memory.  Run by hand; needs tesseract-ocr with the chi-sim and chi-tra data.

usage: bench/ocr_bench.py BUILD_DIR [--count N] [--seed S] [--keep DIR]
"""
import argparse, json, os, random, resource, shutil, subprocess, sys, tempfile, time

SENTENCES_ZH = [
    "今天天气很好我们去公园散步", "春眠不觉晓处处闻啼鸟", "学而时习之不亦说乎", "人工智能正在改变世界",
    "请在下午三点之前提交报告", "北京上海广州深圳", "这家餐厅的菜很好吃", "火车站离这里不远",
    "我们明天早上八点出发", "图书馆周末也开放", "科学技术是第一生产力", "欢迎来到我们的城市",
]
SENTENCES_TW = [
    "繁體中文測試資料", "臺灣的夜市非常熱鬧", "學習語言需要耐心", "圖書館週末也開放",
    "這個問題很難回答", "歡迎光臨本店",
]
SENTENCES_EN = [
    "Hello World 2026", "The quick brown fox jumps over the lazy dog", "Invoice number 48213",
    "Open Monday to Friday", "Please keep this door closed", "Total amount due 129.50",
    "Meeting moved to room 4B", "Optical character recognition",
]
FONTS = ["Noto-Sans-CJK-SC", "Noto-Serif-CJK-SC", "Noto-Sans-CJK-TC", "Noto-Serif-CJK-TC", "Noto-Sans-CJK-SC-Bold"]
LANGS = "chi_sim+chi_tra+eng"


def render(path, lines, font, size, width, effects):
    pitch = int(size * 2)
    height = pitch * len(lines) + pitch // 2
    cmd = ["convert", "-size", f"{width}x{height}", "xc:white", "-font", font, "-pointsize", str(size), "-fill", "black"]
    for i, line in enumerate(lines):
        cmd += ["-annotate", f"+{size}+{pitch * (i + 1)}", line]
    subprocess.run(cmd + effects + [path], check=True)


def make_set(directory, count, rng):
    """Pages of 1 to 12 lines; some turned a little, blurred, or noisy JPEGs."""
    truth = {}
    for i in range(count):
        lines = []
        for _ in range(rng.randint(1, 12)):
            pool = rng.choice([SENTENCES_ZH, SENTENCES_ZH, SENTENCES_TW, SENTENCES_EN])
            lines.append(rng.choice(pool))
        size = rng.choice([18, 24, 28, 32, 40, 48])
        longest = max(len(l) * (0.6 if l.isascii() else 1.05) for l in lines)
        width = int(longest * size + 3 * size)
        effects, extension = [], "png"
        if rng.random() < 0.3:
            effects += ["-background", "white", "-rotate", str(rng.choice([-5, -3, -1.5, 1.5, 3, 5]))]
        if rng.random() < 0.25:
            effects += ["-blur", "0x0.7"]
        if rng.random() < 0.3:
            effects += ["-attenuate", "0.3", "+noise", "Gaussian", "-quality", "75"]
            extension = "jpg"
        name = f"img{i:03d}.{extension}"
        render(os.path.join(directory, name), lines, rng.choice(FONTS), size, width, effects)
        truth[name] = "\n".join(lines)
    return truth


def timed(cmd, **kwargs):
    """Wall time and peak RSS (KiB) of one child process."""
    start = time.perf_counter()
    process = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
    out, err = process.communicate()
    _, status, usage = os.wait4(process.pid, 0) if process.returncode is None else (0, 0, None)
    elapsed = time.perf_counter() - start
    if process.returncode != 0:
        sys.exit(f"{cmd[0]} failed ({process.returncode}): {err.decode(errors='replace')}")
    return elapsed, out.decode(), usage


def peak_rss_kib(cmd):
    """Runs cmd and returns the child's peak resident set size in KiB."""
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execv(cmd[0], cmd)
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit(f"{cmd[0]} failed with status {status}")
    return usage.ru_maxrss


def distance(a, b):
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        diagonal, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            diagonal, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, diagonal + (ca != cb))
    return row[-1]


def squeeze(text):
    # Tesseract puts spaces between CJK characters; compare ink, not spacing.
    return "".join(text.split())


def cer(results, truth):
    errors = sum(distance(squeeze(results[name]), squeeze(text)) for name, text in truth.items())
    return errors / sum(len(squeeze(text)) for text in truth.values())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--count", type=int, default=30)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--keep", help="render into this directory, with NAME.truth.txt, and keep it")
    args = parser.parse_args()
    binary = os.path.join(args.build, "bin", "lexiren")
    with open(os.path.join(args.build, "etc", "lexiren", "access-code")) as f:
        code = f.read().strip()
    if not shutil.which("tesseract"):
        sys.exit("tesseract not found: apt-get install tesseract-ocr tesseract-ocr-chi-sim tesseract-ocr-chi-tra")

    work = tempfile.mkdtemp(prefix="lexiren-bench-")
    images = args.keep or os.path.join(work, "images")
    os.makedirs(images, exist_ok=True)
    truth = make_set(images, args.count, random.Random(args.seed))
    if args.keep:
        for name, text in truth.items():
            with open(os.path.join(images, os.path.splitext(name)[0] + ".truth.txt"), "w") as f:
                f.write(text + "\n")
    names = sorted(truth)
    paths = [os.path.join(images, n) for n in names]

    lexiren_times, lexiren_texts = [], {}
    tesseract_times, tesseract_texts = [], {}
    # One OpenMP thread is tesseract's fastest setting on two cores.
    tess_env = dict(os.environ, OMP_THREAD_LIMIT="1")
    for name, path in zip(names, paths):
        seconds, out, _ = timed([binary, "--code", code, "--img", path])
        lexiren_times.append(seconds)
        lexiren_texts[name] = json.loads(out)["texts"]
        seconds, out, _ = timed(["tesseract", path, "-", "-l", LANGS], env=tess_env)
        tesseract_times.append(seconds)
        tesseract_texts[name] = out

    out_dir = os.path.join(work, "out")
    os.mkdir(out_dir)
    batch_seconds, _, _ = timed([binary, "--code", code, "--img-dir", images, "--output-dir", out_dir, "--merge"])
    listing = os.path.join(work, "list.txt")
    with open(listing, "w") as f:
        f.write("\n".join(paths) + "\n")
    tesseract_list_seconds, _, _ = timed(["tesseract", listing, os.path.join(work, "tess"), "-l", LANGS], env=tess_env)

    # Peak memory: the whole set, and the set's largest image repeated a
    # third as often and as often as the set has images (the networks' buffers
    # follow the largest input, not the number of inputs).
    rss_all = peak_rss_kib([binary, "--code", code, "--img-dir", images])
    largest = max(paths, key=os.path.getsize)
    repeated = {}
    for copies in (max(1, len(paths) // 3), len(paths)):
        folder = os.path.join(work, f"repeat{copies}")
        os.mkdir(folder)
        for k in range(copies):
            shutil.copy(largest, os.path.join(folder, f"copy{k:03d}" + os.path.splitext(largest)[1]))
        repeated[copies] = peak_rss_kib([binary, "--code", code, "--img-dir", folder])

    loop = sum(lexiren_times)
    tess = sum(tesseract_times)
    lexiren_cer, tesseract_cer = cer(lexiren_texts, truth), cer(tesseract_texts, truth)
    print(f"images: {len(names)} rendered (seed {args.seed}), {sum(len(squeeze(t)) for t in truth.values())} characters")
    print("per image, one process each:")
    print(f"  lexiren --img      {loop:8.2f} s  ({loop / len(names):.3f} s/image)  CER {lexiren_cer:.4f}")
    print(f"  tesseract          {tess:8.2f} s  ({tess / len(names):.3f} s/image)  CER {tesseract_cer:.4f}")
    print(f"  time ratio lexiren/tesseract {loop / tess:.3f} (target <= 0.6); "
          f"CER ratio {lexiren_cer / tesseract_cer if tesseract_cer else float('nan'):.3f} (target <= 0.333)")
    print("batch:")
    print(f"  lexiren --img-dir  {batch_seconds:8.2f} s")
    print(f"  lexiren --img loop {loop:8.2f} s   batch/loop {batch_seconds / loop:.3f} (target <= 0.8)")
    print(f"  tesseract LIST     {tesseract_list_seconds:8.2f} s   batch/tesseract {batch_seconds / tesseract_list_seconds:.3f} (target <= 0.6)")
    print(f"  lexiren peak RSS: {rss_all / 1024:.1f} MiB over the set; largest image repeated: " +
          ", ".join(f"{rss / 1024:.1f} MiB over {copies}" for copies, rss in repeated.items()))
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
