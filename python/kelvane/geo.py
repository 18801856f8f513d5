"""Geographic points for clustering: degrees to the unit sphere, kilometres to a radius.

Longitude and latitude clustered as they are mislead: a degree of longitude
shrinks towards the poles and the map is cut at 180 degrees. On the unit
sphere the straight-line (chord) distance between two points grows with their
great-circle distance, so one radius means one distance in kilometres
everywhere. Distances are on the mean Earth radius, EARTH_RADIUS_KM.
"""

import numpy as np

EARTH_RADIUS_KM = 6371.0088
HALF_CIRCUMFERENCE_KM = np.pi * EARTH_RADIUS_KM  # the farthest two points can be apart


def _degrees(values, name, limit):
    array = np.asarray(values, dtype=np.float64)
    if array.ndim > 1:
        raise ValueError(f"{name} must be a number or a 1-D sequence of numbers, not an array of shape {array.shape}")
    array = np.atleast_1d(array)
    bad = ~(np.isfinite(array) & (np.abs(array) <= limit))
    if bad.any():
        row = int(np.argmax(bad))
        raise ValueError(
            f"{name} must be finite numbers of degrees from {-limit:g} to {limit:g}; row {row} holds {float(array[row]):g}"
        )
    return array


def to_unit_sphere(lon, lat):
    """Points on the unit sphere, an N x 3 array, for N longitudes and latitudes in degrees.

    x points to longitude 0 on the equator, y to longitude 90 east, z to the
    north pole. Longitudes may run from -360 to 360, latitudes from -90 to 90;
    NaN, infinities, values out of range or sequences of different lengths
    raise ValueError.
    """
    longitude = _degrees(lon, "lon", 360.0)
    latitude = _degrees(lat, "lat", 90.0)
    if longitude.shape != latitude.shape:
        raise ValueError(f"lon and lat must have the same length, not {longitude.size} and {latitude.size}")
    lam, phi = np.radians(longitude), np.radians(latitude)
    return np.column_stack((np.cos(phi) * np.cos(lam), np.cos(phi) * np.sin(lam), np.sin(phi)))


def _kilometres(km):
    array = np.asarray(km, dtype=np.float64)
    bad = ~(np.isfinite(array) & (array >= 0) & (array <= HALF_CIRCUMFERENCE_KM))
    if bad.any():
        value = float(array[bad].flat[0] if array.ndim else array)
        raise ValueError(f"km must be a finite distance from 0 to {HALF_CIRCUMFERENCE_KM:.1f} km, not {value:g}")
    return array


def radius_for_km(km):
    """The radius for points of to_unit_sphere that matches a great-circle distance in km.

    It is the chord 2 sin(km / 2R) of the arc of km kilometres on the sphere of
    radius R = EARTH_RADIUS_KM, measured on the unit sphere: two points are
    within this radius exactly when they are within km of each other along the
    Earth's surface. A number for a number, an array for an array.
    """
    chord = 2.0 * np.sin(_kilometres(km) / (2.0 * EARTH_RADIUS_KM))
    return float(chord) if np.ndim(chord) == 0 else chord


def km_for_radius(radius):
    """The great-circle distance in km that a radius of unit-sphere points stands for
    (the inverse of radius_for_km), to read the radii kelvane-tune proposes."""
    chord = np.asarray(radius, dtype=np.float64)
    if not np.all(np.isfinite(chord) & (chord >= 0) & (chord <= 2)):
        raise ValueError(f"radius must be a finite chord of the unit sphere, from 0 to 2, not {radius!r}")
    km = 2.0 * EARTH_RADIUS_KM * np.arcsin(chord / 2.0)
    return float(km) if np.ndim(km) == 0 else km
