#!/usr/bin/env python3
"""Ratios of the codec to asn1c from codec_bench's JSON output.

Run the bench with --benchmark_repetitions=N --benchmark_out=FILE.json; each
FILE given here prints the median CPU time and its coefficient of variation
per benchmark, and the ratio of the codec's median to asn1c's.
"""
import json
import sys


def aggregates(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    out = {}
    for run in runs:
        if run.get("run_type") != "aggregate":
            continue
        name = run["run_name"]
        out.setdefault(name, {})[run["aggregate_name"]] = run["cpu_time"]
    return out


def main(paths):
    for path in paths:
        stats = aggregates(path)
        print(path)
        for case in ("Row_Encode", "List_Encode", "Row_Decode", "List_Decode"):
            ours, peer = stats.get(f"BM_{case}_Ours"), stats.get(f"BM_{case}_Asn1c")
            if not ours:
                continue
            line = f"  {case:12} ours {ours['median']:12.0f} ns cv {ours.get('cv', 0) * 100:5.1f}%"
            if peer:
                line += (f"   asn1c {peer['median']:12.0f} ns cv {peer.get('cv', 0) * 100:5.1f}%"
                         f"   ratio {ours['median'] / peer['median']:.4f}")
            print(line)


if __name__ == "__main__":
    main(sys.argv[1:])
