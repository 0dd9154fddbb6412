"""The command line, the closing key wait, the console's key reading and the
map header checks."""

import bz2
import errno
import gzip
import io
import lzma
import os
import platform
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import unittest
import zipfile

import harness

from harness import (BANNER, EMULATOR, NO_ARGUMENT, PRESS_A_KEY, REPACK_MAP, WINDOWS,
                     MapTestCase, PtySession, header_cut_short, length_line, lump_cut_short,
                     mapmaker, pack_the_nav, posix_only, reading, run_detached, run_on_pty,
                     seven_zip)

# Set for the Windows build: a program that holds a file open without
# sharing while it runs another (tests/wine/hold_open.cc).
HOLD_OPEN = os.environ.get("PAKMENDER_HOLD_OPEN", "")

# The lines after "Cannot open %s for read.", by why the open failed.
NO_FILE = "There is no file at that path.\n"
FOLDER = "That is a folder, not a map file.\n"
NOT_WRITABLE = "The map is read-only, or this user may not open it for writing.\n"
IN_USE = ("Another program has the map open: close it (the game, an editor or a packing tool) "
          "and run Pakmender again.\n")
NOT_A_FILE = "That is not a map file: give Pakmender a map file.\n"
# After a version other than 19.
VERSION_19_ONLY = ("Pakmender corrects version 19 maps only: this one was built for another "
                   "Source engine branch, or its header is damaged.\n")
# After "Unrecognised BSP file" for a file that is not empty and of no kind
# Pakmender knows.
NOT_A_MAP = "A Source map begins with VBSP, and this file does not: give Pakmender a map.\n"


def header_only(ident=b"VBSP", version=19, lump_length=100):
    """A map header with lump 40 at 1100, followed by enough bytes for it."""
    return mapmaker.bsp_header(1100, lump_length, ident, version) + bytes(200)


def cannot_open(path, why):
    return f"Cannot open {path} for read.\n" + why


NO_OPTIONS = "Pakmender takes no options: give it one map.\n"
# The options users try where the map should be.
OPTIONS = ["-h", "--help", "-?", "/?", "-v", "--version", *(["/h"] if WINDOWS else [])]


def counted(count):
    return f"{count} arguments were given: give one map at a time (quote a path with spaces).\n"


def unprivileged(command):
    """The command as an unprivileged user where this runs as root, who may
    write any file; None where privileges cannot be dropped here."""
    if os.geteuid() != 0:
        return command
    dropped = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    probe = subprocess.run(dropped + ["true"], stdin=subprocess.DEVNULL, capture_output=True)
    return dropped + command if probe.returncode == 0 else None


class CommandLine(MapTestCase):
    def test_no_argument_shows_the_banner(self):
        status, output, _ = run_detached([])
        self.assertEqual(output, NO_ARGUMENT + PRESS_A_KEY)
        self.assertEqual(status, 0)

    def test_more_arguments_show_the_banner_and_their_count_and_open_nothing(self):
        path = self.write_map(mapmaker.nav_map().data)
        spaced = self.write_map(mapmaker.nav_map().data, "My Maps de_mymap.bsp")
        before = self.read(path)
        cases = [
            # (what, arguments, the line after the banner)
            ("none", [], NO_ARGUMENT[len(BANNER):]),
            ("a map twice: neither is opened", [path, path], counted(2)),
            ("a map and another name", [path, "other.bsp"], counted(2)),
            ("an empty argument after a map", [path, ""], counted(2)),
            ("three", ["a", "b", "c"], counted(3)),
            ("a path with spaces, unquoted", spaced.split(" "), counted(3)),
            ("twelve", [path] * 12, counted(12)),
        ]
        for what, args, line in cases:
            with self.subTest(what):
                status, output, _ = run_detached(args)
                self.assertEqual(output, BANNER + line + PRESS_A_KEY)
                self.assertEqual(status, 0)
        self.assertEqual(self.read(path), before)
        self.assertEqual(self.read(spaced), before)

    def test_an_option_where_the_map_should_be(self):
        """With no file of its name, the usage and the line that there are
        no options; anything else is a map's path."""
        cases = [
            # (what, argument, the output before the closing line)
            *((option, option, BANNER + NO_OPTIONS) for option in OPTIONS),
            ("an option with another case", "--HELP", cannot_open("--HELP", NO_FILE)),
            ("one dash less", "-help", cannot_open("-help", NO_FILE)),
            ("an option no program has", "-x", cannot_open("-x", NO_FILE)),
        ]
        if not WINDOWS:
            cases.append(("/h, a path on POSIX", "/h", cannot_open("/h", NO_FILE)))
        for what, argument, expected in cases:
            with self.subTest(what):
                status, output, _ = run_detached([argument])
                self.assertEqual(output, expected + PRESS_A_KEY)
                self.assertEqual(status, 0)

    def test_an_option_on_a_terminal_is_said_before_the_key_wait(self):
        status, output, _ = run_on_pty(["--version"], b"q")
        self.assertEqual(output, BANNER + NO_OPTIONS + PRESS_A_KEY)
        self.assertEqual(status, 0)

    def test_a_file_named_as_an_option_is_a_map(self):
        # The names that a file may have on each system.
        names = ["-h", "--help", "-v", "--version"] + (["-?"] if not WINDOWS else [])
        data = mapmaker.nav_map(stale=False).data
        for name in names:
            with self.subTest(name):
                path = self.write_map(data, name)
                _, output, _ = run_detached([path])
                self.assertTrue(output.startswith(reading(path)), output)
                os.remove(os.path.join(self.folder, path))

    @posix_only
    def test_an_option_at_a_path_that_cannot_be_examined_is_a_map(self):
        # Only a path where nothing is (ENOENT, ENOTDIR) is no file: a name
        # that stat() refuses for another reason, here a link to itself
        # (ELOOP), may name one, and is opened as a map.
        for name in ["-h", "--version"]:
            with self.subTest(name):
                os.symlink(name, os.path.join(self.folder, name))
                status, output, _ = run_detached([name])
                self.assertEqual(output, cannot_open(
                    name, "The system says: Too many levels of symbolic links.\n") + PRESS_A_KEY)
                self.assertEqual(status, 0)

    @unittest.skipUnless(WINDOWS, "Windows line ends")
    def test_output_to_a_file_has_windows_line_ends(self):
        path = self.write_map(header_only(version=20))
        output_path = os.path.join(self.folder, "output.txt")
        with open(output_path, "wb") as output:
            subprocess.run(harness.program([path]), stdin=subprocess.DEVNULL, stdout=output,
                           start_new_session=True, cwd=self.folder, timeout=60)
        raw = self.read("output.txt")
        self.assertEqual(raw.count(b"\n"), 4, raw)
        self.assertEqual(raw.count(b"\r\n"), 4, raw)

    def test_a_path_in_any_language(self):
        path = self.write_map(mapmaker.nav_map(stale=False).data, "карта ü 地图.bsp")
        _, _, raw = run_detached([path])
        self.assertTrue(raw.startswith(f"Reading {path}...".encode("utf-8")), raw)
        self.assertIn(b"Stored nav file is already correct.", raw)

    def test_without_a_terminal_the_closing_wait_ends_at_once(self):
        # run_detached's timeout would fail the test if the wait blocked.
        status, output, _ = run_detached([], timeout=5)
        self.assertEqual(status, 0)
        self.assertTrue(output.endswith(PRESS_A_KEY))


class MapHeader(MapTestCase):
    def test_messages_for_each_header(self):
        cases = [
            # (what, file contents, message after the "Reading" line)
            ("first four bytes zero", bytes(2000),
             "Unrecognised BSP file: 0 != 50534256.\n" + NOT_A_MAP),
            ("byte-swapped identifier", header_only(ident=b"PSBV"),
             "Unrecognised BSP file: 56425350 != 50534256.\n" + NOT_A_MAP),
            ("a 2-byte file: missing bytes read as zero", b"VB",
             "Unrecognised BSP file: 4256 != 50534256.\n" + NOT_A_MAP),
            ("an empty file", b"",
             "Unrecognised BSP file: 0 != 50534256.\nThe file is empty.\n"),
            ("version 20", header_only(version=20),
             "Unrecognised BSP version: found 20, looking for 19.\n" + VERSION_19_ONLY),
            ("version 18", header_only(version=18),
             "Unrecognised BSP version: found 18, looking for 19.\n" + VERSION_19_ONLY),
            ("negative version", header_only(version=-1),
             "Unrecognised BSP version: found -1, looking for 19.\n" + VERSION_19_ONLY),
            ("zero-length pakfile lump", header_only(lump_length=0),
             "File has zero-length pakfile lump. No Nav file to check.\n" + pack_the_nav()),
            ("header cut before lump 40", header_only()[:650], header_cut_short(650)),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                path = self.write_map(data)
                self.assertDetachedOutput(path, reading(path) + message)

    def test_a_map_cut_short(self):
        whole = mapmaker.nav_map().data
        with_trailer = bytearray(mapmaker.nav_map(trailer=bytes(100)).data)
        # Lump 5 claims 200 bytes from the trailer's start: 100 more than
        # the file holds. Lump 40 is whole.
        trailer_at = len(with_trailer) - 100
        struct.pack_into("<ii", with_trailer, 8 + 16 * 5, trailer_at, 200)
        # Zero-length lumps, wherever they lie, claim no bytes.
        zero_length_far = bytearray(whole[:1050])
        struct.pack_into("<ii", zero_length_far, 8, 0x7FFFFFFF, 0)
        in_header = mapmaker.nav_local_header_in_bsp_header_map()
        cases = [
            # (what, file contents, message after the "Reading" line)
            ("0 bytes", b"", "Unrecognised BSP file: 0 != 50534256.\nThe file is empty.\n"),
            ("4 bytes: the identifier alone", whole[:4], header_cut_short(4)),
            ("500 bytes", whole[:500], header_cut_short(500)),
            ("1035 bytes: one short of the header", whole[:1035], header_cut_short(1035)),
            ("cut inside lump 40", whole[:-10],
             length_line(len(whole) - 10) + lump_cut_short(40, len(whole), len(whole) - 10)),
            ("cut inside lump 0: it, the lowest-numbered, is named", whole[:1050],
             length_line(1050) + lump_cut_short(0, 1100, 1050)),
            ("a later lump past the end, lump 40 whole", bytes(with_trailer),
             length_line(len(with_trailer)) +
             lump_cut_short(5, trailer_at + 200, len(with_trailer))),
            ("lump 0 of no bytes far past the end, lump 40 cut", bytes(zero_length_far),
             length_line(1050) + lump_cut_short(40, len(whole), 1050)),
            # The local header's bytes, lying in the BSP header, read as
            # lumps 39 and 41 that end far past the file's end.
            ("lump 40 at offset 0, the local header's CRC-32 is lump 40's length",
             in_header, length_line(len(in_header)) +
             lump_cut_short(39, sum(struct.unpack_from("<ii", in_header, 8 + 16 * 39)),
                            len(in_header))),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                path = self.write_map(data)
                self.assertDetachedOutput(path, reading(path) + message)

    def test_what_a_file_that_is_no_map_is(self):
        """Each kind of file made by its own writer, then cut short to fewer
        bytes than its signature: the zeros read past the end would complete
        some signatures, so those are never compared."""
        some_map = header_only()
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w") as writer:
            writer.writestr("maps/de_mymap.bsp", some_map)
        # A GoldSrc header: version 30, then its 15 lump descriptors.
        goldsrc = struct.pack("<i", 30) + struct.pack("<ii", 124, 0) * 15 + bytes(200)
        seven = self.seven_zip_archive(some_map)
        if seven is None:
            print("7-Zip is not installed: its archive is tried by its signature alone")
            seven = b"7z\xbc\xaf\x27\x1c" + bytes(26)
        cases = [
            # (what, the file, the length of its signature, the line)
            ("a nav file", mapmaker.nav_file(), 4,
             "This is a nav file: give Pakmender the map (.bsp) it belongs to.\n"),
            ("a fast-download copy", bz2.compress(some_map), 3,
             "This is a bzip2-compressed file: unpack it first.\n"),
            ("gzip", gzip.compress(some_map), 2,
             "This is a gzip-compressed file: unpack it first.\n"),
            ("xz", lzma.compress(some_map, format=lzma.FORMAT_XZ), 6,
             "This is an xz-compressed file: unpack it first.\n"),
            ("a 7-Zip archive", seven, 6,
             "This is a 7-Zip archive: unpack the map from it first.\n"),
            ("a ZIP archive", archive.getvalue(), 4,
             "This is a ZIP archive: unpack the map from it first.\n"),
            ("a GoldSrc map", goldsrc, 4,
             "This is a GoldSrc map (BSP version 30): Pakmender corrects version 19 Source maps "
             "only.\n"),
        ]
        for what, data, size, line in cases:
            for length in [len(data)] + list(range(size - 1, 0, -1)):
                with self.subTest(what, length=length):
                    path = self.write_map(data[:length])
                    ident = int.from_bytes(data[:min(length, 4)].ljust(4, b"\0"), "little")
                    expected = f"Unrecognised BSP file: {ident:X} != 50534256.\n"
                    expected += line if length == len(data) else NOT_A_MAP
                    self.assertDetachedOutput(path, reading(path) + expected)

    def seven_zip_archive(self, content):
        """A 7-Zip archive that holds content, made by 7-Zip; None without it."""
        if not seven_zip():
            return None
        source = os.path.join(self.folder, "de_mymap.bsp")
        with open(source, "wb") as out:
            out.write(content)
        target = os.path.join(self.folder, "de_mymap.7z")
        subprocess.run([seven_zip(), "a", "-t7z", target, source], check=True,
                       capture_output=True)
        with open(target, "rb") as archive:
            return archive.read()

    def test_a_valid_header_prints_the_whole_file_length(self):
        # Lump 40 claims a small part of the file; the length printed is the
        # file's own. The lump holds no ZIP record, so the run stops there.
        data = header_only() + bytes(5000)
        path = self.write_map(data)
        self.assertDetachedOutput(
            path,
            reading(path) + length_line(len(data)) + "Could not find Pakfile directory.\n" +
            REPACK_MAP)

    def test_missing_file(self):
        path = "no such map.bsp"
        self.assertDetachedOutput(path, cannot_open(path, NO_FILE))
        self.assertFalse(os.path.exists(os.path.join(self.folder, path)), "the map was created")

    def test_why_a_map_cannot_be_opened(self):
        self.write_map(header_only(), "a_map.bsp")
        os.mkdir(os.path.join(self.folder, "maps"))
        os.mkdir(os.path.join(self.folder, "de_folder.bsp"))
        sep = "\\" if WINDOWS else "/"
        cases = [
            # (what, path, the line after "Cannot open")
            ("no file", "no_such_map.bsp", NO_FILE),
            ("in a folder that is not there", f"no_folder{sep}a_map.bsp", NO_FILE),
            ("a path through a file", f"a_map.bsp{sep}a_map.bsp", NO_FILE),
            ("a folder", "maps", FOLDER),
            ("a folder named as a map", "de_folder.bsp", FOLDER),
            ("the current folder", ".", FOLDER),
            ("an empty argument", "", NO_FILE),
        ]
        if WINDOWS:
            # A drive's path in the device form gets the lines of its plain
            # form. (Wine's drive Z: is /.)
            device_form = "\\\\.\\Z:" + self.folder.replace("/", "\\") + "\\"
            cases += [
                ("no file, in the device form", device_form + "no_such_map.bsp", NO_FILE),
                ("in a folder that is not there, in the device form",
                 device_form + "no_folder\\a_map.bsp", NO_FILE),
                ("a folder, in the device form", device_form + "maps", FOLDER),
                ("a drive's root folder, in the device form", "\\\\.\\Z:\\", FOLDER),
            ]
        if os.geteuid() != 0:
            # Root, and Wine run by root, may open any file for writing: as
            # root this row runs as an unprivileged user, on POSIX only, below.
            self.write_map(header_only(), "read_only.bsp")
            os.chmod(os.path.join(self.folder, "read_only.bsp"), 0o444)
            cases.append(("a read-only map", "read_only.bsp", NOT_WRITABLE))
        for what, path, why in cases:
            with self.subTest(what):
                self.assertDetachedOutput(path, cannot_open(path, why))

    def test_a_path_that_names_no_map_file_or_cannot_be_opened(self):
        """A FIFO or a device is no map, and is told without opening it for
        long (a FIFO with no writer would hold a plain open up); an open that
        fails for another reason gets the system's text for it."""
        def system_says(code):
            # The system's own text (POSIX: strerror's), never a copy of it.
            return None if WINDOWS else f"The system says: {os.strerror(code)}.\n"

        cases = [
            # (what, path, the line after "Cannot open", or None for the
            # system's text, whatever it is)
        ]
        if WINDOWS:
            # (Wine answers a name too long as no file at the path.)
            cases += [
                ("a name Windows refuses", "de_x<1>.bsp", None),
                ("NUL, a device", "NUL", NOT_A_FILE),
                ("nul.bsp, a device whatever its extension", "nul.bsp", NOT_A_FILE),
                ("CON, the console, which refuses this open", "CON", NOT_A_FILE),
                ("a device named in the device form, with no such port", "\\\\.\\COM9",
                 NOT_A_FILE),
                # GetFullPathNameW fails on it with no error code, which has
                # no text to give.
                ("a blank, which Windows makes no name", " ", ""),
            ]
        else:
            os.mkfifo(os.path.join(self.folder, "fifo.bsp"))
            os.symlink("fifo.bsp", os.path.join(self.folder, "to_fifo.bsp"))
            os.symlink("loop_b.bsp", os.path.join(self.folder, "loop_a.bsp"))
            os.symlink("loop_a.bsp", os.path.join(self.folder, "loop_b.bsp"))
            listening = socket.socket(socket.AF_UNIX)
            self.addCleanup(listening.close)
            listening.bind(os.path.join(self.folder, "socket.bsp"))
            cases += [
                ("a FIFO", "fifo.bsp", NOT_A_FILE),
                ("a link to a FIFO", "to_fifo.bsp", NOT_A_FILE),
                ("/dev/null, a device", "/dev/null", NOT_A_FILE),
                ("/dev/tty, a terminal", "/dev/tty", NOT_A_FILE),
                ("a socket", "socket.bsp", NOT_A_FILE),
                ("a name too long", "x" * 300 + ".bsp", system_says(errno.ENAMETOOLONG)),
                ("a loop of links", "loop_a.bsp", system_says(errno.ELOOP)),
            ]
        for what, path, why in cases:
            with self.subTest(what):
                if why is not None:
                    self.assertDetachedOutput(path, cannot_open(path, why))
                    continue
                status, output, _ = run_detached([path])
                self.assertEqual(status, 0)
                said = re.fullmatch(re.escape(cannot_open(path, "")) +
                                    "The system says: (.+)\\.\n" + re.escape(PRESS_A_KEY), output)
                self.assertIsNotNone(said, output)
                # The system's own full stop and line end are gone.
                self.assertNotRegex(said.group(1), r"[.\r\n]$")
                self.assertNotIn("\n", said.group(1))

    @posix_only
    def test_control_bytes_in_the_path_are_shown_escaped(self):
        name = "map\x1b[2J\nname.bsp"
        shown = "map\\x1B[2J\\x0Aname.bsp"
        for what, exists, message in [
                ("a map that opens", True, f"Reading {shown}...\n"
                 "Unrecognised BSP version: found 20, looking for 19.\n" + VERSION_19_ONLY),
                ("a missing map", False, cannot_open(shown, NO_FILE))]:
            with self.subTest(what):
                full_path = os.path.join(self.folder, name)
                if exists:
                    self.write_map(header_only(version=20), name)
                elif os.path.exists(full_path):
                    os.remove(full_path)
                _, output, raw = run_detached([name])
                self.assertEqual(output, message + PRESS_A_KEY)
                self.assertNotIn(b"\x1b", raw)

    def test_a_folder_is_not_a_map(self):
        os.mkdir(os.path.join(self.folder, "maps"))
        self.assertDetachedOutput("maps", cannot_open("maps", FOLDER))

    @posix_only
    def test_read_only_map_is_refused(self):
        data = mapmaker.nav_map().data
        path = self.write_map(data)
        os.chmod(os.path.join(self.folder, path), 0o444)
        program = shutil.copy(os.environ["PAKMENDER"], os.path.join(self.folder, "pakmender"))
        os.chmod(program, 0o755)
        # Root may write any file: run as an unprivileged user instead.
        command = unprivileged([program, path])
        if command is None:
            self.skipTest("cannot drop privileges here to test a read-only map")
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                start_new_session=True, timeout=30, cwd=self.folder)
        self.assertEqual(result.stdout.decode(), cannot_open(path, NOT_WRITABLE) + PRESS_A_KEY)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.read(path), data)

    @posix_only
    def test_why_this_user_cannot_open_a_map(self):
        data = mapmaker.nav_map().data
        program = shutil.copy(os.environ["PAKMENDER"], os.path.join(self.folder, "pakmender"))
        os.chmod(program, 0o755)
        if unprivileged(["true"]) is None:
            self.skipTest("cannot drop privileges here to test another user's map")
        cases = [
            # (what, path, mode of the map or None for none, mode of its
            # folder, the line after "Cannot open")
            ("a read-only map", "read_only.bsp", 0o444, 0o755, NOT_WRITABLE),
            ("a map in a folder that may not be searched", "closed/a.bsp", 0o644, 0o600,
             NOT_WRITABLE),
            ("a map in a folder that may not be read or searched", "closed/a.bsp", 0o644, 0o000,
             NOT_WRITABLE),
            ("no file, in a folder that may be searched only", "open/none.bsp", None, 0o711,
             NO_FILE),
            ("a folder that may be searched only", "open", None, 0o711, FOLDER),
        ]
        if os.geteuid() == 0:
            # Root's file, which only root may write.
            cases.append(("another user's map", "root_s.bsp", 0o644, 0o755, NOT_WRITABLE))
        for what, path, mode, folder_mode, why in cases:
            with self.subTest(what):
                folder = os.path.join(self.folder, os.path.dirname(path))
                os.makedirs(folder, exist_ok=True)
                self.addCleanup(os.chmod, folder, 0o755)
                full_path = os.path.join(self.folder, path)
                if mode is not None:
                    with open(full_path, "wb") as out:
                        out.write(data)
                    os.chmod(full_path, mode)
                os.chmod(folder, folder_mode)
                result = subprocess.run(unprivileged([program, path]), stdin=subprocess.DEVNULL,
                                        capture_output=True, start_new_session=True, timeout=30,
                                        cwd=self.folder)
                os.chmod(folder, 0o755)
                self.assertEqual(result.stdout.decode(), cannot_open(path, why) + PRESS_A_KEY)
                self.assertEqual(result.returncode, 0)
                if mode is not None:
                    self.assertEqual(self.read(path), data)

    @unittest.skipUnless(WINDOWS, "a Windows program's share mode")
    def test_a_map_held_open_by_another_program(self):
        if not HOLD_OPEN:
            self.fail("PAKMENDER_HOLD_OPEN must name hold_open.exe")
        data = mapmaker.nav_map().data
        path = self.write_map(data)
        program = "Z:" + os.path.abspath(os.environ["PAKMENDER"]).replace("/", "\\")

        def run(given):
            return subprocess.run([*EMULATOR, HOLD_OPEN, path, program, given],
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  start_new_session=True, cwd=self.folder, timeout=60)

        # The map's path as given, and in the device form of its full path.
        device_form = "\\\\.\\Z:" + os.path.join(self.folder, path).replace("/", "\\")
        for given in [path, device_form]:
            with self.subTest(given):
                result = run(given)
                if harness._shared_user_data_not_mapped(result):
                    result = run(given)
                self.assertEqual(harness.as_text(result.stdout),
                                 cannot_open(given, IN_USE) + PRESS_A_KEY)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.read(path), data)
                # Once the other program has let go, the map opens.
                _, output, _ = run_detached([given])
                self.assertTrue(output.startswith(reading(given)), output)

    def test_map_of_2_gib_or_more_is_refused(self):
        path = self.write_map(header_only())
        for size in (2**31, 2**32 + 5000):
            with self.subTest(size=size):
                os.truncate(os.path.join(self.folder, path), size)
                self.assertDetachedOutput(
                    path, reading(path) + "BSP file is 2 GiB or larger. Cannot process.\n",
                    compare_bytes=False)

    def test_just_under_2_gib_is_measured(self):
        path = self.write_map(header_only())
        os.truncate(os.path.join(self.folder, path), 2**31 - 1)
        self.assertDetachedOutput(path, reading(path) + length_line(2**31 - 1) +
                                  "Could not find Pakfile directory.\n" + REPACK_MAP,
                                  compare_bytes=False)


class ClosingKeyWait(MapTestCase):
    """The final wait on a real (pseudo-)terminal."""

    def test_keys_that_end_the_wait(self):
        cases = [
            ("a letter, not echoed", b"q"),
            ("Enter", b"\r"),
            ("Up arrow", b"\x1b[A"),
            ("F1", b"\x1bOP"),
        ]
        if not WINDOWS:
            # Wine's terminal never passes these on as keys; the Windows unit
            # tests queue a Ctrl+C in the console's input instead.
            cases += [
                ("Ctrl+C arrives as a key", b"\x03"),
                ("Ctrl+\\ arrives as a key", b"\x1c"),
                ("Ctrl+S arrives as a key", b"\x13"),
            ]
        else:
            # Under Wine the terminal's Ctrl+C arrives as the console's Ctrl+C
            # event, which the wait takes for its key.
            cases.append(("Ctrl+C, the console's event", b"\x03"))
        for what, keys in cases:
            with self.subTest(what):
                status, output, session = run_on_pty([], keys)
                self.assertEqual(output, NO_ARGUMENT + PRESS_A_KEY)
                self.assertEqual(status, 0)
                self.assertEqual(session.mode_before, session.mode_after,
                                 "the terminal's mode was not restored")

    def test_a_key_typed_before_the_wait_ends_it_at_once(self):
        path = self.write_map(header_only(version=20))
        status, output, _ = run_on_pty([path], early_keys=b"q", echo_early_keys=False)
        self.assertEqual(status, 0)
        self.assertEqual(output, reading(path) +
                         "Unrecognised BSP version: found 20, looking for 19.\n" + VERSION_19_ONLY +
                         PRESS_A_KEY)

    @posix_only
    def test_the_usage_is_on_the_screen_before_the_wait_with_output_piped(self):
        # Standard output is a pipe, the terminal is there for the keys: the
        # text must reach the pipe before the program waits for a key, and
        # cat must have taken it before the prompt, which the program also
        # writes to the terminal, comes after cat's copy.
        session = PtySession([], command=["sh", "-c", '"$0" | cat', os.environ["PAKMENDER"]])
        try:
            session.expect(NO_ARGUMENT + PRESS_A_KEY + PRESS_A_KEY)
            session.wait_for_key_wait()
            session.send(b"q")
            self.assertEqual(session.finish(), 0)
            self.assertEqual(session.text(), NO_ARGUMENT + PRESS_A_KEY + PRESS_A_KEY)
            self.assertEqual(session.mode_after, session.mode_before)
        finally:
            session.close()

    @posix_only
    def test_signals_during_the_wait_restore_the_terminal(self):
        # 32 and 33 too, which glibc keeps for itself, where the program
        # handles them (Linux x86-64).
        reserved = [32, 33] if sys.platform == "linux" and platform.machine() == "x86_64" else []
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGINT, *reserved):
            with self.subTest(signal=int(sig)):
                session = PtySession([])
                try:
                    session.expect(PRESS_A_KEY)
                    session.wait_for_key_wait()
                    session.proc.send_signal(sig)
                    status = session.finish()
                    self.assertEqual(status, -sig)
                    self.assertEqual(session.mode(), session.mode_before)
                finally:
                    session.close()


if __name__ == "__main__":
    unittest.main()
