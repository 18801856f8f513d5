#!/usr/bin/env python3
"""Checks that the sources keep their layers: no two units (a header and its
source) include each other, directly or around a loop, and no layer's
libraries (kelvane_layer calls in src/*/CMakeLists.txt) use each other
around a loop. The compiler already refuses a header of a layer that is not
below (each layer sees only the folders of the layers it uses).

    scripts/check_layers.py [SOURCE_ROOT]

Prints each loop found and exits 1; exits 0 when there is none."""
import pathlib
import re
import sys


def units(src):
    """unit name -> set of unit names it includes (headers of the project only)."""
    files = [p for p in src.rglob("*") if p.suffix in (".h", ".cpp")]
    headers = {p.stem for p in files if p.suffix == ".h"}
    graph = {}
    for path in files:
        unit = path.stem
        used = graph.setdefault(unit, set())
        for name in re.findall(r'^#include "([^"]+)\.h"', path.read_text(), re.M):
            if name in headers and name != unit:
                used.add(name)
    return graph


def layers(src):
    """layer library -> the layer libraries it uses."""
    graph = {}
    for lists in src.glob("*/CMakeLists.txt"):
        for call in re.findall(r"kelvane_layer\((.*?)\)", lists.read_text(), re.S):
            words = call.split()
            uses = words[words.index("USES") + 1:] if "USES" in words else []
            graph[words[0]] = {w for w in uses if w.startswith("kelvane_")}
    return graph


def loops(graph):
    """The strongly connected parts of more than one node (Tarjan's algorithm)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            part = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                part.append(top)
                if top == node:
                    break
            if len(part) > 1:
                found.append(sorted(part))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    src = root / "src"
    failed = False
    for kind, graph in (("files", units(src)), ("layers", layers(src))):
        for part in loops(graph):
            print(f"{kind} that use each other: {' '.join(part)}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
