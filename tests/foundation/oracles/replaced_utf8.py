"""Decodes each argument, given in hexadecimal, as UTF-8 with Python's
replacement of what is not UTF-8 (one U+FFFD for each maximal part of a
sequence), and prints the texts as a JSON list."""
import json
import sys

print(json.dumps([bytes.fromhex(arg).decode("utf-8", "replace") for arg in sys.argv[1:]]))
