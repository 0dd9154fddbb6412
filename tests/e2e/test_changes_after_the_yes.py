"""Another program at work on the map after the yes: in place while the
question waits, in ways that keep the CRC-32 of every read; in place, at
its path or at its folder while the correction is made, each at one system
call of it, which strace holds (delay_enter) while the change is made. The
held call is the one strace's trace shows unfinished, counted among the
calls of its name in a traced run without the change."""

import os
import re
import shutil
import struct
import tempfile
import time
import unittest
import zlib

import harness
from harness import (PRESS_A_KEY, PROMPT, MapTestCase, PtySession, mapmaker,
                     posix_only, traced, traced_correction)
from test_entry_and_header import unprivileged
from test_finishing import solved_length

NAV_NAME = "maps/test_map.nav"
CHANGED = harness.CHANGED
WRITTEN = "Wrote updated nav file.\nCalculating new CRC...\nWriting new CRC...\n"
CHANGED_WHILE_WRITTEN = ("Another program changed the map while Pakmender wrote it: run "
                         "Pakmender on the map again to check it.\n")
MOVED = ("Map file was moved or replaced while it was being written: Pakmender did not write "
         "the file now at its path.\n")
NOT_EXAMINED_BEFORE = ("The map's path could not be examined again before writing. Nothing was "
                       "written. Check the folder's permissions and run Pakmender again.\n")
NOT_EXAMINED_AFTER = ("The map Pakmender opened is corrected, but its path could not be examined "
                      "again to check that it still names that map. Run Pakmender on the map "
                      "again to check it.\n")

# The calls a correction makes that a step of it can be held at, and the
# reads, whose last one on the map before its first write ends the check
# after the answer.
SYSCALLS = ["read", "write", "close", "lseek", "rt_sigprocmask", "fsync", "openat", "newfstatat",
            "fstat", "stat", "statx"]
HELD_FOR = 3000000  # microseconds: ample time to make the change
needs_strace = unittest.skipUnless(shutil.which("strace"), "strace is not installed")


def dialogue_until_prompt(path, navmap):
    return harness.dialogue_until_prompt(path, navmap, 1, NAV_NAME, 9, navmap.stored_length())


class Call:
    """One call of a traced run: its name, which call of that name it is
    (1-based, as strace's when= counts), and its first argument."""

    def __init__(self, line, ordinal):
        match = re.match(r"(\w+)\(([^,)]*)", line)
        self.name, first = match.groups()
        self.line = line.strip()
        self.ordinal = ordinal
        self.first = int(first) if re.fullmatch(r"-?\d+", first) else None

    def held_in(self, trace):
        """Whether the trace of this call's name alone shows the process
        held at this call: strace writes out a call's line up to its
        arguments before it holds it, and the rest once the call returns."""
        try:
            with open(trace) as source:
                lines = source.read().split("\n")
        except FileNotFoundError:
            return False
        return len(lines) == self.ordinal and lines[-1].startswith(self.name + "(")


@posix_only
@needs_strace
class ChangesDuringTheCorrection(MapTestCase):
    def correction_calls(self):
        """The calls of a correction answered y, traced: gives the map's file
        descriptor and the calls, in order."""
        path, _, trace = traced_correction(self, ["-e", "trace=" + ",".join(SYSCALLS)])
        calls, ordinals = [], {}
        with open(trace) as lines:
            for line in lines:
                if not re.match(r"\w+\(", line):
                    continue
                name = line.split("(")[0]
                ordinals[name] = ordinals.get(name, 0) + 1
                calls.append(Call(line, ordinals[name]))
        os.remove(trace)
        opened = [call for call in calls if call.name == "openat" and f'"{path}"' in call.line]
        self.assertEqual(len(opened), 1, "the map is opened once")
        map_fd = int(re.search(r"= (\d+)$", opened[0].line).group(1))
        return map_fd, calls

    def steps(self):
        """The calls from the one after the last read before the first write
        to the map through its sync, and the map's close."""
        map_fd, calls = self.correction_calls()
        on_map = [i for i, call in enumerate(calls) if call.first == map_fd]
        first_write = next(i for i in on_map if calls[i].name == "write")
        last_read = max(i for i in on_map if i < first_write and calls[i].name == "read")
        sync = next(i for i in on_map if calls[i].name == "fsync")
        close = next(i for i in on_map if i > sync and calls[i].name == "close")
        return calls[last_read + 1:sync + 1], calls[close]

    def held_run(self, navmap, call, change, prefix=()):
        """Runs a correction answered y with call held, and makes change (a
        function of the map's full path) while it is held. Gives the status
        and the output."""
        path = self.write_map(navmap.data)
        # Outside the map's folder, which may be made unsearchable.
        traces = tempfile.mkdtemp(prefix="pakmender-trace-")
        os.chmod(traces, 0o777)
        self.addCleanup(shutil.rmtree, traces, True)
        trace = os.path.join(traces, "trace")
        program = os.environ["PAKMENDER"]
        if prefix:
            # Another user may not reach the build's folder (a checkout
            # under a private folder): a copy beside the trace.
            program = shutil.copy(program, os.path.join(traces, "pakmender"))
            os.chmod(program, 0o755)
        injection = f"inject={call.name}:delay_enter={HELD_FOR}:when={call.ordinal}"
        command = [*prefix, *traced(["-o", trace, "-e", f"trace={call.name}", "-e",
                                     "signal=none", "-e", injection],
                                    [program, path])]
        session = PtySession([], command=command)
        self.addCleanup(session.close)
        session.expect(PROMPT)
        session.wait_for_key_wait()
        session.send(b"y")
        deadline = time.monotonic() + 15
        while not call.held_in(trace):
            self.assertLess(time.monotonic(), deadline,
                            f"never held at {call.line}; output {session.text()!r}")
            session._pump(0.005)
        change(os.path.join(self.folder, path))
        session.expect(PRESS_A_KEY, timeout=30)
        session.wait_for_key_wait()
        session.send(b"q")
        return session.finish(), session.text()

    def test_a_nav_byte_changed_at_each_step_before_the_writes_and_between_them(self):
        steps, _ = self.steps()
        names = [step.name for step in steps]
        # The hold, the identity and the path, the measure, then the three
        # writes with their seeks, and the sync.
        self.assertEqual(names.count("write"), 3, names)
        self.assertIn("rt_sigprocmask", names)
        self.assertIn("newfstatat", names)
        navmap = mapmaker.nav_map()
        body_byte = navmap.nav_data + 20

        def flip(full_path):
            with open(full_path, "r+b") as out:
                out.seek(body_byte)
                byte = out.read(1)[0]
                out.seek(body_byte)
                out.write(bytes([byte ^ 0x10]))

        expected = bytearray(navmap.corrected())
        expected[body_byte] ^= 0x10
        for step in steps:
            with self.subTest(step.line):
                status, output = self.held_run(navmap, step, flip)
                self.assertEqual(status, 0)
                self.assertEqual(output, dialogue_until_prompt("test_map.bsp", navmap) + PROMPT +
                                 WRITTEN + CHANGED_WHILE_WRITTEN + PRESS_A_KEY)
                self.assertEqual(self.read("test_map.bsp"), bytes(expected))

    def test_a_file_renamed_over_the_path_at_the_close(self):
        _, close = self.steps()
        navmap = mapmaker.nav_map()

        def rename_over(full_path):
            with open(full_path + ".new", "wb") as out:
                out.write(navmap.data)
            os.replace(full_path + ".new", full_path)

        status, output = self.held_run(navmap, close, rename_over)
        self.assertEqual(status, 0)
        self.assertEqual(output, dialogue_until_prompt("test_map.bsp", navmap) + PROMPT +
                         WRITTEN + MOVED + PRESS_A_KEY)
        self.assertEqual(self.read("test_map.bsp"), navmap.data)

    def test_the_map_removed_and_a_copy_made_at_its_path_after_the_close(self):
        """Held at the path check that follows the close: the map is removed
        and a copy of it as it was made at its path. A file system may give
        a file made so the number of one closed for good; the file written
        is still held open, so the copy is told from it."""
        map_fd, calls = self.correction_calls()
        on_map = [i for i, call in enumerate(calls) if call.first == map_fd]
        sync = next(i for i in on_map if calls[i].name == "fsync")
        close = next(i for i in on_map if i > sync and calls[i].name == "close")
        check = next(call for call in calls[close + 1:]
                     if call.name in ("stat", "newfstatat", "statx"))
        navmap = mapmaker.nav_map()

        def remove_and_copy(full_path):
            os.remove(full_path)
            with open(full_path, "wb") as out:
                out.write(navmap.data)

        status, output = self.held_run(navmap, check, remove_and_copy)
        self.assertEqual(status, 0)
        self.assertEqual(output, dialogue_until_prompt("test_map.bsp", navmap) + PROMPT +
                         WRITTEN + MOVED + PRESS_A_KEY)
        self.assertEqual(self.read("test_map.bsp"), navmap.data)

    def test_the_folder_s_search_permission_taken_away(self):
        """Before the writes the path cannot be examined, and nothing is
        written; at the close the map is corrected, but its path cannot be
        examined again."""
        steps, close = self.steps()
        prefix = unprivileged([])
        if prefix is None:
            self.skipTest("privileges cannot be dropped here")
        navmap = mapmaker.nav_map()
        folder = self.folder
        self.addCleanup(os.chmod, folder, 0o755)

        def no_search(_):
            os.chmod(folder, 0o666)

        cases = [
            # (the call held, the last line, the map afterwards)
            (steps[0], NOT_EXAMINED_BEFORE, navmap.data),
            (close, WRITTEN + NOT_EXAMINED_AFTER, navmap.corrected()),
        ]
        for call, last, after in cases:
            with self.subTest(call.line):
                os.chmod(folder, 0o777)
                path = self.write_map(navmap.data)
                os.chmod(os.path.join(folder, path), 0o666)
                status, output = self.held_run(navmap, call, no_search, prefix)
                os.chmod(folder, 0o755)
                self.assertEqual(status, 0)
                self.assertEqual(output, dialogue_until_prompt(path, navmap) + PROMPT + last +
                                 PRESS_A_KEY)
                self.assertEqual(self.read(path), after)


@posix_only
class ChangesThatKeepEveryCrc(MapTestCase):
    """Rewrites made while the question waits that keep the CRC-32 of every
    read the run made, yet change what the map means: after the yes nothing
    is written."""

    def changed_at_the_question(self, navmap, changed):
        path = self.write_map(navmap.data)
        session = PtySession([path])
        self.addCleanup(session.close)
        session.expect(PROMPT)
        session.wait_for_key_wait()
        with open(os.path.join(self.folder, path), "r+b") as out:
            out.write(changed)
        session.send(b"y")
        session.expect(CHANGED + PRESS_A_KEY)
        session.wait_for_key_wait()
        session.send(b"q")
        self.assertEqual(session.finish(), 0)
        self.assertEqual(session.text(), harness.dialogue_until_prompt(
            path, navmap, 1, NAV_NAME, struct.unpack_from("<i", navmap.data, navmap.nav_data + 4)[0],
            navmap.stored_length()) + PROMPT +
            CHANGED + PRESS_A_KEY)
        self.assertEqual(self.read(path), changed)

    def test_lump_5_over_the_length_field_with_the_header_s_crc_kept(self):
        navmap = mapmaker.nav_map()
        header_size = 1036
        data = bytearray(navmap.data)
        # Lump 5 made to cover the recorded length; the map revision, the
        # header's last 4 bytes, which nothing reads, set so that the
        # header's CRC-32 stays.
        struct.pack_into("<ii", data, 8 + 16 * 5, navmap.length_offset(), 4)
        revision = solved_length(bytes(data[:header_size]), header_size - 4,
                                 zlib.crc32(navmap.data[:header_size]))
        struct.pack_into("<I", data, header_size - 4, revision)
        self.assertEqual(zlib.crc32(bytes(data[:header_size])),
                         zlib.crc32(navmap.data[:header_size]))
        self.changed_at_the_question(navmap, bytes(data))

    def test_sub_version_and_length_with_every_crc_kept(self):
        navmap = mapmaker.nav_map(version=16, sub_version=1)
        nav = navmap.nav_data
        size = struct.unpack_from("<I", navmap.data, navmap.local_header + 22)[0]
        data = bytearray(navmap.data)
        # The sub-version changed, and the length set so that the header's
        # 16 bytes keep their CRC-32: the whole nav's then stays too, as the
        # difference is a multiple of the CRC-32's polynomial wherever it
        # lies.
        struct.pack_into("<I", data, nav + 8, 7)
        length = solved_length(bytes(data[nav:nav + 16]), 12, zlib.crc32(navmap.data[nav:nav + 16]))
        struct.pack_into("<I", data, nav + 12, length)
        self.assertNotEqual(length, navmap.stored_length())
        self.assertEqual(zlib.crc32(bytes(data[nav:nav + size])),
                         zlib.crc32(navmap.data[nav:nav + size]))
        self.changed_at_the_question(navmap, bytes(data))


if __name__ == "__main__":
    unittest.main()
