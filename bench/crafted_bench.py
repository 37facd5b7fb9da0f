#!/usr/bin/python3
"""Files that declare far more than they hold, or that cost far more than
their pixels: each is made at run time and read once with `lexiren --img`,
and its peak memory (resident) and CPU time are printed against the budget:
4 bytes per real pixel plus 350 MB, and 30 s of CPU. A file's real pixels
are those its bytes hold: a whole page for a PNG of 20000 x 20000 that
deflate packs into 90 KB, none for a JPEG of a few hundred bytes that
declares as much.

usage: bench/crafted_bench.py BUILD_DIR [--keep DIR]
Needs python3-pil and python3-numpy.
"""
import argparse, io, os, resource, struct, subprocess, sys, tempfile

import numpy as np
from PIL import Image

MB = 1 << 20
SIDE = 20000


def patched_jpeg(mode, progressive, keep):
    """A 64 x 64 JPEG whose frame header declares SIDE x SIDE, cut after its
    first scan's header and `keep` bytes of its data."""
    out = io.BytesIO()
    Image.new(mode, (64, 64), (0, 0, 0, 0) if mode == "CMYK" else "white").save(
        out, "JPEG", progressive=progressive, quality=90)
    data = out.getvalue()
    at = 2
    while True:
        marker, length = data[at + 1], struct.unpack(">H", data[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC2):
            data = data[:at + 5] + struct.pack(">HH", SIDE, SIDE) + data[at + 9:]
        if marker == 0xDA:
            return data[:at + 2 + length + keep]
        at += 2 + length


def many_scans(count):
    """A progressive JPEG of 4000 x 4000 whose last scan comes `count` times more."""
    out = io.BytesIO()
    Image.new("L", (4000, 4000), "white").save(out, "JPEG", progressive=True, quality=90)
    data = out.getvalue()
    last = data.rfind(b"\xff\xda")
    return data[:-2] + data[last:-2] * count + b"\xff\xd9"


def gif(screen, frame):
    """A GIF screen holding one frame of one colour (its LZW data: clear, 0, end)."""
    return (b"GIF89a" + struct.pack("<HHBBB", *screen, 0x80, 0, 0) + b"\x00\x00\x00\xff\xff\xff" +
            b"," + struct.pack("<HHHHB", 0, 0, *frame, 0) + b"\x02\x02\x44\x01\x00;")


def rle8_bmp():
    palette = b"".join(bytes([i, i, i, 0]) for i in range(256))
    offset = 14 + 40 + len(palette)
    return (b"BM" + struct.pack("<IHHI", offset + 2, 0, 0, offset) +
            struct.pack("<IiiHHIIiiII", 40, SIDE, SIDE, 1, 8, 1, 2, 2835, 2835, 256, 0) + palette + b"\x00\x01")


def png(path, pixels):
    Image.fromarray(pixels).save(path, optimize=True)


def make(folder):
    """(name, real pixels) for each file written into the folder."""
    files = []
    def write(name, data, real=0):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        files.append((name, real))
    write("progressive-cmyk-cut.jpg", patched_jpeg("CMYK", True, 40))
    write("progressive-rgb-cut.jpg", patched_jpeg("RGB", True, 40))
    write("progressive-grey-cut.jpg", patched_jpeg("L", True, 40))
    write("baseline-rgb-cut.jpg", patched_jpeg("RGB", False, 400))
    write("20000-scans.jpg", many_scans(20000), 4000 * 4000)
    write("gif-screen-one-pixel.gif", gif((SIDE, SIDE), (1, 1)), 1)
    write("gif-frame-65535-screen-1.gif", gif((1, 1), (65535, 65535)), 1)
    write("rle8.bmp", rle8_bmp())
    with open(os.path.join(folder, "sparse-1GiB.png"), "wb") as f:
        f.truncate(1 << 30)
    files.append(("sparse-1GiB.png", 0))
    white = np.full((SIDE, SIDE), 255, dtype=np.uint8)
    png(os.path.join(folder, "grey.png"), white)
    files.append(("grey.png", SIDE * SIDE))
    bits = np.ones((SIDE, SIDE), dtype=bool)
    png(os.path.join(folder, "bits.png"), bits)
    files.append(("bits.png", SIDE * SIDE))
    bits[::10, ::10] = False
    png(os.path.join(folder, "dot-grid.png"), bits)
    files.append(("dot-grid.png", SIDE * SIDE))
    return files


def measure(binary, image):
    """(peak resident MB, CPU s, exit status, first line of the report)."""
    process = subprocess.Popen([binary, "--code", code(binary), "--img", image], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    report = process.stderr.read().decode(errors="replace").strip().splitlines()
    return usage.ru_maxrss / 1024, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status), \
        report[0] if report else ""


def code(binary):
    with open(os.path.join(os.path.dirname(os.path.dirname(binary)), "etc/lexiren/access-code")) as f:
        return f.read().strip()


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--make":
        for name, real in make(sys.argv[2]):
            print(f"{name}\t{real}")
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--keep")
    args = parser.parse_args()
    binary = os.path.abspath(os.path.join(args.build, "bin/lexiren"))
    folder = args.keep or tempfile.mkdtemp(prefix="lexiren-crafted-")
    os.makedirs(folder, exist_ok=True)
    # Made by a process of its own: a child inherits its parent's resident
    # memory, which would count in the child's peak.
    listed = subprocess.run([sys.executable, __file__, "--make", folder], check=True, capture_output=True, text=True)
    files = [(name, int(real)) for name, real in (line.split("\t") for line in listed.stdout.splitlines())]
    print(f"{'file':32} {'bytes':>11} {'peak MB':>8} {'budget':>7} {'CPU s':>7}  status, report")
    within = True
    for name, real in files:
        path = os.path.join(folder, name)
        peak, cpu, status, report = measure(binary, path)
        budget = (4 * real + 350 * MB) / MB
        ok = peak <= budget and cpu <= 30
        within &= ok
        report = report.replace(path, name)
        print(f"{name:32} {os.path.getsize(path):>11} {peak:>8.0f} {budget:>7.0f} {cpu:>7.2f}  {status}, "
              f"{report or 'a document'}{'' if ok else '   OVER'}")
    print("every file within its budget" if within else "some files over their budget")
    if not args.keep:
        for name, _ in files:
            os.remove(os.path.join(folder, name))
        os.rmdir(folder)


if __name__ == "__main__":
    main()
