"""kelvane.tune: the table of the grid, the fitted pick, the report, warnings and progress, refused arguments."""

import re
import subprocess
import warnings

import numpy as np
import pytest

import kelvane
from kelvane import Kelvane

from conftest import blobs

POINTS = blobs(600, 2, 1)
KEYS = {"radius", "detail_ceiling", "descent_limit", "noise_threshold", "n_clusters", "noise_fraction",
        "largest_share", "n_large", "small_share", "seed_agreement", "recurrence", "reproducible", "slope_share", "whole_modes",
        "resolved_clusters", "score", "seconds", "eligible", "skipped"}


def test_table_holds_the_grid_best_first_and_best_is_the_commands_labelling(command_labels):
    # Descent 0.7 is not below ceiling 0.6: 2 radii x (3 + 2) x 2 rows.
    table, best = kelvane.tune(POINTS, radii=[1.0, 0.6], detail_ceilings=[1.0, 0.6], descent_limits=[0, 0.2, 0.7],
                               noise_thresholds=[None, 0.05], random_state=4, n_jobs=2)
    assert len(table) == 20 and all(set(row) == KEYS for row in table)
    assert {(row["radius"], row["detail_ceiling"], row["descent_limit"], row["noise_threshold"]) for row in table} == {
        (r, c, l, p) for r in (0.6, 1.0) for c in (0.6, 1.0) for l in (0, 0.2, 0.7) for p in (None, 0.05) if l < c}

    picked = next(row for row in table if row["eligible"])  # the pick: the first eligible row
    params = {"radius": picked["radius"], "detail_ceiling": picked["detail_ceiling"],
              "descent_limit": picked["descent_limit"], "noise_threshold": picked["noise_threshold"],
              "random_state": 4}
    assert {name: best.get_params()[name] for name in params} == params
    np.testing.assert_array_equal(best.labels_, Kelvane(**params).fit(POINTS).labels_)
    keys = {} if picked["noise_threshold"] is None else {"NOISE_THRESHOLD": picked["noise_threshold"]}
    expected = command_labels(POINTS, picked["radius"], picked["detail_ceiling"], picked["descent_limit"],
                              FIXED_SEED=4, **keys)
    np.testing.assert_array_equal(best.labels_, expected)
    assert picked["n_clusters"] == best.n_clusters_ and picked["noise_fraction"] == best.n_noise_ / len(POINTS)


def test_default_radii_are_the_k_distance_quantiles_with_the_clock_seed_kept():
    points = POINTS[:300]
    table, best = kelvane.tune(points, k=8, detail_ceilings=[0.85], descent_limits=[0.15], noise_thresholds=[None])
    assert 1 <= best.random_state <= 2**31 - 1
    suggested = kelvane.suggest_radius(points, k=8, quantiles=(0.5, 0.75, 0.9, 0.95, 0.99),
                                       random_state=best.random_state)
    assert sorted(row["radius"] for row in table) == sorted(set(suggested.values()))


def test_one_seed_leaves_the_seed_columns_empty_and_three_fill_them():
    one, _ = kelvane.tune(POINTS, radii=[0.6], detail_ceilings=[1.0], descent_limits=[0], noise_thresholds=[None],
                          seeds=1, random_state=2)
    three, _ = kelvane.tune(POINTS, radii=[0.6], detail_ceilings=[1.0], descent_limits=[0], noise_thresholds=[None],
                            random_state=2)
    assert np.isnan(one[0]["seed_agreement"]) and np.isnan(one[0]["recurrence"]) and not one[0]["reproducible"]
    assert 0 <= three[0]["seed_agreement"] <= 1 and 0 <= three[0]["recurrence"] <= 1
    # The first seed's labelling is the same either way.
    assert {k: one[0][k] for k in ("n_clusters", "noise_fraction")} == {k: three[0][k] for k in ("n_clusters",
                                                                                              "noise_fraction")}


def test_no_eligible_combination_gives_the_table_and_no_estimator():
    table, best = kelvane.tune(POINTS, radii=[100.0], detail_ceilings=[1.0], descent_limits=[0],
                               noise_thresholds=[None], random_state=1)
    assert best is None and len(table) == 1 and table[0]["n_clusters"] == 1 and not table[0]["eligible"]


GRID = {"radii": [0.6, 1.0], "detail_ceilings": [1.0, 0.6], "descent_limits": [0, 0.2], "noise_thresholds": [None, 0.05]}


@pytest.fixture
def run_tune_command(kelvane_binary, tmp_path):
    """kelvane-tune's standard output for points, a grid like GRID and extra arguments."""

    def run(points, seed, grid, *arguments):
        data = tmp_path / "points.csv"
        np.savetxt(data, points, fmt="%.17g", delimiter=",")
        config = tmp_path / "run.cfg"
        config.write_text(f"DATA_FILE={data}\nOUTPUT_FOLDER={tmp_path}/\nFIXED_SEED={seed}\nNUM_THREADS=2\n")
        lists = [f"--{option}={','.join('none' if value is None else repr(value) for value in grid[name])}"
                 for option, name in (("radii", "radii"), ("ceilings", "detail_ceilings"),
                                      ("descents", "descent_limits"), ("noise", "noise_thresholds"))]
        done = subprocess.run([str(kelvane_binary.parent / "kelvane-tune"), str(config), *lists, *arguments],
                              capture_output=True, text=True, cwd=tmp_path)
        assert done.returncode == 0, done.stdout + done.stderr
        return done.stdout

    return run


def test_report_draws_the_pictures_and_table_the_command_draws(run_tune_command, tmp_path):
    flipped = POINTS[:, ::-1] * [1.0, -1.0]
    np.savetxt(tmp_path / "xy.csv", flipped, fmt="%.17g", delimiter=",")
    run_tune_command(POINTS, 4, GRID, "--report", str(tmp_path / "command"), "--xy", str(tmp_path / "xy.csv"))
    table, _ = kelvane.tune(POINTS, random_state=4, n_jobs=2, report=tmp_path / "python" / "new", xy=flipped,
                            **GRID)

    command, python = tmp_path / "command", tmp_path / "python" / "new"
    pictures = sorted(path.name for path in command.glob("scale_*.png"))
    assert pictures and pictures == sorted(path.name for path in python.glob("scale_*.png"))
    for name in pictures:
        assert (python / name).read_bytes() == (command / name).read_bytes(), name
    page = (python / "index.html").read_text()
    def table_of(html):  # with the seconds column masked
        return re.sub(r" +[0-9.]+ (yes|no)\n", r" T \1\n", re.search(r'<h2 id="table">.*?</pre>', html, re.S).group(0))

    assert table_of(page) == table_of((command / "index.html").read_text())
    # The pick's configuration file reads the points from points.csv, which the page says how to write.
    picked = next(row for row in table if row["eligible"])
    pick_figure = page[page.index('<figure class="pick">'):]
    assert float(re.search(r"\nRADIUS=(\S+)\n", pick_figure.split("</pre>")[0]).group(1)) == picked["radius"]
    assert "DATA_FILE=" in pick_figure and "points.csv\n" in pick_figure and "numpy.savetxt" in page


def test_warnings_are_the_ones_the_command_prints(run_tune_command):
    # Uniform points: no clustering recurs under every seed.
    uniform = np.random.default_rng(0).uniform(size=(400, 2))
    grid = {"radii": [0.05, 0.08], "detail_ceilings": [1.0, 0.6], "descent_limits": [0],
            "noise_thresholds": [None, 0.05]}
    printed = [line[len("Warning: "):] for line in run_tune_command(uniform, 3, grid).splitlines()
               if line.startswith("Warning: ")]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        kelvane.tune(uniform, random_state=3, **grid)
    assert printed and [str(warning.message) for warning in caught] == printed
    assert all(warning.category is UserWarning for warning in caught)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        kelvane.tune(POINTS, random_state=4, **GRID)  # a reproducible pick: no warning


@pytest.mark.parametrize("verbose, shown", [(True, True), (False, False), (None, False)])
def test_progress_counts_the_labellings_when_asked_or_on_a_terminal(capsys, verbose, shown):
    kelvane.tune(POINTS, radii=[0.6], detail_ceilings=[1.0], descent_limits=[0, 0.2], noise_thresholds=[None],
                 random_state=1, verbose=verbose)
    err = capsys.readouterr().err
    # 2 combinations under 3 seeds; pytest's captured stderr is no terminal.
    assert ("labelled 6 of 6 labellings" in err) == shown and (err == "") != shown


REFUSED = [
    ("NaN point", {"X": [[0.0, np.nan], [1.0, 1.0]]}, "NaN or infinity"),
    ("no radius", {"radii": []}, "radii must hold at least one value"),
    ("zero radius", {"radii": [0.0]}, "radii must be a finite number > 0"),
    ("radii not a list", {"radii": "1.0"}, "radii must be a list"),
    ("negative ceiling", {"detail_ceilings": [-1.0]}, "detail_ceilings"),
    ("NaN noise threshold", {"noise_thresholds": [None, np.nan]}, "noise_thresholds"),
    ("no combination", {"detail_ceilings": [0.2], "descent_limits": [0.5]}, "no combination"),
    ("k 0", {"k": 0}, "k must be"),
    ("sample 0", {"sample": 0}, "sample must be"),
    ("seeds 0", {"seeds": 0}, "seeds must be"),
    ("negative random_state", {"random_state": -1}, "random_state"),
    ("n_jobs 0", {"n_jobs": 0}, "n_jobs"),
    ("xy of other points", {"xy": np.zeros((3, 2))}, "xy holds 3 points, not the 50 of X"),
]


@pytest.mark.parametrize("arguments, message", [case[1:] for case in REFUSED], ids=[case[0] for case in REFUSED])
def test_refused_arguments_raise_value_error(arguments, message):
    arguments = {"X": POINTS[:50], "radii": [1.0], **arguments}
    with pytest.raises(ValueError, match=message):
        kelvane.tune(**arguments)
