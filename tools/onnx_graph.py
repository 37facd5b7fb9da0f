"""Helpers for reading and editing ONNX graphs, shared by the lowering
(lower_network.py) and the OpenCV reference converter (convert_models.py)."""
import sys

try:
    import numpy as np
    import onnx
    from onnx import helper, numpy_helper, shape_inference
except ImportError as error:  # pragma: no cover - a build-time message
    sys.exit(f"onnx_graph.py: cannot import {error.name} "
             f"(install Debian's python3-onnx and python3-numpy): {error}")


def constants_to_initializers(graph):
    """Constant nodes become initializers: OpenCV folds those reliably."""
    kept = []
    for node in graph.node:
        if node.op_type == "Constant" and len(node.attribute) == 1 and node.attribute[0].name == "value":
            tensor = numpy_helper.from_array(numpy_helper.to_array(node.attribute[0].t), node.output[0])
            graph.initializer.append(tensor)
        else:
            kept.append(node)
    replace_nodes(graph, kept)


def replace_nodes(graph, nodes):
    del graph.node[:]
    graph.node.extend(nodes)


def initializers(graph):
    return {t.name: numpy_helper.to_array(t) for t in graph.initializer}


def set_initializer(graph, name, array):
    for i, tensor in enumerate(graph.initializer):
        if tensor.name == name:
            graph.initializer[i].CopyFrom(numpy_helper.from_array(array, name))
            return
    graph.initializer.append(numpy_helper.from_array(array, name))


def copied_nodes(graph):
    """Copies of the graph's nodes, which can be edited and written back."""
    nodes = []
    for node in graph.node:
        twin = onnx.NodeProto()
        twin.CopyFrom(node)
        nodes.append(twin)
    return nodes


def consumers_of(nodes):
    result = {}
    for node in nodes:
        for name in node.input:
            result.setdefault(name, []).append(node)
    return result


def remove_dead(graph):
    """Drops nodes and initializers that no graph output depends on."""
    needed = {o.name for o in graph.output}
    live = []
    for node in reversed(list(graph.node)):
        if any(out in needed for out in node.output):
            live.append(node)
            needed.update(node.input)
    replace_nodes(graph, reversed(live))
    unused = [t for t in graph.initializer if t.name not in needed]
    for tensor in unused:
        graph.initializer.remove(tensor)


def attribute(node, name, default=None):
    for attr in node.attribute:
        if attr.name == name:
            return helper.get_attribute_value(attr)
    return default


def unique_name(graph, base):
    taken = {n for node in graph.node for n in list(node.input) + list(node.output)}
    taken.update(t.name for t in graph.initializer)
    name, k = base, 0
    while name in taken:
        k += 1
        name = f"{base}_{k}"
    return name


def set_dims(value_info, dims):
    """Fixed sizes (int) or names (str) for a tensor's dimensions; None keeps one."""
    for dim, value in zip(value_info.type.tensor_type.shape.dim, dims):
        if value is None:
            continue
        dim.Clear()
        if isinstance(value, int):
            dim.dim_value = value
        else:
            dim.dim_param = value


def set_input_shape(model, dims):
    set_dims(model.graph.input[0], dims)


def finish(model):
    del model.graph.value_info[:]
    remove_dead(model.graph)
    onnx.checker.check_model(model)
    return model



def static_shapes(model, width):
    """Every tensor's shape for an input of 1x3x48xwidth, with the shape
    arithmetic folded to constants along the way."""
    probe = onnx.ModelProto()
    probe.CopyFrom(model)
    set_input_shape(probe, [1, 3, 48, width])
    graph = probe.graph
    folded = {}
    while True:
        inferred = shape_inference.infer_shapes(probe)
        shapes = {v.name: [d.dim_value if d.HasField("dim_value") else None
                           for d in v.type.tensor_type.shape.dim]
                  for v in list(inferred.graph.value_info) + list(inferred.graph.input) + list(inferred.graph.output)}
        values = initializers(graph)
        changed = False
        kept = []
        for node in graph.node:
            result = fold_shape_op(node, values, shapes)
            if result is None:
                kept.append(node)
                continue
            set_initializer(graph, node.output[0], result)
            values[node.output[0]] = result
            folded[node.output[0]] = result
            changed = True
        replace_nodes(graph, kept)
        if not changed:
            return shapes, folded


def fold_shape_op(node, values, shapes):
    """The value of one shape-arithmetic node whose inputs are known, else None."""
    op = node.op_type
    if op == "Shape":
        shape = shapes.get(node.input[0])
        if shape and None not in shape:
            return np.array(shape, dtype=np.int64)
        return None
    if not all(name in values for name in node.input):
        return None
    args = [values[name] for name in node.input]
    if op == "Cast":
        return args[0].astype(onnx.mapping.TENSOR_TYPE_TO_NP_TYPE[attribute(node, "to")])
    if op == "Slice" and len(args) == 1:
        axes = attribute(node, "axes")
        index = [slice(None)] * args[0].ndim
        for axis, start, end in zip(axes, attribute(node, "starts"), attribute(node, "ends")):
            index[axis] = slice(start, end)
        return args[0][tuple(index)]
    if op == "Concat":
        return np.concatenate(args, axis=attribute(node, "axis"))
    return None
