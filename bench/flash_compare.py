#!/usr/bin/env python3
"""Compares several builds of the updater on the flash update of
process_bench.cpp, side by side with its floor (bench_flash_floor), to measure
what one change to the program or the flash model is worth.

    flash_compare.py --simctl build-bench/sim/simctl --floor build-bench/bench/bench_flash_floor \\
        [--staging] [--reps 7] [--unsigned] \\
        NAME=UPDATER_BINARY...

Builds the same appliance and package as the benchmark once (with --staging
the package holds the system archive hda1.tgz too), then per repetition runs
the floor and every binary in a random order, each on a fresh copy that is
written out to the disk before the timed run (the copy is not timed). A run
must exit 0 and leave every partition holding its image. The floor checks a
signed package as an update must. With --unsigned the floor and every binary
also run, as NAME/unsigned, on an appliance without a keyring with the package
unsigned: what checking the package costs each. Prints the median,
the range and the ratio to the floor's median for each, and the median CPU
time (user and system) of the run's processes, which the load of a shared
machine changes less than the wall time. The scratch files go
under $BENCH_DIR (or the system's temporary directory).
"""
import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

IMAGES = ["RedBoot.msys", "zImage", "rd.bin", "AllLib.tgz", "vendor", "quilcfg", "RedBoot Config",
          "FIS Directory"]


def build_template(simctl, scratch, staging, updater, signed=True):
    app = os.path.join(scratch, "template" if signed else "template-unsigned")
    appliance = [simctl, "appliance", app, "--model", "eight", "--flash-size", "16M"]
    if not signed:
        appliance.append("--no-keyring")
    subprocess.run(appliance, check=True, stdout=subprocess.DEVNULL)
    package = [simctl, "package", os.path.join(app, "volume1/upd@te"), "--model", "eight", "--appliance", app,
               "--size", "zImage=3M", "--updater", updater]
    if not staging:
        package += ["--without", "hda1.tgz"]
    if not signed:
        package.append("--unsigned")
    subprocess.run(package, check=True, stdout=subprocess.DEVNULL)
    return app


def run_once(template, work, floor, binary):
    shutil.rmtree(work, ignore_errors=True)
    subprocess.run(["cp", "-a", template, work], check=True)
    upd = os.path.join(work, "volume1/upd@te")
    if binary is None:
        argv, env = [floor], dict(os.environ, UPDATER_ROOT=work)
    else:
        shutil.copy(binary, os.path.join(upd, "updater"))
        argv, env = [os.path.join(upd, "updater")], dict(os.environ, UPDATER_ROOT=work)
    os.sync()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    code = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    elapsed = (time.monotonic() - start) * 1000
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) * 1000
    for i, image in enumerate(IMAGES):
        with open(os.path.join(upd, image), "rb") as f:
            wanted = f.read()
        with open(os.path.join(work, f"dev/mtd{i}"), "rb") as f:
            if f.read(len(wanted)) != wanted:
                code = code or 1
    return elapsed, cpu, code


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--simctl", required=True)
    parser.add_argument("--floor", required=True, help="bench_flash_floor of the bench build")
    parser.add_argument("--staging", action="store_true")
    parser.add_argument("--reps", type=int, default=7)
    parser.add_argument("--unsigned", action="store_true", help="also run every binary on an unsigned package")
    parser.add_argument("variants", nargs="+", metavar="NAME=UPDATER_BINARY")
    args = parser.parse_args()
    binaries = [tuple(v.split("=", 1)) for v in args.variants]
    variants = [("floor", None, True)] + [(name, binary, True) for name, binary in binaries]
    if args.unsigned:
        variants += [("floor/unsigned", None, False)]
        variants += [(name + "/unsigned", binary, False) for name, binary in binaries]

    scratch = tempfile.mkdtemp(prefix="flashcompare.", dir=os.environ.get("BENCH_DIR") or None)
    try:
        templates = {True: build_template(args.simctl, scratch, args.staging, binaries[0][1])}
        if args.unsigned:
            templates[False] = build_template(args.simctl, scratch, args.staging, binaries[0][1], signed=False)
        times = {name: [] for name, _, _ in variants}
        cpus = {name: [] for name, _, _ in variants}
        for _ in range(args.reps):
            for name, binary, signed in random.sample(variants, len(variants)):
                elapsed, cpu, code = run_once(templates[signed], os.path.join(scratch, "work"), args.floor, binary)
                if code != 0:
                    sys.exit(f"{name}: the run failed or left a partition unwritten")
                times[name].append(elapsed)
                cpus[name].append(cpu)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    floors = {True: statistics.median(times["floor"])}
    if args.unsigned:
        floors[False] = statistics.median(times["floor/unsigned"])
    print(f"{args.reps} repetitions, {'with' if args.staging else 'without'} the system archive;"
          " ratio to the floor of the same package (signed and checked, or unsigned)")
    for name, _, signed in variants:
        median = statistics.median(times[name])
        print(f"{name:16} median {median:8.1f} ms   range {min(times[name]):7.1f} .. {max(times[name]):7.1f}"
              f"   ratio {median / floors[signed]:6.2f}   CPU median {statistics.median(cpus[name]):7.1f} ms")


if __name__ == "__main__":
    main()
