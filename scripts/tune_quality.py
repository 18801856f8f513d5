#!/usr/bin/python3
"""How close kelvane-tune's pick comes to the best combination of its grid.

Runs kelvane-tune (default grid, k-distance radii, --csv, --save-all-labels)
on the shipped example and on generated 2-D sets whose truth is known, then
scores every combination's labelling against the truth with
sklearn.metrics.adjusted_rand_score (truth noise, label -1, is one group, as
in kelvane-tune's own agreement) and prints, per set: the picked row's ARI,
the best ARI in the grid, and the gap. The example has no truth: only its
pick is shown.

    /usr/bin/python3 scripts/tune_quality.py [--tune build/kelvane-tune] [--work DIR]
"""

import argparse
import csv
import os
import subprocess
import sys
import time

import numpy as np
from sklearn import datasets
from sklearn.metrics import adjusted_rand_score

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def blobs_with_noise(seed):
    x, y = datasets.make_blobs(n_samples=4000, centers=4, cluster_std=0.8, center_box=(-10, 10), random_state=seed)
    rng = np.random.default_rng(seed)
    noise = rng.uniform(x.min(0) - 2, x.max(0) + 2, size=(400, 2))
    return np.vstack([x, noise]), np.concatenate([y, -np.ones(400, dtype=int)])


def moons(seed):
    return datasets.make_moons(n_samples=3000, noise=0.06, random_state=seed)


def circles(seed):
    return datasets.make_circles(n_samples=3000, factor=0.45, noise=0.04, random_state=seed)


def varied_spread(seed):
    return datasets.make_blobs(n_samples=3000, centers=[[0, 0], [6, 6], [-6, 7]], cluster_std=[0.4, 1.5, 0.8],
                               random_state=seed)


SETS = [("blobs+noise", blobs_with_noise, 11), ("two moons", moons, 12), ("circles", circles, 13),
        ("varied spread", varied_spread, 14)]


def labels_name(folder, row):
    noise = "none" if row["noise_threshold"] == "" else "%f" % float(row["noise_threshold"])
    return os.path.join(folder, "labels_%f_%f_%f_%s.csv" % (float(row["radius"]), float(row["detail_ceiling"]),
                                                            float(row["descent_limit"]), noise))


def run_tune(tune, data_file, folder):
    os.makedirs(os.path.join(folder, "all"), exist_ok=True)
    config = os.path.join(folder, "tune.cfg")
    with open(config, "w") as out:
        out.write("DATA_FILE=%s\nOUTPUT_FOLDER=%s/\nFIXED_SEED=1\nNUM_THREADS=2\n" % (data_file, folder))
    table = os.path.join(folder, "table.csv")
    start = time.time()
    subprocess.run([tune, config, "--csv", table, "--save-all-labels", os.path.join(folder, "all")], check=True,
                   stdout=subprocess.DEVNULL)
    with open(table) as f:
        rows = list(csv.DictReader(f))
    return rows, time.time() - start


def describe(row):
    noise = "none" if row["noise_threshold"] == "" else row["noise_threshold"]
    return "r=%.4g c=%s d=%s noise=%s k=%s" % (float(row["radius"]), row["detail_ceiling"], row["descent_limit"],
                                               noise, row["clusters"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tune", default=os.path.join(ROOT, "build", "kelvane-tune"))
    parser.add_argument("--work", default="/tmp/kelvane_tune_quality")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    print("%-14s %6s %7s %7s %6s %6s  %-40s %s" % ("set", "points", "picked", "best", "gap", "secs", "pick", "best row"))
    rows, seconds = run_tune(args.tune, os.path.join(ROOT, "examples", "example.csv"),
                             os.path.join(args.work, "example"))
    pick = next(r for r in rows if r["eligible"] == "1")
    print("%-14s %6d %7s %7s %6s %6.1f  %-40s" % ("example", 2000, "-", "-", "-", seconds, describe(pick)))
    for name, make, seed in SETS:
        x, truth = make(seed)
        folder = os.path.join(args.work, name.replace(" ", "_").replace("+", "_"))
        os.makedirs(folder, exist_ok=True)
        data_file = os.path.join(folder, "points.csv")
        np.savetxt(data_file, x, fmt="%.6f", delimiter=",")
        rows, seconds = run_tune(args.tune, data_file, folder)
        scores = [adjusted_rand_score(truth, np.loadtxt(labels_name(os.path.join(folder, "all"), r), dtype=int))
                  for r in rows]
        picked = next(k for k, r in enumerate(rows) if r["eligible"] == "1")
        best = int(np.argmax(scores))
        print("%-14s %6d %7.3f %7.3f %6.3f %6.1f  %-40s %s" % (name, len(x), scores[picked], scores[best],
                                                              scores[best] - scores[picked], seconds,
                                                              describe(rows[picked]), describe(rows[best])))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
