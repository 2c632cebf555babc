#!/usr/bin/env python3
"""Which folder of src/ includes which, from the #include lines, and whether
any folders include each other in a circle. Exits 1 when there is a circle."""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent / "src"
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
edges = {}
for path in sorted(root.rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    folder = path.relative_to(root).parts[0]
    edges.setdefault(folder, set())
    for target in include.findall(path.read_text(encoding="utf-8")):
        other = target.split("/")[0]
        if other != folder and (root / other).is_dir():
            edges[folder].add(other)

for folder in sorted(edges):
    print(f"{folder:10} -> {' '.join(sorted(edges[folder])) or '(nothing)'}")

# Depth-first search for a back edge.
circles = []
state = {}


def visit(folder, trail):
    state[folder] = "open"
    for other in sorted(edges.get(folder, ())):
        if state.get(other) == "open":
            circles.append(trail[trail.index(other):] + [other])
        elif other not in state:
            visit(other, trail + [other])
    state[folder] = "done"


for folder in sorted(edges):
    if folder not in state:
        visit(folder, [folder])
if circles:
    for circle in circles:
        print("circle: " + " -> ".join(circle))
    sys.exit(1)
print("no circle between folders")
