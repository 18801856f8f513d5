"""Builds kelvane._core from the engine sources in ../src (or in
$KELVANE_SOURCE_DIR/src when this directory was copied elsewhere) with the
flags that keep the engine's results bit for bit."""

import os
import pathlib
import re
import shutil
import sys

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = pathlib.Path(__file__).resolve().parent
ROOT = pathlib.Path(os.environ.get("KELVANE_SOURCE_DIR", HERE.parent)).resolve()
SOURCES = ROOT / "src"
# The folders whose sources make the engine library, and the pictures of
# kelvane.tune's report (they need libpng: Debian's libpng-dev).
ENGINE_FOLDERS = [SOURCES / name for name in ("Clustering", "Library", "Tuning", "Plot", "Distributed")]
# Programs' entry points and the MPI run's classes (they need MPI) stay out too.
LEFT_OUT = {"DistributedClustering.cpp", "MpiExchange.cpp"}
# The module includes the library's public headers as <kelvane/...>, as the
# CMake build's include/kelvane copy offers them.
PUBLIC_HEADERS = ["Cover.h", "KDistance.h", "Kelvane.h", "ParameterSearch.h", "RunReport.h", "SphereModel.h"]
PUBLIC_INCLUDE = HERE / "build" / "public_include"


def project_version():
    """The one version of the project: project(kelvane VERSION x.y.z) in CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*kelvane\s+VERSION\s+([0-9.]+)", text)
    if not found:
        sys.exit(f"kelvane: no project(kelvane VERSION ...) line in {ROOT / 'CMakeLists.txt'}")
    return found.group(1)


def engine_sources():
    if not (SOURCES / "Library" / "Kelvane.h").is_file():
        sys.exit(f"kelvane: engine sources not found in {SOURCES}; set KELVANE_SOURCE_DIR to the repository root")
    # setuptools takes only paths relative to this directory.
    return sorted(
        os.path.relpath(path, HERE)
        for folder in ENGINE_FOLDERS
        for path in folder.glob("*.cpp")
        if path.name not in LEFT_OUT and "int main(" not in path.read_text(errors="replace")
    )


def public_include_dir():
    """A folder holding kelvane/<header> for each public header."""
    target = PUBLIC_INCLUDE / "kelvane"
    target.mkdir(parents=True, exist_ok=True)
    for name in PUBLIC_HEADERS:
        source = next(folder / name for folder in ENGINE_FOLDERS if (folder / name).is_file())
        shutil.copyfile(source, target / name)
    return os.path.relpath(PUBLIC_INCLUDE, HERE)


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
VERSION = project_version()
setup(
    version=VERSION,
    cmdclass={"build_ext": BuildExtSayingWhat},
    packages=["kelvane"],
    ext_modules=[
        Pybind11Extension(
            "kelvane._core",
            ["src/core.cpp"] + engine_sources(),
            include_dirs=[public_include_dir()] + [os.path.relpath(folder, HERE) for folder in ENGINE_FOLDERS],
            cxx_std=17,
            define_macros=[("KELVANE_VERSION", f'"{VERSION}"')],
            extra_compile_args=FLAGS,
            extra_link_args=["-fopenmp"],
            libraries=["png"],
        )
    ],
)
