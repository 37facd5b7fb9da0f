#!/usr/bin/python3
"""Lower the PP-OCRv4 recognition and detection graphs, and the direction
classifier's, to the small programs that lexiren runs on oneDNN
(src/recognition/engine/fused_network; the format is docs/lexnet.md).

OpenCV's DNN module runs these graphs as hundreds of separate layers, most
of them element-wise passes over large tensors. Here every convolution and
matrix product carries what follows it (batch norm and scalar affines
folded into its weights, hard-swish, swish, ReLU, hard-sigmoid, sigmoid, a
residual add) as oneDNN post-ops, each LayerNorm is one layer, and each
attention block is one op whose heads are strided views of the qkv tensor:
the recognition graph's 403 compute nodes become 64 ops, the detector's
94 and the classifier's 83. Measured on one thread, against OpenCV 4.6 on
the graphs tools/convert_models.py makes for it: the line reader at 48x2400
in 137-150 ms against 486, at 48x640 in 35-38 against 107; the detector at
256x960 in 34 ms against 185. The outputs stay within 1e-4 of OpenCV's
(tests/engine_test.cpp).

The programs hold only shapes that do not depend on the input size; the
executor derives the rest for each size.

usage: lower_network.py [--verbose] rec|det|cls IN.onnx OUT.lexnet

--verbose prints the program's op counts and weights on standard error.
"""
import json
import struct
import sys

import numpy as np
import onnx

from onnx_graph import attribute, consumers_of, constants_to_initializers, initializers, static_shapes

MAGIC = b"LEXNET1\n"


class Lowering:
    def __init__(self, model, kind):
        graph = model.graph
        constants_to_initializers(graph)
        self.height = {"rec": 48, "cls": 48, "det": 0}[kind]  # 0: any
        # The shape arithmetic folds away; only the data flow is left.
        _, folded = static_shapes(model, 192 if kind == "cls" else 320) if self.height else ({}, {})
        self.values = initializers(graph)
        self.values.update(folded)
        self.nodes = [n for n in graph.node if not all(out in folded for out in n.output)]
        self.consumers = consumers_of(self.nodes)
        self.done = set()
        self.ops = []
        self.weights = []
        self.weight_size = 0
        self.tensor_of = {}   # ONNX name -> program tensor
        self.kind = {}        # program tensor -> "image" | "sequence"
        self.tensors = 0
        self.input = graph.input[0].name
        self.output = graph.output[0].name

    # ----------------------------------------------------------- helpers
    def weight(self, array):
        array = np.ascontiguousarray(array, dtype=np.float32)
        offset = self.weight_size
        self.weights.append(array)
        self.weight_size += array.size
        return {"offset": offset, "shape": list(array.shape)}

    def new_tensor(self, name, kind):
        t = self.tensors
        self.tensors += 1
        self.tensor_of[name] = t
        self.kind[t] = kind
        return t

    def const(self, name):
        return self.values.get(name)

    def scalar(self, name):
        v = self.values.get(name)
        return float(v.reshape(-1)[0]) if v is not None and v.size == 1 else None

    def only_consumer(self, name):
        users = self.consumers.get(name, [])
        return users[0] if len(users) == 1 else None

    def other_input(self, node, name):
        (other,) = [i for i in node.input if i != name] or [name]
        return other

    # ------------------------------------------- post-op absorption
    def absorb(self, name, op, foldable):
        """Follows `name` through the element-wise nodes that can ride on
        `op` and returns the last name absorbed. While `foldable`, scalar
        and per-channel affines fold into op's weights and bias."""
        post = op["post"]
        while True:
            users = self.consumers.get(name, [])
            if name == self.output or not users:
                return name
            node = users[0]
            if len(users) == 1 and node.op_type == "BatchNormalization" and foldable:
                gamma, beta, mean, var = (self.values[i].astype(np.float64) for i in node.input[1:5])
                scale = gamma / np.sqrt(var + attribute(node, "epsilon", 1e-5))
                self.fold_affine(op, scale, beta - mean * scale)
            elif len(users) == 1 and node.op_type in ("Mul", "Add") and self.const(self.other_input(node, name)) is not None:
                c = self.const(self.other_input(node, name)).astype(np.float64).reshape(-1)
                a, b = (c, np.zeros_like(c)) if node.op_type == "Mul" else (np.ones_like(c), c)
                if foldable:
                    self.fold_affine(op, a, b)
                elif c.size == 1:
                    post.append({"kind": "linear", "alpha": float(a[0]), "beta": float(b[0])})
                else:
                    return name
            elif len(users) == 1 and node.op_type == "Relu":
                post.append({"kind": "relu"})
            elif len(users) == 1 and node.op_type == "Sigmoid":
                post.append({"kind": "sigmoid"})
            elif len(users) == 1 and node.op_type == "HardSigmoid":
                post.append({"kind": "linear", "alpha": attribute(node, "alpha", 0.2), "beta": attribute(node, "beta", 0.5)})
                post.append({"kind": "clip", "alpha": 0.0, "beta": 1.0})
            elif len(users) == 2 and (last := self.hard_swish(name)):
                post.append({"kind": "hardswish"})
                node = last
            elif len(users) == 2 and (found := self.swish(name)):
                beta, node = found
                post.append({"kind": "swish", "alpha": beta})
            elif len(users) == 1 and node.op_type == "Add" and self.other_input(node, name) in self.tensor_of:
                if self.kind[self.tensor_of[self.other_input(node, name)]] != "sequence":
                    return name
                post.append({"kind": "add", "tensor": self.tensor_of[self.other_input(node, name)]})
            else:
                return name
            foldable = foldable and node.op_type in ("BatchNormalization", "Mul", "Add") and not post
            self.mark(node)
            name = node.output[0]

    def mark(self, *nodes):
        for node in nodes:
            self.done.add(id(node))

    def fold_affine(self, op, a, b):
        """y = a * op(x) + b, folded into op's weights and bias (a and b
        per output channel or scalar)."""
        w, bias = op["_w"], op["_b"]
        channels = bias.size
        a = np.broadcast_to(a, (channels,))
        b = np.broadcast_to(b, (channels,))
        if op["op"] == "conv":
            op["_w"] = w * a.reshape(-1, 1, 1, 1)
        elif op["op"] == "unpool2x2":
            op["_w"] = w * a.reshape(1, -1, 1, 1)
        else:
            op["_w"] = w * a.reshape(1, -1)
        op["_b"] = bias * a + b

    def hard_swish(self, x):
        """x * Clip(x + 3, 0, 6) / 6, returning its last node."""
        users = self.consumers[x]
        add = next((u for u in users if u.op_type == "Add" and self.scalar(self.other_input(u, x)) == 3.0), None)
        mul = next((u for u in users if u.op_type == "Mul"), None)
        if add is None or mul is None:
            return None
        clip = self.only_consumer(add.output[0])
        if clip is None or clip.op_type != "Clip" or self.clip_bounds(clip) != (0.0, 6.0):
            return None
        if self.only_consumer(clip.output[0]) is not mul or self.other_input(mul, x) != clip.output[0]:
            return None
        div = self.only_consumer(mul.output[0])
        if div is None or div.op_type != "Div" or self.scalar(div.input[1]) != 6.0:
            return None
        self.mark(add, clip, mul)
        return div

    def clip_bounds(self, clip):
        """Clip's bounds: attributes up to opset 6, inputs after."""
        if len(clip.input) == 3:
            return self.scalar(clip.input[1]), self.scalar(clip.input[2])
        return attribute(clip, "min"), attribute(clip, "max")

    def swish(self, x):
        """x * Sigmoid(beta * x), returning beta and its last node."""
        users = self.consumers[x]
        scale = next((u for u in users if u.op_type == "Mul" and self.scalar(self.other_input(u, x)) is not None), None)
        if scale is None:
            return None
        sigmoid = self.only_consumer(scale.output[0])
        if sigmoid is None or sigmoid.op_type != "Sigmoid":
            return None
        mul = self.only_consumer(sigmoid.output[0])
        if mul is None or mul.op_type != "Mul" or set(mul.input) != {x, sigmoid.output[0]}:
            return None
        self.mark(scale, sigmoid)
        return self.scalar(self.other_input(scale, x)), mul

    # --------------------------------------------------------- the ops
    def emit(self, op, source_name, kind):
        op["post"] = op.get("post", [])
        last = self.absorb(source_name, op, foldable=op["op"] in ("conv", "unpool2x2", "linear"))
        op["post"] = merged_affines(op["post"])
        if op["op"] == "unpool2x2":
            w, b = op["_w"], op["_b"]
            cin, cout = w.shape[:2]
            op["_w"] = np.stack([w[:, :, dy, :].transpose(0, 2, 1).reshape(cin, 2 * cout) for dy in range(2)])
            op["_b"] = np.tile(b, 2)
        if "_w" in op:
            op["weights"] = self.weight(op.pop("_w"))
            op["bias"] = self.weight(op.pop("_b"))
        op["out"] = self.new_tensor(last, kind)
        self.ops.append(op)

    def lower_conv(self, node):
        w = self.values[node.input[1]].astype(np.float64)
        b = self.values[node.input[2]].astype(np.float64) if len(node.input) > 2 else np.zeros(w.shape[0])
        pads = attribute(node, "pads", [0, 0, 0, 0])
        op = {"op": "conv", "in": self.tensor_of[node.input[0]], "_w": w, "_b": b,
              "stride": attribute(node, "strides", [1, 1]), "pad": pads,
              "group": attribute(node, "group", 1)}
        if attribute(node, "dilations", [1, 1]) != [1, 1]:
            raise ValueError(f"dilated convolution {node.name}")
        self.emit(op, node.output[0], "image")

    def lower_deconv(self, node):
        """A 2x2 stride-2 transposed convolution writes each output pixel from
        one input pixel: for each output row parity dy, a matrix product
        [pixels, Cin] x [Cin, (dx, Cout)] whose rows land two output rows
        apart. oneDNN's own kernel for it, on channels-last data, is ten
        times slower (measured: 62 ms against 5 at 240x64, 24 channels)."""
        w = self.values[node.input[1]].astype(np.float64)   # [Cin, Cout, 2, 2]
        if attribute(node, "group", 1) != 1 or attribute(node, "pads", [0, 0, 0, 0]) != [0, 0, 0, 0] \
                or attribute(node, "kernel_shape") != [2, 2] or attribute(node, "strides") != [2, 2] \
                or len(node.input) > 2:
            raise ValueError(f"ConvTranspose {node.name} not as expected")
        op = {"op": "unpool2x2", "in": self.tensor_of[node.input[0]], "_w": w, "_b": np.zeros(w.shape[1])}
        self.emit(op, node.output[0], "image")

    def lower_resize(self, node):
        """Nearest-neighbour upsampling by whole factors (asymmetric, floor:
        each output pixel takes the input pixel it falls in)."""
        scales = self.values.get(node.input[2]) if len(node.input) > 2 else None
        if attribute(node, "mode") != b"nearest" or scales is None or scales.size != 4 \
                or list(scales[:2]) != [1, 1] or any(f != int(f) or f < 1 for f in scales[2:]) \
                or attribute(node, "coordinate_transformation_mode") != b"asymmetric" \
                or attribute(node, "nearest_mode") != b"floor":
            raise ValueError(f"Resize {node.name} not as expected")
        self.emit({"op": "upsample", "in": self.tensor_of[node.input[0]], "factor": [int(f) for f in scales[2:]]},
                  node.output[0], "image")

    def lower_scale_channels(self, node):
        """x * gate, and x + x * gate as x * (gate + 1), the 1 added by the
        gate's own last op."""
        x, gate = node.input
        if self.kind[self.tensor_of[x]] != "image":
            raise ValueError(f"Mul {node.name} not as expected")
        last = node.output[0]
        add = self.only_consumer(last)
        if add is not None and add.op_type == "Add" and set(add.input) == {x, last}:
            (producer,) = [op for op in self.ops if op["out"] == self.tensor_of[gate]]
            if len(self.consumers[gate]) != 1 or producer["op"] != "conv":
                raise ValueError(f"Mul {node.name} not as expected")
            producer["post"] = merged_affines(producer["post"] + [{"kind": "linear", "alpha": 1.0, "beta": 1.0}])
            self.mark(add)
            last = add.output[0]
        self.emit({"op": "scale_channels", "in": self.tensor_of[x], "gate": self.tensor_of[gate]}, last, "image")

    def lower_matmul(self, node):
        a, b = node.input
        if b not in self.values or self.values[b].ndim != 2:
            raise ValueError(f"MatMul {node.name} is not a linear layer")
        w = self.values[b].astype(np.float64)
        op = {"op": "linear", "in": self.tensor_of[a], "_w": w, "_b": np.zeros(w.shape[1])}
        self.emit(op, node.output[0], "sequence")

    def lower_layer_norm(self, mean):
        """ReduceMean, Sub, Pow 2, ReduceMean, Add eps, Sqrt, Div, Mul gamma,
        Add beta: one LayerNorm over the last axis."""
        x = mean.input[0]
        sub = next(u for u in self.consumers[x] if u.op_type == "Sub")
        pow_, div = sorted(self.consumers[sub.output[0]], key=lambda n: n.op_type != "Pow")
        mean2 = self.only_consumer(pow_.output[0])
        add_eps = self.only_consumer(mean2.output[0])
        sqrt = self.only_consumer(add_eps.output[0])
        gamma = self.only_consumer(div.output[0])
        beta = self.only_consumer(gamma.output[0])
        chain = [(pow_, "Pow"), (mean2, "ReduceMean"), (add_eps, "Add"), (sqrt, "Sqrt"), (div, "Div"),
                 (gamma, "Mul"), (beta, "Add")]
        if any(n is None or n.op_type != t for n, t in chain) or self.scalar(pow_.input[1]) != 2.0 \
                or self.only_consumer(sqrt.output[0]) is not div:
            raise ValueError(f"LayerNorm at {mean.name} not as expected")
        self.mark(mean, sub, *[n for n, _ in chain])
        op = {"op": "layernorm", "in": self.tensor_of[x], "epsilon": self.scalar(self.other_input(add_eps, mean2.output[0])),
              "scale": self.weight(self.values[self.other_input(gamma, div.output[0])]),
              "shift": self.weight(self.values[self.other_input(beta, gamma.output[0])]), "post": []}
        op["out"] = self.new_tensor(beta.output[0], "sequence")
        self.ops.append(op)

    def lower_attention(self, reshape):
        """Reshape qkv to [N, T, 3, heads, dim], Transpose, three Slices
        and Squeezes, q * scale, q @ k^T, Softmax, @ v, Transpose, Reshape
        to [N, T, heads * dim]: one attention op."""
        target = self.values[reshape.input[1]].reshape(-1)
        (transpose,) = self.consumers[reshape.output[0]]
        if len(target) != 5 or target[2] != 3 or attribute(transpose, "perm") != [2, 0, 3, 1, 4]:
            raise ValueError(f"attention at {reshape.name} not as expected")
        heads, dim = int(target[3]), int(target[4])
        parts = {}
        for sl in self.consumers[transpose.output[0]]:
            (squeeze,) = self.consumers[sl.output[0]]
            parts[attribute(sl, "starts")[0]] = (sl, squeeze)
        q_scale = self.only_consumer(parts[0][1].output[0])
        k_t = self.only_consumer(parts[1][1].output[0])
        qk = self.only_consumer(q_scale.output[0])
        softmax = self.only_consumer(qk.output[0])
        av = self.only_consumer(softmax.output[0])
        out_t = self.only_consumer(av.output[0])
        out = self.only_consumer(out_t.output[0])
        if (q_scale.op_type, k_t.op_type, qk.op_type, softmax.op_type, av.op_type, out_t.op_type, out.op_type) != \
                ("Mul", "Transpose", "MatMul", "Softmax", "MatMul", "Transpose", "Reshape") \
                or qk.input[1] != k_t.output[0] or av.input[1] != parts[2][1].output[0]:
            raise ValueError(f"attention at {reshape.name} not as expected")
        self.mark(reshape, transpose, q_scale, k_t, qk, softmax, av, out_t, out,
                  *[n for pair in parts.values() for n in pair])
        op = {"op": "attention", "in": self.tensor_of[reshape.input[0]], "heads": heads, "dim": dim,
              "scale": self.scalar(self.other_input(q_scale, parts[0][1].output[0])), "post": []}
        self.emit(op, out.output[0], "sequence")

    def lower_view(self, node):
        """Image [N, C, 1, W] and sequence [N, W, C] share one layout
        (channels last), so the reshapes and transposes between them are
        names for the same tensor."""
        x = node.input[0]
        t = self.tensor_of[x]
        (nxt,) = self.consumers[node.output[0]]
        if self.kind[t] == "image" and node.op_type == "Reshape" and self.values[node.input[1]].size == 2:
            # [N, C, 1, 1] flattened to [N, C]: a sequence of one step.
            self.ops.append({"op": "view", "in": t, "out": self.new_tensor(node.output[0], "sequence"), "post": []})
            return
        if nxt.op_type != "Transpose":
            raise ValueError(f"{node.op_type} {node.name} is not a layout change")
        perm = attribute(nxt, "perm")
        if self.kind[t] == "image" and perm == [0, 2, 1]:
            kind = "sequence"
        elif self.kind[t] == "sequence" and perm == [0, 3, 1, 2]:
            kind = "image"
        else:
            raise ValueError(f"{node.op_type} {node.name} is not a layout change")
        self.mark(node, nxt)
        self.ops.append({"op": "view", "in": t, "out": self.new_tensor(nxt.output[0], kind), "post": []})

    def run(self):
        self.new_tensor(self.input, "image")
        for node in self.nodes:
            if id(node) in self.done:
                continue
            self.mark(node)
            op = node.op_type
            if op == "Conv":
                self.lower_conv(node)
            elif op == "MatMul":
                self.lower_matmul(node)
            elif op == "ReduceMean":
                self.lower_layer_norm(node)
            elif op == "Reshape" and self.values[node.input[1]].size == 5:
                self.lower_attention(node)
            elif op in ("Reshape", "Squeeze"):
                self.lower_view(node)
            elif op == "GlobalAveragePool":
                self.emit({"op": "mean", "in": self.tensor_of[node.input[0]]}, node.output[0], "image")
            elif op in ("AveragePool", "MaxPool"):
                if attribute(node, "pads", [0, 0, 0, 0]) != [0, 0, 0, 0]:
                    raise ValueError(f"padded pooling {node.name}")
                self.emit({"op": "avgpool" if op == "AveragePool" else "maxpool", "in": self.tensor_of[node.input[0]],
                           "kernel": attribute(node, "kernel_shape"), "stride": attribute(node, "strides")},
                          node.output[0], "image")
            elif op == "Mul" and all(i in self.tensor_of for i in node.input):
                self.lower_scale_channels(node)
            elif op == "ConvTranspose":
                self.lower_deconv(node)
            elif op == "Resize":
                self.lower_resize(node)
            elif op == "Add" and all(i in self.tensor_of for i in node.input):
                a, b = (self.tensor_of[i] for i in node.input)
                self.emit({"op": "add", "in": a, "gate": b}, node.output[0], "image")
            elif op == "Concat" and attribute(node, "axis") == 1:
                self.emit({"op": "concat", "inputs": [self.tensor_of[i] for i in node.input]}, node.output[0], "image")
            elif op == "Softmax":
                self.emit({"op": "softmax", "in": self.tensor_of[node.input[0]]}, node.output[0], "sequence")
            else:
                raise ValueError(f"cannot lower {op} {node.name}")
        if self.output not in self.tensor_of:
            raise ValueError("the graph's output was not reached")
        names = [None] * self.tensors
        for name, t in self.tensor_of.items():
            names[t] = name
        return {"input": {"channels": 3, "height": self.height}, "output": self.tensor_of[self.output], "names": names,
                "tensors": self.tensors, "ops": self.ops}


def merged_affines(post):
    """Consecutive affine post-ops as one, and an increasing affine after a
    clip moved before it: oneDNN 2.6 computes chains of three or more
    element-wise post-ops wrongly (measured: outputs off by up to 0.7 after
    a probability), and each one is a pass."""
    merged = []
    for p in post:
        p = dict(p)
        if p["kind"] == "linear" and len(merged) >= 2 and merged[-1]["kind"] == "clip" \
                and merged[-2]["kind"] == "linear" and p["alpha"] > 0:
            a, b = p["alpha"], p["beta"]
            clip = merged.pop()
            merged.append({"kind": "linear", "alpha": a, "beta": b})
            merged = merged_affines(merged)
            merged.append({"kind": "clip", "alpha": a * clip["alpha"] + b, "beta": a * clip["beta"] + b})
        elif p["kind"] == "linear" and merged and merged[-1]["kind"] == "linear":
            a, b = merged[-1]["alpha"], merged[-1]["beta"]
            merged[-1] = {"kind": "linear", "alpha": p["alpha"] * a, "beta": p["alpha"] * b + p["beta"]}
        else:
            merged.append(p)
    if sum(1 for p in merged if p["kind"] != "add") > 2:
        raise ValueError(f"more than two element-wise post-ops: {merged}")
    return merged


def write(path, program, weights):
    text = json.dumps(program, separators=(",", ":")).encode()
    head = MAGIC + struct.pack("<Q", len(text)) + text
    head += b"\0" * (-len(head) % 64)
    with open(path, "wb") as out:
        out.write(head)
        for array in weights:
            out.write(array.astype("<f4").tobytes())


def main(argv):
    verbose = "--verbose" in argv[1:]
    argv = [a for a in argv if a != "--verbose"]
    if len(argv) != 4 or argv[1] not in ("rec", "det", "cls"):
        sys.exit(__doc__)
    model = onnx.load(argv[2])
    lowering = Lowering(model, argv[1])
    program = lowering.run()
    write(argv[3], program, lowering.weights)
    if not verbose:
        return
    counts = {}
    for op in program["ops"]:
        counts[op["op"]] = counts.get(op["op"], 0) + 1
    print(f"lower_network.py {argv[1]}: {len(program['ops'])} ops {counts}, {lowering.weight_size} weights", file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv)
