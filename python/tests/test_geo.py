"""kelvane.geo: degrees to unit-sphere points and kilometres to radii, against
known distances, and its refusals of bad input."""

import numpy as np
import pytest

import kelvane
from kelvane import geo

PARIS = (2.3522, 48.8566)
LONDON = (-0.1276, 51.5072)
NEW_YORK = (-74.0060, 40.7128)
SYDNEY = (151.2093, -33.8688)


def chord_km(a, b):
    """The great-circle distance between two (lon, lat) places through the unit sphere."""
    points = geo.to_unit_sphere([a[0], b[0]], [a[1], b[1]])
    return geo.km_for_radius(np.linalg.norm(points[0] - points[1]))


@pytest.mark.parametrize(
    "a, b, km",
    [
        (PARIS, LONDON, 343.5),  # the published figure, about 344 km
        (NEW_YORK, SYDNEY, 15_989),
        ((0, 0), (180, 0), np.pi * geo.EARTH_RADIUS_KM),  # antipodes: half a great circle
        ((10, 90), (-170, 90), 0.0),  # one pole whatever the longitude
        ((179.5, 0), (-179.5, 0), 111.2),  # across the date line: one degree of the equator
    ],
)
def test_distances_through_the_sphere_are_great_circle_distances(a, b, km):
    assert chord_km(a, b) == pytest.approx(km, rel=2e-3, abs=1e-6)


def test_points_lie_on_the_unit_sphere_with_z_to_the_north_pole():
    points = geo.to_unit_sphere([0, 90, 0, 45], [0, 0, 90, -30])
    assert points.shape == (4, 3)
    np.testing.assert_allclose(points[:3], np.eye(3), atol=1e-15)
    np.testing.assert_allclose(np.linalg.norm(points, axis=1), 1.0)
    assert geo.to_unit_sphere(0, 0).shape == (1, 3)


def test_radius_for_km_is_the_chord_of_the_arc():
    paris_london = np.linalg.norm(np.subtract(*geo.to_unit_sphere([PARIS[0], LONDON[0]], [PARIS[1], LONDON[1]])))
    # Paris and London are 343.5 km apart: within a radius for 345 km, not within one for 342.
    assert geo.radius_for_km(342) < paris_london < geo.radius_for_km(345)
    assert geo.radius_for_km(0) == 0.0
    assert geo.radius_for_km(np.pi * geo.EARTH_RADIUS_KM) == pytest.approx(2.0)
    np.testing.assert_allclose(geo.km_for_radius(geo.radius_for_km([1.0, 50.0, 5000.0])), [1.0, 50.0, 5000.0])


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: geo.to_unit_sphere([0, np.nan], [0, 0]), "lon must be finite numbers of degrees from -360 to 360; row 1"),
        (lambda: geo.to_unit_sphere([0, 1], [0, np.inf]), "lat must be finite numbers of degrees from -90 to 90; row 1"),
        (lambda: geo.to_unit_sphere([0], [90.5]), "lat must be finite numbers of degrees from -90 to 90; row 0 holds 90.5"),
        (lambda: geo.to_unit_sphere([0, 1], [-91, 0]), "lat must be .* row 0 holds -91"),
        (lambda: geo.to_unit_sphere([400], [0]), "lon must be .* row 0 holds 400"),
        (lambda: geo.to_unit_sphere([0, 1, 2], [0, 1]), "lon and lat must have the same length, not 3 and 2"),
        (lambda: geo.to_unit_sphere([[0, 1]], [[0, 1]]), "lon must be a number or a 1-D sequence"),
        (lambda: geo.radius_for_km(-1), "km must be a finite distance from 0 to 20015.1 km, not -1"),
        (lambda: geo.radius_for_km(np.nan), "km must be a finite distance"),
        (lambda: geo.radius_for_km([10, 30000]), "km must be .* not 30000"),
        (lambda: geo.km_for_radius(2.5), "radius must be a finite chord of the unit sphere, from 0 to 2"),
    ],
)
def test_bad_input_raises_a_clear_value_error(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_cities_cluster_by_kilometres():
    """Two towns of points 5 km across around Paris and London, clustered on
    the sphere at 50 km: two clusters, each town whole."""
    rng = np.random.default_rng(3)
    towns = []
    for lon, lat in (PARIS, LONDON):
        towns.append((lon + rng.uniform(-0.03, 0.03, 60), lat + rng.uniform(-0.02, 0.02, 60)))
    lon = np.concatenate([t[0] for t in towns])
    lat = np.concatenate([t[1] for t in towns])
    model = kelvane.Kelvane(radius=geo.radius_for_km(50), random_state=1).fit(geo.to_unit_sphere(lon, lat))
    labels = model.labels_
    assert model.n_clusters_ == 2
    assert len(set(labels[:60])) == 1 and len(set(labels[60:])) == 1 and labels[0] != labels[60]


def run_geo_command(tmp_path, *args):
    """The kelvane-geo program as the .deb installs it: this file run by the system's Python alone."""
    import subprocess
    import sys

    from kelvane import _geo_command

    return subprocess.run(
        [sys.executable, "-I", _geo_command.__file__, *args], cwd=tmp_path, capture_output=True, text=True
    )


def test_geo_command_writes_the_points_of_kelvane_geo_and_the_shortest_radii(tmp_path):
    # Blank lines, a header and a CRLF ending: only the places count.
    (tmp_path / "places.csv").write_text("lon,lat\r\n2.3522,48.8566\r\n\n-74.006,40.7128\r\n  \n151.2093,-33.8688\n")
    run = run_geo_command(tmp_path, "places.csv", "points.csv", "--header", "--lonlat", "lonlat.csv", "--km", "50", "100")
    assert run.returncode == 0, run.stderr
    assert run.stdout == (
        "wrote 3 points to points.csv and lonlat.csv\n"
        "50 km: RADIUS=0.007848030547947332\n"
        "100 km: RADIUS=0.015695940252272313\n"
    )
    points = np.loadtxt(tmp_path / "points.csv", delimiter=",")
    expected = geo.to_unit_sphere([2.3522, -74.006, 151.2093], [48.8566, 40.7128, -33.8688])
    np.testing.assert_allclose(points, expected, rtol=0, atol=1e-15)
    assert float(run.stdout.split("RADIUS=")[1].split()[0]) == geo.radius_for_km(50)
    lonlat = np.loadtxt(tmp_path / "lonlat.csv", delimiter=",")
    np.testing.assert_array_equal(lonlat, [[2.3522, 48.8566], [-74.006, 40.7128], [151.2093, -33.8688]])


@pytest.mark.parametrize(
    "content, args, status, message",
    [
        ("0,91\n", [], 1, "kelvane-geo: places.csv: line 1: latitude '91' is not a number of degrees from -90 to 90"),
        ("1,2\n3\n", [], 1, "kelvane-geo: places.csv: line 2 has 1 field(s)"),
        ("1,2\n", ["--km", "-1"], 2, "kelvane-geo: error: --km -1 is not a distance from 0 to 20015.1"),
    ],
)
def test_geo_command_refuses_bad_input_with_one_line(tmp_path, content, args, status, message):
    (tmp_path / "places.csv").write_text(content)
    run = run_geo_command(tmp_path, "places.csv", "points.csv", *args)
    assert run.returncode == status
    assert run.stderr.splitlines()[-1] == message
    assert not (tmp_path / "points.csv").exists()
