#!/usr/bin/python3
"""List a lexiren network program (docs/lexnet.md) op by op: each op's
number, kind, the tensors it reads and writes (with their graph names), its
fields, its post-ops and its weights' shapes; then counts by kind.

usage: lexnet_dump.py FILE.lexnet [--names]

--names prints each tensor's name from the source graph beside its number.
"""
import json
import struct
import sys
from collections import Counter

MAGIC = b"LEXNET1\n"
TENSOR_FIELDS = ("in", "gate", "inputs")
WEIGHT_FIELDS = ("weights", "bias", "scale", "shift")


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(MAGIC) or len(data) < len(MAGIC) + 8:
        sys.exit(f"{path}: not a lexiren network file")
    (length,) = struct.unpack_from("<Q", data, len(MAGIC))
    start = len(MAGIC) + 8
    if length > len(data) - start:
        sys.exit(f"{path}: truncated in its program")
    weights_start = (start + length + 63) // 64 * 64
    return json.loads(data[start:start + length]), (len(data) - weights_start) // 4


def tensor(t, names, with_names):
    return f"t{t} ({names[t]})" if with_names and names[t] else f"t{t}"


def describe_post(post, names, with_names):
    parts = []
    for p in post:
        if p["kind"] == "add":
            parts.append(f"add {tensor(p['tensor'], names, with_names)}")
        elif "alpha" in p or "beta" in p:
            parts.append(f"{p['kind']}({p.get('alpha', 0):g}, {p.get('beta', 0):g})")
        else:
            parts.append(p["kind"])
    return parts


def describe(index, op, names, with_names):
    reads = []
    for field in TENSOR_FIELDS:
        if field in op:
            values = op[field] if isinstance(op[field], list) else [op[field]]
            reads += [tensor(t, names, with_names) for t in values]
    fields = []
    for key, value in op.items():
        if key in ("op", "out", "post") + TENSOR_FIELDS:
            continue
        if key in WEIGHT_FIELDS and isinstance(value, dict):
            fields.append(f"{key}{value['shape']}")
        else:
            fields.append(f"{key}={json.dumps(value, separators=(',', ':'))}")
    post = describe_post(op.get("post", []), names, with_names)
    line = f"{index:4d}  {op['op']:<14} {', '.join(reads)} -> {tensor(op['out'], names, with_names)}"
    if fields:
        line += "  " + " ".join(fields)
    if post:
        line += "  post: " + ", ".join(post)
    return line


def main(argv):
    paths = [a for a in argv[1:] if not a.startswith("--")]
    if len(paths) != 1 or any(a not in ("--names",) for a in argv[1:] if a.startswith("--")):
        sys.exit(__doc__)
    program, weight_count = read(paths[0])
    names = program.get("names") or [None] * program["tensors"]
    with_names = "--names" in argv
    height = program["input"]["height"] or "any"
    print(f"input: {program['input']['channels']} channels, height {height}; "
          f"{program['tensors']} tensors; output {tensor(program['output'], names, with_names)}; "
          f"{weight_count} weights")
    for i, op in enumerate(program["ops"]):
        print(describe(i, op, names, with_names))
    counts = Counter(op["op"] for op in program["ops"])
    print(f"{len(program['ops'])} ops: " + ", ".join(f"{k} {n}" for k, n in counts.most_common()))


if __name__ == "__main__":
    main(sys.argv)
