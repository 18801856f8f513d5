#!/usr/bin/env python3
"""Writes a point file of Gaussian blobs over uniform background noise.

The file type follows the name: OUTPUT.bin is a binary point file (two
unsigned 64-bit counts, then the values as little-endian doubles), OUTPUT.csv
a point CSV file with six decimals per value. The same arguments always give
the same points (the generator is seeded), so benchmark figures are
reproducible.

    gen_blobs.py OUTPUT.bin|OUTPUT.csv --points N [--dims D] [--blobs K]
                 [--noise F] [--spread S] [--max-spread M] [--box B] [--seed X]

The first round(N * F) points are the noise, uniform in [0, B]^D; every other
point belongs to a blob chosen at random, its values normal around the blob
centre with standard deviation S. Blob centres are uniform in [3S, B - 3S]^D.
With --max-spread, each blob's standard deviation is drawn uniform in [S, M]
(a mixture of varied spread) and the centres keep 3M from the box's faces.
Points are made and written a chunk at a time, so any size takes constant
memory.
"""

import argparse
import array
import random
import struct
import sys

CHUNK = 1 << 16  # points generated and written at a time


def points(args):
    rng = random.Random(args.seed)
    margin = 3 * (args.max_spread if args.max_spread is not None else args.spread)
    centres = [[rng.uniform(margin, args.box - margin) for _ in range(args.dims)] for _ in range(args.blobs)]
    # Drawn after the centres, and only when asked for, so that sets of one spread keep their points.
    if args.max_spread is not None:
        spreads = [rng.uniform(args.spread, args.max_spread) for _ in range(args.blobs)]
    else:
        spreads = [args.spread] * args.blobs
    num_noise = int(round(args.points * args.noise))
    gauss, uniform, box = rng.gauss, rng.uniform, args.box
    for i in range(args.points):
        if i < num_noise or args.blobs == 0:
            yield [uniform(0.0, box) for _ in range(args.dims)]
        else:
            blob = rng.randrange(args.blobs)
            spread = spreads[blob]
            yield [gauss(c, spread) for c in centres[blob]]


def write_binary(args):
    with open(args.output, "wb") as out:
        out.write(struct.pack("<QQ", args.points, args.dims))
        values = array.array("d")
        for n, values_of_point in enumerate(points(args), 1):
            values.extend(values_of_point)
            if n % CHUNK == 0:
                write_values(out, values)
                values = array.array("d")
        write_values(out, values)


def write_values(out, values):
    if sys.byteorder != "little":
        values.byteswap()
    values.tofile(out)


def write_csv(args):
    with open(args.output, "w") as out:
        for values in points(args):
            out.write(",".join("%.6f" % v for v in values))
            out.write("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output", help="point file to write (.bin or .csv)")
    parser.add_argument("--points", type=int, required=True, help="number of points in all")
    parser.add_argument("--dims", type=int, default=3, help="values per point")
    parser.add_argument("--blobs", type=int, default=8, help="number of Gaussian blobs")
    parser.add_argument("--noise", type=float, default=0.05, help="fraction of uniform background points")
    parser.add_argument("--spread", type=float, default=1.0, help="standard deviation of every blob")
    parser.add_argument("--max-spread", type=float, default=None,
                        help="draw each blob's standard deviation uniform in [spread, max-spread]")
    parser.add_argument("--box", type=float, default=40.0, help="blob centres and noise lie in [0, box]^dims")
    parser.add_argument("--seed", type=int, default=1, help="seed of the generator")
    args = parser.parse_args()
    if args.max_spread is not None and args.max_spread < args.spread:
        parser.error("--max-spread must be at least --spread")
    if args.output.endswith(".bin"):
        write_binary(args)
    elif args.output.endswith(".csv"):
        write_csv(args)
    else:
        parser.error("the output name must end in .bin or .csv")


if __name__ == "__main__":
    main()
