"""Signals and console events against the two spans that must not be cut: a
key wait, whose terminal mode comes back whatever ends the program, and a
correction's writes and sync, which no signal cuts in two. Signals at a
given system call come from strace's signal injection, so that each case
happens at the same point on every run."""

import os
import platform
import re
import resource
import shutil
import signal
import subprocess
import sys
import termios
import time
import unittest

import harness
from harness import (AFTER_YES, BANNER, EMULATOR, PRESS_A_KEY, PROMPT, WINDOWS, MapTestCase,
                     PtySession, TmuxSession, mapmaker, posix_only, traced, traced_correction)

NAV_NAME = "maps/test_map.nav"
ABORTING = "Aborting.\n"
needs_strace = unittest.skipUnless(shutil.which("strace"), "strace is not installed")
# Signals 32 and 33, which glibc keeps below its SIGRTMIN and leaves out of
# its masks and handlers: the program holds and handles them itself on
# Linux x86-64.
RESERVED_SIGNALS = ([32, 33] if sys.platform == "linux" and platform.machine() == "x86_64"
                    else [])


def dialogue_until_prompt(path, navmap):
    return harness.dialogue_until_prompt(path, navmap, 1, NAV_NAME, 9, navmap.stored_length())


def program_command(path=None):
    return [os.environ["PAKMENDER"], *([path] if path else [])]


def traced_status(number):
    """The status of strace whose program a signal ended: strace ends itself
    by the same signal, except by one glibc keeps for itself, which it cannot
    send; it then exits with 128 and the signal's number."""
    return 128 + number if number in RESERVED_SIGNALS else -number


def no_core_dumps():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class SignalTestCase(MapTestCase):
    def start(self, command, **kwargs):
        session = PtySession([], command=command, **kwargs)
        self.addCleanup(session.close)
        return session

    def traced_correction(self, calls):
        """A whole correction answered y under strace, tracing calls (and
        openat): gives the map's path, the map, and the trace's lines with
        the map's file descriptor and the number of the line after the one
        that opened it."""
        path, navmap, trace = traced_correction(self, ["-e", f"trace=openat,{calls}"])
        with open(trace) as traced_lines:
            lines = traced_lines.readlines()
        opened = [i for i, line in enumerate(lines)
                  if re.match(r'openat\(.*"' + re.escape(path) + r'".*\) = \d+', line)]
        self.assertEqual(len(opened), 1, "the map is opened once")
        map_fd = re.search(r"= (\d+)", lines[opened[0]]).group(1)
        return path, navmap, lines, map_fd, opened[0] + 1

    def until_key_wait_or_end(self, session, text):
        """Waits until the output holds text and the program waits for a
        key, or until the program has ended. Gives whether it waits."""
        deadline = time.monotonic() + 15
        while session.proc.poll() is None:
            if text.replace("\n", "\r\n").encode() in session.output and \
                    not session.mode()[3] & (termios.ICANON | termios.ISIG):
                return True
            self.assertLess(time.monotonic(), deadline, f"no key wait; output {session.text()!r}")
            session._pump(0.01)
        return False


@posix_only
class SignalsAtTheQuestion(SignalTestCase):
    def test_each_signal_that_ends_the_program_puts_the_terminal_back(self):
        signals = [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGUSR1,
                   signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF,
                   signal.SIGXCPU, signal.SIGPWR, signal.SIGSYS, signal.SIGTRAP, signal.SIGRTMIN,
                   signal.SIGRTMIN + 5, signal.SIGRTMAX, *RESERVED_SIGNALS]
        for number in signals:
            with self.subTest(signal=int(number)):
                navmap = mapmaker.nav_map()
                path = self.write_map(navmap.data)
                session = self.start(program_command(path), preexec=no_core_dumps)
                session.expect(PROMPT)
                session.wait_for_key_wait()
                session.proc.send_signal(number)
                self.assertEqual(session.finish(), -number, session.text())
                self.assertEqual(session.stty_after, session.stty_before)
                self.assertEqual(session.text(), dialogue_until_prompt(path, navmap) + PROMPT)
                self.assertEqual(self.read(path), navmap.data)

    def test_a_signal_that_was_ignored_stays_ignored(self):
        # As nohup leaves SIGHUP, or a shell's background job SIGINT.
        for number in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM, signal.SIGUSR1):
            with self.subTest(signal=int(number)):
                navmap = mapmaker.nav_map()
                path = self.write_map(navmap.data)
                session = self.start(program_command(path),
                                     preexec=lambda: signal.signal(number, signal.SIG_IGN))
                session.expect(PROMPT)
                session.wait_for_key_wait()
                # Ignored: the system discards it before kill returns.
                session.proc.send_signal(number)
                session.send(b"n")
                session.expect(ABORTING + PRESS_A_KEY)
                session.wait_for_key_wait()
                session.send(b"q")
                self.assertEqual(session.finish(), 0, session.text())
                self.assertEqual(session.stty_after, session.stty_before)
                self.assertEqual(self.read(path), navmap.data)


@posix_only
@needs_strace
class StopOrContinueAsAWaitEnds(SignalTestCase):
    """A stop or a continue at any of the terminal calls of a key wait, the
    one that puts the user's mode back above all, leaves the terminal as it
    was."""

    def test_at_each_terminal_call(self):
        trace = os.path.join(self.folder, "trace")
        session = self.start(traced(["-o", trace, "-e", "trace=ioctl"], program_command()))
        session.expect(BANNER + PRESS_A_KEY)
        session.wait_for_key_wait()
        session.send(b"q")
        self.assertEqual(session.finish(), 0)
        with open(trace) as lines:
            calls = [line for line in lines if line.startswith("ioctl(")]
        # The wait takes the raw mode once and puts the user's mode back once.
        self.assertEqual(sum("TCSETS" in call for call in calls), 2, calls)
        for number in (signal.SIGCONT, signal.SIGTSTP):
            for when in range(1, len(calls) + 1):
                with self.subTest(signal=int(number), call=calls[when - 1][:40]):
                    injection = f"inject=ioctl:signal={int(number)}:when={when}"
                    session = self.start(traced(["-o", os.devnull, "-e", "trace=ioctl", "-e",
                                                 injection], program_command()))
                    session.expect(BANNER + PRESS_A_KEY)
                    session.wait_for_key_wait()
                    session.send(b"q")
                    self.assertEqual(session.finish(), 0, session.text())
                    self.assertEqual(session.stty_after, session.stty_before)
                    self.assertEqual(session.left_for_the_next_reader(), b"")


@posix_only
@needs_strace
class SignalsDuringTheCorrection(SignalTestCase):
    """SIGTERM, SIGHUP or SIGINT at any write from the question on, and at
    the sync: the map is either untouched or wholly corrected, never half."""

    def dry_run(self):
        """The program's writes in a correction, as strace numbers them:
        gives the number of the first write to the map and of the last
        write."""
        path, _, lines, map_fd, _ = self.traced_correction("write,fsync")
        writes, syncs = [], 0
        for line in lines:
            if match := re.match(r"write\((\d+),", line):
                writes.append(match.group(1))
            elif line.startswith("fsync("):
                syncs += 1
        self.assertEqual(writes.count(map_fd), 3, "a correction writes three fields")
        self.assertEqual(syncs, 1)
        os.remove(os.path.join(self.folder, path))
        return writes.index(map_fd) + 1, len(writes)

    def test_a_signal_at_each_write_and_at_the_sync(self):
        first_map_write, last_write = self.dry_run()
        # The question's own write, before the answer; each write from the
        # first to the map on; and the sync.
        points = [("write", when) for when in range(first_map_write - 1, last_write + 1)]
        points.append(("fsync", 1))
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, *RESERVED_SIGNALS):
            for call, when in points:
                with self.subTest(signal=int(number), call=call, when=when):
                    navmap = mapmaker.nav_map()
                    path = self.write_map(navmap.data)
                    injection = f"inject={call}:signal={int(number)}:when={when}"
                    session = self.start(traced(["-o", os.devnull, "-e", "trace=write,fsync",
                                                 "-e", injection], program_command(path)))
                    for text, key in ((PROMPT, b"y"), (PRESS_A_KEY, b"q")):
                        if not self.until_key_wait_or_end(session, text):
                            break
                        session.send(key)
                    self.assertEqual(session.finish(), traced_status(number), session.text())
                    self.assertEqual(session.stty_after, session.stty_before)
                    after = self.read(path)
                    if call == "write" and when < first_map_write:
                        self.assertEqual(after, navmap.data, "the map was changed")
                    else:
                        self.assertEqual(after, navmap.corrected(), "the map is half corrected")


@posix_only
@needs_strace
class OutputAsTheHoldEnds(SignalTestCase):
    """A SIGTERM that the hold kept back from the sync acts once the hold
    ends, and by then every message of the correction is written out, with
    standard output a file or a pipe as much as a terminal."""

    def test_sigterm_at_the_sync(self):
        cases = [
            # (what, standard output)
            ("a file", "file"),
            ("a pipe", subprocess.PIPE),
        ]
        for what, stdout in cases:
            with self.subTest(what):
                navmap = mapmaker.nav_map()
                path = self.write_map(navmap.data)
                injection = f"inject=fsync:signal={int(signal.SIGTERM)}:when=1"
                command = traced(["-o", os.devnull, "-e", "trace=fsync", "-e", injection],
                                 program_command(path))
                output_path = os.path.join(self.folder, "output.txt")
                with open(output_path, "wb") as output_file:
                    session = self.start(command,
                                         stdout=output_file if stdout == "file" else stdout)
                # The terminal shows no dialogue: the key wait is seen in its mode.
                session.wait_for_key_wait()
                session.send(b"y")
                self.assertEqual(session.finish(), -signal.SIGTERM)
                if stdout == "file":
                    with open(output_path, "rb") as written:
                        output = written.read().decode("latin-1")
                else:
                    output = session.proc.stdout.read().decode("latin-1")
                    session.proc.stdout.close()
                self.assertEqual(output, dialogue_until_prompt(path, navmap) + PROMPT + AFTER_YES)
                self.assertEqual(session.stty_after, session.stty_before)
                self.assertEqual(self.read(path), navmap.corrected())


@posix_only
@needs_strace
class AContinueInAnEndingHandler(SignalTestCase):
    """A SIGCONT that comes while the handler of SIGTERM runs, at each of
    that handler's terminal calls, leaves the terminal restored: no
    handler runs inside another."""

    def sigterm_at_the_question(self, options, path):
        """The program under strace with options, sent SIGTERM as it reads
        the answer's key: gives its session, ended."""
        session = self.start(traced(options, program_command(path)))
        session.expect(PROMPT)
        session.wait_for_key_wait()
        program = harness.descendant_named(session.proc.pid, "pakmender")
        harness.wait_for_state(program, "S")
        os.kill(program, signal.SIGTERM)
        self.assertEqual(session.finish(), -signal.SIGTERM, session.text())
        return session

    def test_at_each_terminal_call_of_the_handler(self):
        navmap = mapmaker.nav_map()
        path = self.write_map(navmap.data)
        trace = os.path.join(self.folder, "trace")
        self.sigterm_at_the_question(["-o", trace, "-e", "trace=ioctl"], path)
        with open(trace) as lines:
            events = [line for line in lines if line.startswith(("ioctl(", "--- SIGTERM"))]
        signalled = next(i for i, line in enumerate(events) if line.startswith("--- SIGTERM"))
        # The handler's own calls: the foreground check and the restore.
        in_handler = range(signalled + 1, len(events) + 1)
        self.assertGreaterEqual(len(in_handler), 2, events[signalled:])
        for when in in_handler:
            with self.subTest(call=events[when - 1][:40]):
                injection = f"inject=ioctl:signal={int(signal.SIGCONT)}:when={when - 1}"
                session = self.sigterm_at_the_question(
                    ["-o", os.devnull, "-e", "trace=ioctl", "-e", injection], path)
                self.assertEqual(session.stty_after, session.stty_before)
                self.assertEqual(session.text(), dialogue_until_prompt(path, navmap) + PROMPT)
                self.assertEqual(self.read(path), navmap.data)


@posix_only
class StoppedInTheBackground(SignalTestCase):
    """A run started in the background stops as it reads its key, and never
    touches the terminal's mode: SIGTERM and SIGCONT, as the shell's kill %1
    sends them, end it at once, with the mode of the terminal's foreground
    program as it was."""

    def test_kill_percent_one(self):
        navmap = mapmaker.nav_map()
        path = self.write_map(navmap.data)
        pid_file = os.path.join(self.folder, "pid")
        # As a shell with job control starts a job in the background: in a
        # process group of its own, outside the terminal's foreground one.
        # The shell here waits for the job to end, not for it to stop.
        shell = ("import subprocess, sys\n"
                 "job = subprocess.Popen(sys.argv[2:], process_group=0)\n"
                 "with open(sys.argv[1], 'w') as pid_file: pid_file.write(f'{job.pid}\\n')\n"
                 "status = job.wait()\n"
                 "sys.exit(128 - status if status < 0 else status)\n")
        session = self.start([sys.executable, "-c", shell, pid_file, *program_command(path)])
        session.expect(PROMPT)
        deadline = time.monotonic() + 15
        program = None
        while program is None:
            self.assertLess(time.monotonic(), deadline, "the job never started")
            time.sleep(0.01)
            with open(pid_file, "a+") as written:
                written.seek(0)
                if (text := written.read()).endswith("\n"):
                    program = int(text)
        # Stopped by its read of the terminal (SIGTTIN).
        harness.wait_for_state(program, "T")
        with open(f"/proc/{program}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        # Its process group, and the terminal's foreground one.
        self.assertNotEqual(fields[2], fields[5])
        os.kill(program, signal.SIGTERM)
        os.kill(program, signal.SIGCONT)
        self.assertEqual(session.finish(), 128 + signal.SIGTERM, session.text())
        self.assertEqual(session.stty_after, session.stty_before)
        self.assertEqual(session.text(), dialogue_until_prompt(path, navmap) + PROMPT)
        self.assertEqual(self.read(path), navmap.data)


@posix_only
@needs_strace
class ASignalBeforeTheQuestion(SignalTestCase):
    """SIGTERM at any read of the map before the question, with standard
    output a pipe or a file: every message printed before it has arrived."""

    def run_traced(self, options, path, stdout):
        """The program under strace with options, with no terminal and
        standard output stdout: gives its status and its output."""
        output_path = os.path.join(self.folder, "output.txt")
        with open(output_path, "wb") as output_file:
            result = subprocess.run(
                traced(options, program_command(path)), stdin=subprocess.DEVNULL,
                stdout=output_file if stdout == "file" else subprocess.PIPE,
                stderr=subprocess.PIPE, start_new_session=True, cwd=self.folder, timeout=60)
        if stdout == "file":
            with open(output_path, "rb") as written:
                return result.returncode, written.read()
        return result.returncode, result.stdout

    def test_sigterm_at_each_read(self):
        navmap = mapmaker.nav_map()
        path = self.write_map(navmap.data)
        trace = os.path.join(self.folder, "trace")
        # The reads and the writes to standard output in order, the written
        # bytes in hex.
        status, full = self.run_traced(["-o", trace, "-e", "trace=read,write", "-xx", "-s",
                                        "65536"], path, subprocess.PIPE)
        self.assertEqual(status, 0)
        reads, written = [], b""
        with open(trace) as lines:
            for line in lines:
                if line.startswith("read("):
                    reads.append(written)
                elif match := re.match(r'write\(1, "((?:\\x[0-9a-f]{2})*)"', line):
                    written += bytes.fromhex(match.group(1).replace("\\x", ""))
        self.assertEqual(written, full)
        self.assertIn(PROMPT.encode(), full)
        # The reads after the first message, the map's among them.
        points = [(when, before) for when, before in enumerate(reads, 1) if before]
        self.assertGreaterEqual(len(points), 3, reads)
        for stdout in ("pipe", "file"):
            for when, before in points:
                with self.subTest(stdout=stdout, read=when):
                    injection = f"inject=read:signal={int(signal.SIGTERM)}:when={when}"
                    status, output = self.run_traced(
                        ["-o", os.devnull, "-e", "trace=read", "-e", injection], path, stdout)
                    self.assertEqual(status, -signal.SIGTERM)
                    self.assertEqual(output, before)
                    self.assertEqual(self.read(path), navmap.data)


MOVED = ("Map file was moved or replaced while it was being written: Pakmender did not write "
         "the file now at its path.\n")


@posix_only
@needs_strace
class TheWritesComeFirst(SignalTestCase):
    """Inside the hold the map's writes, its sync and its close come before
    any output, which can block; and the path is looked at again after the
    sync."""

    def test_no_output_between_the_first_map_write_and_the_close(self):
        _, _, lines, map_fd, after_open = self.traced_correction("write,fsync,close")
        events = []
        for line in lines[after_open:]:
            if match := re.match(r"(write|fsync|close)\((\d+)", line):
                call, fd = match.groups()
                if fd == map_fd:
                    events.append(f"map {call}")
                elif call == "write" and fd == "1":
                    events.append("output")
        first = events.index("map write")
        closed = events.index("map close")
        self.assertEqual(events[first:closed + 1],
                         ["map write"] * 3 + ["map fsync", "map close"])
        self.assertIn("output", events[closed:])

    def test_a_map_renamed_over_during_the_sync_is_not_done(self):
        navmap = mapmaker.nav_map()
        path = self.write_map(navmap.data)
        full_path = os.path.join(self.folder, path)
        # The sync is held three seconds: long enough to put another file at
        # the path once the writes are in.
        session = self.start(traced(["-o", os.devnull, "-e", "trace=fsync",
                                     "-e", "inject=fsync:delay_enter=3000000"],
                                    program_command(path)))
        session.expect(PROMPT)
        session.wait_for_key_wait()
        session.send(b"y")
        deadline = time.monotonic() + 15
        while self.read(path) != navmap.corrected():
            self.assertLess(time.monotonic(), deadline, "the writes never came")
            time.sleep(0.01)
        copy = full_path + ".new"
        with open(copy, "wb") as out:
            out.write(navmap.data)
        os.replace(copy, full_path)
        session.expect(PRESS_A_KEY)
        session.wait_for_key_wait()
        session.send(b"q")
        self.assertEqual(session.finish(), 0)
        self.assertEqual(session.text(), dialogue_until_prompt(path, navmap) + PROMPT +
                         "Wrote updated nav file.\nCalculating new CRC...\nWriting new CRC...\n" +
                         MOVED + PRESS_A_KEY)
        self.assertEqual(self.read(path), navmap.data, "the file now at the path was written")


@unittest.skipUnless(WINDOWS, "tests the Windows console's control events")
class ConsoleEventsAtAKeyWait(MapTestCase):
    """Ctrl+C or Ctrl+Break at a key wait, as a console control event or as
    a Ctrl+C key record: at the question it answers N, and at the closing
    wait it ends the wait; the console's input mode comes back either way.
    The probe runs the program on its console and sends the key to it
    there."""

    def test_table(self):
        probe = os.environ["PAKMENDER_CONSOLE_PROBE"]
        program = "Z:" + os.path.abspath(os.environ["PAKMENDER"]).replace("/", "\\")
        navmap = mapmaker.nav_map()
        cases = [
            # (what, how the probe sends it, arguments)
            ("a Ctrl+C event at the question", "c", ["test_map.bsp"]),
            ("a Ctrl+Break event at the question", "break", ["test_map.bsp"]),
            ("a Ctrl+C key record at the question", "key", ["test_map.bsp"]),
            ("a Ctrl+C event at the closing wait", "c", []),
            ("a Ctrl+Break event at the closing wait", "break", []),
            ("a Ctrl+C key record at the closing wait", "key", []),
        ]
        for what, event, arguments in cases:
            with self.subTest(what):
                path = self.write_map(navmap.data)
                session = TmuxSession([], command=[*EMULATOR, probe, event, program, *arguments])
                self.addCleanup(session.close)
                if arguments:
                    # The question is answered N; the closing wait takes a key.
                    deadline = time.monotonic() + 60
                    while (PROMPT + ABORTING + PRESS_A_KEY not in session.text()
                           and "cannot send the event" not in session.text()):
                        self.assertLess(time.monotonic(), deadline,
                                        f"no answer; screen {session.text()!r}")
                        time.sleep(0.05)
                    if "cannot send the event" not in session.text():
                        session.wait_for_key_wait()
                        session.send(b"q")
                status = session.finish(timeout=60)
                screen = session.text()
                if match := re.search(r"cannot send the event.*", screen):
                    self.skipTest(f"this console does not send it: {match.group(0)}")
                self.assertEqual(status, 0, screen)
                match = re.search(r"mode before (\w+), waiting (\w+), after (\w+), ended (\w+)",
                                  screen)
                self.assertIsNotNone(match, screen)
                before, waiting, after, ended = match.groups()
                self.assertEqual(ended, "yes")
                self.assertNotEqual(waiting, before, "the program never began its key wait")
                self.assertEqual(after, before, "the console's input mode was left changed")
                self.assertEqual(self.read(path), navmap.data)


if __name__ == "__main__":
    unittest.main()
