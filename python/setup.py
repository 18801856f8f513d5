"""Builds kelvane._core from the engine sources in ../src/Clustering (or in
$KELVANE_SOURCE_DIR/src/Clustering when this directory was copied elsewhere)
with the flags that keep the engine's results bit for bit."""

import os
import pathlib
import sys

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = pathlib.Path(__file__).resolve().parent
ROOT = pathlib.Path(os.environ.get("KELVANE_SOURCE_DIR", HERE.parent)).resolve()
ENGINE = ROOT / "src" / "Clustering"
# Programs' entry points, the plot files (they need libpng) and the MPI run's
# classes (they need MPI) stay out of the module.
LEFT_OUT = {"PngImage.cpp", "ScatterPlot.cpp", "BitmapFont.cpp", "DistributedClustering.cpp", "MpiExchange.cpp"}


def engine_sources():
    if not (ENGINE / "Kelvane.h").is_file():
        sys.exit(f"kelvane: engine sources not found in {ENGINE}; set KELVANE_SOURCE_DIR to the repository root")
    # setuptools takes only paths relative to this directory.
    return sorted(
        os.path.relpath(path, HERE)
        for path in ENGINE.glob("*.cpp")
        if path.name not in LEFT_OUT and "int main(" not in path.read_text(errors="replace")
    )


# Sphere centres are decided by floating-point comparisons: no contraction
# into FMA, no fast-math, no -march=native.
FLAGS = ["-O3", "-ffp-contract=off", "-fno-fast-math", "-fopenmp"]


class BuildExtSayingWhat(build_ext):
    """pip runs this silently unless given -v: say once what the wait is for."""

    def build_extensions(self):
        print(
            f"kelvane: compiling the engine ({len(engine_sources()) + 1} C++ files, "
            "a minute or more on 2 cores; `pip install -v` shows each step)",
            file=sys.stderr,
            flush=True,
        )
        super().build_extensions()


ParallelCompile("KELVANE_BUILD_JOBS", default=2).install()
setup(
    cmdclass={"build_ext": BuildExtSayingWhat},
    packages=["kelvane"],
    ext_modules=[
        Pybind11Extension(
            "kelvane._core",
            ["src/core.cpp"] + engine_sources(),
            include_dirs=[os.path.relpath(ENGINE, HERE)],
            cxx_std=17,
            extra_compile_args=FLAGS,
            extra_link_args=["-fopenmp"],
        )
    ],
)
