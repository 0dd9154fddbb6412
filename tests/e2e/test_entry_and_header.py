"""The command line, the closing key wait, the console's key reading and the
map header checks."""

import os
import shutil
import signal
import subprocess
import unittest

import harness

from harness import (BANNER, PRESS_A_KEY, WINDOWS, MapTestCase, PtySession, length_line,
                     mapmaker, posix_only, reading, run_detached, run_on_pty)


def header_only(ident=b"VBSP", version=19, lump_length=100):
    """A map header with lump 40 at 1100, followed by enough bytes for it."""
    return mapmaker.bsp_header(1100, lump_length, ident, version) + bytes(200)


class CommandLine(MapTestCase):
    def test_no_argument_shows_the_banner(self):
        status, output, _ = run_detached([])
        self.assertEqual(output, BANNER + PRESS_A_KEY)
        self.assertEqual(status, 0)

    def test_two_arguments_show_the_banner_and_open_nothing(self):
        path = self.write_map(mapmaker.nav_map().data)
        before = self.read(path)
        for args in ([path, path], [path, "other.bsp"], ["a", "b", "c"]):
            status, output, _ = run_detached(args)
            self.assertEqual(output, BANNER + PRESS_A_KEY, args)
            self.assertEqual(status, 0)
        self.assertEqual(self.read(path), before)

    @unittest.skipUnless(WINDOWS, "Windows line ends")
    def test_output_to_a_file_has_windows_line_ends(self):
        path = self.write_map(header_only(version=20))
        output_path = os.path.join(self.folder, "output.txt")
        with open(output_path, "wb") as output:
            subprocess.run(harness.program([path]), stdin=subprocess.DEVNULL, stdout=output,
                           start_new_session=True, cwd=self.folder, timeout=60)
        raw = self.read("output.txt")
        self.assertEqual(raw.count(b"\n"), 3, raw)
        self.assertEqual(raw.count(b"\r\n"), 3, raw)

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
             "Unrecognised BSP file: 0 != 50534256.\n"),
            ("byte-swapped identifier", header_only(ident=b"PSBV"),
             "Unrecognised BSP file: 56425350 != 50534256.\n"),
            ("a 2-byte file: missing bytes read as zero", b"VB",
             "Unrecognised BSP file: 4256 != 50534256.\n"),
            ("an empty file", b"",
             "Unrecognised BSP file: 0 != 50534256.\n"),
            ("version 20", header_only(version=20),
             "Unrecognised BSP version: found 20, looking for 19.\n"),
            ("version 18", header_only(version=18),
             "Unrecognised BSP version: found 18, looking for 19.\n"),
            ("negative version", header_only(version=-1),
             "Unrecognised BSP version: found -1, looking for 19.\n"),
            ("zero-length pakfile lump", header_only(lump_length=0),
             "File has zero-length pakfile lump. No Nav file to check.\n"),
            ("header cut before lump 40: its length reads as zero", header_only()[:650],
             "File has zero-length pakfile lump. No Nav file to check.\n"),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                path = self.write_map(data)
                self.assertDetachedOutput(path, reading(path) + message)

    def test_a_valid_header_prints_the_whole_file_length(self):
        # Lump 40 claims a small part of the file; the length printed is the
        # file's own. The lump holds no ZIP record, so the run stops there.
        data = header_only() + bytes(5000)
        path = self.write_map(data)
        self.assertDetachedOutput(
            path, reading(path) + length_line(len(data)) + "Could not find Pakfile directory.\n")

    def test_missing_file(self):
        path = "no such map.bsp"
        self.assertDetachedOutput(path, f"Cannot open {path} for read.\n")
        self.assertFalse(os.path.exists(os.path.join(self.folder, path)), "the map was created")

    @posix_only
    def test_control_bytes_in_the_path_are_shown_escaped(self):
        name = "map\x1b[2J\nname.bsp"
        shown = "map\\x1B[2J\\x0Aname.bsp"
        for what, exists, message in [
                ("a map that opens", True, f"Reading {shown}...\n"
                 "Unrecognised BSP version: found 20, looking for 19.\n"),
                ("a missing map", False, f"Cannot open {shown} for read.\n")]:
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
        self.assertDetachedOutput("maps", "Cannot open maps for read.\n")

    @posix_only
    def test_read_only_map_is_refused(self):
        data = mapmaker.nav_map().data
        path = self.write_map(data)
        os.chmod(os.path.join(self.folder, path), 0o444)
        program = shutil.copy(os.environ["PAKMENDER"], os.path.join(self.folder, "pakmender"))
        os.chmod(program, 0o755)
        command = [program, path]
        if os.geteuid() == 0:
            # Root may write any file: run as an unprivileged user instead.
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
            probe = subprocess.run(command[:4] + ["true"], stdin=subprocess.DEVNULL,
                                   capture_output=True)
            if probe.returncode != 0:
                self.skipTest("cannot drop privileges here to test a read-only map")
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                start_new_session=True, timeout=30, cwd=self.folder)
        self.assertEqual(result.stdout.decode(), f"Cannot open {path} for read.\n" + PRESS_A_KEY)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.read(path), data)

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
                                  "Could not find Pakfile directory.\n", compare_bytes=False)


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
        for what, keys in cases:
            with self.subTest(what):
                status, output, session = run_on_pty([], keys)
                self.assertEqual(output, BANNER + PRESS_A_KEY)
                self.assertEqual(status, 0)
                self.assertEqual(session.mode_before, session.mode_after,
                                 "the terminal's mode was not restored")

    def test_a_key_typed_before_the_wait_ends_it_at_once(self):
        path = self.write_map(header_only(version=20))
        status, output, _ = run_on_pty([path], early_keys=b"q", echo_early_keys=False)
        self.assertEqual(status, 0)
        self.assertEqual(output, reading(path) +
                         "Unrecognised BSP version: found 20, looking for 19.\n" + PRESS_A_KEY)

    @posix_only
    def test_the_usage_is_on_the_screen_before_the_wait_with_output_piped(self):
        # Standard output is a pipe, the terminal is there for the keys: the
        # text must reach the pipe before the program waits for a key.
        session = PtySession([], command=["sh", "-c", '"$0" | cat', os.environ["PAKMENDER"]])
        try:
            session.expect(BANNER + PRESS_A_KEY)
            session.wait_for_key_wait()
            session.send(b"q")
            self.assertEqual(session.finish(), 0)
            self.assertEqual(session.text(), BANNER + PRESS_A_KEY)
            self.assertEqual(session.mode_after, session.mode_before)
        finally:
            session.close()

    @posix_only
    def test_signals_during_the_wait_restore_the_terminal(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGINT):
            with self.subTest(signal=sig.name):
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
