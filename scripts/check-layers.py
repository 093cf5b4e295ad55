#!/usr/bin/env python3
"""Fails when an engine module includes a header from a module on a higher layer.

A module is a folder of engine/src (engine/src/media), or a family folder one level deeper for
the tools (engine/src/tools/export). LAYERS below lists them from the bottom up; a module may
include headers of its own layer and of every layer beneath it, never of one above. Modules
on one line do not lean on each other; two modules that would have to are one module too many
(what both need goes down a line).

Every module must be placed: a new folder fails the check until it is added to LAYERS, so the
order is decided when the module is born rather than discovered later. `tools/*` places every
tool family not named on a line of its own.

Usage: check-layers.py [repository root]   (exit 0: clean, 1: upward includes, 2: unplaced)
docs/architecture.md ("Layers") explains the order.
"""
import os
import re
import sys

# Bottom first.
LAYERS = [
    "lib",
    "native ipc brand api contract timeline timeline_text",
    "platform render store edit_session",
    "system",
    "project",
    "edit",
    "bundle media",
    "app",
    "preview",
    "tools/host tools/registry jobs",
    "tools/*",
    "tools/index",
    "projects editor",
    "agent chat mcp",
]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


def module_of(rel_path):
    """The module of a path relative to engine/src: its first folder, or tools/<family>."""
    parts = rel_path.split("/")
    if len(parts) < 2:
        return None
    if parts[0] == "tools" and len(parts) > 2:
        return "tools/" + parts[1]
    return parts[0]


def layer_table():
    table = {}
    for level, line in enumerate(LAYERS):
        for name in line.split():
            table[name] = level
    return table


def layer_of(module, table):
    if module in table:
        return table[module]
    if module.startswith("tools/") and "tools/*" in table:
        return table["tools/*"]
    return None


def resolve(include, including_dir, src_root):
    """The included file relative to engine/src, or None for headers from outside (generated,
    third party)."""
    for base in (src_root, including_dir):
        candidate = os.path.normpath(os.path.join(base, include))
        if os.path.isfile(candidate):
            return os.path.relpath(candidate, src_root).replace(os.sep, "/")
    return None


def check(repo_root):
    src_root = os.path.join(repo_root, "engine", "src")
    table = layer_table()
    upward, unplaced = [], set()
    for folder, _, files in sorted(os.walk(src_root)):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, src_root).replace(os.sep, "/")
            module = module_of(rel)
            if module is None:
                continue
            own = layer_of(module, table)
            if own is None:
                unplaced.add(module)
                continue
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = resolve(match.group(1), folder, src_root)
                    if target is None:
                        continue
                    target_module = module_of(target)
                    if target_module is None or target_module == module:
                        continue
                    theirs = layer_of(target_module, table)
                    if theirs is None:
                        unplaced.add(target_module)
                    elif theirs > own:
                        upward.append(f"engine/src/{rel}:{number}: {module} includes "
                                      f"{match.group(1)} from the higher layer {target_module}")
    return upward, sorted(unplaced)


def main():
    repo_root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    upward, unplaced = check(os.path.abspath(repo_root))
    for line in upward:
        print(line)
    for module in unplaced:
        print(f"engine/src/{module}: not placed in a layer; add it to LAYERS in "
              f"scripts/check-layers.py")
    if unplaced:
        return 2
    if upward:
        return 1
    print("engine layers: no upward includes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
