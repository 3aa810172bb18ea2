#!/usr/bin/env python3
"""Runs a Google Benchmark binary several times in turn and prints, for each
pair, the median ratio of the measured side to its baseline and the spread.

  app/bench/ratios.py <binary> <measured>:<baseline> [...] [--runs N]
"""
import json
import statistics
import subprocess
import sys


def main(argv):
    runs = 7
    if "--runs" in argv:
        at = argv.index("--runs")
        runs = int(argv[at + 1])
        del argv[at:at + 2]
    binary, pairs = argv[0], [p.split(":") for p in argv[1:]]
    ratios = {tuple(p): [] for p in pairs}
    for _ in range(runs):
        out = subprocess.run([binary, "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
        times = {b["name"]: b["cpu_time"] for b in json.loads(out)["benchmarks"]}
        for measured, baseline in pairs:
            ratios[(measured, baseline)].append(times[measured] / times[baseline])
    for (measured, baseline), values in ratios.items():
        print(f"{measured} / {baseline}: median {statistics.median(values):.3f}x "
              f"(min {min(values):.3f}, max {max(values):.3f}, {len(values)} runs)")


if __name__ == "__main__":
    main(sys.argv[1:])
