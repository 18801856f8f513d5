"""The Kelvane estimator, in scikit-learn's manner (and usable without it)."""

import numbers
import time

import numpy as np

from . import _core
from ._input import as_points, finite_non_negative, require_finite, thread_count

try:
    from sklearn.base import BaseEstimator, ClusterMixin
    from sklearn.exceptions import NotFittedError
except ImportError:  # scikit-learn is optional
    from ._fallback import BaseEstimator, ClusterMixin, NotFittedError

# random_state=0 cannot be FIXED_SEED=0 (the engine takes the clock for seeds
# <= 0), so it runs with the largest engine seed instead.
SEED_FOR_ZERO = 2**31 - 1


def engine_seed(random_state):
    """The engine's seed for a random_state: -1 (clock) for None, k for an int k in [1, 2^31 - 1],
    2^31 - 1 for 0, one draw in [1, 2^31 - 2] for a numpy RandomState or Generator."""
    if random_state is None:
        return -1
    if isinstance(random_state, np.random.RandomState):
        return int(random_state.randint(1, SEED_FOR_ZERO))
    if isinstance(random_state, np.random.Generator):
        return int(random_state.integers(1, SEED_FOR_ZERO))
    if isinstance(random_state, bool) or not isinstance(random_state, numbers.Integral):
        raise ValueError(f"random_state must be None, an int or a numpy RandomState, not {random_state!r}")
    if not 0 <= random_state <= SEED_FOR_ZERO:
        raise ValueError(f"random_state must be between 0 and {SEED_FOR_ZERO}, not {random_state}")
    return int(random_state) or SEED_FOR_ZERO


def fixed_seed(random_state):
    """engine_seed, with None taken from the clock once (as kelvane-tune takes
    it for FIXED_SEED 0): a seed in [1, 2^31 - 1] that reproduces the run."""
    seed = engine_seed(random_state)
    return seed if seed > 0 else int(time.time()) % SEED_FOR_ZERO + 1


class Kelvane(ClusterMixin, BaseEstimator):
    """Clustering by a cover of equal spheres.

    The data is covered with spheres of one radius centred on data points
    (chosen in a seeded random order), overlapping spheres are linked into a
    graph, and clusters grow over it from the densest sphere outwards. With
    the same points, parameters and ``random_state=k`` (k > 0) the labels are
    those the ``kelvane`` command writes with ``FIXED_SEED=k``, whatever the
    number of threads.

    Parameters
    ----------
    radius : float, default=1.0
        Radius of the covering spheres, > 0 (a zero radius would label
        nothing, so it is refused, unlike the command's ``RADIUS=0``).
    detail_ceiling : float, default=1.0
        Propagation control, >= 0 (usually between 0 and 1).
    descent_limit : float, default=0.0
        Propagation control, >= 0, usually below ``detail_ceiling``.
    noise_threshold : float or None, default=None
        Mark the smallest clusters, holding about this fraction of the
        points, as noise (-1), as ``NOISE_THRESHOLD``.
    max_clusters : int or None, default=None
        Keep only this many of the largest clusters, as ``MAX_CLUSTERS``;
        None keeps all. Cannot be combined with ``noise_threshold``.
    random_state : None, int or numpy RandomState, default=None
        Seed of the sphere order. None takes the clock (``FIXED_SEED=0``);
        an int k in [1, 2^31 - 1] is ``FIXED_SEED=k``; 0 is taken as
        2^31 - 1 (the engine reads seeds <= 0 as "use the clock");
        negative ints are refused; a RandomState or Generator gives one draw.
    n_jobs : int or None, default=None
        Threads: None 1, -1 every processor, -2 all but one, k > 0 k.
        The labels do not depend on it.
    verbose : bool, default=False
        Show the engine's progress and timing lines on sys.stdout / sys.stderr.

    Attributes
    ----------
    labels_ : ndarray of shape (n_samples,), int32
        Cluster id of each point, or -1 for noise. Ids are those of the
        command's labels file and may have gaps.
    n_features_in_ : int
        Number of features seen during fit.
    n_clusters_ : int
        Distinct cluster ids among ``labels_``.
    n_noise_ : int
        Points labelled -1.
    n_spheres_ : int
        Spheres in the cover.
    sphere_centers_ : ndarray of shape (n_spheres_, n_features_in_)
        The spheres' centres (data points), in sphere order.
    sphere_labels_ : ndarray of shape (n_spheres_,), int32
        The label each sphere hands to the points inside it: a cluster id,
        -1 (noise), or -3 for a sphere that hands out none (a border sphere,
        or one of a dropped cluster).
    sphere_candidates_ : ndarray of shape (n_spheres_,), bool
        Spheres whose centre may label a point inside only spheres that hand
        out nothing (the nearest such centre gives its label).
    sphere_radius_ : float
        The radius the cover was built with.
    timings_ : dict
        Seconds per phase of the run, named as the engine's timing lines
        (e.g. "spheres selected", "total time to execute").
    """

    def __init__(
        self,
        radius=1.0,
        detail_ceiling=1.0,
        descent_limit=0.0,
        noise_threshold=None,
        max_clusters=None,
        random_state=None,
        n_jobs=None,
        verbose=False,
    ):
        self.radius = radius
        self.detail_ceiling = detail_ceiling
        self.descent_limit = descent_limit
        self.noise_threshold = noise_threshold
        self.max_clusters = max_clusters
        self.random_state = random_state
        self.n_jobs = n_jobs
        self.verbose = verbose

    def fit(self, X, y=None):
        """Cluster X (n_samples, n_features); y is ignored. Returns self."""
        radius = finite_non_negative(self.radius, "radius", allow_zero=False)
        ceiling = finite_non_negative(self.detail_ceiling, "detail_ceiling")
        descent = finite_non_negative(self.descent_limit, "descent_limit")
        post, noise, max_clusters = self._post_processing()
        threads = 0 if self.n_jobs == -1 else thread_count(self.n_jobs)
        seed = engine_seed(self.random_state)
        # The engine checks every value is finite; scanning them here too
        # would cost a pass over the data. Its refusal is reported as ours.
        points = as_points(X, check_finite=False)
        try:
            run = _core.cluster(
                points, radius, ceiling, descent, post, noise, max_clusters, seed, threads, bool(self.verbose)
            )
        except ValueError:
            require_finite(points)
            raise
        self.labels_ = run["labels"]
        self.n_features_in_ = points.shape[1]
        self.n_clusters_ = run["n_clusters"]
        self.n_noise_ = run["n_noise"]
        self.n_spheres_ = run["n_spheres"]
        self.sphere_centers_ = run["centres"]
        self.sphere_labels_ = run["sphere_labels"]
        self.sphere_candidates_ = run["candidates"].astype(bool)
        self.sphere_radius_ = run["radius"]
        self.timings_ = dict(run["timings"])
        self._model = run["model"]
        return self

    def fit_predict(self, X, y=None):
        """Cluster X and return labels_."""
        return self.fit(X).labels_

    def predict(self, X):
        """Label new points as the clustering labels its own: the label of a
        sphere they lie in, else of the nearest candidate centre when they lie
        in spheres that hand out none, else -1. predict(X_train) == labels_."""
        if not hasattr(self, "labels_"):
            raise NotFittedError(
                f"This {type(self).__name__} instance is not fitted yet; call 'fit' before 'predict'."
            )
        points = as_points(X)
        if points.shape[1] != self.n_features_in_:
            raise ValueError(
                f"X has {points.shape[1]} features, but {type(self).__name__} is expecting "
                f"{self.n_features_in_} features as input"
            )
        return self._model.predict(points, thread_count(self.n_jobs))

    def _post_processing(self):
        if self.noise_threshold is not None and self.max_clusters is not None:
            raise ValueError("noise_threshold and max_clusters exclude each other; set only one")
        if self.noise_threshold is not None:
            return "noise_threshold", finite_non_negative(self.noise_threshold, "noise_threshold"), 0
        if self.max_clusters is not None:
            count = self.max_clusters
            if isinstance(count, bool) or not isinstance(count, numbers.Integral) or count < 1:
                raise ValueError(f"max_clusters must be None or an int >= 1, not {count!r}")
            return "max_clusters", 0.0, int(count)
        return "none", 0.0, 0

    def __sklearn_is_fitted__(self):
        return hasattr(self, "labels_")

    # The compiled model is rebuilt from the plain arrays on unpickling.
    def __getstate__(self):
        state = super().__getstate__()
        state = dict(state)
        state.pop("_model", None)
        return state

    def __setstate__(self, state):
        super().__setstate__(state)
        if hasattr(self, "labels_"):
            self._model = _core.SphereModel(
                self.n_features_in_,
                self.sphere_radius_,
                self.sphere_centers_,
                self.sphere_labels_,
                self.sphere_candidates_.astype(np.uint8),
            )
