#!/usr/bin/python3
"""Scores text files against the truth that page_bench.py --keep left.

usage: bench/score_pages.py PAGES_DIR OUT_DIR   (OUT_DIR/<page>.txt per page)
"""
import os, sys

from page_bench import order_free_error, page_error

pages, outs = sys.argv[1], sys.argv[2]
totals = [0, 0, 0, 0]
for name in sorted(f[:-len(".truth.txt")] for f in os.listdir(pages) if f.endswith(".truth.txt")):
    # stage_bench names its outputs by the image's stem
    candidate = os.path.join(outs, os.path.splitext(name)[0] + ".txt")
    if not os.path.exists(candidate):
        candidate = os.path.join(outs, name + ".txt")
    if not os.path.exists(candidate):
        continue
    with open(os.path.join(pages, name + ".truth.txt")) as f:
        truth = f.read().splitlines()
    with open(candidate) as f:
        text = f.read()
    pe, pn = page_error(truth, text)
    fe, fn = order_free_error(truth, text)
    totals = [totals[0] + pe, totals[1] + pn, totals[2] + fe, totals[3] + fn]
    print(f"{name:14} page {pe / pn:.3f}  order-free {fe / fn:.3f}")
print(f"{'all':14} page {totals[0] / totals[1]:.4f}  order-free {totals[2] / totals[3]:.4f}")
