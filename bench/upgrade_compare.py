#!/usr/bin/env python3
"""Runs several builds of the updater on the same boot with real work, side by
side: the four boot-time runs (-c, in boot order) after build 552 on the large
appliance of the benchmark (simctl --config 552, enlarged by
bench_enlarge_appliance). Every repetition starts from a fresh copy, written
out with sync (neither is timed); the builds' repetitions are randomly
interleaved. Prints each build's median and its ratio to the first build's.

Usage:
  upgrade_compare.py --simctl SIMCTL --enlarge ENLARGE [--reps N] NAME=UPDATER...
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time

EVENTS = ["before_network_start", "before_space_assemble", "before_scemd_start", "before_service_start"]
VERSION = "/etc/bench_prev.VERSION"


def build_template(simctl, enlarge, parent):
    app = os.path.join(parent, "template")
    subprocess.run([simctl, "appliance", app, "--model", "eight", "--config", "552"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([enlarge, app], check=True)
    with open(app + VERSION, "w") as f:
        f.write('majorversion="3"\nminorversion="0"\nbuildphase="0"\nbuildnumber="552"\n')
    return app


def one_boot(updater, template, work):
    shutil.rmtree(work, ignore_errors=True)
    subprocess.run(["cp", "-a", template, work], check=True)
    os.sync()
    env = dict(os.environ, UPDATER_ROOT=work)
    start = time.monotonic()
    statuses = [subprocess.run([updater, "-c", e, "-p", VERSION], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL).returncode for e in EVENTS]
    elapsed = time.monotonic() - start
    return elapsed * 1000, statuses


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--simctl", required=True)
    parser.add_argument("--enlarge", required=True)
    parser.add_argument("--reps", type=int, default=7)
    parser.add_argument("builds", nargs="+", help="NAME=UPDATER")
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.builds]
    parent = tempfile.mkdtemp(prefix="upgradecmp.", dir=os.environ.get("BENCH_DIR"))
    try:
        template = build_template(args.simctl, args.enlarge, parent)
        order = [name for name, _ in builds for _ in range(args.reps)]
        random.shuffle(order)
        times = {name: [] for name, _ in builds}
        paths = dict(builds)
        for name in order:
            ms, statuses = one_boot(paths[name], template, os.path.join(parent, "work"))
            if statuses != [0, 0, 0, 255]:
                raise SystemExit(f"{name}: exit statuses {statuses}, not the designed 0 0 0 255")
            times[name].append(ms)
        first = statistics.median(times[builds[0][0]])
        print(f"{'build':<12} {'median':>10} {'ratio':>7}  repetitions (ms)")
        for name, _ in builds:
            median = statistics.median(times[name])
            reps = " ".join(f"{t:.0f}" for t in times[name])
            print(f"{name:<12} {median:8.1f} ms {median / first:7.2f}  {reps}")
    finally:
        shutil.rmtree(parent, ignore_errors=True)


if __name__ == "__main__":
    main()
