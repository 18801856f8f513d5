"""Kelvane: clustering of n-dimensional points by a cover of equal spheres.

``Kelvane`` is a scikit-learn style estimator over the C++ engine (the same
labels as the ``kelvane`` command for the same points, parameters and seed);
``suggest_radius`` proposes sphere radii from the data's k-distances;
``tune`` searches the parameters as the ``kelvane-tune`` command does;
``kelvane.geo`` turns longitude and latitude into points on the unit sphere
and kilometres into a radius (the console script ``kelvane-geo`` does it for
files).
"""

import pkgutil

# A build tree holds the compiled kelvane/_core beside no Python files (CMake
# builds it into <build>/python/kelvane): every kelvane directory on sys.path
# joins the package, so `_core` is found wherever it was built.
__path__ = pkgutil.extend_path(__path__, __name__)

from ._estimator import Kelvane  # noqa: E402
from ._radius import suggest_radius  # noqa: E402
from ._tune import tune  # noqa: E402
from . import geo  # noqa: E402
from ._core import __version__  # noqa: E402  (the CMake project's version, as the .deb's)

__all__ = ["Kelvane", "geo", "suggest_radius", "tune"]
