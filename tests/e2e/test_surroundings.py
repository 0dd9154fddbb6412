"""The run's surroundings on a POSIX terminal: closed standard descriptors,
a map changed while the question waits, an output that can no longer be
written, a stop and continue, and keys that arrive as escape sequences.
Each run's terminal settings (stty -g) are compared before and after."""

import os
import resource
import select
import signal
import subprocess
import time
import unittest

import harness
from harness import (AFTER_YES, BANNER, PRESS_A_KEY, PROMPT, MapTestCase, PtySession, mapmaker,
                     posix_only)

Entry = mapmaker.Entry
CHANGED = harness.CHANGED
NAV_NAME = "maps/test_map.nav"


def dialogue_until_prompt(path, navmap, entries=1):
    return harness.dialogue_until_prompt(path, navmap, entries, NAV_NAME, 9, navmap.stored_length())


class SurroundingsTestCase(MapTestCase):
    def start(self, command, **kwargs):
        session = PtySession([], command=command, **kwargs)
        self.addCleanup(session.close)
        return session

    def assertEndedCleanly(self, session):
        """Status 0 and the terminal's settings as they were."""
        self.assertEqual(session.finish(), 0, session.text())
        self.assertEqual(session.stty_after, session.stty_before)


@posix_only
class ClosedStandardDescriptors(SurroundingsTestCase):
    """A descriptor closed by the caller is never the map: the dialogue
    cannot be written into it."""

    def test_table(self):
        # A path long enough that the dialogue overflows the output buffer
        # while the map is open.
        long_folder = "/".join(["d" * 250] * 16)
        os.makedirs(os.path.join(self.folder, long_folder))
        long_name = long_folder + "/test_map.bsp"
        cases = [
            # (what, redirections, map is stale, map name, keys, map afterwards)
            ("standard output closed, answered n", ">&-", True, "test_map.bsp", b"nq", "same"),
            ("standard output closed, answered y", ">&-", True, "test_map.bsp", b"yq",
             "corrected"),
            ("standard output closed, already correct, a long path", ">&-", False, long_name,
             b"q", "same"),
            ("standard input closed, answered y", "<&-", True, "test_map.bsp", b"yq",
             "corrected"),
            ("all three closed, answered y", "<&- >&- 2>&-", True, "test_map.bsp", b"yq",
             "corrected"),
            ("all three closed, answered n", "<&- >&- 2>&-", True, "test_map.bsp", b"nq",
             "same"),
        ]
        for what, redirections, stale, name, keys, afterwards in cases:
            with self.subTest(what):
                navmap = mapmaker.nav_map(stale=stale)
                path = self.write_map(navmap.data, name)
                session = self.start(["sh", "-c", f'exec "$0" "$1" {redirections}',
                                      os.environ["PAKMENDER"], path])
                # Nothing may reach the terminal: the program's key wait shows
                # in the terminal's mode.
                session.wait_for_key_wait()
                session.send(keys)
                self.assertEndedCleanly(session)
                expected = navmap.corrected() if afterwards == "corrected" else navmap.data
                self.assertEqual(self.read(path), expected)
                os.remove(os.path.join(self.folder, path))


@posix_only
class MapChangedAtTheQuestion(SurroundingsTestCase):
    """Another program changes the map while the question waits: after the
    yes nothing is written."""

    def test_table(self):
        navmap = mapmaker.nav_map(others=[Entry("materials/a.vmt", b"0123456789" * 3)])
        nav = mapmaker.nav_file(map_length=navmap.stored_length())
        repacked = mapmaker.wrap_pakfile(mapmaker.pakfile(
            [Entry(NAV_NAME, nav), Entry("materials/a.vmt", b"0123456789" * 3)]))
        self.assertEqual(len(repacked), navmap.length)
        self.assertNotEqual(repacked, navmap.data)

        def flipped(data, at):
            changed = bytearray(data)
            changed[at] ^= 0x01
            return bytes(changed)

        cases = [
            ("rewritten in place with another map of the same length",
             lambda data: repacked),
            ("cut inside the central directory",
             lambda data: data[:navmap.central_header + 20]),
            ("grown by 1000 bytes", lambda data: data + bytes(1000)),
            ("one byte of the nav's central record changed",
             lambda data: flipped(data, navmap.central_header + 12)),
        ]
        for what, change in cases:
            with self.subTest(what):
                path = self.write_map(navmap.data)
                session = self.start(program_command(path))
                session.expect(PROMPT)
                session.wait_for_key_wait()
                changed = change(navmap.data)
                # In place, as a copy over the map would be: the program's
                # open descriptor sees the new bytes.
                with open(os.path.join(self.folder, path), "r+b") as out:
                    out.write(changed)
                    out.truncate()
                session.send(b"y")
                session.expect(CHANGED + PRESS_A_KEY)
                session.wait_for_key_wait()
                session.send(b"q")
                self.assertEndedCleanly(session)
                self.assertEqual(session.text(), dialogue_until_prompt(path, navmap, 2) + PROMPT +
                                 CHANGED + PRESS_A_KEY)
                self.assertEqual(self.read(path), changed, "the map was written")


def program_command(path):
    return [os.environ["PAKMENDER"], path]


@posix_only
class OutputThatCannotBeWritten(SurroundingsTestCase):
    """Writes to standard output fail; the run goes on, the terminal is
    restored and the status is 0."""

    def test_table(self):
        cases = [
            # (what, how the output is set up: a function of the map giving
            # the descriptor, a function for the child, and what to do once
            # the program runs)
            ("the pipe's reader exits before the question", self.reader_gone_at_once),
            ("the pipe's reader exits after the question", self.reader_gone_after_the_question),
            ("appended to a file already past the file size limit", self.file_past_its_limit),
        ]
        for what, output in cases:
            with self.subTest(what):
                navmap = mapmaker.nav_map()
                path = self.write_map(navmap.data)
                descriptor, preexec, started = output(navmap)
                session = self.start(program_command(path), stdout=descriptor, preexec=preexec)
                os.close(descriptor)
                started(path, navmap)
                session.wait_for_key_wait()
                session.send(b"yq")
                self.assertEndedCleanly(session)
                self.assertEqual(self.read(path), navmap.corrected())

    def reader_gone_at_once(self, navmap):
        reader, writer = os.pipe()
        os.close(reader)
        return writer, None, lambda path, navmap: None

    def reader_gone_after_the_question(self, navmap):
        reader, writer = os.pipe()

        def read_until_the_question(path, navmap):
            received = b""
            deadline = time.monotonic() + 15
            while not received.endswith(PROMPT.encode()):
                self.assertLess(time.monotonic(), deadline, received)
                if select.select([reader], [], [], 1)[0]:
                    received += os.read(reader, 4096)
            self.assertEqual(received.decode(), dialogue_until_prompt(path, navmap) + PROMPT)
            os.close(reader)

        return writer, None, read_until_the_question

    def file_past_its_limit(self, navmap):
        limit = navmap.length + 100000
        output_path = os.path.join(self.folder, "output.txt")
        with open(output_path, "wb") as output:
            output.truncate(limit + 1000)

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        def nothing_reached_the_file(path, navmap):
            self.addCleanup(lambda: self.assertEqual(os.path.getsize(output_path), limit + 1000))

        return os.open(output_path, os.O_WRONLY | os.O_APPEND), limit_file_size, \
            nothing_reached_the_file


@posix_only
class StopAndContinue(SurroundingsTestCase):
    def test_a_job_control_shell_stops_and_continues_the_question(self):
        navmap = mapmaker.nav_map()
        path = self.write_map(navmap.data)
        environment = dict(os.environ, PS1="shell$ ", HISTFILE="/dev/null", TERM="dumb")
        session = self.start(["bash", "--norc", "--noprofile", "-i"], env=environment)
        session.expect("shell$ ")
        session.send(f'"$PAKMENDER" {path}\n'.encode())
        session.expect(PROMPT)
        session.wait_for_key_wait()
        program = subprocess.run(["pgrep", "-P", str(session.proc.pid)], capture_output=True,
                                 text=True).stdout.split()
        self.assertEqual(len(program), 1, program)
        os.kill(int(program[0]), signal.SIGTSTP)
        prompt_at = session.expect("shell$ ", since=session.expect("Stopped"))
        session.send(b"fg\n")
        # fg names the job, then continues it: its wait takes the raw mode
        # again, so n answers at once, without Enter.
        session.expect(f"{path}\n", since=session.expect("fg\n", since=prompt_at))
        session.wait_for_key_wait()
        session.send(b"n")
        session.expect("Aborting.\n" + PRESS_A_KEY)
        session.wait_for_key_wait()
        session.send(b"q")
        session.expect("shell$ ", since=session.expect(PRESS_A_KEY))
        session.send(b"exit\n")
        self.assertEqual(session.finish(), 0)
        self.assertEqual(self.read(path), navmap.data)

    def test_in_an_orphaned_process_group_a_stop_is_discarded(self):
        # Started as a session leader, the program is never stopped: the
        # wait goes on in the raw mode.
        navmap = mapmaker.nav_map()
        path = self.write_map(navmap.data)
        session = self.start(program_command(path))
        session.expect(PROMPT)
        session.wait_for_key_wait()
        session.proc.send_signal(signal.SIGTSTP)
        time.sleep(0.3)
        session.wait_for_key_wait()
        session.send(b"n")
        session.expect("Aborting.\n" + PRESS_A_KEY)
        session.wait_for_key_wait()
        session.send(b"q")
        self.assertEndedCleanly(session)


@posix_only
class EscapeSequences(SurroundingsTestCase):
    """A key that arrives as an escape sequence is one key: nothing of it is
    left for the next reader of the terminal."""

    def test_keys_that_end_the_closing_wait(self):
        keys = [("Up", b"\x1b[A"), ("Down", b"\x1b[B"), ("Home", b"\x1b[H"), ("End", b"\x1b[F"),
                ("F1, SS3 form", b"\x1bOP"), ("F5, CSI form", b"\x1b[15~"),
                ("Page Up with a modifier", b"\x1b[5;5~"), ("a lone ESC", b"\x1b")]
        for what, sequence in keys:
            with self.subTest(what):
                session = self.start([os.environ["PAKMENDER"]])
                session.expect(BANNER + PRESS_A_KEY)
                session.wait_for_key_wait()
                session.send(sequence)
                self.assertEndedCleanly(session)
                self.assertEqual(session.text(), BANNER + PRESS_A_KEY)
                self.assertEqual(session.left_for_the_next_reader(), b"")

    def test_an_arrow_at_the_question_is_one_ignored_key(self):
        outputs = []
        for keys in ([b"y"], [b"\x1b[A", b"y"], [b"\x1b[1;5D", b"\x1bOQ", b"y"]):
            with self.subTest(keys=keys):
                navmap = mapmaker.nav_map()
                path = self.write_map(navmap.data)
                session = self.start(program_command(path))
                session.expect(PROMPT)
                session.wait_for_key_wait()
                for key in keys:
                    session.send(key)
                    time.sleep(0.2)
                session.expect(PRESS_A_KEY)
                session.wait_for_key_wait()
                session.send(b"q")
                self.assertEndedCleanly(session)
                self.assertEqual(self.read(path), navmap.corrected())
                self.assertEqual(session.left_for_the_next_reader(), b"")
                outputs.append(session.text())
        self.assertEqual(outputs[1], outputs[0])
        self.assertEqual(outputs[2], outputs[0])
        self.assertTrue(outputs[0].endswith(PROMPT + AFTER_YES + PRESS_A_KEY), outputs[0])


if __name__ == "__main__":
    unittest.main()
