"""Every path a user can have: maps at paths longer than Windows' MAX_PATH,
names that hold control characters or bytes that are no UTF-8, a Windows
name with an unpaired surrogate, and a map path that names another file by
the time the question is answered."""

import os
import re
import subprocess
import unittest

import harness
from harness import (AFTER_YES, EMULATOR, PRESS_A_KEY, PROMPT, WINDOWS, MapTestCase, converse,
                     dialogue_until_prompt, mapmaker, terminal_session)

CHANGED = harness.CHANGED
ALREADY_CORRECT = "Stored nav file is already correct.\n"
# Set for the Windows build: a Windows program that runs another with a
# command line of any UTF-16 units (tests/wine/run_wide.cc).
RUN_WIDE = os.environ.get("PAKMENDER_RUN_WIDE", "")
windows_only = unittest.skipUnless(WINDOWS, "tests the Windows build")


def windows_path(path):
    """A Linux path as the Windows program names it: Wine's drive Z: is /."""
    return "Z:" + path.replace("/", "\\")


def as_on_the_screen(text):
    """The dialogue as a terminal session reads it back. Wine's console
    breaks a line longer than the window (tmux's 200 columns, see
    harness.TmuxSession) into lines of the window's width."""
    if not WINDOWS:
        return text
    width = 200
    lines = []
    for line in text.split("\n"):
        lines += [line[i:i + width] for i in range(0, len(line), width)] or [""]
    return "\n".join(lines)


def nested_path(length, name="test_map.bsp"):
    """A relative path of exactly length characters, in folders of 95."""
    parts = []
    while sum(len(part) + 1 for part in parts) + len(name) < length - 96:
        parts.append("d" * 95)
    parts.append("e" * (length - len(name) - sum(len(part) + 1 for part in parts) - 1))
    return "/".join(parts + [name])


class LongPaths(MapTestCase):
    """A map at a path of 300 characters and more is corrected. Windows opens
    it through the extended-length form of its full path."""

    def test_table(self):
        relative = nested_path(300)
        self.assertEqual(len(relative), 300)
        absolute = os.path.join(self.folder, relative)
        cases = [
            # (what, the path given on the command line)
            ("relative, 300 characters", relative),
            ("absolute", windows_path(absolute) if WINDOWS else absolute),
        ]
        if WINDOWS:
            cases += [
                ("relative, with backslashes", relative.replace("/", "\\")),
                ("already extended", "\\\\?\\" + windows_path(absolute)),
            ]
        os.makedirs(os.path.dirname(absolute))
        for what, path in cases:
            with self.subTest(what):
                navmap = mapmaker.nav_map()
                self.write_map(navmap.data, relative)
                status, output, _ = converse([path], [(PROMPT, b"y"), (PRESS_A_KEY, b"q")])
                self.assertEqual(output, as_on_the_screen(dialogue_until_prompt(
                    path, navmap, 1, "maps/test_map.nav", 9, navmap.stored_length()) +
                    PROMPT + AFTER_YES + PRESS_A_KEY))
                self.assertEqual(status, 0)
                self.assertEqual(self.read(relative), navmap.corrected())


def with_name_bytes(navmap_data, stand_in, name):
    """The map with the bytes of its nav's name stand_in replaced by name,
    of the same length, in both of the entry's headers."""
    assert len(stand_in) == len(name) and navmap_data.count(stand_in) == 2
    return navmap_data.replace(stand_in, name)


class NamesThatCannotMoveTheCursor(MapTestCase):
    """A path and an entry name are shown as valid UTF-8, with each byte of
    a control character (C1 too) and each byte that is no UTF-8 escaped.
    Each map's nav is named after the map, as the game wants it."""

    def test_table(self):
        cases = [
            # (what, the map's file name as bytes, its nav's name as bytes,
            # both as they are shown)
            ("a C1 CSI (C2 9B), then a cursor movement", b"a\xc2\x9bH.bsp", b"maps/a\xc2\x9bH.nav",
             "a\\xC2\\x9BH.bsp", "maps/a\\xC2\\x9BH.nav"),
            ("C1's first and last, NEL among them", b"\xc2\x80\xc2\x85\xc2\x9f.bsp",
             b"maps/\xc2\x80\xc2\x85\xc2\x9f.nav", "\\xC2\\x80\\xC2\\x85\\xC2\\x9F.bsp",
             "maps/\\xC2\\x80\\xC2\\x85\\xC2\\x9F.nav"),
            ("valid UTF-8 beside them, kept", "é\u009b地.bsp".encode(),
             "maps/é\u009b地.nav".encode(), "é\\xC2\\x9B地.bsp", "maps/é\\xC2\\x9B地.nav"),
        ]
        if not WINDOWS:
            # A Windows name is UTF-16: its path cannot hold a lone byte.
            cases.append(("a lone 9B byte, the CSI of 8-bit terminals", b"a\x9bH.bsp",
                          b"maps/a\x9bH.nav", "a\\x9BH.bsp", "maps/a\\x9BH.nav"))
        for what, file_name, nav_name, shown_path, shown_name in cases:
            with self.subTest(what):
                stand_in = b"maps/" + b"_" * (len(nav_name) - 9) + b".nav"
                navmap = mapmaker.nav_map(stale=False, nav_name=stand_in.decode())
                data = with_name_bytes(navmap.data, stand_in, nav_name)
                path = self.write_map(data, os.fsdecode(file_name))
                # Named after the map: no warning follows the nav's name.
                expected = (harness.reading(shown_path) + harness.length_line(navmap.length) +
                            "1 entries in the Pakfile directory.\n"
                            f"Found nav file {shown_name} in Pakfile.\n"
                            "Nav file signature is valid.\n"
                            "Nav file version is 9.\n"
                            f"BSP length stored in nav file is {navmap.length} bytes.\n" +
                            ALREADY_CORRECT)
                # The shown texts are ASCII but for the valid UTF-8 kept.
                self.assertDetachedOutput(path, expected.encode().decode("latin-1"))
                os.remove(os.path.join(self.folder, path))


class WhereTheFileNameBegins(MapTestCase):
    """The map's name, which names the nav the game loads, is its file name:
    on Windows after the last slash or backslash, or after the drive of a
    drive-relative path ("C:de_x.bsp", in drive C's current folder); on
    POSIX after the last slash alone, a backslash or a colon being part of
    a file name there."""

    def correct(self, navmap, file_name, path, command=None, nav_name="maps/test_map.nav"):
        """Writes the map as file_name in the test's folder, corrects it
        through path, and checks the dialogue, without a warning for a nav
        the game would not load, and the map."""
        self.write_map(navmap.data, file_name)
        status, output, _ = converse([path], [(PROMPT, b"y"), (PRESS_A_KEY, b"q")],
                                     command=command)
        self.assertEqual(output, dialogue_until_prompt(path, navmap, 1, nav_name, 9,
                                                       navmap.stored_length()) +
                         PROMPT + AFTER_YES + PRESS_A_KEY)
        self.assertNotIn("Warning", output)
        self.assertEqual(status, 0)
        self.assertEqual(self.read(file_name), navmap.corrected())
        os.remove(os.path.join(self.folder, file_name))

    @windows_only
    def test_drive_relative_paths(self):
        # Wine gives the test's folder a drive (Z:, for all of /); a
        # program started there has it as its current drive and folder.
        result = subprocess.run([*EMULATOR, "cmd", "/c", "cd"], cwd=self.folder,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        folder = result.stdout.decode().strip()
        self.assertRegex(folder, r"^[A-Za-z]:\\", result.stderr)
        drive = folder[:2]
        os.mkdir(os.path.join(self.folder, "sub"))
        cases = [
            # (what, the map's file in the folder, the path given)
            ("the current drive", "test_map.bsp", drive + "test_map.bsp"),
            ("the drive in lower case", "test_map.bsp", drive.lower() + "test_map.bsp"),
            ("a folder below, with a backslash", "sub/test_map.bsp",
             drive + "sub\\test_map.bsp"),
            ("a folder below, with a slash", "sub/test_map.bsp", drive + "sub/test_map.bsp"),
        ]
        for what, file_name, path in cases:
            with self.subTest(what):
                self.correct(mapmaker.nav_map(), file_name, path)
        with self.subTest("another drive current: the path's drive keeps its own folder"):
            # cmd's cd without /d sets a drive's current folder and leaves
            # the current drive as it is.
            path = drive + "test_map.bsp"
            command = [*EMULATOR, "cmd", "/c",
                       f"cd /d C:\\ && cd {folder}\\sub && "
                       f"{windows_path(harness.PAKMENDER)} {path}"]
            self.correct(mapmaker.nav_map(), "sub/test_map.bsp", path, command)

    @windows_only
    def test_the_name_of_the_file_that_windows_opens(self):
        """Windows drops a name's trailing dots and blanks and a last "."
        folder, and opens a short 8.3 name as its long one: the map's name,
        which finds its nav, is that of the file opened, not the argument
        as typed. The Pakfile holds another nav first, which a name taken
        as typed would have picked and corrected."""
        old = mapmaker.Entry("maps/de_old.nav", mapmaker.nav_file(map_length=500))
        with open(os.path.join(self.folder, "de_longmapname.bsp"), "wb"):
            pass
        result = subprocess.run([*EMULATOR, "cmd", "/c", "dir", "/x"], cwd=self.folder,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        listed = re.search(r"(\S+~\S+)\s+de_longmapname\.bsp", result.stdout.decode())
        self.assertIsNotNone(listed, result.stdout)
        short_name = listed.group(1)
        cases = [
            # (the map's file, the path given)
            ("de_win2.bsp", "de_win2.bsp."),
            ("de_win2.bsp", "de_win2.bsp\\."),
            ("de_win2.bsp", "de_win2.bsp. ."),
            ("de_longmapname.bsp", short_name),
        ]
        for file_name, path in cases:
            with self.subTest(path=path):
                nav_name = f"maps/{file_name[:-4]}.nav"
                navmap = mapmaker.nav_map(nav_name=nav_name, others=[old])
                self.write_map(navmap.data, file_name)
                status, output, _ = converse([path], [(PROMPT, b"y"), (PRESS_A_KEY, b"q")])
                self.assertEqual(output, harness.reading(path) +
                                 harness.length_line(navmap.length) +
                                 "2 entries in the Pakfile directory.\n"
                                 f"Found nav file {nav_name} in Pakfile.\n"
                                 "Nav file signature is valid.\n"
                                 "Nav file version is 9.\n"
                                 f"BSP length stored in nav file is {navmap.stored_length()} "
                                 "bytes.\n" + PROMPT + AFTER_YES + PRESS_A_KEY)
                self.assertEqual(status, 0)
                # The map's own nav is corrected, the other left as it was.
                self.assertEqual(self.read(file_name), navmap.corrected())
                os.remove(os.path.join(self.folder, file_name))

    @unittest.skipIf(WINDOWS, "tests POSIX file names")
    def test_a_backslash_or_a_colon_in_a_posix_file_name(self):
        cases = [
            # (the map's file name, the nav the game loads for it)
            ("C:test_map.bsp", "maps/C:test_map.nav"),
            ("back\\slash.bsp", "maps/back\\slash.nav"),
            # The two slashes fold in the nav's name as ever.
            ("back\\slash.bsp", "maps/back/slash.nav"),
        ]
        for file_name, nav_name in cases:
            with self.subTest(file_name=file_name, nav_name=nav_name):
                self.correct(mapmaker.nav_map(nav_name=nav_name), file_name, file_name,
                             nav_name=nav_name)
        # And the nav named after the file name's part after the backslash
        # is not the one the game loads.
        navmap = mapmaker.nav_map(nav_name="maps/slash.nav")
        path = self.write_map(navmap.data, "back\\slash.bsp")
        status, output, _ = harness.run_detached([path])
        self.assertIn("Found nav file maps/slash.nav in Pakfile.\n"
                      "Warning: the game loads only maps/back\\slash.nav for this map.\n", output)


@windows_only
class UnpairedSurrogate(MapTestCase):
    """A Windows name with an unpaired surrogate is opened by exactly that
    name, never by the name with U+FFFD in its place, and shown with U+FFFD.
    Wine cannot make such a file (its names are UTF-8 on the Linux side), so
    the name opens nothing here, while a map at the U+FFFD name is there to
    be opened wrongly."""

    ARGUMENT = "a\\uD800z.bsp"  # for run_wide.exe: a, U+D800, z.bsp
    SHOWN = ("Cannot open a\ufffdz.bsp for read.\n"
             "There is no file at that path.\n").encode().decode("latin-1")

    def setUp(self):
        super().setUp()
        if not RUN_WIDE:
            self.fail("PAKMENDER_RUN_WIDE must name run_wide.exe")
        self.navmap = mapmaker.nav_map()
        self.path = self.write_map(self.navmap.data, "a\ufffdz.bsp")

    def command(self):
        return [*EMULATOR, RUN_WIDE, harness.PAKMENDER, self.ARGUMENT]

    def test_to_a_pipe(self):
        def run():
            return subprocess.run(self.command(), stdin=subprocess.DEVNULL, capture_output=True,
                                  start_new_session=True, cwd=self.folder, timeout=60)

        result = run()
        if harness._shared_user_data_not_mapped(result):
            result = run()
        self.assertEqual(harness.as_text(result.stdout), self.SHOWN + PRESS_A_KEY)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read(self.path), self.navmap.data)

    def test_on_the_console(self):
        status, output, _ = converse([], [(PRESS_A_KEY, b"q")], command=self.command())
        self.assertEqual(output, self.SHOWN + PRESS_A_KEY)
        self.assertEqual(status, 0)
        self.assertEqual(self.read(self.path), self.navmap.data)


class MapReplacedAtTheQuestion(MapTestCase):
    """Another program puts a new file at the map's path, or removes it, while
    the question waits: after the yes nothing is written, and the path holds
    what that program left. On Windows the map is open with a share mode
    that lets others read it only: a Windows program's rename, removal or
    replacement is refused, and the correction goes on; a Linux program's
    goes through, and the check that the path still names the open file
    (same volume serial number and file index) sees it."""

    def test_table(self):
        navmap = mapmaker.nav_map()
        other = mapmaker.nav_map(others=[mapmaker.Entry("materials/a.vmt", b"x" * 10)]).data

        def replaced(full_path):
            copy = full_path + ".new"
            with open(copy, "wb") as out:
                out.write(other)
            os.replace(copy, full_path)  # rename(2): what a packer or rsync does
            return other

        def rewritten(full_path):
            os.remove(full_path)  # cp --remove-destination
            with open(full_path, "wb") as out:
                out.write(other)
            return other

        def removed(full_path):
            os.remove(full_path)
            return None

        cases = [
            # (what, the change, whether the map is corrected all the same)
            ("renamed over by a copy", replaced, False),
            ("removed and written anew", rewritten, False),
            ("removed", removed, False),
        ]
        if WINDOWS:
            cases += [
                ("a Windows program renames a copy over it", self.windows_command(
                    "move /y copy.bsp test_map.bsp", other), True),
                ("a Windows program renames it", self.windows_command(
                    "ren test_map.bsp renamed.bsp", other), True),
                ("a Windows program removes it", self.windows_command(
                    "del test_map.bsp", other), True),
            ]
        for what, change, refused in cases:
            with self.subTest(what):
                path = self.write_map(navmap.data)
                full_path = os.path.join(self.folder, path)
                session = terminal_session([path])
                try:
                    session.expect(PROMPT)
                    session.wait_for_key_wait()
                    left = change(full_path)
                    session.send(b"y")
                    session.expect(PRESS_A_KEY)
                    session.wait_for_key_wait()
                    session.send(b"q")
                    status = session.finish()
                    output = session.text()
                finally:
                    session.close()
                until_prompt = dialogue_until_prompt(path, navmap, 1, "maps/test_map.nav", 9,
                                                     navmap.stored_length()) + PROMPT
                if refused:
                    self.assertEqual(output, until_prompt + AFTER_YES + PRESS_A_KEY)
                    self.assertEqual(self.read(path), navmap.corrected())
                else:
                    self.assertEqual(output, until_prompt + CHANGED + PRESS_A_KEY)
                    self.assertEqual(self.read(path) if os.path.exists(full_path) else None,
                                     left, "the path does not hold what was left there")
                self.assertEqual(status, 0)
                for name in os.listdir(self.folder):
                    if name.endswith(".bsp") or name.endswith(".new"):
                        os.remove(os.path.join(self.folder, name))

    def windows_command(self, command, other):
        """A change made by Wine's cmd, with a copy of another map beside the
        map. Gives the change, which checks that cmd was refused."""
        def change(full_path):
            with open(os.path.join(self.folder, "copy.bsp"), "wb") as out:
                out.write(other)
            result = subprocess.run([*EMULATOR, "cmd", "/c", command], cwd=self.folder,
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            self.assertRegex(result.stderr, b"Sharing violation|Access denied", command)
            self.assertTrue(os.path.isfile(full_path))
            return None
        return change


@windows_only
class Manifest(unittest.TestCase):
    """pakmender.exe carries its application manifest, read as the package
    check reads it (python3-pefile, with the system's Python)."""

    def test_long_paths_and_windows_versions_declared(self):
        ci = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".ci")
        script = ("import sys, pefile; sys.path.insert(0, sys.argv[1]); import check_packages; "
                  "check_packages.check_manifest(pefile.PE(sys.argv[2]))")
        result = subprocess.run(["/usr/bin/python3", "-c", script, ci, harness.PAKMENDER],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("its manifest declares long paths", result.stdout)


@windows_only
class Imports(unittest.TestCase):
    """pakmender.exe carries zlib in itself: it imports no zlib DLL, which a
    user's Windows would not have (python3-pefile reads its import table)."""

    def test_no_zlib_dll_imported(self):
        script = ("import sys, pefile; pe = pefile.PE(sys.argv[1]); "
                  "print('\\n'.join(entry.dll.decode().lower() "
                  "for entry in getattr(pe, 'DIRECTORY_ENTRY_IMPORT', [])))")
        result = subprocess.run(["/usr/bin/python3", "-c", script, harness.PAKMENDER],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        imported = result.stdout.split()
        # What it imports are Windows' own DLLs.
        self.assertIn("kernel32.dll", imported)
        self.assertNotIn("zlib1.dll", imported)
        self.assertEqual([dll for dll in imported if "zlib" in dll or dll.startswith("libz")], [])


if __name__ == "__main__":
    unittest.main()
