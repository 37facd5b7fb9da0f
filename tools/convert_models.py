#!/usr/bin/python3
"""Rewrite the PP-OCRv4 detection and recognition graphs into forms that the
ONNX importer of OpenCV 4.6 loads and runs correctly at any input size.

Every rewrite keeps the network's arithmetic (up to float rounding) and keeps
the graph valid ONNX, so newer OpenCV versions load the result as well. (A
5x5 depthwise convolution split into four 3x3 ones ran faster on OpenCV 4.6,
but OpenCV 4.10 computed the split graph wrongly; it is left whole.)

usage: convert_models.py det IN.onnx OUT.onnx
       convert_models.py rec IN.onnx OUT.onnx
       convert_models.py cls IN.onnx OUT.onnx
"""
import sys

try:
    import numpy as np
    import onnx
    from onnx import helper, numpy_helper
except ImportError as error:  # pragma: no cover - a build-time message
    sys.exit(f"convert_models.py: cannot import {error.name} "
             f"(install Debian's python3-onnx and python3-numpy): {error}")

from onnx_graph import (attribute, consumers_of, constants_to_initializers, copied_nodes, finish, initializers,
                        replace_nodes, set_dims, set_initializer, set_input_shape, static_shapes, unique_name)


# ------------------------------------------------------------------ detection

def hard_swish_to_hard_sigmoid(graph):
    """x * Clip(x + 3, 0, 6) / 6  becomes  x * HardSigmoid(x; 1/6, 0.5).

    OpenCV 4.6 reads Clip bounds only from attributes, which opset 11 no
    longer allows; HardSigmoid says the same thing in one valid node.
    """
    values = initializers(graph)
    nodes = copied_nodes(graph)
    prod = {out: n for n in nodes for out in n.output}
    cons = consumers_of(nodes)
    result, renames, dropped, count = [], {}, set(), 0

    def constant(name, expected):
        return name in values and values[name].size == 1 and float(values[name]) == expected

    for clip in nodes:
        if clip.op_type != "Clip":
            continue
        add = prod.get(clip.input[0])
        if add is None or add.op_type != "Add" or len(clip.input) != 3 or len(cons[clip.output[0]]) != 1:
            raise ValueError(f"Clip {clip.name} is not part of a hard swish")
        (mul,) = cons[clip.output[0]]
        (div,) = cons[mul.output[0]]
        x = add.input[0]
        if not (constant(clip.input[1], 0) and constant(clip.input[2], 6) and constant(add.input[1], 3)
                and mul.op_type == "Mul" and x in mul.input and div.op_type == "Div"
                and constant(div.input[1], 6) and len(cons[add.output[0]]) == 1):
            raise ValueError(f"Clip {clip.name} is not part of a hard swish")
        gate = clip.output[0] + "_hsig"
        add.CopyFrom(helper.make_node("HardSigmoid", [x], [gate], name=gate, alpha=1.0 / 6.0, beta=0.5))
        mul.input[:] = [x, gate]
        renames[div.output[0]] = mul.output[0]
        dropped.update((clip.name, div.name))
        count += 1
    for n in nodes:
        if n.name in dropped:
            continue
        n.input[:] = [renames.get(name, name) for name in n.input]
        result.append(n)
    replace_nodes(graph, result)
    return count


def fold_into_conv_transpose(graph):
    """ConvTranspose -> Add(bias) [-> BatchNormalization] becomes one
    ConvTranspose with folded weights and bias.  OpenCV fuses these layers
    itself, but redoes the fusion wrongly when the input size changes."""
    values = initializers(graph)
    nodes = copied_nodes(graph)
    cons = consumers_of(nodes)
    dropped, count = set(), 0
    for conv in nodes:
        if conv.op_type != "ConvTranspose" or len(conv.input) != 2:
            continue
        weight = values[conv.input[1]].astype(np.float64)      # [Cin, Cout, kh, kw]
        (add,) = cons[conv.output[0]]
        if add.op_type != "Add" or add.input[1] not in values:
            continue
        bias = values[add.input[1]].reshape(-1).astype(np.float64)
        last = add
        users = cons.get(add.output[0], [])
        if len(users) == 1 and users[0].op_type == "BatchNormalization":
            bn = users[0]
            gamma, beta, mean, var = (values[n].astype(np.float64) for n in bn.input[1:5])
            scale = gamma / np.sqrt(var + attribute(bn, "epsilon", 1e-5))
            weight = weight * scale.reshape(1, -1, 1, 1)
            bias = (bias - mean) * scale + beta
            dropped.add(bn.name)
            last = bn
        dropped.add(add.name)
        w_name, b_name = conv.input[1] + "_folded", conv.input[1] + "_bias"
        set_initializer(graph, w_name, weight.astype(np.float32))
        set_initializer(graph, b_name, bias.astype(np.float32))
        conv.input[:] = [conv.input[0], w_name, b_name]
        conv.output[0] = last.output[0]
        count += 1
    replace_nodes(graph, [n for n in nodes if n.name not in dropped])
    return count


def convert_det(model):
    graph = model.graph
    constants_to_initializers(graph)
    swish = hard_swish_to_hard_sigmoid(graph)
    folds = fold_into_conv_transpose(graph)
    if swish == 0 or folds != 2:
        raise ValueError(f"detection graph not as expected (hard swish {swish}, folds {folds})")
    return finish(model)


# ---------------------------------------------------------------- recognition

DECLARED_WIDTH = 320


def width_free(a, b):
    """Two renderings of the same value at two input widths; what differs
    depends on the width and becomes -1."""
    a, b = np.asarray(a).reshape(-1), np.asarray(b).reshape(-1)
    target = np.where(a == b, a, -1).astype(np.int64)
    if (target == -1).sum() > 1:
        raise ValueError("more than one width-dependent dimension")
    return target


def convert_rec(model):
    graph = model.graph
    constants_to_initializers(graph)
    set_input_shape(model, [1, 3, 48, "W"])
    shapes_a, folded_a = static_shapes(model, 320)
    shapes_b, folded_b = static_shapes(model, 640)
    values = initializers(graph)
    new_nodes = []
    counts = {"Reshape": 0, "Squeeze": 0, "ReduceMean": 0, "Mul": 0}
    for node in graph.node:
        op = node.op_type
        if op == "Reshape" and node.input[1] in folded_a:
            name = unique_name(graph, node.input[1] + "_target")
            set_initializer(graph, name, width_free(folded_a[node.input[1]], folded_b[node.input[1]]))
            node.input[1] = name
            counts[op] += 1
        elif op == "Squeeze":
            name = unique_name(graph, node.output[0] + "_target")
            set_initializer(graph, name, width_free(shapes_a[node.output[0]], shapes_b[node.output[0]]))
            node = helper.make_node("Reshape", [node.input[0], name], list(node.output), name=node.name)
            counts[op] += 1
        elif op == "ReduceMean" and attribute(node, "axes") == [-1] and attribute(node, "keepdims", 1) == 1:
            channels = shapes_a[node.input[0]][-1]
            name = unique_name(graph, node.output[0] + "_mean")
            set_initializer(graph, name, np.full((channels, channels), 1.0 / channels, dtype=np.float32))
            node = helper.make_node("MatMul", [node.input[0], name], list(node.output), name=node.name)
            counts[op] += 1
        elif op == "Mul" and node.input[1] in values and values[node.input[1]].ndim == 1 \
                and values[node.input[1]].size > 1 and len(shapes_a.get(node.input[0]) or []) == 3:
            name = unique_name(graph, node.input[1] + "_diag")
            set_initializer(graph, name, np.diag(values[node.input[1]]).astype(np.float32))
            node = helper.make_node("MatMul", [node.input[0], name], list(node.output), name=node.name)
            counts[op] += 1
        new_nodes.append(node)
    replace_nodes(graph, new_nodes)
    # OpenCV 4.6 infers layer shapes at load time and cannot do so through a
    # symbolic width; the declared width only seeds that inference, and every
    # width runs, since each width-dependent target above is -1.
    set_input_shape(model, [1, 3, 48, DECLARED_WIDTH])
    set_dims(graph.output[0], [1, "T", None])
    if min(counts.values()) == 0:
        raise ValueError(f"recognition graph not as expected: {counts}")
    return finish(model)


# ---------------------------------------------------------- text direction

CLASSIFIER_WIDTH = 192


def convert_cls(model):
    """The 0/180 degree line classifier takes one fixed input size, so its
    shape arithmetic (the flatten before the last MatMul) folds away. Its
    opset-9 Clips carry their bounds as attributes, which OpenCV reads."""
    graph = model.graph
    constants_to_initializers(graph)
    _, folded = static_shapes(model, CLASSIFIER_WIDTH)
    for name, value in folded.items():
        set_initializer(graph, name, value)
    replace_nodes(graph, [n for n in graph.node if not any(out in folded for out in n.output)])
    set_input_shape(model, [1, 3, 48, CLASSIFIER_WIDTH])
    if not folded or any(n.op_type == "Shape" for n in graph.node):
        raise ValueError("direction graph not as expected")
    return finish(model)


CONVERTERS = {"det": convert_det, "rec": convert_rec, "cls": convert_cls}


def main(argv):
    if len(argv) != 4 or argv[1] not in CONVERTERS:
        sys.exit(__doc__)
    kind, source, target = argv[1:]
    model = onnx.load(source)
    converted = CONVERTERS[kind](model)
    onnx.save(converted, target)


if __name__ == "__main__":
    main(sys.argv)
