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
# Every layer's folder: the engine library, and the pictures of kelvane.tune's
# report (they need libpng: Debian's libpng-dev).
ENGINE_FOLDERS = sorted(path for path in SOURCES.iterdir() if path.is_dir())
PUBLIC_INCLUDE = HERE / "build" / "public_include"


def cmake_lists():
    return "\n".join((folder / "CMakeLists.txt").read_text() for folder in ENGINE_FOLDERS
                     if (folder / "CMakeLists.txt").is_file())


def left_out():
    """What the CMake lists give to programs alone: their entry points, the MPI
    run's classes (they need MPI) and the programs' operator new."""
    calls = re.findall(r"(?:add_executable|target_sources\(kelvane_large_pages)\b(.*?)\)", cmake_lists(), re.S)
    return {pathlib.Path(name).name for call in calls for name in re.findall(r"[\w/${}-]+\.cpp", call)}


def public_headers():
    """The headers the CMake lists install, which the module includes as <kelvane/...>."""
    return [name + ".h" for call in re.findall(r"kelvane_public_headers\((.*?)\)", cmake_lists(), re.S)
            for name in call.split()]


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
    programs = left_out()
    return sorted(
        os.path.relpath(path, HERE) for folder in ENGINE_FOLDERS for path in folder.glob("*.cpp")
        if path.name not in programs
    )


def public_include_dir():
    """A folder holding kelvane/<header> for each public header."""
    target = PUBLIC_INCLUDE / "kelvane"
    target.mkdir(parents=True, exist_ok=True)
    for name in public_headers():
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
