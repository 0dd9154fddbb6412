"""tools/dist, which makes a release's downloads, stops at the first package
that the workflows did not make, with a message of its own that names it,
and gathers nothing. It runs here in a tree of its own, with a cmake that
makes only the packages each case names. (.ci/run makes and checks a whole
release, three times over.)"""

import os
import shutil
import subprocess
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
                tree = tempfile.mkdtemp(prefix="pakmender-dist-")
                self.addCleanup(shutil.rmtree, tree, True)
                os.makedirs(os.path.join(tree, "tools"))
                os.makedirs(os.path.join(tree, "bin"))
                shutil.copy(os.path.join(ROOT, "tools", "dist"), os.path.join(tree, "tools"))
                fake = os.path.join(tree, "bin", "cmake")
                with open(fake, "w", encoding="utf-8") as script:
                    script.write(FAKE_CMAKE)
                os.chmod(fake, 0o755)
                environment = dict(os.environ, MADE=" ".join(made),
                                   PATH=os.path.join(tree, "bin") + os.pathsep
                                   + os.environ["PATH"])
                result = subprocess.run(["bash", os.path.join(tree, "tools", "dist")],
                                        capture_output=True, text=True, env=environment,
                                        cwd=tree, timeout=60)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertEqual(result.stderr, said + "\n")
                self.assertEqual(result.stdout, "")
                self.assertFalse(os.path.exists(os.path.join(tree, "build", "dist")))


if __name__ == "__main__":
    unittest.main()
