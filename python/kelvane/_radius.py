"""Radius suggestions from the data's k-distances."""

import numbers

import numpy as np

from . import _core
from ._input import as_points, thread_count


def suggest_radius(X, k=10, quantiles=(0.5, 0.75, 0.9, 0.95, 0.99), sample=100_000, random_state=0, n_jobs=None):
    """Quantiles of the k-distance: each point's distance to its k-th nearest
    neighbour (itself not counted, duplicates counted), as a dict
    quantile -> radius.

    Data of more than `sample` rows is first reduced to a sample of that many
    rows drawn without replacement with numpy's default_rng(random_state);
    the neighbours are then looked for within the sample. Quantiles use
    numpy's linear interpolation. n_jobs as in Kelvane.
    """
    points = as_points(X)
    if isinstance(k, bool) or not isinstance(k, numbers.Integral) or k < 1:
        raise ValueError(f"k must be an int >= 1, not {k!r}")
    if isinstance(sample, bool) or not isinstance(sample, numbers.Integral) or sample <= k:
        raise ValueError(f"sample must be an int above k ({k}), not {sample!r}")
    levels = np.asarray(quantiles, dtype=np.float64).ravel()
    if levels.size == 0 or not np.all((levels >= 0) & (levels <= 1)):
        raise ValueError(f"quantiles must be numbers between 0 and 1, not {quantiles!r}")
    if points.shape[0] <= k:
        raise ValueError(f"k ({k}) must be below the number of points ({points.shape[0]})")
    if points.shape[0] > sample:
        rows = np.sort(np.random.default_rng(random_state).choice(points.shape[0], size=sample, replace=False))
        points = np.ascontiguousarray(points[rows])
    distances = _core.k_distances(points, int(k), thread_count(n_jobs))
    return {float(level): float(radius) for level, radius in zip(levels, np.quantile(distances, levels))}
