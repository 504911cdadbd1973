#!/usr/bin/env python3
"""Turns the JSON output of the benchmark programs into the tables of
bench/README.md.

Every figure is the median of the repetitions of one run; each row's ratio
divides our median by the median of its floor (or rival) measured in the
same run, with the repetitions of both randomly interleaved.

Usage: table.py [--scaling-data FILE] RESULT.json... > results.md

With --scaling-data, the boot with real work at each appliance size run is
also written to FILE for the plot (plot_scaling.gp): one line per size, the
size factor, our median and the floor's median in milliseconds.
"""
import argparse
import json
import re
import os
import platform

# (what is measured, our benchmark, floor benchmark, goal as a maximum ratio)
PAIRS = [
    ("Flash update of a signed package, 8 partitions, 16 MiB, all rewritten (the floor checks the package too)",
     "flash/updater", "flash/floor", 1.2),
    ("Flash update of an unsigned package, no keyring (nor in the floor)", "flash/updater_unsigned",
     "flash/floor_unsigned", 1.2),
    ("Boot-time run with nothing to do (-c before_network_start)", "boot/updater", "boot/floor", 1.5),
    ("Boot with real work: the four -c events after build 552, large appliance (the floor: four runs, one process "
     "per event, each file written once per event that changes it)", "upgrade/updater", "upgrade/floor_per_event",
     2.0),
    ("Set one key of 20,000 against the bare crash-safe rewrite of the same bytes (temporary file, fsync, rename)",
     "kv_set/qlib/20000", "kv_set/rewrite_fsync/20000", 1.2),
]
# The boot with real work on the large appliance made larger: (size factor,
# our benchmark, its floor). At most this much more time per unit of
# appliance than at size 1 is the goal for the largest size.
SCALE_FACTORS = (1, 4, 16)
SCALE_GOAL = 1.3


def scale_names(factor):
    suffix = "" if factor == 1 else f"_x{factor}"
    return f"upgrade/updater{suffix}", f"upgrade/floor{suffix}"



for keys in (200, 2000, 20000):
    PAIRS += [
        (f"Get one key, {keys} keys (in-process vs grep -m1)", f"kv_get/qlib/{keys}", f"kv_get/grep/{keys}", 1.0),
        (f"Set one key, {keys} keys (fsync'd rewrite vs sed -i)", f"kv_set/qlib/{keys}", f"kv_set/sed/{keys}", 1.0),
        (f"Set 50 keys, {keys} keys (one rewrite vs one sed -i)", f"kv_set50/qlib/{keys}", f"kv_set50/sed/{keys}",
         1.0),
    ]

# Reference rows without a goal: the boot with real work against a floor that
# writes each file once for the whole run, which four separate runs cannot
# (a file that several events change is read by the boot between them); what
# staging the system archive adds to the flash update; how far our set is
# from the least that a crash-safe rewrite of the same bytes costs, and what
# fsync adds to it.
REFERENCES = [
    ("Boot with real work vs one process doing the whole run's I/O (each file written once for all four events)",
     "upgrade/updater", "upgrade/floor"),
]
for factor in SCALE_FACTORS[1:]:
    REFERENCES.append((f"Boot with real work on the large appliance x {factor} vs one process doing the whole run's "
                       "I/O", *scale_names(factor)))
REFERENCES += [
    ("Flash update with the system archive staged (xz) vs without", "flash/updater_staging", "flash/updater"),
    ("Flash update of a signed package, checked, vs unsigned without a keyring", "flash/updater", "flash/updater_unsigned"),
    ("Flash floor: a signed package, checked, vs unsigned without a keyring (the least a check costs)",
     "flash/floor", "flash/floor_unsigned"),
    ("Flash floor through the MTD devices vs the same bytes on the raw partition files (the flash model's cost)",
     "flash/floor_unsigned", "flash/floor_files"),
    ("Flash update of an unsigned package vs the floor on the raw partition files", "flash/updater_unsigned",
     "flash/floor_files"),
]
for keys in (200, 2000, 20000):
    REFERENCES += [
        (f"Set one key vs bare rewrite with fsync, {keys} keys", f"kv_set/qlib/{keys}",
         f"kv_set/rewrite_fsync/{keys}"),
        (f"Bare rewrite with fsync vs without, {keys} keys", f"kv_set/rewrite_fsync/{keys}",
         f"kv_set/rewrite_nosync/{keys}"),
    ]

GROWTH = ["kv_get/qlib", "kv_set/qlib", "kv_set50/qlib", "kv_set/rewrite_nosync"]


def load(paths):
    medians, context = {}, {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        context = context or data.get("context", {})
        for b in data.get("benchmarks", []):
            if b.get("aggregate_name") != "median":
                continue
            # "flash/updater/iterations:2/real_time" -> "flash/updater"
            name = re.sub(r"/(iterations:\d+|real_time)", "", b["run_name"])
            medians[name] = b
    return medians, context


def to_ms(b, key="real_time"):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
    return b[key] * scale


def fmt_ms(ms):
    return f"{ms:.3f} ms" if ms < 10 else f"{ms:.1f} ms"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def scaling_rows(medians):
    """(factor, ours ms, floor ms, our processes' CPU ms or None) for every
    size whose two rows ran."""
    rows = []
    for factor in SCALE_FACTORS:
        ours, floor = scale_names(factor)
        if ours in medians and floor in medians:
            rows.append((factor, to_ms(medians[ours]), to_ms(medians[floor]), medians[ours].get("child_cpu_ms")))
    return rows


def scaling_table(rows):
    out = ["", "| Boot with real work, appliance size | Ours (median) | Ours per unit | Floor, one process (median) | "
           "Floor per unit | Ratio | Ours per unit / at size 1 | Goal | Met | Our CPU per unit | CPU per unit / at size 1 |",
           "|---|---:|---:|---:|---:|---:|---:|---:|:---:|---:|---:|"]
    base = next((ours for factor, ours, _, _ in rows if factor == 1), None)
    cpu_base = next((cpu for factor, _, _, cpu in rows if factor == 1 and cpu), None)
    for factor, ours, floor, cpu in rows:
        per_unit = ours / factor
        growth, goal, met = "", "", ""
        if base is not None:
            growth = f"{per_unit / base:.2f}"
            if factor == SCALE_FACTORS[-1]:
                goal = f"≤ {SCALE_GOAL:g}"
                met = "yes" if per_unit / base <= SCALE_GOAL else "NO"
        cpu_unit = fmt_ms(cpu / factor) if cpu else ""
        cpu_growth = f"{cpu / factor / cpu_base:.2f}" if cpu and cpu_base else ""
        out.append(f"| x {factor} | {fmt_ms(ours)} | {fmt_ms(per_unit)} | {fmt_ms(floor)} | {fmt_ms(floor / factor)} | "
                   f"{ours / floor:.2f} | {growth} | {goal} | {met} | {cpu_unit} | {cpu_growth} |")
    return out


def main(paths, scaling_data=None):
    medians, context = load(paths)
    reps = max((b.get("repetitions", 0) for b in medians.values()), default=0)
    out = []
    out.append(f"- Machine: {cpu_model()}, {context.get('num_cpus', '?')} CPUs, "
               f"{platform.system()} {platform.release()}; load average at start "
               f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}")
    out.append(f"- Date: {context.get('date', '?')}")
    out.append(f"- Figures: median of {reps} repetitions; ratio = our median / floor median, same run, "
               "repetitions randomly interleaved")
    if os.environ.get("BENCH_DISK"):
        out.append(f"- Files on: {os.environ['BENCH_DISK']}")
    out.append("")
    out.append("| What is measured | Ours (median) | Floor (median) | Ratio | Goal | Met |")
    out.append("|---|---:|---:|---:|---:|:---:|")
    for what, ours, floor, goal in PAIRS:
        if ours not in medians or floor not in medians:
            out.append(f"| {what} | not run | not run | | ≤ {goal:g} | |")
            continue
        a, b = to_ms(medians[ours]), to_ms(medians[floor])
        ratio = a / b
        goal_text = f"< {goal:g}" if goal == 1.0 else f"≤ {goal:g}"
        met = ratio < goal if goal == 1.0 else ratio <= goal
        out.append(f"| {what} | {fmt_ms(a)} | {fmt_ms(b)} | {ratio:.2f} | {goal_text} | {'yes' if met else 'NO'} |")

    if "upgrade/floor" in medians:
        b = medians["upgrade/floor"]
        out.append("")
        out.append(f"Boot with real work: the floor carries out {b.get('files', 0):.0f} changes of files, links, "
                   f"directories and modes (the upgrade's own, found by comparing the trees) and writes "
                   f"{b.get('log_lines', 0):.0f} system-log lines, as many as the four runs.")
    if "upgrade/floor_per_event" in medians:
        b = medians["upgrade/floor_per_event"]
        out.append(f"The floor of four separate runs carries out the changes of each event in a process of its own: "
                   f"{b.get('files', 0):.0f} changes in all (a file that several events change is written once "
                   f"by each).")

    scaling = scaling_rows(medians)
    if len(scaling) > 1:
        out += scaling_table(scaling)
    if scaling_data:
        with open(scaling_data, "w") as f:
            for factor, ours, floor, _ in scaling:
                f.write(f"{factor} {ours:.3f} {floor:.3f}\n")

    rss_rows = [(n, medians[n]) for n in ("boot/updater", "boot/floor", "flash/updater", "flash/updater_staging", "flash/updater_unsigned",
                                           "flash/floor", "flash/floor_unsigned", "flash/floor_files")
                if n in medians and "peak_rss_kb" in medians[n]]
    if rss_rows:
        out.append("")
        out.append("| Peak resident memory of the run's largest process (GNU time, one untimed run) | KiB |")
        out.append("|---|---:|")
        for name, b in rss_rows:
            out.append(f"| {name} | {b['peak_rss_kb']:.0f} |")

    refs = [(w, a, b) for w, a, b in REFERENCES if a in medians and b in medians]
    if refs:
        out.append("")
        out.append("| Reference (no goal) | A (median) | B (median) | A / B |")
        out.append("|---|---:|---:|---:|")
        for what, a_name, b_name in refs:
            a, b = to_ms(medians[a_name]), to_ms(medians[b_name])
            out.append(f"| {what} | {fmt_ms(a)} | {fmt_ms(b)} | {a / b:.2f} |")

    growth = [g for g in GROWTH if all(f"{g}/{k}" in medians for k in (200, 2000, 20000))]
    if growth:
        out.append("")
        out.append("| In-process, per key count | 200 keys | 2,000 keys | 20,000 keys | CPU per 1,000 lines at 20,000 |")
        out.append("|---|---:|---:|---:|---:|")
        for g in growth:
            cells = []
            for k in (200, 2000, 20000):
                b = medians[f"{g}/{k}"]
                cells.append(f"{fmt_ms(to_ms(b))} (CPU {fmt_ms(to_ms(b, 'cpu_time'))})")
            per_k = to_ms(medians[f"{g}/20000"], "cpu_time") / 20 * 1000
            out.append(f"| {g} | {' | '.join(cells)} | {per_k:.0f} µs |")
    print("\n".join(out))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--scaling-data")
    parser.add_argument("results", nargs="+")
    args = parser.parse_args()
    main(args.results, args.scaling_data)
