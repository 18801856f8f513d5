#!/usr/bin/python3
"""Kelvane.fit's cost over the engine's, on a binary point file.

Runs, interleaved, the `kelvane` command (engine time: its "k-d tree
constructed in" and "total time to execute" lines; process wall time from
/usr/bin/time) and Kelvane(...).fit(X) in a fresh interpreter (the file load
excluded; fit wall time with perf_counter, engine time from timings_), and
prints each run and the medians. The overhead is fit wall time minus the
engine time of the same fit.

usage: python_fit_bench.py BUILD_DIR [DATA.bin] [RUNS]
  e.g. /usr/bin/python3 bench/python_fit_bench.py build /work/benchdata/3d-1m.bin 5
"""

import json
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile

PARAMS = {"RADIUS": 0.45, "DETAIL_CEILING": 0.85, "DESCENT_LIMIT": 0.15, "FIXED_SEED": 1, "NUM_THREADS": 2}
ENGINE_LINES = ("k-d tree constructed", "total time to execute")

FIT = """
import json, sys, time
import numpy as np
from kelvane import Kelvane
path = sys.argv[1]
n, d = np.fromfile(path, dtype=np.uint64, count=2)
X = np.fromfile(path, dtype=np.float64, offset=16).reshape(int(n), int(d))
estimator = Kelvane(radius={RADIUS}, detail_ceiling={DETAIL_CEILING}, descent_limit={DESCENT_LIMIT},
                    random_state={FIXED_SEED}, n_jobs={NUM_THREADS})
start = time.perf_counter()
estimator.fit(X)
wall = time.perf_counter() - start
print(json.dumps({{"wall": wall, "engine": sum(estimator.timings_[name] for name in {ENGINE_LINES!r})}}))
""".format(ENGINE_LINES=ENGINE_LINES, **PARAMS)


def run_command(binary, data, folder):
    config = pathlib.Path(folder) / "bench.cfg"
    lines = [f"DATA_FILE={data}", f"OUTPUT_FOLDER={folder}/"] + [f"{key}={value}" for key, value in PARAMS.items()]
    config.write_text("\n".join(lines) + "\n")
    done = subprocess.run(["/usr/bin/time", "-f", "wall %e", str(binary), str(config)],
                          capture_output=True, text=True, cwd=folder, check=True)
    output = done.stdout + done.stderr
    engine = sum(float(re.search(rf"{name}:? (?:in )?([0-9.eE+-]+) seconds", output).group(1))
                 for name in ENGINE_LINES)
    wall = float(re.search(r"^wall ([0-9.]+)$", output, re.M).group(1))
    return {"wall": wall, "engine": engine}


def run_fit(build, data):
    source = pathlib.Path(__file__).resolve().parents[1] / "python"
    env = {"PYTHONPATH": f"{build / 'python'}:{source}", "PATH": "/usr/bin:/bin"}
    done = subprocess.run([sys.executable, "-c", FIT, str(data)], capture_output=True, text=True, env=env, check=True)
    return json.loads(done.stdout.splitlines()[-1])


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    data = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else "/work/benchdata/3d-1m.bin").resolve()
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    command, fit = [], []
    with tempfile.TemporaryDirectory() as folder:
        for k in range(runs):
            command.append(run_command(build / "kelvane", data, folder))
            fit.append(run_fit(build, data))
            print(f"run {k + 1}: command engine {command[-1]['engine']:.3f} s, wall {command[-1]['wall']:.2f} s; "
                  f"fit wall {fit[-1]['wall']:.3f} s, engine {fit[-1]['engine']:.3f} s, "
                  f"overhead {fit[-1]['wall'] - fit[-1]['engine']:.3f} s", flush=True)
    median = {name: statistics.median(run[key] for run in runs_of)
              for name, runs_of, key in (("command engine", command, "engine"), ("command wall", command, "wall"),
                                         ("fit wall", fit, "wall"), ("fit engine", fit, "engine"))}
    overheads = [run["wall"] - run["engine"] for run in fit]
    overhead = statistics.median(overheads)
    print("medians: " + ", ".join(f"{name} {value:.3f} s" for name, value in median.items()))
    print(f"fit overhead (fit wall - its engine time): median {overhead:.3f} s = "
          f"{100 * overhead / median['fit engine']:.1f} % of the fit's engine time, "
          f"{100 * (median['fit wall'] - median['command engine']) / median['command engine']:.1f} % "
          "fit wall over the command's engine time")


if __name__ == "__main__":
    main()
