#!/usr/bin/env python3
"""Writes a point CSV file of Gaussian blobs over uniform background noise.

The same arguments always give the same file (the generator is seeded), so
benchmark figures and examples are reproducible.

    gen_blobs.py OUTPUT.csv --points N [--dims D] [--blobs K] [--noise F]
                 [--spread S] [--box B] [--seed X]
"""

import argparse
import random


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output", help="point CSV file to write")
    parser.add_argument("--points", type=int, required=True, help="number of points in all")
    parser.add_argument("--dims", type=int, default=3, help="values per point")
    parser.add_argument("--blobs", type=int, default=5, help="number of Gaussian blobs")
    parser.add_argument("--noise", type=float, default=0.1, help="fraction of uniform background points")
    parser.add_argument("--spread", type=float, default=0.5, help="standard deviation of every blob")
    parser.add_argument("--box", type=float, default=10.0, help="blob centres and noise lie in [0, box]^dims")
    parser.add_argument("--seed", type=int, default=1, help="seed of the generator")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    margin = 3 * args.spread
    centres = [[rng.uniform(margin, args.box - margin) for _ in range(args.dims)] for _ in range(args.blobs)]
    num_noise = int(round(args.points * args.noise))

    with open(args.output, "w") as out:
        for i in range(args.points):
            if i < num_noise or args.blobs == 0:
                values = [rng.uniform(0.0, args.box) for _ in range(args.dims)]
            else:
                centre = centres[rng.randrange(args.blobs)]
                values = [rng.gauss(c, args.spread) for c in centre]
            out.write(",".join("%.6f" % v for v in values))
            out.write("\n")


if __name__ == "__main__":
    main()
