"""Input checks shared by the estimator and the radius suggestion."""

import numbers
import os

import numpy as np

MAX_ROWS = 2**31 - 1


def as_points(X, name="X", check_finite=True):
    """X as a C-contiguous float64 2-D array of finite values.

    An array that already is one is returned itself (the engine reads it in
    place); anything else is converted once. check_finite=False leaves the
    values to a caller that checks them itself (see require_finite).
    """
    if type(X).__module__.startswith("scipy.sparse"):
        raise TypeError(f"sparse input is not supported; pass {name}.toarray()")
    if np.iscomplexobj(X):
        raise ValueError("Complex data not supported")
    # An array too tall for the engine is refused before a conversion copies it.
    if getattr(X, "ndim", 0) == 2:
        require_rows_at_most_max(X.shape[0], name)
    points = np.ascontiguousarray(X, dtype=np.float64)
    if points.ndim != 2:
        raise ValueError(
            f"Expected 2D array, got {points.ndim}D array instead. Reshape your data with "
            f"{name}.reshape(-1, 1) for a single feature or {name}.reshape(1, -1) for a single sample"
        )
    rows, columns = points.shape
    if rows == 0:
        raise ValueError(f"Found array with 0 sample(s) (shape={points.shape}) while a minimum of 1 is required.")
    if columns == 0:
        raise ValueError(f"Found array with 0 feature(s) (shape={points.shape}) while a minimum of 1 is required.")
    require_rows_at_most_max(rows, name)
    if check_finite:
        require_finite(points, name)
    return points


def require_finite(points, name="X"):
    if not np.isfinite(points).all():
        row, column = np.argwhere(~np.isfinite(points))[0]
        raise ValueError(
            f"Input {name} contains NaN or infinity: row {row}, column {column} is {points[row, column]}"
        )


def require_rows_at_most_max(rows, name):
    if rows > MAX_ROWS:
        raise ValueError(f"{name} has {rows} rows; at most {MAX_ROWS} can be clustered")


def finite_non_negative(value, name, allow_zero=True):
    """value as a float, refused when it is not a finite number >= 0 (> 0 without allow_zero)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ValueError(f"{name} must be a number, not {value!r}")
    value = float(value)
    if not np.isfinite(value) or value < 0 or (value == 0 and not allow_zero):
        bound = ">= 0" if allow_zero else "> 0"
        raise ValueError(f"{name} must be a finite number {bound}, not {value!r}")
    return value


def positive_int(value, name):
    """value as an int, refused when it is not an int >= 1."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < 1:
        raise ValueError(f"{name} must be an int >= 1, not {value!r}")
    return int(value)


def thread_count(n_jobs):
    """scikit-learn's n_jobs as a thread count: None 1, -1 every processor, -2 all but one, ..."""
    if n_jobs is None:
        return 1
    if isinstance(n_jobs, bool) or not isinstance(n_jobs, numbers.Integral) or n_jobs == 0:
        raise ValueError(f"n_jobs must be None or a non-zero int, not {n_jobs!r}")
    if n_jobs > 0:
        return int(n_jobs)
    return max(1, (os.cpu_count() or 1) + 1 + int(n_jobs))
