#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a higher layer.

The layers, lowest first; a folder may include its own headers and those of lower layers.
"""
import os
import re
import sys

LAYERS = ["base", "platform", "sfnt", "remap", "donor", "pipeline", "main"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')


def main():
    src = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src")
    rank = {name: i for i, name in enumerate(LAYERS)}
    faults = []
    for folder in sorted(os.listdir(src)):
        if folder not in rank:
            faults.append(f"src/{folder}/ is in no layer")
            continue
        for root, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                path = os.path.join(root, name)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        where = f"{os.path.relpath(path, os.path.dirname(src))}:{number}"
                        if target not in rank:
                            faults.append(f"{where}: includes {target}/, which is in no layer")
                        elif rank[target] > rank[folder]:
                            faults.append(f"{where}: {folder} includes the higher layer {target}")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        sys.exit(1)


if __name__ == "__main__":
    main()
