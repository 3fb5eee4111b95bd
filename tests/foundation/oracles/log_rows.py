"""Reads disk log files, plain or gzip archives, with Python's gzip and csv
modules. Prints for each file "file <rows> <header rows> <first row is the
header: 0 or 1>", then "row <Message column>" for each row that is not a
header; messages must not hold line breaks."""
import csv
import gzip
import sys

HEADER = ["Date", "Timestamp", "EpochTime", "NanoTime", "Log Level", "Process", "Thread", "Message"]

for path in sys.argv[1:]:
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    headers = sum(1 for row in rows if row == HEADER)
    print("file", len(rows), headers, 1 if rows and rows[0] == HEADER else 0)
    for row in rows:
        if row != HEADER:
            print("row", row[7] if len(row) == 8 else "<not eight fields> " + ",".join(row))
