#!/usr/bin/env python3
"""The program's layers point only down: app on passes, gfx and camera;
passes on gfx; gfx and camera on the platform alone. Nothing below the
application shell (and no tool) includes from app/."""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# What each folder may include from the project's own folders.
ALLOWED = {
    "app": {"app", "passes", "gfx", "camera"},
    "passes": {"passes", "gfx"},
    "gfx": {"gfx"},
    "camera": {"camera"},
    "tools": {"tools", "passes", "gfx", "camera"},
    "benchmarks": {"camera"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')

wrong = []
for folder, allowed in ALLOWED.items():
    for directory, _, files in os.walk(os.path.join(ROOT, folder)):
        for name in files:
            if not name.endswith((".h", ".cpp", ".c", ".hlsl")):
                continue
            path = os.path.join(directory, name)
            with open(path, encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if match and match.group(1) not in allowed:
                        wrong.append(f"{os.path.relpath(path, ROOT)}:{number}: includes from {match.group(1)}/")
for line in wrong:
    print(line)
print(f"{len(wrong)} include(s) against the layers")
sys.exit(1 if wrong else 0)
