"""scikit-learn's estimator checks, every one of them (none is expected to fail)."""

import pytest

estimator_checks = pytest.importorskip("sklearn.utils.estimator_checks")

from kelvane import Kelvane  # noqa: E402


@estimator_checks.parametrize_with_checks([Kelvane()])
def test_sklearn_check(estimator, check):
    check(estimator)
