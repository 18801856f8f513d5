#!/usr/bin/env python3
"""kelvane-geo: turns longitude/latitude rows into points on the unit sphere for kelvane.

    kelvane-geo PLACES.csv POINTS.csv [--lon-column 0] [--lat-column 1]
                [--header] [--lonlat LONLAT.csv] [--km KM ...]

Reads a comma-separated file of places in degrees and writes POINTS.csv, one
x,y,z line per place on the unit sphere (x to longitude 0 on the equator, z to
the north pole), in the same order. On the sphere the straight-line distance
between two places grows with their distance along the Earth's surface, so a
RADIUS is a distance in kilometres everywhere: --km prints the RADIUS for each
distance given (on the mean Earth radius, 6371.0088 km), as the shortest text
that reads back to the same number. --lonlat also writes
the longitude and latitude alone, to draw the labels on a map with
`kelvane-plot POINTS.csv LABELS OUT.png --xy LONLAT.csv`.

Python's standard library only and no import from its package: the Debian
package installs this file as the program kelvane-geo beside the other tools,
and the Python package offers it as the console script kelvane-geo (and the
same conversions on arrays as kelvane.geo).
"""

import argparse
import math
import sys

EARTH_RADIUS_KM = 6371.0088


def radius_for_km(km):
    """The chord of the unit sphere under an arc of km kilometres."""
    return 2.0 * math.sin(km / (2.0 * EARTH_RADIUS_KM))


def unit_sphere(lon, lat):
    lam, phi = math.radians(lon), math.radians(lat)
    return math.cos(phi) * math.cos(lam), math.cos(phi) * math.sin(lam), math.sin(phi)


def degrees(field, name, limit, line):
    try:
        value = float(field)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and abs(value) <= limit):
        raise ValueError(f"line {line}: {name} '{field.strip()}' is not a number of degrees from {-limit:g} to {limit:g}")
    return value


def main():
    parser = argparse.ArgumentParser(prog="kelvane-geo", description=__doc__.split("\n\n")[0])
    parser.add_argument("places")
    parser.add_argument("points")
    parser.add_argument("--lon-column", type=int, default=0, help="column of the longitude, from 0 (default 0)")
    parser.add_argument("--lat-column", type=int, default=1, help="column of the latitude, from 0 (default 1)")
    parser.add_argument("--header", action="store_true", help="skip the first line")
    parser.add_argument("--lonlat", help="also write lon,lat of each place to this file")
    parser.add_argument("--km", type=float, nargs="+", default=[], help="print the RADIUS for these distances")
    args = parser.parse_args()
    for km in args.km:
        if not 0 <= km <= math.pi * EARTH_RADIUS_KM:
            parser.error(f"--km {km:g} is not a distance from 0 to {math.pi * EARTH_RADIUS_KM:.1f}")

    try:
        with open(args.places) as places:
            lines = places.read().splitlines()
        rows = []
        for number, text in enumerate(lines, start=1):
            if (number == 1 and args.header) or not text.strip():
                continue
            fields = text.split(",")
            if max(args.lon_column, args.lat_column) >= len(fields):
                raise ValueError(f"line {number} has {len(fields)} field(s)")
            rows.append(
                (
                    degrees(fields[args.lon_column], "longitude", 360.0, number),
                    degrees(fields[args.lat_column], "latitude", 90.0, number),
                )
            )
        with open(args.points, "w") as points:
            points.writelines("%.17g,%.17g,%.17g\n" % unit_sphere(lon, lat) for lon, lat in rows)
        if args.lonlat:
            with open(args.lonlat, "w") as lonlat:
                lonlat.writelines(f"{lon!r},{lat!r}\n" for lon, lat in rows)
    except (OSError, ValueError) as problem:
        sys.exit(f"kelvane-geo: {args.places}: {problem}")
    print(f"wrote {len(rows)} points to {args.points}" + (f" and {args.lonlat}" if args.lonlat else ""))
    for km in args.km:
        print(f"{km:g} km: RADIUS={radius_for_km(km)!r}")


if __name__ == "__main__":
    main()
