#!/usr/bin/python3
"""One image and the light start, whole processes, side by side.

Renders one 1100x300 image with a line each of simplified Chinese,
traditional Chinese and English, then runs, interleaved, `lexiren --img`
against `tesseract IMG - -l chi_sim+chi_tra+eng` (OMP_THREAD_LIMIT=1), and
times `lexiren --help` and a usage error. Prints the mean of each and the
ratio of the first pair.

usage: bench/single_bench.py BUILD_DIR [--runs N]
"""
import argparse, os, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ocr_bench import LANGS, render  # noqa: E402

LINES = ["今天天气很好我们去公园散步", "臺灣的夜市非常熱鬧", "The quick brown fox jumps over the lazy dog"]


def wall(cmd, env=None):
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    binary = os.path.join(args.build, "bin/lexiren")
    with open(os.path.join(args.build, "etc/lexiren/access-code")) as f:
        code = f.read().strip()
    tess_env = dict(os.environ, OMP_THREAD_LIMIT="1")
    with tempfile.TemporaryDirectory() as directory:
        image = os.path.join(directory, "three.png")
        render(image, LINES, "Noto-Sans-CJK-SC", 40, 1100, [])
        times = {"lexiren --img": [], "tesseract": [], "lexiren --help": [], "lexiren usage error": []}
        for _ in range(args.runs):
            times["lexiren --img"].append(wall([binary, "--code", code, "--img", image]))
            times["tesseract"].append(wall(["tesseract", image, "-", "-l", LANGS], tess_env))
            times["lexiren --help"].append(wall([binary, "--help"]))
            times["lexiren usage error"].append(wall([binary, "--img", image]))
    for name, values in times.items():
        print(f"  {name:22} mean {statistics.mean(values) * 1000:7.1f} ms  median {statistics.median(values) * 1000:7.1f} ms")
    ratio = statistics.mean(times["lexiren --img"]) / statistics.mean(times["tesseract"])
    print(f"one image: lexiren/tesseract {ratio:.3f} (target <= 0.6); --help target <= 30 ms")


if __name__ == "__main__":
    main()
