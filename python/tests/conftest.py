import os
import pathlib
import subprocess

import numpy as np
import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("KELVANE_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))


def blobs(n, d, seed):
    """Gaussian blobs and a uniform background, as the C++ facade tests draw them."""
    rng = np.random.default_rng(seed)
    centres = 6.0 * (np.arange(n)[:, None] % 3 + np.arange(d)[None, :] % 2)
    points = centres + rng.normal(size=(n, d))
    background = np.arange(n) % 10 == 0
    points[background] = rng.uniform(-12, 12, size=(background.sum(), d))
    return points


@pytest.fixture(scope="session")
def example_points():
    return np.loadtxt(SOURCE_DIR / "examples" / "example.csv", delimiter=",")


@pytest.fixture(scope="session")
def kelvane_binary():
    binary = pathlib.Path(os.environ.get("KELVANE_BINARY", SOURCE_DIR / "build" / "kelvane")).resolve()
    if not binary.is_file():
        pytest.skip(f"no kelvane binary at {binary} (set KELVANE_BINARY)")
    return binary


@pytest.fixture
def command_labels(kelvane_binary, tmp_path):
    """The kelvane command's labels for points and configuration values (KEY -> value)."""

    def run(points, radius, ceiling, descent, **keys):
        data = tmp_path / "points.csv"
        np.savetxt(data, points, fmt="%.17g", delimiter=",")
        lines = [f"DATA_FILE={data}", f"OUTPUT_FOLDER={tmp_path}/", f"RADIUS={radius!r}",
                 f"DETAIL_CEILING={ceiling!r}", f"DESCENT_LIMIT={descent!r}"]
        lines += [f"{key}={value!r}" for key, value in keys.items()]
        config = tmp_path / "run.cfg"
        config.write_text("\n".join(lines) + "\n")
        done = subprocess.run([str(kelvane_binary), str(config)], capture_output=True, text=True, cwd=tmp_path)
        assert done.returncode == 0, done.stdout + done.stderr
        labels = tmp_path / f"data_labels_{radius:.6f}_{ceiling:.6f}_{descent:.6f}.csv"
        return np.loadtxt(labels, dtype=np.int64, ndmin=1)

    return run
