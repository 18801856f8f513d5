#!/usr/bin/python3
"""How close kelvane-tune's pick comes to the best combination of its grid.

Runs kelvane-tune (default grid, k-distance radii, --csv, --save-all-labels)
on the shipped example and on sets with known truth (generated with fixed
seeds, and iris), then scores every combination's labelling against the
truth with sklearn.metrics.adjusted_rand_score (truth noise, label -1, is one
group, as in kelvane-tune's own agreement) and prints, per set: the picked
row's ARI, the best ARI in the grid, the gap, and the worst gap of all sets.
The example's truth is a Gaussian-mixture fit (see shipped_example).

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


# The next three follow scikit-learn's clustering comparison (1 500 points).
def varied(seed):
    return datasets.make_blobs(n_samples=1500, cluster_std=[1.0, 2.5, 0.5], random_state=seed)


def anisotropic(seed):
    x, y = datasets.make_blobs(n_samples=1500, random_state=seed)
    return x @ np.array([[0.6, -0.6], [-0.4, 0.8]]), y


def separated_blobs(seed):
    return datasets.make_blobs(n_samples=1500, centers=[[-8, -8], [0, 8], [8, -4]], cluster_std=1.0,
                               random_state=seed)


def blobs_3d_with_noise(seed):
    x, y = datasets.make_blobs(n_samples=3000, n_features=3, centers=4, cluster_std=0.8, center_box=(-10, 10),
                               random_state=seed)
    rng = np.random.default_rng(seed)
    noise = rng.uniform(x.min(0) - 2, x.max(0) + 2, size=(300, 3))
    return np.vstack([x, noise]), np.concatenate([y, -np.ones(300, dtype=int)])


def iris(seed):
    data = datasets.load_iris()
    return data.data, data.target


# The shipped example (2 000 points in [0, 10]^2) has no truth file and no
# generator in the repository. Its truth here is a 5-component Gaussian
# mixture fit: four blobs and one broad component, the background, taken as
# noise (weight about 0.1). Each point goes to its most likely component.
def shipped_example(seed):
    from sklearn.mixture import GaussianMixture
    x = np.loadtxt(os.path.join(ROOT, "examples", "example.csv"), delimiter=",")
    mixture = GaussianMixture(5, n_init=5, random_state=seed).fit(x)
    background = int(np.argmax([np.linalg.det(c) for c in mixture.covariances_]))
    y = mixture.predict(x)
    return x, np.where(y == background, -1, y)


# name, generator, seed; the example is read as shipped, the others are written out.
SETS = [("example", shipped_example, 0), ("blobs+noise", blobs_with_noise, 11), ("two moons", moons, 12),
        ("circles", circles, 13), ("varied spread", varied_spread, 14), ("varied", varied, 170),
        ("anisotropic", anisotropic, 170), ("separated", separated_blobs, 15),
        ("3-D blobs+noise", blobs_3d_with_noise, 16), ("iris", iris, 0)]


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
    noise = "none" if row["noise_threshold"] == "" else "%g" % float(row["noise_threshold"])
    return "r=%.4g c=%g d=%g noise=%s k=%s top=%.2f" % (float(row["radius"]), float(row["detail_ceiling"]),
                                                        float(row["descent_limit"]), noise, row["clusters"],
                                                        float(row["largest_share"]))


def set_folder(work, name):
    folder = os.path.join(work, name.replace(" ", "_").replace("+", "_"))
    os.makedirs(folder, exist_ok=True)
    return folder


def prepare(name, make, seed, folder):
    """The points, their truth and the data file kelvane-tune reads."""
    x, truth = make(seed)
    if make is shipped_example:
        return x, truth, os.path.join(ROOT, "examples", "example.csv")
    data_file = os.path.join(folder, "points.csv")
    np.savetxt(data_file, x, fmt="%.6f", delimiter=",")
    return x, truth, data_file


def truth_scores(rows, folder, truth):
    return [adjusted_rand_score(truth, np.loadtxt(labels_name(os.path.join(folder, "all"), r), dtype=int))
            for r in rows]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tune", default=os.path.join(ROOT, "build", "kelvane-tune"))
    parser.add_argument("--work", default="/tmp/kelvane_tune_quality")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    print("%-15s %6s %7s %7s %6s %6s  %-46s %s" % ("set", "points", "picked", "best", "gap", "secs", "pick",
                                                  "best row"))
    worst = 0
    for name, make, seed in SETS:
        folder = set_folder(args.work, name)
        x, truth, data_file = prepare(name, make, seed, folder)
        rows, seconds = run_tune(args.tune, data_file, folder)
        scores = truth_scores(rows, folder, truth)
        picked = next(k for k, r in enumerate(rows) if r["eligible"] == "1")
        best = int(np.argmax(scores))
        worst = max(worst, scores[best] - scores[picked])
        print("%-15s %6d %7.3f %7.3f %6.3f %6.1f  %-46s %s" % (name, len(x), scores[picked], scores[best],
                                                               scores[best] - scores[picked], seconds,
                                                               describe(rows[picked]), describe(rows[best])))
        sys.stdout.flush()
    print("worst gap %.3f" % worst)


if __name__ == "__main__":
    main()
