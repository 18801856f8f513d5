#!/usr/bin/env python3
"""Times the peer on embedding sets: scikit-learn's DBSCAN with a ball tree.

Reads the first ROWS points of a binary point file (the benchmark's format:
two unsigned 64-bit counts, then little-endian doubles) and clusters them with
DBSCAN(eps=RADIUS, min_samples=5, algorithm='ball_tree', n_jobs=2), printing
the fit's wall time and the clusters and noise found. Run it under
/usr/bin/time for the whole process's wall time and peak memory.

    embed_peer.py POINTS.bin --radius R [--rows N]
"""

import argparse
import time

import numpy as np
from sklearn.cluster import DBSCAN


def read_rows(path, rows):
    header = np.fromfile(path, dtype="<u8", count=2)
    total, dims = int(header[0]), int(header[1])
    rows = total if rows is None else min(rows, total)
    values = np.fromfile(path, dtype="<f8", count=rows * dims, offset=16)
    return values.reshape(rows, dims)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("points", help="binary point file")
    parser.add_argument("--radius", type=float, required=True, help="DBSCAN's eps")
    parser.add_argument("--rows", type=int, default=None, help="cluster only the first ROWS points")
    args = parser.parse_args()
    points = read_rows(args.points, args.rows)
    start = time.perf_counter()
    labels = DBSCAN(eps=args.radius, min_samples=5, algorithm="ball_tree", n_jobs=2).fit(points).labels_
    seconds = time.perf_counter() - start
    print("%d points, %d dims, eps %g: %d clusters, %d noise, fit %.2f seconds"
          % (points.shape[0], points.shape[1], args.radius, labels.max() + 1, int((labels < 0).sum()), seconds))


if __name__ == "__main__":
    main()
