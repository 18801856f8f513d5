"""What the estimator takes from scikit-learn, for when it is not installed:
get_params / set_params from the constructor's arguments, fit_predict, and
the not-fitted error."""

import inspect


class NotFittedError(ValueError, AttributeError):
    """predict was called before fit."""


class BaseEstimator:
    @classmethod
    def _get_param_names(cls):
        signature = inspect.signature(cls.__init__)
        return sorted(name for name in signature.parameters if name != "self")

    def get_params(self, deep=True):
        return {name: getattr(self, name) for name in self._get_param_names()}

    def set_params(self, **params):
        valid = self._get_param_names()
        for name, value in params.items():
            if name not in valid:
                raise ValueError(f"Invalid parameter {name!r} for estimator {type(self).__name__}")
            setattr(self, name, value)
        return self

    def __repr__(self):
        arguments = ", ".join(f"{name}={value!r}" for name, value in self.get_params().items())
        return f"{type(self).__name__}({arguments})"

    def __getstate__(self):
        return dict(self.__dict__)

    def __setstate__(self, state):
        self.__dict__.update(state)


class ClusterMixin:
    def fit_predict(self, X, y=None):
        self.fit(X)
        return self.labels_
