"""Radius suggestions from the data's k-distances."""

import numpy as np

from . import _core
from ._estimator import fixed_seed
from ._input import as_points, positive_int, thread_count


def suggest_radius(X, k=10, quantiles=(0.5, 0.75, 0.9, 0.95, 0.99), sample=100_000, random_state=0, n_jobs=None):
    """Quantiles of the k-distance: each point's distance to its k-th nearest
    other point at another place (points that repeat it are skipped, so every
    radius is above 0), as a dict quantile -> radius. Raises ValueError when
    every row is the same point.

    With more than `sample` rows, the k-distances of `sample` rows drawn
    without replacement are measured (their neighbours are still looked for
    among all rows); random_state seeds the draw as it seeds Kelvane (None: a
    seed from the clock), so an int k > 0 gives the radii kelvane-tune
    suggests with FIXED_SEED=k. A quantile q interpolates linearly between the
    sorted values at positions floor(q (m - 1)) and ceil(q (m - 1)).
    n_jobs as in Kelvane.
    """
    points = as_points(X)
    k = positive_int(k, "k")
    sample = positive_int(sample, "sample")
    levels = np.asarray(quantiles, dtype=np.float64).ravel()
    if levels.size == 0 or not np.all((levels >= 0) & (levels <= 1)):
        raise ValueError(f"quantiles must be numbers between 0 and 1, not {quantiles!r}")
    if points.shape[0] <= k:
        raise ValueError(f"k ({k}) must be below the number of points ({points.shape[0]})")
    radii = _core.k_distance_quantiles(
        points, k, levels.tolist(), sample, fixed_seed(random_state), thread_count(n_jobs)
    )
    return {float(level): radius for level, radius in zip(levels, radii)}
