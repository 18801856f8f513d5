"""Parameter search without ground truth, as kelvane-tune runs it."""

import os
import sys
import warnings

from . import _core
from ._estimator import Kelvane, fixed_seed
from ._input import as_points, finite_non_negative, positive_int, thread_count
from ._radius import suggest_radius


def tune(
    X,
    radii=None,
    k=10,
    detail_ceilings=None,
    descent_limits=None,
    noise_thresholds=None,
    sample=100_000,
    seeds=3,
    random_state=None,
    n_jobs=None,
    report=None,
    xy=None,
    verbose=None,
):
    """Choose radius, detail ceiling, descent limit and noise threshold for X
    by how reproducible the labellings are, as kelvane-tune does.

    Every combination of the grid's values (descent limits below the ceiling
    only) is labelled on one cover per radius and seed, under `seeds` seeds
    (random_state and the ones after it). Eligible combinations have at least
    2 clusters of 1 % of the points (large clusters). The pick has the most
    resolved clusters: the effective number of large clusters (1 / the sum of
    their squared shares) times the squared agreement across seeds (mean
    adjusted Rand index) times the share of clustered points in large
    clusters, rounded; 0 unless every seed gives as many large clusters,
    each recurs under every other seed (best Jaccard index 0.5 or more) and
    none was born on the slope of a denser cluster (a piece of another mode,
    such as the ring a descent limit cuts from a core). Then
    the highest agreement times that share. Agreements are measured on at most
    `sample` points. radii None takes the quantiles 0.5, 0.75, 0.9, 0.95 and
    0.99 of the k-distance, as kelvane-tune does (see suggest_radius); the
    other lists None take kelvane-tune's defaults; a noise threshold None
    means no post-processing. random_state None takes one seed from the clock
    for the whole search (the returned estimator's random_state shows it).

    Returns (table, best): table is a list of dicts, one per combination,
    best first, with keys radius, detail_ceiling, descent_limit,
    noise_threshold, n_clusters, n_large, noise_fraction, largest_share,
    small_share (of the clustered points, those in clusters below 1 %),
    seed_agreement and recurrence (NaN with one seed), reproducible,
    slope_share (of the points in large clusters, the share in clusters born
    on a slope, the highest over the seeds), whole_modes (slope_share 0),
    resolved_clusters, score
    (the mean agreement with grid neighbours, NaN without any), seconds,
    eligible and skipped (None, or why the radius was skipped: its cover
    would not fit in memory; the other radii go on); best is a Kelvane estimator fitted on X with the picked
    combination and the first seed, or None when no combination is eligible.

    report: a folder (made when missing) that receives the page kelvane-tune
    --report writes: index.html, which opens offline, with the k-distance
    curve, the table and, for the best combination of each radius, a picture
    (scale_N.png) with its figures and the configuration file that runs it.
    xy: positions to draw the report's points at, one row per point of X
    (e.g. longitude and latitude); X itself by default.
    verbose: show the count of labellings on stderr as the search goes; None
    shows it when stderr is a terminal. The warnings kelvane-tune prints about
    the pick are issued as UserWarning.
    """
    points = as_points(X)
    seed = fixed_seed(random_state)
    threads = 0 if n_jobs == -1 else thread_count(n_jobs)
    k = positive_int(k, "k")
    sample = positive_int(sample, "sample")
    seeds = positive_int(seeds, "seeds")
    if radii is None:
        radii = list(suggest_radius(points, k=k, quantiles=_core.TUNING_RADIUS_QUANTILES, sample=sample,
                                    random_state=seed, n_jobs=n_jobs).values())
    else:
        radii = grid_values(radii, "radii", lambda value, name: finite_non_negative(value, name, allow_zero=False))
    positions = None
    if xy is not None:
        positions = as_points(xy)
        if len(positions) != len(points):
            raise ValueError(f"xy holds {len(positions)} points, not the {len(points)} of X")
    if report is not None:
        report = os.fspath(report)
        os.makedirs(report, exist_ok=True)
    show = sys.stderr.isatty() if verbose is None else bool(verbose)
    search = _core.search_parameters(
        points,
        radii,
        grid_values(detail_ceilings, "detail_ceilings", finite_non_negative),
        grid_values(descent_limits, "descent_limits", finite_non_negative),
        grid_values(noise_thresholds, "noise_thresholds",
                    lambda value, name: None if value is None else finite_non_negative(value, name)),
        sample,
        seed,
        threads,
        seeds,
        progress=show_progress if show else None,
        report=report,
        xy=positions,
        k=k,
    )
    for warning in search["warnings"]:
        warnings.warn(warning, UserWarning, stacklevel=2)
    table = search["rows"]
    if search["pick"] is None:
        return table, None
    row = table[search["pick"]]
    best = Kelvane(
        radius=row["radius"],
        detail_ceiling=row["detail_ceiling"],
        descent_limit=row["descent_limit"],
        noise_threshold=row["noise_threshold"],
        random_state=seed,
        n_jobs=n_jobs,
    )
    return table, best.fit(points)


def grid_values(values, name, check):
    """A non-empty list of values, each passed through check(value, name); None stays None."""
    if values is None:
        return None
    if isinstance(values, (str, bytes)) or not hasattr(values, "__iter__"):
        raise ValueError(f"{name} must be a list of values, not {values!r}")
    checked = [check(value, f"each of {name}") for value in values]
    if not checked:
        raise ValueError(f"{name} must hold at least one value")
    return checked


def show_progress(done, total):
    """The count kelvane-tune shows on a terminal, on one line rewritten in place."""
    sys.stderr.write(f"\rlabelled {done} of {total} labellings")
    if done == total:
        sys.stderr.write("\r" + " " * 60 + "\r")
    sys.stderr.flush()
