"""Where the keys come from and where the prompts go: a character of several
bytes is one key at the question, Ctrl+C answers it no, the Enter typed
after the answer is part of it, keys come from standard input when there is
no controlling terminal (a non-blocking one too), the question says so when
there is no terminal at all, and with standard output in a file or a pipe
the prompts also reach the terminal the keys come from."""

import fcntl
import os
import re
import shutil
import socket
import subprocess
import termios
import threading
import time
import unittest

import harness
from harness import (AFTER_YES, EMULATOR, NO_ARGUMENT, NO_KEY_ABORTING, PRESS_A_KEY,
                     PRESS_Y_ONLY_IF, PROMPT, WINDOWS, MapTestCase, PtySession, TmuxSession,
                     entries_to_correct, mapmaker, posix_only, run_detached)
from test_pak_directory import several_navs

NAV_NAME = "maps/test_map.nav"
QUESTION = "Write the corrected nav file? (Y/N)\n"
ABORTING = "Aborting.\n"


def dialogue_until_prompt(path, navmap):
    return harness.dialogue_until_prompt(path, navmap, 1, NAV_NAME, 9, navmap.stored_length())


def program_command(path):
    return [os.environ["PAKMENDER"], path]


class ConsoleTestCase(MapTestCase):
    def start(self, command, **kwargs):
        session = PtySession([], command=command, **kwargs)
        self.addCleanup(session.close)
        return session

    def assertEndedCleanly(self, session, after_end=None):
        """Status 0, the terminal's settings as they were, and nothing of a
        key left for the next reader; after_end runs once the program has
        ended."""
        self.assertEqual(session.finish(), 0, session.text())
        if after_end:
            after_end()
        self.assertEqual(session.stty_after, session.stty_before)
        self.assertEqual(session.left_for_the_next_reader(), b"")

    def answer(self, navmap, path, session, keys, answer, after_end=None):
        """Types keys, then answer, at the question, then q at the closing
        wait; checks the dialogue and the map for that answer."""
        session.expect(PROMPT)
        session.wait_for_key_wait()
        session.send(keys)
        session.send(answer)
        outcome = AFTER_YES if answer in (b"y", b"Y") else ABORTING
        session.expect(outcome + PRESS_A_KEY)
        session.wait_for_key_wait()
        session.send(b"q")
        self.assertEndedCleanly(session, after_end)
        self.assertEqual(session.text(), dialogue_until_prompt(path, navmap) + PROMPT + outcome +
                         PRESS_A_KEY)
        expected = navmap.corrected() if outcome == AFTER_YES else navmap.data
        self.assertEqual(self.read(path), expected, "the map is not as the answer says")


@posix_only
@unittest.skipUnless(shutil.which("localedef"), "localedef is not installed")
class CharactersOfSeveralBytes(ConsoleTestCase):
    """In a double-byte locale every byte of a character belongs to one key,
    though the second is the code of a letter; in the C locale each byte is
    a key of its own."""

    def setUp(self):
        super().setUp()
        # A Shift_JIS locale of the test's own, found through LOCPATH.
        self.locales = os.path.join(self.folder, "locales")
        os.mkdir(self.locales)
        result = subprocess.run(["localedef", "--no-warnings=ascii", "-f", "SHIFT_JIS", "-i",
                                 "ja_JP", os.path.join(self.locales, "ja_JP.SJIS")],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_table(self):
        cases = [
            # (what, locale, keys typed first, the answer that decides)
            ("Shift_JIS katakana ZU, 83 59, and full-width Z, 82 79, then n", "ja_JP.SJIS",
             b"\x83\x59\x82\x79", b"n"),
            ("Shift_JIS full-width O, 82 6E, katakana KU, 83 4E, and a half-width katakana, "
             "B2, then y", "ja_JP.SJIS", b"\x82\x6e\x83\x4e\xb2", b"y"),
            ("UTF-8 full-width y, EF BD 99, and an e acute, then n", "C.UTF-8",
             "\uff59\u00e9".encode(), b"n"),
            ("the C locale: 82 is a key of its own, and 79 is y", "C", b"\x82", b"y"),
        ]
        for what, locale, keys, answer in cases:
            with self.subTest(what):
                navmap = mapmaker.nav_map()
                path = self.write_map(navmap.data)
                environment = dict(os.environ, LOCPATH=self.locales, LC_ALL=locale)
                session = self.start(program_command(path), env=environment)
                self.answer(navmap, path, session, keys, answer)


@posix_only
@unittest.skipUnless(shutil.which("setsid"), "setsid is not installed")
class NoControllingTerminal(ConsoleTestCase):
    """Started in a session of its own, with standard input and output the
    terminal: keys come from standard input. Where that terminal was opened
    non-blocking, a read or a write that would wait gives EAGAIN instead:
    the program waits all the same, for the keys and for output stopped
    (as Ctrl+S stops it) alike, and loses no line."""

    def test_table(self):
        cases = [
            # (what, answer, the terminal opened non-blocking, its output
            # stopped as the program begins, until the program waits)
            ("y", b"y", False, False),
            ("n", b"n", False, False),
            ("y, non-blocking", b"y", True, False),
            ("n, non-blocking", b"n", True, False),
            ("y, non-blocking, the output stopped", b"y", True, True),
        ]
        for what, answer, non_blocking, stopped in cases:
            with self.subTest(what):
                navmap = mapmaker.nav_map()
                path = self.write_map(navmap.data)

                def prepare(non_blocking=non_blocking, stopped=stopped):
                    # One open file is the program's standard input, output
                    # and error: made non-blocking here, for all three.
                    if non_blocking:
                        flags = fcntl.fcntl(0, fcntl.F_GETFL)
                        fcntl.fcntl(0, fcntl.F_SETFL, flags | os.O_NONBLOCK)
                    if stopped:
                        termios.tcflow(0, termios.TCOOFF)

                # setsid -w: a new session, which has no controlling terminal.
                session = self.start(["setsid", "-w", *program_command(path)], preexec=prepare)
                if stopped:
                    # The program waits to write its first line; then the
                    # output goes on, as Ctrl+Q lets it.
                    program = harness.descendant_named(session.proc.pid, "pakmender")
                    harness.wait_for_state(program, "S")
                    termios.tcflow(session.slave, termios.TCOON)
                # The test's own reads of the terminal wait again.
                self.answer(navmap, path, session, b"5", answer,
                            after_end=lambda: os.set_blocking(session.slave, True))


class CtrlCAtTheQuestion(MapTestCase):
    """Ctrl+C at the question answers N, after ignored keys too; the closing
    wait then takes a key as ever. On a POSIX terminal it arrives as the key
    0x03; under Wine a terminal's Ctrl+C arrives as the console's Ctrl+C
    event."""

    def test_table(self):
        cases = [
            # (what, keys typed at the question)
            ("Ctrl+C alone", b"\x03"),
            ("a digit, then Ctrl+C", b"5\x03"),
        ]
        for what, keys in cases:
            with self.subTest(what):
                navmap = mapmaker.nav_map()
                path = self.write_map(navmap.data)
                status, output, session = harness.converse(
                    [path], [(PROMPT, keys), (ABORTING + PRESS_A_KEY, b"q")])
                self.assertEqual(status, 0, output)
                self.assertTrue(output.endswith(PROMPT + ABORTING + PRESS_A_KEY), output)
                if not WINDOWS:
                    self.assertEqual(output, dialogue_until_prompt(path, navmap) + PROMPT +
                                     ABORTING + PRESS_A_KEY)
                    self.assertEqual(session.stty_after, session.stty_before)
                self.assertEqual(self.read(path), navmap.data)


class NoTerminalAtAll(MapTestCase):
    """With no terminal to read a key from (no controlling terminal, and
    standard input not one), the question says so and is answered N; the
    closing wait ends at once."""

    def test_table(self):
        stale = mapmaker.nav_map()
        crc_only = bytearray(stale.corrected())
        for at in (stale.local_header + 14, stale.central_header + 16):
            crc_only[at:at + 4] = stale.data[at:at + 4]
        cases = [
            # (what, map, the lines from the question on)
            ("the length question", stale.data, PROMPT),
            ("the CRC question", bytes(crc_only),
             "Stored nav file has the right length, but its CRC does not match its data.\n"
             f"Its CRC is the one for a stored length of {stale.stored_length()} bytes.\n" +
             PRESS_Y_ONLY_IF + "Write the corrected CRC? (Y/N)\n"),
        ]
        for what, data, question in cases:
            with self.subTest(what):
                path = self.write_map(data)
                status, output, _ = run_detached([path], timeout=30)
                self.assertEqual(status, 0)
                self.assertTrue(output.endswith(question + NO_KEY_ABORTING + PRESS_A_KEY), output)
                self.assertEqual(self.read(path), data)


class OutputElsewhere(MapTestCase):
    """With standard output in a file or a pipe, the question and the closing
    line also reach the terminal the keys come from; the file holds exactly
    the dialogue. Through a pipe the prompt comes once the pipe's reader has
    taken the dialogue: through tee the terminal shows the dialogue first,
    then the prompt again."""

    def run_with_output(self, arguments, redirection, steps):
        """Runs with standard output redirected by the shell; types the keys
        of each step (what the terminal shows first, or None to wait for the
        output file to show the text, and the keys). Gives the terminal's
        text and the output file's."""
        output = os.path.join(self.folder, "output.txt")
        command = ["sh", "-c", f'"$@" {redirection}', "sh", *harness.program(arguments)]
        session = harness.terminal_session([], command=command)
        self.addCleanup(session.close)
        for on_terminal, in_file, keys in steps:
            if on_terminal is not None:
                session.expect(on_terminal)
            else:
                self.wait_for_file(output, in_file)
            session.wait_for_key_wait()
            session.send(keys)
        self.assertEqual(session.finish(), 0, session.text())
        if not WINDOWS:
            self.assertEqual(session.stty_after, session.stty_before)
        with open(output, "rb") as written:
            return session.text(), harness.as_text(written.read())

    def wait_for_file(self, path, text, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            try:
                with open(path, "rb") as written:
                    if harness.as_text(written.read()).endswith(text):
                        return
            except FileNotFoundError:
                pass
            self.assertLess(time.monotonic(), deadline, f"{text!r} never reached {path}")
            time.sleep(0.02)

    def test_the_prompts_reach_the_terminal(self):
        navmap = mapmaker.nav_map()
        dialogue = dialogue_until_prompt("test_map.bsp", navmap)
        cases = [
            # (what, redirection, what the terminal shows at the question,
            # and in all)
            ("a file", "> output.txt", QUESTION, QUESTION + PRESS_A_KEY),
            ("a file appended to", ">> output.txt", QUESTION, QUESTION + PRESS_A_KEY),
            ("a pipe", "| cat > output.txt", QUESTION, QUESTION + PRESS_A_KEY),
        ]
        if not WINDOWS:
            # tee shows the dialogue on the terminal, and the prompt follows
            # it there. (On Windows the prompt comes as soon as the pipe is
            # written, before or after tee's copy.)
            cases.append(("through tee", "| tee output.txt", dialogue + PROMPT + QUESTION,
                          dialogue + PROMPT + QUESTION + AFTER_YES + PRESS_A_KEY + PRESS_A_KEY))
        for what, redirection, at_the_question, terminal_text in cases:
            with self.subTest(what):
                path = self.write_map(navmap.data)
                terminal, written = self.run_with_output(
                    [path], redirection,
                    [(at_the_question, None, b"y"), (terminal_text, None, b"q")])
                self.assertEqual(terminal, terminal_text)
                self.assertEqual(written, dialogue + PROMPT + AFTER_YES + PRESS_A_KEY)
                self.assertEqual(self.read(path), navmap.corrected())
                os.remove(os.path.join(self.folder, "output.txt"))

    def test_a_question_that_shows_a_length_reaches_the_terminal_whole(self):
        # A correction cut short after its length write: the new length, the
        # old CRC-32 in both headers.
        navmap = mapmaker.nav_map()
        data = bytearray(navmap.corrected())
        for at in (navmap.local_header + 14, navmap.central_header + 16):
            data[at:at + 4] = navmap.data[at:at + 4]
        path = self.write_map(bytes(data))
        question = (f"Its CRC is the one for a stored length of {navmap.stored_length()} bytes.\n" +
                    PRESS_Y_ONLY_IF + "Write the corrected CRC? (Y/N)\n")
        terminal, written = self.run_with_output(
            [path], "> output.txt", [(question, None, b"n"), (question + PRESS_A_KEY, None, b"q")])
        self.assertEqual(terminal, question + PRESS_A_KEY)
        self.assertTrue(written.endswith(
            "Stored nav file has the right length, but its CRC does not match its data.\n" +
            question + ABORTING + PRESS_A_KEY), written)
        self.assertEqual(self.read(path), bytes(data))

    def test_with_several_entries_their_count_reaches_the_terminal_with_the_question(self):
        # Two entries of the name the game loads, the last already right.
        data, _ = several_navs(["maps/test_map.nav", "Maps\\Test_Map.NAV"], ["stale", "right"])
        path = self.write_map(data)
        question = entries_to_correct(1, 2, path) + QUESTION
        terminal, written = self.run_with_output(
            [path], "> output.txt", [(question, None, b"n"), (question + PRESS_A_KEY, None, b"q")])
        self.assertEqual(terminal, question + PRESS_A_KEY)
        self.assertTrue(written.endswith(
            "Stored nav file is already correct.\n" + question + ABORTING + PRESS_A_KEY), written)
        self.assertEqual(self.read(path), data)

    def test_the_closing_line_alone_after_the_banner(self):
        terminal, written = self.run_with_output([], "> output.txt", [(PRESS_A_KEY, None, b"q")])
        self.assertEqual(terminal, PRESS_A_KEY)
        self.assertEqual(written, NO_ARGUMENT + PRESS_A_KEY)

    @posix_only
    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_a_terminal_write_cut_off_by_a_signal_is_made_again_once(self):
        """The closing line's write to the terminal fails once with EINTR,
        as when a signal comes before any byte is written (strace injects
        it): it is made again, and the line reaches the terminal once."""
        def run(strace_options):
            command = ["sh", "-c", '"$@" > output.txt', "sh",
                       *harness.traced(strace_options, [os.environ["PAKMENDER"]])]
            session = PtySession([], command=command)
            self.addCleanup(session.close)
            session.expect(PRESS_A_KEY)
            session.wait_for_key_wait()
            session.send(b"q")
            self.assertEqual(session.finish(), 0, session.text())
            self.assertEqual(session.stty_after, session.stty_before)
            with open(os.path.join(self.folder, "output.txt"), "rb") as written:
                self.assertEqual(written.read().decode(), NO_ARGUMENT + PRESS_A_KEY)
            return session.text()

        # Which write is the first to the terminal, which the program opens.
        trace = os.path.join(self.folder, "trace")
        self.assertEqual(run(["-o", trace, "-e", "trace=openat,write"]), PRESS_A_KEY)
        with open(trace) as lines:
            calls = [line for line in lines if line.startswith(("openat(", "write("))]
        terminal = next(re.search(r"= (\d+)$", line.strip()).group(1) for line in calls
                        if line.startswith('openat(AT_FDCWD, "/dev/tty"'))
        writes = [line for line in calls if line.startswith("write(")]
        when = next(i for i, line in enumerate(writes, 1)
                    if line.startswith(f"write({terminal}, "))
        injection = f"inject=write:error=EINTR:when={when}"
        self.assertEqual(run(["-o", trace, "-e", "trace=write", "-e", injection]), PRESS_A_KEY)
        with open(trace) as lines:
            made = [line for line in lines if line.startswith(f"write({terminal}, ")]
        self.assertEqual(len(made), 2, made)
        self.assertIn("= -1 EINTR", made[0])
        self.assertIn("(INJECTED)", made[0])
        self.assertIn(f"= {len(PRESS_A_KEY)}", made[1])

    def test_the_closing_line_through_a_pipe_whose_reader_takes_nothing(self):
        # sleep never reads the pipe: the prompt waits for it half a second
        # at most (on Windows not at all), and comes all the same.
        terminal, written = self.run_with_output(
            [], "| { sleep 3; cat > output.txt; }", [(PRESS_A_KEY, None, b"q")])
        self.assertEqual(terminal, PRESS_A_KEY)
        self.assertEqual(written, NO_ARGUMENT + PRESS_A_KEY)


@posix_only
class OutputToASocket(MapTestCase):
    """With standard output a socket, each prompt reaches the terminal only
    once the socket's reader has taken what was written before it."""

    def test_the_prompts_wait_for_the_reader(self):
        navmap = mapmaker.nav_map()
        path = self.write_map(navmap.data)
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        taken = []

        def read_late():
            # Late enough that a prompt that did not wait would come first.
            time.sleep(0.3)
            while chunk := ours.recv(65536):
                taken.append(chunk)

        reader = threading.Thread(target=read_late)
        reader.start()
        # Joined once the program has ended, however the test ends.
        self.addCleanup(reader.join)
        session = PtySession([], command=program_command(path), stdout=theirs.fileno())
        self.addCleanup(session.close)
        theirs.close()
        dialogue = dialogue_until_prompt(path, navmap)
        for on_terminal, before, key in (
                (QUESTION, dialogue + PROMPT, b"y"),
                (QUESTION + PRESS_A_KEY, dialogue + PROMPT + AFTER_YES + PRESS_A_KEY, b"q")):
            session.expect(on_terminal)
            self.assertEqual(b"".join(taken).decode("latin-1"), before)
            session.wait_for_key_wait()
            session.send(key)
        self.assertEqual(session.finish(), 0, session.text())
        reader.join()
        self.assertEqual(session.text(), QUESTION + PRESS_A_KEY)
        self.assertEqual(self.read(path), navmap.corrected())


class TheAnswersEnter(MapTestCase):
    """The Enter typed after the answer, as every other prompt takes it, is
    part of the answer: the closing wait skips it when it comes within a
    second of the answer, and the next key ends the wait. An Enter two
    seconds after the closing line ends it."""

    def test_table(self):
        cases = [
            # (what, the answer)
            ("y", b"y"),
            ("n", b"n"),
        ]
        for what, answer in cases:
            with self.subTest(what):
                navmap = mapmaker.nav_map()
                path = self.write_map(navmap.data)
                # The terminal echoes nothing: an Enter that comes between
                # the question's wait and the closing one is not shown.
                session = harness.terminal_session([path], echo_early_keys=False)
                self.addCleanup(session.close)
                session.expect(PROMPT)
                session.wait_for_key_wait()
                session.send(answer)
                time.sleep(0.05)
                session.send(b"\r")
                outcome = AFTER_YES if answer == b"y" else ABORTING
                session.expect(outcome + PRESS_A_KEY)
                session.wait_for_key_wait()
                # Long past the second: the Enter has been read, and skipped.
                time.sleep(2)
                self.assertFalse(self.ended(session), "the answer's Enter ended the closing wait")
                session.send(b"\r")
                self.assertEqual(session.finish(), 0, session.text())
                self.assertTrue(session.text().endswith(PROMPT + outcome + PRESS_A_KEY),
                                session.text())
                if not WINDOWS:
                    self.assertEqual(session.text(), dialogue_until_prompt(path, navmap) +
                                     PROMPT + outcome + PRESS_A_KEY)
                    self.assertEqual(session.stty_after, session.stty_before)
                    self.assertEqual(session.left_for_the_next_reader(), b"")
                expected = navmap.corrected() if answer == b"y" else navmap.data
                self.assertEqual(self.read(path), expected)

    @staticmethod
    def ended(session):
        if isinstance(session, TmuxSession):
            return bool(session._status())
        return session.proc.poll() is not None

    @posix_only
    def test_keys_typed_together(self):
        cases = [
            # (what, the keys, typed before the program starts or at the
            # question, whether the terminal maps CR to LF: where it does
            # not, Enter sends CR LF)
            ("y, Enter, x typed ahead: the x ends the wait", b"y\rx", True, True),
            ("y, Enter, Enter typed ahead: the second Enter ends the wait", b"y\r\r", True,
             True),
            ("n, CR LF, x at the question: one Enter, and the x ends the wait", b"n\r\nx",
             False, False),
        ]
        for what, keys, ahead, maps_cr in cases:
            with self.subTest(what):
                navmap = mapmaker.nav_map()
                path = self.write_map(navmap.data)
                command = program_command(path)
                if not maps_cr:
                    command = ["sh", "-c", 'stty -icrnl && exec "$@"', "sh", *command]
                session = PtySession([], command=command, early_keys=keys if ahead else b"",
                                     echo_early_keys=False)
                self.addCleanup(session.close)
                if not ahead:
                    session.expect(PROMPT)
                    session.wait_for_key_wait()
                    session.send(keys)
                self.assertEqual(session.finish(), 0, session.text())
                outcome = AFTER_YES if keys.startswith(b"y") else ABORTING
                self.assertEqual(session.text(), dialogue_until_prompt(path, navmap) + PROMPT +
                                 outcome + PRESS_A_KEY)
                self.assertEqual(session.left_for_the_next_reader(), b"")
                if maps_cr:
                    self.assertEqual(session.stty_after, session.stty_before)


@unittest.skipUnless(WINDOWS, "tests the Windows console's code pages")
class DoubleByteCodePages(MapTestCase):
    """On a console set to a double-byte code page with chcp, a character
    whose second byte there is y, Y, n or N answers nothing."""

    def test_table(self):
        program = os.environ["PAKMENDER"]
        # The Windows path of the program: Wine's drive Z: is the root.
        windows_program = "Z:" + os.path.abspath(program).replace("/", "\\")
        cases = [
            # (code page, characters typed first, the answer that decides):
            # in 932 ZU is 83 59 and full-width Z is 82 79; in 950 hao is A6 6E.
            (932, "\u30ba\uff3a", b"n"),
            (932, "\u30ba\uff3a", b"y"),
            (950, "\u597d", b"n"),
            (950, "\u597d", b"y"),
        ]
        for code_page, characters, answer in cases:
            with self.subTest(code_page=code_page, answer=answer):
                navmap = mapmaker.nav_map()
                path = self.write_map(navmap.data)
                command = [*EMULATOR, "cmd", "/c", f"chcp {code_page} >nul & {windows_program} {path}"]
                session = TmuxSession([], command=command)
                self.addCleanup(session.close)
                session.expect(PROMPT)
                session.wait_for_key_wait()
                session.send(characters.encode())
                session.send(answer)
                outcome = AFTER_YES if answer == b"y" else ABORTING
                session.expect(outcome + PRESS_A_KEY)
                session.wait_for_key_wait()
                session.send(b"q")
                self.assertEqual(session.finish(), 0, session.text())
                self.assertTrue(session.text().endswith(PROMPT + outcome + PRESS_A_KEY),
                                session.text())
                expected = navmap.corrected() if answer == b"y" else navmap.data
                self.assertEqual(self.read(path), expected)


if __name__ == "__main__":
    unittest.main()
