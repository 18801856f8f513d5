#!/usr/bin/python3
"""How kelvane-tune's pick rule fares under many seeds, scored offline.

Labels every row of the default grid of each labelled set below 20 000 points (bench/tune_sets.py)
under single seeds (`kelvane-tune --seeds 1 --save-all-labels`, cached in the work folder), then
treats every three consecutive seeds as one FIXED_SEED of a 3-seed search: it measures each row as
the tool does (on all points: these sets are below the tool's sample size) and applies the pick
rules below. Prints, per set, the worst gap over the triples between the grid's best adjusted Rand
index (under the triple's first seed) and the pick's, and the mean gap over every run. A rule is
a function of the rows' measures, so a new rule is tried without labelling again.

    /usr/bin/python3 bench/pick_study.py [--build build] [--work DIR] [--seeds 1-11,42-46] [--only NAME ...]
"""

import argparse
import csv
import os
import subprocess
import sys

import numpy as np
from sklearn.metrics import adjusted_rand_score

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tune_sets  # noqa: E402

LARGE_SETS = {"64d-blobs+10%", "128d-blobs", "3d-200k+10%"}


def seed_list(text):
    seeds = []
    for part in text.split(","):
        low, _, high = part.partition("-")
        seeds += list(range(int(low), int(high or low) + 1))
    return seeds


def row_key(row):
    return (float(row["radius"]), float(row["detail_ceiling"]), float(row["descent_limit"]), row["noise_threshold"])


def labels_file(folder, row):
    noise = "none" if row["noise_threshold"] == "" else "%f" % float(row["noise_threshold"])
    return os.path.join(folder, "all", "labels_%f_%f_%f_%s.csv" % (
        float(row["radius"]), float(row["detail_ceiling"]), float(row["descent_limit"]), noise))


def labellings(tune, folder, data_file, seed, n):
    """Every row's labels under one seed, rows in grid-key order: (keys, array rows x points)."""
    run = os.path.join(folder, "s%d" % seed)
    cache = os.path.join(run, "labels.npy")
    table = os.path.join(run, "table.csv")
    if not os.path.exists(table):
        os.makedirs(os.path.join(run, "all"), exist_ok=True)
        config = os.path.join(run, "tune.cfg")
        with open(config, "w") as out:
            out.write("DATA_FILE=%s\nOUTPUT_FOLDER=%s/\nFIXED_SEED=%d\nNUM_THREADS=1\n" % (data_file, run, seed))
        subprocess.run([tune, config, "--seeds", "1", "--csv", table, "--save-all-labels", os.path.join(run, "all")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(table) as f:
        rows = sorted(csv.DictReader(f), key=row_key)
    if os.path.exists(cache):
        return [row_key(r) for r in rows], np.load(cache)
    labels = np.full((len(rows), n), -9, dtype=np.int32)  # a row without a labels file (skipped radius)
    for i, row in enumerate(rows):
        path = labels_file(run, row)
        if os.path.exists(path):
            with open(path) as f:
                labels[i] = np.array(f.read().split(), dtype=np.int32)
    np.save(cache, labels)
    return [row_key(r) for r in rows], labels


def large_sizes(labels, min_size):
    clustered = labels[labels >= 0]
    sizes = np.bincount(clustered) if len(clustered) else np.zeros(0, dtype=int)
    sizes = sizes[sizes > 0]
    return sizes, sizes >= min_size


def best_jaccard(own, other, min_size):
    """Best Jaccard index of each cluster of `own` with at least min_size points against `other`'s clusters."""
    own_values, own_ids = np.unique(own, return_inverse=True)
    own_sizes = np.bincount(own_ids)
    other_values, other_ids = np.unique(other, return_inverse=True)
    other_sizes = np.bincount(other_ids)
    both = (own >= 0) & (other >= 0)
    cells, shared = np.unique(own_ids[both].astype(np.int64) * len(other_values) + other_ids[both], return_counts=True)
    a, b = np.divmod(cells, len(other_values))
    best = np.zeros(len(own_values))
    np.maximum.at(best, a, shared / (own_sizes[a] + other_sizes[b] - shared))
    return best[(own_values >= 0) & (own_sizes >= min_size)]


def effective_count(labels, min_size):
    sizes, large = large_sizes(labels, min_size)
    total = sizes[large].sum()
    return total ** 2 / (sizes[large] ** 2).sum() if total else 0.0


def weighted_recurrence(own, other, min_size):
    """The large clusters' best Jaccard indices against `other`, weighted by their sizes."""
    sizes, large = large_sizes(own, min_size)
    if not large.any():
        return 0.0
    return float((sizes[large] * best_jaccard(own, other, min_size)).sum() / sizes[large].sum())


def clustered_agreement(a, b):
    """Adjusted Rand index over the points both labellings cluster: noise borders left out."""
    both = (a >= 0) & (b >= 0)
    return adjusted_rand_score(a[both], b[both]) if both.sum() > 1 else 0.0


def measures(triple_labels, min_size):
    """What the tool measures of one row under one triple of seeds (the first seed's labelling first)."""
    own = triple_labels[0]
    n = len(own)
    sizes, large = large_sizes(own, min_size)
    large_total = sizes[large].sum()
    counts = [int(large_sizes(labels, min_size)[1].sum()) for labels in triple_labels]
    recurrence = [best_jaccard(own, other, min_size) for other in triple_labels[1:]]
    pairs = [(a, b) for a in range(3) for b in range(a + 1, 3)]
    return {
        "n_large": counts[0],
        "effective_large": large_total ** 2 / (sizes[large] ** 2).sum() if large_total else 0.0,
        "small_share": (sizes.sum() - large_total) / sizes.sum() if sizes.sum() else 0.0,
        "noise": float((own == -1).sum()) / n,
        "agreement": np.mean([adjusted_rand_score(triple_labels[a], triple_labels[b]) for a, b in pairs]),
        "clustered_agreement": np.mean([clustered_agreement(triple_labels[a], triple_labels[b]) for a, b in pairs]),
        "effective_spread": spread([effective_count(labels, min_size) for labels in triple_labels]),
        "weighted_recurrence": min(weighted_recurrence(triple_labels[a], triple_labels[b], min_size)
                                   for a in range(3) for b in range(3) if a != b),
        "counts_agree": len(set(counts)) == 1,
        "recurrence_min": min(r.min() for r in recurrence) if counts[0] else 0.0,
        "recurrence_mean": np.mean(recurrence, axis=0).min() if counts[0] else 0.0,
    }


def spread(values):
    return max(values) / min(values) if min(values) > 0 else float("inf")


def pick(rows, key):
    """The first row of the highest key among eligible rows; None when no row is eligible."""
    best = None
    for i, row in enumerate(rows):
        if row["n_large"] >= 2 and (best is None or key(row) > key(rows[best])):
            best = i
    return best


def quality(row):
    return row["agreement"] * (1 - row["small_share"])


def reproducible(row):
    return row["counts_agree"] and row["recurrence_min"] >= 0.5


def resolved(row, agreement="agreement", rounded=True, reproducible=reproducible):
    value = row["effective_large"] * row[agreement] ** 2 * (1 - row["small_share"]) if reproducible(row) else 0
    return round(value) if rounded else value


def weighted_reproducible(row):
    """A looser test: the effective counts within 20 % and the size-weighted recurrence at least 0.8."""
    return reproducible(row) or (row["effective_spread"] <= 1.2 and row["weighted_recurrence"] >= 0.8)


# The tool's rule, the one it replaced, and variants that were measured and not kept.
RULES = {
    "most recurring large clusters (mean Jaccard 0.8)":
        lambda r: (r["n_large"] if r["recurrence_mean"] >= 0.8 else 0, quality(r), -r["noise"]),
    "resolved clusters (the tool's)": lambda r: (resolved(r), quality(r), -r["noise"]),
    "  not rounded": lambda r: (resolved(r, rounded=False), quality(r), -r["noise"]),
    "  agreement of points clustered in both": lambda r: (resolved(r, "clustered_agreement"), quality(r), -r["noise"]),
    "  size-weighted recurrence": lambda r: (resolved(r, reproducible=weighted_reproducible), quality(r), -r["noise"]),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(tune_sets.ROOT, "build"))
    parser.add_argument("--work", default="/tmp/kelvane_pick_study")
    parser.add_argument("--seeds", default="1-11,42-46")
    parser.add_argument("--only", nargs="*", default=[])
    args = parser.parse_args()
    seeds = seed_list(args.seeds)
    triples = [(s, s + 1, s + 2) for s in seeds if s + 1 in seeds and s + 2 in seeds]
    tune = os.path.join(args.build, "kelvane-tune")
    gaps = {rule: {} for rule in RULES}
    for name, make in tune_sets.LABELLED:
        if name in LARGE_SETS or (args.only and name not in args.only):
            continue
        folder = os.path.join(args.work, "".join(c if c.isalnum() or c == "-" else "_" for c in name))
        os.makedirs(folder, exist_ok=True)
        x, truth = make()
        data_file = os.path.join(folder, "points.bin")
        tune_sets.write_bin(data_file, x)
        runs = {s: labellings(tune, folder, data_file, s, len(x)) for s in seeds}
        if any(runs[s][0] != runs[seeds[0]][0] for s in seeds):
            sys.exit("%s: the grid differs between seeds" % name)
        min_size = (len(x) + 99) // 100
        truth_scores = {s: [adjusted_rand_score(truth, labels) for labels in runs[s][1]] for s in seeds}
        for triple in triples:
            rows = [measures([runs[s][1][i] for s in triple], min_size) for i in range(len(runs[seeds[0]][0]))]
            scores = truth_scores[triple[0]]
            for rule, key in RULES.items():
                chosen = pick(rows, key)
                gaps[rule].setdefault(name, []).append(max(scores) - (scores[chosen] if chosen is not None else 0.0))
        print("%s: %d triples" % (name, len(triples)), file=sys.stderr, flush=True)
    names = list(next(iter(gaps.values())).keys())
    print("worst gap over %d seed triples; last column: mean gap over all runs" % len(triples))
    print("%-50s" % "rule" + "".join(" %8s" % n[:8] for n in names) + "     mean")
    for rule, per_set in gaps.items():
        every = [g for values in per_set.values() for g in values]
        print("%-50s" % rule + "".join(" %8.3f" % max(per_set[n]) for n in names) + " %8.3f" % np.mean(every))


if __name__ == "__main__":
    main()
