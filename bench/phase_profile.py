#!/usr/bin/python3
"""Where one kelvane run's processor time, page faults and memory go, phase by phase.

Runs the binary on a configuration, takes the time each output line arrives, and samples the
process's /proc counters (processor time, minor page faults, resident memory) every few
milliseconds; each phase line closes a phase. Prints per phase its own reading, the processor
time and page faults spent in it, and the largest resident memory seen during it; then what the
machine does for memory alone (first touch of fresh memory, a pass over memory already touched,
a copy), so the faults and bytes of a phase can be set against their floor.

    /usr/bin/python3 bench/phase_profile.py [-b build/kelvane] [--no-floors] CONFIG
"""

import argparse
import os
import re
import subprocess
import threading
import time

TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def counters(pid):
    """(processor seconds, minor faults, resident MB) of a live process, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        with open("/proc/%d/statm" % pid) as f:
            resident = int(f.read().split()[1]) * PAGE / 2**20
    except (OSError, IndexError):
        return None
    # Fields after the name: state is 0, minflt 7, utime 11, stime 12.
    return (int(fields[11]) + int(fields[12])) / TICKS, int(fields[7]), resident


def profile(binary, config):
    process = subprocess.Popen([binary, config], stdout=subprocess.PIPE, text=True)
    largest = [0.0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            now = counters(process.pid)
            if now:
                largest[0] = max(largest[0], now[2])
            time.sleep(0.002)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    phases = []
    before = counters(process.pid) or (0.0, 0, 0.0)
    for line in process.stdout:
        reading = re.search(r"([-+0-9.eE]+) seconds", line)
        if not reading:
            continue
        now = counters(process.pid) or before
        name = re.sub(r"\s*(in )?[-+0-9.eE]+ seconds\s*$", "", line.strip())
        name = re.sub(r"^\d+ spheres", "spheres", name)
        phases.append((name, float(reading.group(1)), now[0] - before[0], now[1] - before[1], largest[0]))
        largest[0] = now[2]
        before = now
    process.wait()
    done.set()
    # A waited-for child's whole processor time; what is not in a phase followed the last line.
    usage = os.times()
    rest_cpu = usage.children_user + usage.children_system - before[0]
    return phases, rest_cpu, process.returncode


def floors(megabytes=512):
    """Seconds per GB to first touch fresh memory, to fill memory already touched, and to copy it."""
    import numpy as np

    size = megabytes * 2**20
    start = time.perf_counter()
    fresh = np.empty(size, dtype=np.uint8)
    fresh.fill(1)
    first_touch = time.perf_counter() - start
    start = time.perf_counter()
    fresh.fill(2)
    refill = time.perf_counter() - start
    other = np.empty_like(fresh)
    other.fill(0)
    start = time.perf_counter()
    np.copyto(other, fresh)
    copy = time.perf_counter() - start
    per_gb = 1024 / megabytes
    return first_touch * per_gb, refill * per_gb, copy * per_gb


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("config")
    parser.add_argument("-b", "--binary", default=os.path.join(os.path.dirname(__file__), "..", "build", "kelvane"))
    parser.add_argument("--no-floors", action="store_true", help="skip the memory measurements")
    args = parser.parse_args()
    phases, rest_cpu, status = profile(args.binary, args.config)
    print("%-44s %9s %9s %10s %9s" % ("phase", "reading", "cpu s", "faults", "peak MB"))
    for name, reading, cpu, faults, peak in phases:
        print("%-44s %9.3f %9.2f %10d %9.1f" % (name[:44], reading, cpu, faults, peak))
    print("%-44s %9s %9.2f" % ("after the last line", "", rest_cpu))
    if status != 0:
        print("exit status %d" % status)
    if not args.no_floors:
        touch, refill, copy = floors()
        print("memory, one thread: first touch %.3f s/GB, fill of touched memory %.3f s/GB, copy %.3f s/GB"
              % (touch, refill, copy))


if __name__ == "__main__":
    main()
