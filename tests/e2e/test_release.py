"""tools/dist, which makes a release's downloads, stops at the first package
that the workflows did not make, with a message of its own that names it,
and gathers nothing; its source tarball holds the files git tracks in a git
checkout, and every file but build/ and __pycache__ folders in a tree
without .git. It runs here in a tree of its own, with a cmake that makes
only the packages each case names. (.ci/run makes and checks a whole
release, three times over.)"""

import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

# Stands in for cmake: "cmake --workflow --preset PRESET" makes in
# build/PRESET/ the files that $MADE names there.
FAKE_CMAKE = """#!/bin/sh
for made in $MADE; do
  case "$made" in
    "build/$3/"*) mkdir -p "build/$3" && : >"$made" ;;
  esac
done
"""

DEB = "build/package/pakmender_1.0_amd64.deb"
TAR_GZ = "build/package/pakmender-1.0-linux-x86_64.tar.gz"
ZIP = "build/package-windows/pakmender-1.0-win64.zip"


def dist_tree(test):
    """A tree of its own for tools/dist, and the fake cmake, in a folder
    beside it, first on the PATH: (the tree, the environment to run it in)."""
    tree = tempfile.mkdtemp(prefix="pakmender-dist-")
    test.addCleanup(shutil.rmtree, tree, True)
    tools = tempfile.mkdtemp(prefix="pakmender-dist-bin-")
    test.addCleanup(shutil.rmtree, tools, True)
    os.makedirs(os.path.join(tree, "tools"))
    shutil.copy(os.path.join(ROOT, "tools", "dist"), os.path.join(tree, "tools"))
    fake = os.path.join(tools, "cmake")
    with open(fake, "w", encoding="utf-8") as script:
        script.write(FAKE_CMAKE)
    os.chmod(fake, 0o755)
    environment = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])
    return tree, environment


def write(tree, path, text=""):
    full_path = os.path.join(tree, path)
    os.makedirs(os.path.dirname(full_path), exist_ok=True)
    with open(full_path, "w", encoding="utf-8") as out:
        out.write(text)


class TheFirstMissingPackageStopsIt(unittest.TestCase):
    # Each case: the packages the workflows make, and what tools/dist says.
    CASES = [
        # None at all: the .deb, looked for first, is missing.
        ([], "dist: build/package holds no .deb: the workflow that makes it made none"),
        # The .tar.gz is missing.
        ([DEB], "dist: build/package holds no .tar.gz: the workflow that makes it made none"),
        # The Windows .zip is missing, both Linux packages made.
        ([DEB, TAR_GZ],
         "dist: build/package-windows holds no .zip: the workflow that makes it made none"),
        # The .zip alone: the first missing, the .deb, is named.
        ([ZIP], "dist: build/package holds no .deb: the workflow that makes it made none"),
        # Two of a kind: which one to publish is not known.
        ([DEB, "build/package/pakmender_0.9_amd64.deb", TAR_GZ, ZIP],
         "dist: build/package holds 2 .deb files, not one: "
         "build/package/pakmender_0.9_amd64.deb build/package/pakmender_1.0_amd64.deb"),
    ]

    def test_each_case(self):
        for made, said in self.CASES:
            with self.subTest(made=made):
                tree, environment = dist_tree(self)
                environment["MADE"] = " ".join(made)
                result = subprocess.run(["bash", os.path.join(tree, "tools", "dist")],
                                        capture_output=True, text=True, env=environment,
                                        cwd=tree, timeout=60)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertEqual(result.stderr, said + "\n")
                self.assertEqual(result.stdout, "")
                self.assertFalse(os.path.exists(os.path.join(tree, "build", "dist")))


class TheSourceTarballsFiles(unittest.TestCase):
    # The tree's files besides tools/dist, and whether git tracks each.
    FILES = [
        ("packaging/tar-gz", True),
        ("packaging/source-date-epoch", True),
        ("src/a.cc", True),
        (".clang-format", True),
        ("tests/e2e/test_a.py", True),
        # What a test run or a user leaves in the tree.
        ("tests/e2e/__pycache__/test_a.cpython-311.pyc", False),
        ("tests/fixtures/__pycache__/mapmaker.cpython-311.pyc", False),
        ("notes.txt", False),
    ]

    def source_tarball(self, with_git):
        """The names in the source tarball that tools/dist makes of the tree,
        without its top folder's."""
        tree, environment = dist_tree(self)
        environment["MADE"] = " ".join([DEB, TAR_GZ, ZIP])
        os.makedirs(os.path.join(tree, "packaging"))
        shutil.copy(os.path.join(ROOT, "packaging", "tar-gz"), os.path.join(tree, "packaging"))
        for path, _ in self.FILES[1:]:
            write(tree, path, "0\n" if path == "packaging/source-date-epoch" else path)
        # The package workflows' own files, which the tarball never holds.
        write(tree, "build/package/CMakeCache.txt", "CMAKE_PROJECT_VERSION:STATIC=1.0\n")
        write(tree, "build/package/source-date-epoch", "1700000000\n")
        if with_git:
            subprocess.run(["git", "init", "--quiet", tree], check=True)
            tracked = ["tools/dist"] + [path for path, kept in self.FILES if kept]
            subprocess.run(["git", "-C", tree, "add", "--", *tracked], check=True)
        result = subprocess.run(["bash", os.path.join(tree, "tools", "dist")],
                                capture_output=True, text=True, env=environment, cwd=tree,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with tarfile.open(os.path.join(tree, "build", "dist", "pakmender-1.0.tar.gz")) as packed:
            names = [member.name for member in packed.getmembers() if member.isfile()]
            epoch = packed.extractfile("pakmender-1.0/packaging/source-date-epoch").read()
        self.assertEqual(epoch, b"1700000000\n", "the packages' time")
        return sorted(name.split("/", 1)[1] for name in names)

    def test_in_a_git_checkout_the_files_git_tracks(self):
        self.assertEqual(self.source_tarball(with_git=True),
                         sorted(["tools/dist"] + [path for path, kept in self.FILES if kept]))

    def test_without_git_every_file_but_build_and_pycache(self):
        self.assertEqual(self.source_tarball(with_git=False),
                         sorted(["tools/dist"] + [path for path, _ in self.FILES
                                                  if "__pycache__" not in path]))


if __name__ == "__main__":
    unittest.main()
