#!/usr/bin/python3
"""The README shows the web package's example as the package's own README
has it, where the package's test runs it: the block after the marker
`<!-- example: node -->` must be the same in both.
Usage: same_example.py README PACKAGE_README"""
import re
import sys


def example(path):
    text = open(path, encoding="utf-8").read()
    found = re.search(r"<!-- example: node -->\n```js\n(.*?)```", text, re.S)
    if not found:
        sys.exit(f"{path}: no block after <!-- example: node -->")
    return found.group(1)


if example(sys.argv[1]) != example(sys.argv[2]):
    sys.exit(f"the web example in {sys.argv[1]} differs from the one in {sys.argv[2]}")
print("the README's web example is the package's")
