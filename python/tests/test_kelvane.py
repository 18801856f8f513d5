"""The estimator against the kelvane command, scikit-learn's estimator checks,
prediction, pickling, zero-copy input and refused input."""

import pickle
import re
import subprocess
import sys

import numpy as np
import pytest

import kelvane
from kelvane import Kelvane, _core

from conftest import SOURCE_DIR, blobs

# (name, points, radius, detail ceiling, descent limit, seed)
DATA = {
    "example": (None, 0.3, 0.85, 0.15, 42),
    "blobs 2-D": (blobs(1500, 2, 1), 1.0, 1.0, 0.0, 7),
    "blobs 3-D": (blobs(700, 3, 2), 0.8, 0.85, 0.15, 3),
}
POST = {
    "none": ({}, {}),
    "noise threshold": ({"noise_threshold": 0.07}, {"NOISE_THRESHOLD": 0.07}),
    "max clusters": ({"max_clusters": 2}, {"MAX_CLUSTERS": 2}),
}


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("post", POST)
@pytest.mark.parametrize("data", DATA)
def test_labels_equal_the_commands_and_predict_gives_them_back(data, post, threads, example_points, command_labels):
    points, radius, ceiling, descent, seed = DATA[data]
    points = example_points if points is None else points
    options, keys = POST[post]
    estimator = Kelvane(radius, ceiling, descent, random_state=seed, n_jobs=threads, **options).fit(points)
    expected = command_labels(points, radius, ceiling, descent, FIXED_SEED=seed, NUM_THREADS=threads, **keys)
    np.testing.assert_array_equal(estimator.labels_, expected)
    assert estimator.n_clusters_ == len(set(expected) - {-1}) and estimator.n_noise_ == np.sum(expected == -1)
    np.testing.assert_array_equal(estimator.predict(points), estimator.labels_)


@pytest.mark.parametrize("threads", [1, 2, 5])
def test_threads_never_decide_a_point_that_rounding_puts_in_two_unlinked_spheres(threads):
    # Point 2 is computed inside the spheres of points 0 and 1, whose centres are
    # computed exactly 2r apart: the later sphere in count order labels it.
    points = np.fromfile(SOURCE_DIR / "tests" / "data" / "rounding_overlap_101d.bin", dtype="<f8", offset=16)
    points = points.reshape(3, 101)
    estimator = Kelvane(1.0, 1.0, 0.0, random_state=7, n_jobs=threads).fit(points)
    np.testing.assert_array_equal(estimator.labels_, [1, 0, 1])
    np.testing.assert_array_equal(estimator.predict(points), [1, 0, 1])


def test_example_has_clusters_spheres_and_far_points_are_noise(example_points):
    estimator = Kelvane(0.3, 0.85, 0.15, noise_threshold=0.07, random_state=42)
    labels = estimator.fit_predict(example_points)
    assert estimator.n_clusters_ > 1 and estimator.n_noise_ > 0
    assert estimator.sphere_centers_.shape == (estimator.n_spheres_, 2)
    assert estimator.sphere_labels_.shape == estimator.sphere_candidates_.shape == (estimator.n_spheres_,)
    far = example_points.max(axis=0) + 10
    np.testing.assert_array_equal(estimator.predict([far, example_points[0]]), [-1, labels[0]])


def test_pickled_estimator_predicts_the_same(example_points):
    estimator = Kelvane(0.3, 0.85, 0.15, max_clusters=3, random_state=5).fit(example_points)
    restored = pickle.loads(pickle.dumps(estimator))
    shifted = example_points + np.random.default_rng(0).normal(scale=0.2, size=example_points.shape)
    np.testing.assert_array_equal(restored.predict(example_points), estimator.labels_)
    np.testing.assert_array_equal(restored.predict(shifted), estimator.predict(shifted))


def test_float64_c_order_is_read_in_place_and_other_layouts_give_the_same(example_points):
    points = np.ascontiguousarray(example_points)
    labels = Kelvane(0.3, random_state=1).fit(points).labels_
    assert _core.last_buffer_address() == points.ctypes.data
    for other in (np.asfortranarray(points), points.tolist()):
        np.testing.assert_array_equal(Kelvane(0.3, random_state=1).fit(other).labels_, labels)
        assert _core.last_buffer_address() != points.ctypes.data


def test_random_state_zero_and_instances_give_fixed_seeds(example_points):
    def labels(random_state):
        return Kelvane(0.3, random_state=random_state).fit(example_points).labels_

    np.testing.assert_array_equal(labels(0), labels(2**31 - 1))
    np.testing.assert_array_equal(labels(np.random.RandomState(3)), labels(np.random.RandomState(3)))


GOOD = np.array([[0.0, 0.0], [1.0, 1.0], [0.5, 0.2]])
REFUSED = [
    ("NaN value", [[0.0, np.nan], [1.0, 1.0]], {}, "NaN or infinity"),
    ("infinite value", [[0.0, np.inf], [1.0, 1.0]], {}, "NaN or infinity"),
    ("no row", np.empty((0, 2)), {}, "0 sample"),
    ("no column", np.empty((2, 0)), {}, "0 feature"),
    ("1-D input", [0.0, 1.0, 2.0], {}, "Expected 2D array"),
    ("negative radius", GOOD, {"radius": -1.0}, "radius"),
    ("zero radius", GOOD, {"radius": 0.0}, "radius must be a finite number > 0"),
    ("NaN ceiling", GOOD, {"detail_ceiling": np.nan}, "detail_ceiling"),
    ("negative descent", GOOD, {"descent_limit": -0.1}, "descent_limit"),
    ("negative noise threshold", GOOD, {"noise_threshold": -0.5}, "noise_threshold"),
    ("zero max clusters", GOOD, {"max_clusters": 0}, "max_clusters"),
    ("both post-processings", GOOD, {"noise_threshold": 0.1, "max_clusters": 2}, "exclude each other"),
    ("negative random_state", GOOD, {"random_state": -3}, "random_state"),
    ("n_jobs 0", GOOD, {"n_jobs": 0}, "n_jobs"),
]


@pytest.mark.parametrize("points, params, message", [case[1:] for case in REFUSED], ids=[c[0] for c in REFUSED])
def test_refused_input_raises_value_error(points, params, message):
    with pytest.raises(ValueError, match=message):
        Kelvane(**params).fit(points)


def test_more_rows_than_the_engine_takes_are_refused_before_reading_them():
    huge = np.lib.stride_tricks.as_strided(np.zeros(1), shape=(2**31, 1), strides=(0, 8))
    with pytest.raises(ValueError, match="at most 2147483647"):
        Kelvane().fit(huge)


def test_predict_refuses_unfitted_estimators_and_other_dimensions():
    from sklearn.exceptions import NotFittedError

    with pytest.raises(NotFittedError):
        Kelvane().predict(GOOD)
    with pytest.raises(ValueError, match="X has 3 features, but Kelvane is expecting 2"):
        Kelvane(random_state=1).fit(GOOD).predict(np.zeros((1, 3)))


def test_verbose_lines_reach_sys_stdout_and_quiet_runs_print_nothing(example_points, capfd):
    Kelvane(0.3, random_state=1).fit(example_points)
    assert capfd.readouterr() == ("", "")
    estimator = Kelvane(0.3, random_state=1, verbose=True).fit(example_points)
    assert "total time to execute" in capfd.readouterr().out
    assert "spheres selected" in estimator.timings_


def test_works_without_scikit_learn(example_points):
    script = """
import sys
sys.modules["sklearn"] = None
import numpy as np, kelvane
estimator = kelvane.Kelvane(radius=0.3, random_state=1)
try:
    estimator.predict([[0.0, 0.0]])
    raise SystemExit("predict before fit did not raise")
except kelvane._estimator.NotFittedError:
    pass
X = np.loadtxt(sys.argv[1], delimiter=",")
labels = estimator.set_params(max_clusters=2).fit_predict(X)
assert estimator.get_params()["max_clusters"] == 2 and labels.max() >= 0, estimator
print(" ".join(map(str, labels)))
"""
    from conftest import SOURCE_DIR

    done = subprocess.run([sys.executable, "-c", script, str(SOURCE_DIR / "examples" / "example.csv")],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    expected = Kelvane(radius=0.3, random_state=1, max_clusters=2).fit(example_points).labels_
    assert done.stdout.splitlines()[-1].split() == [str(label) for label in expected]


def brute_force_k_distances(points, k):
    squared = np.zeros((len(points), len(points)))
    for column in range(points.shape[1]):  # summed in increasing dimension order, as the engine sums
        squared = squared + (points[:, None, column] - points[None, :, column]) ** 2
    squared[squared == 0] = np.inf  # the point itself and the points that repeat it
    return np.sqrt(np.sort(squared, axis=1)[:, k - 1])


def interpolated_quantiles(values, quantiles):
    """a + w (b - a) between the sorted values around q (m - 1); numpy's own
    interpolation rounds differently in the last bit for w >= 0.5."""
    values = np.sort(values)
    positions = np.asarray(quantiles) * (len(values) - 1)
    below = np.floor(positions).astype(int)
    above = np.minimum(below + 1, len(values) - 1)
    return values[below] + (positions - below) * (values[above] - values[below])


@pytest.mark.parametrize("points, k", [(blobs(600, 3, 4), 10), (np.repeat(blobs(50, 2, 5), 3, axis=0), 4)],
                         ids=["blobs", "duplicates"])
def test_suggest_radius_gives_k_distance_quantiles(points, k):
    quantiles = (0.1, 0.5, 0.99)
    expected = interpolated_quantiles(brute_force_k_distances(points, k), quantiles)
    suggested = kelvane.suggest_radius(points, k=k, quantiles=quantiles, n_jobs=2)
    assert list(suggested) == list(quantiles)
    np.testing.assert_array_equal(list(suggested.values()), expected)


def test_suggest_radius_measures_a_seeded_sample_against_all_points():
    points = blobs(400, 2, 6)
    every = brute_force_k_distances(points, 5)
    smallest, largest = kelvane.suggest_radius(points, k=5, quantiles=(0, 1), sample=40, random_state=3).values()
    # The extremes of the sample's k-distances are k-distances among all points.
    assert smallest in every and largest in every and (smallest, largest) != (every.min(), every.max())
    assert kelvane.suggest_radius(points, k=5, sample=40, random_state=3) == kelvane.suggest_radius(
        points, k=5, sample=40, random_state=3)


def test_a_cover_that_would_not_fit_raises_memory_error_and_tune_skips_its_radius():
    # Under an address-space limit 300 MB above what the interpreter maps: at
    # radius 9 nearly every point of a 128-D blob is a centre and the cover's
    # pairs would need about 1 GB; radius 20 fits.
    script = """
import re, resource
import numpy as np, kelvane
rng = np.random.default_rng(3)
X = rng.normal(size=(6000, 128))
X[1::2, 0] += 100.0  # two far blobs
mapped = int(re.search(r"VmSize:\\s+(\\d+) kB", open("/proc/self/status").read()).group(1)) * 1024
resource.setrlimit(resource.RLIMIT_AS, (mapped + 300_000_000, resource.RLIM_INFINITY))
try:
    kelvane.Kelvane(radius=9, random_state=1, n_jobs=2).fit(X)
    raise SystemExit("radius 9 did not raise")
except MemoryError as error:
    print(error)
assert kelvane.Kelvane(radius=20, random_state=1, n_jobs=2).fit(X).n_clusters_ == 2
table, best = kelvane.tune(X, radii=[9, 20], detail_ceilings=[1], descent_limits=[0], noise_thresholds=[None],
                           random_state=2, n_jobs=2)
print(sorted((row["radius"], row["skipped"] is not None) for row in table), best.radius)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    error, reason, tuned = done.stdout.splitlines()
    assert re.fullmatch(r"ERROR: this run needs about \d+\.\d\d GB of memory; \d+\.\d\d GB are available", error)
    assert reason.startswith("with RADIUS 9 nearly every point becomes a centre") and reason.endswith(
        "try a larger radius, or a smaller one to split the data")
    assert tuned == "[(9.0, True), (20.0, False)] 20.0"


def test_version_is_the_cmake_projects_as_the_debian_packages():
    project = re.search(r"project\(kelvane VERSION ([0-9.]+)", (SOURCE_DIR / "CMakeLists.txt").read_text())
    assert kelvane.__version__ == project.group(1)


def test_suggested_radii_skip_repeated_points_and_are_above_zero():
    repeated = np.repeat(np.array([[0.0, 0.0], [3.0, 0.0], [6.0, 0.0], [9.0, 0.0]]), 500, axis=0)
    radii = kelvane.suggest_radius(repeated, k=10, quantiles=(0.5, 0.99), random_state=1)
    assert radii == {0.5: 3.0, 0.99: 3.0}
    with pytest.raises(ValueError, match="all 50 points lie at one place"):
        kelvane.suggest_radius(np.ones((50, 2)), k=10)
