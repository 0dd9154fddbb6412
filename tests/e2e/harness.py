"""Runs the built pakmender the ways a user does: on a pseudo-terminal that is
its controlling terminal, or with no terminal and standard input from
/dev/null, as CI runs it."""

import fcntl
import io
import os
import re
import select
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import zipfile
import zlib  # an independent CRC-32

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))

import mapmaker  # noqa: E402,F401  (re-exported for the tests)

PAKMENDER = os.environ.get("PAKMENDER", "")
# Set for the Windows build: the command that runs pakmender.exe (Wine).
EMULATOR = os.environ.get("PAKMENDER_EMULATOR", "").split()
WINDOWS = bool(EMULATOR)
# Programs run in the current test's folder and are given map names relative
# to it, so that the same names work for a native and a Windows executable.
_current_folder = [None]


def program(args):
    return [*EMULATOR, PAKMENDER, *args]


def as_text(output):
    """Program output as text with LF line ends (Windows writes CR LF)."""
    text = output.decode("latin-1")
    return text.replace("\r\n", "\n") if WINDOWS else text
PRESS_A_KEY = "Press a key to exit\n"
BANNER = ("Pakmender v1.0, a program for correcting embedded .nav files\n"
          "by The Pakmender authors (pakmender@example.org)\n"
          "\n"
          "Usage: pakmender <mapname.bsp>\n")
# What a run without an argument prints before the closing line: the banner
# and, on Windows, where a double-click starts it so, how to give a map.
NO_ARGUMENT = BANNER + ("Drop a map (.bsp) onto pakmender.exe, or run pakmender <mapname.bsp> "
                        "in a console.\n" if WINDOWS else "")


def _shared_user_data_not_mapped(result):
    """Whether Wine ended the process before it ran because the address of
    Windows' shared user data was taken (see tests/wine/wine.sh.in, which
    runs Wine without address randomization to prevent it where the system
    allows): status 1, no output, and Wine's own error line."""
    return (WINDOWS and result.returncode == 1 and not result.stdout
            and b"failed to map the shared user data" in result.stderr)


def run_detached(args, cwd=None, env=None, timeout=30):
    """Runs with no controlling terminal and standard input from /dev/null.
    Gives (status, stdout as text, stdout as bytes)."""
    def run():
        return subprocess.run(program(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, start_new_session=True,
                              cwd=cwd or _current_folder[0], env=env, timeout=timeout)

    result = run()
    if _shared_user_data_not_mapped(result):
        # Wine's loader, not the program: reported, and the run made once more.
        print(f"{args}: Wine could not map the shared user data "
              f"({result.stderr.strip()!r}); running it once more")
        result = run()
    if result.stderr or not result.stdout:
        # pakmender always writes its closing line to standard output and never
        # writes to standard error: say what came instead, for the failure.
        print(f"{args}: status {result.returncode}, error output {result.stderr[-300:]!r}")
    return result.returncode, as_text(result.stdout), result.stdout


def stty_g(fd):
    """The terminal's settings as `stty -g` prints them."""
    return subprocess.run(["stty", "-g"], stdin=fd, capture_output=True,
                          check=True).stdout.decode().strip()


def _take_terminal():
    # Runs in the child after setsid(): the pseudo-terminal on fd 0 becomes
    # the controlling terminal, as a console window's would be.
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class PtySession:
    """The program on a fresh pseudo-terminal. Output is read from the master
    side; keys are written to it."""

    def __init__(self, args, early_keys=b"", echo_early_keys=True, command=None, stdout=None,
                 preexec=None, env=None):
        self.master, self.slave = os.openpty()
        if not echo_early_keys:
            mode = termios.tcgetattr(self.slave)
            mode[3] &= ~termios.ECHO
            termios.tcsetattr(self.slave, termios.TCSANOW, mode)
        self.mode_before = termios.tcgetattr(self.slave)
        if early_keys:
            os.write(self.master, early_keys)
        self.output = b""
        self.stty_before = stty_g(self.slave)

        def prepare():
            _take_terminal()
            if preexec:
                preexec()

        self.proc = subprocess.Popen(command or program(args), stdin=self.slave,
                                     stdout=self.slave if stdout is None else stdout,
                                     stderr=self.slave, cwd=_current_folder[0], env=env,
                                     start_new_session=True, preexec_fn=prepare)

    def _pump(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return False
            self.output += chunk
            return bool(chunk)
        return False

    def expect(self, text, timeout=15, since=0):
        """Waits until the output holds text (from byte since on); gives
        where in the output that text ends."""
        wanted = text.replace("\n", "\r\n").encode("latin-1")
        deadline = time.monotonic() + timeout
        while wanted not in self.output[since:]:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"timed out waiting for {text!r}; output so far {self.text()!r}")
            self._pump(remaining)
        return self.output.index(wanted, since) + len(wanted)

    def send(self, keys):
        os.write(self.master, keys)

    def wait_for_key_wait(self, timeout=15):
        """Waits until the program has put the terminal in raw mode: it is
        waiting for a key, so a key typed now is not echoed by the terminal."""
        deadline = time.monotonic() + timeout
        # Line editing and signal keys both off: a shell's line editor turns
        # off the first but keeps the second.
        while self.mode()[3] & (termios.ICANON | termios.ISIG):
            if time.monotonic() > deadline:
                raise AssertionError(f"the program never began a key wait; output {self.text()!r}")
            time.sleep(0.005)

    def mode(self):
        return termios.tcgetattr(self.slave)

    def finish(self, timeout=15):
        """Waits for the program to end; gives its status."""
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError(f"program did not end; output {self.text()!r}")
        while self._pump(0.05):
            pass
        self.mode_after = self.mode()
        self.stty_after = stty_g(self.slave)
        return status

    def left_for_the_next_reader(self):
        """What a later reader of the terminal would find waiting: read at
        once, without line editing, so that a part of a line counts too."""
        mode = termios.tcgetattr(self.slave)
        raw = termios.tcgetattr(self.slave)
        raw[3] &= ~(termios.ICANON | termios.ECHO)
        raw[6][termios.VMIN] = 0
        raw[6][termios.VTIME] = 0
        termios.tcsetattr(self.slave, termios.TCSANOW, raw)
        try:
            return os.read(self.slave, 1024)
        finally:
            termios.tcsetattr(self.slave, termios.TCSANOW, mode)

    def text(self):
        """The output as the program wrote it: the terminal's CR LF back to LF."""
        return self.output.decode("latin-1").replace("\r\n", "\n")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)


class TmuxSession:
    """The Windows executable under Wine in a tmux window. Wine's console
    draws its screen on the terminal with cursor movements, so the output is
    read back as the screen's text (capture-pane), line by line."""

    count = 0

    def __init__(self, args, early_keys=b"", echo_early_keys=True, command=None):
        if early_keys:
            raise unittest.SkipTest("keys typed before the program reads arrive changed under Wine")
        # A socket and a status file of this session's own: a tmux server
        # that an earlier session's kill-server is still ending would take a
        # new session on the same socket and end it too.
        TmuxSession.count += 1
        self.socket = os.path.join(_current_folder[0], f"tmux-socket-{TmuxSession.count}")
        self.status_file = os.path.join(_current_folder[0], f"tmux-status-{TmuxSession.count}")
        quoted = " ".join(shlex.quote(part) for part in (command or program(args)))
        # The terminal's Ctrl+C sends SIGINT to the shell as well as to Wine,
        # which makes it the console's Ctrl+C event: the shell lives on to
        # record the status (a trapped signal is the default one in Wine).
        script = f"trap : INT; {quoted}; echo $? > {shlex.quote(self.status_file)}"
        self._tmux("new-session", "-d", "-x", "200", "-y", "60", "-c", _current_folder[0],
                   "sh", "-c", script)
        self._tmux("set-option", "-g", "remain-on-exit", "on")
        self.mode_before = self.mode_after = None

    def _tmux(self, *arguments):
        return subprocess.run(["tmux", "-S", self.socket, *arguments], capture_output=True,
                              check=False, timeout=30).stdout.decode("latin-1")

    def text(self):
        # The whole history: Wine scrolls the screen when the program ends.
        screen = self._tmux("capture-pane", "-p", "-J", "-S", "-").split("\n")
        lines = [line.rstrip() for line in screen if not line.startswith("Pane is dead")]
        while lines and not lines[-1]:
            lines.pop()
        while lines and not lines[0]:
            lines.pop(0)
        return "\n".join(lines) + "\n" if lines else ""

    def expect(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while text.rstrip("\n") not in self.text():
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {text!r}; screen {self.text()!r}")
            time.sleep(0.05)

    def wait_for_key_wait(self, timeout=15):
        # Wine gives no view of the console's mode: allow it time to begin
        # reading once the prompt is on the screen.
        time.sleep(0.5)

    def send(self, keys):
        self._tmux("send-keys", "-H", *(f"{byte:02x}" for byte in keys))

    def finish(self, timeout=30):
        deadline = time.monotonic() + timeout
        while not (status := self._status()):
            if time.monotonic() > deadline:
                raise AssertionError(f"program did not end; screen {self.text()!r}")
            time.sleep(0.05)
        return int(status)

    def _status(self):
        """The shell's record of the program's status, once it has ended."""
        try:
            with open(self.status_file) as status:
                return status.read().strip()
        except FileNotFoundError:
            return ""

    def close(self):
        self._tmux("kill-server")


def terminal_session(args, **kwargs):
    """The program on a terminal: a pseudo-terminal natively, tmux for the
    Windows executable."""
    return TmuxSession(args, **kwargs) if WINDOWS else PtySession(args, **kwargs)


def descendant_named(pid, name, timeout=15):
    """The first process named name among pid's descendants, once one runs."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        waiting = [pid]
        while waiting:
            parent = waiting.pop()
            try:
                with open(f"/proc/{parent}/task/{parent}/children") as children:
                    found = [int(child) for child in children.read().split()]
            except OSError:
                continue
            for child in found:
                try:
                    with open(f"/proc/{child}/comm") as comm:
                        if comm.read().strip() == name:
                            return child
                except OSError:
                    pass
            waiting += found
        time.sleep(0.01)
    raise AssertionError(f"no process named {name} under {pid}")


def wait_for_state(pid, state, timeout=15):
    """Waits until the process is in the state /proc gives it: S, sleeping
    in a system call, or T, stopped."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(f"/proc/{pid}/stat") as stat:
            if stat.read().rsplit(")", 1)[1].split()[0] == state:
                return
        time.sleep(0.01)
    raise AssertionError(f"process {pid} never reached state {state}")


posix_only = unittest.skipIf(WINDOWS, "tests the POSIX terminal or tools that trace POSIX calls")


def converse(args, steps, command=None, **kwargs):
    """Runs on a terminal; steps is a list of (text to wait for, keys to type
    then). Gives (status, output, session); the session is closed."""
    session = terminal_session(args, command=command, **kwargs)
    try:
        for text, keys in steps:
            session.expect(text)
            session.wait_for_key_wait()
            session.send(keys)
        status = session.finish()
        return status, session.text(), session
    finally:
        session.close()


def run_on_pty(args, keys=b"", after=PRESS_A_KEY, **kwargs):
    """Runs on a terminal; once the output holds after, types keys."""
    return converse(args, [(after, keys)] if keys else [], **kwargs)


class MapTestCase(unittest.TestCase):
    """A test with its own temporary folder for maps."""

    def setUp(self):
        if not PAKMENDER:
            self.fail("PAKMENDER must name the built executable")
        self.folder = tempfile.mkdtemp(prefix="pakmender-test-")
        os.chmod(self.folder, 0o755)
        self.addCleanup(shutil.rmtree, self.folder, True)
        _current_folder[0] = self.folder

    def write_map(self, data, name="test_map.bsp"):
        """Writes a map into the test's folder; gives its name there."""
        with open(os.path.join(self.folder, name), "wb") as out:
            out.write(data)
        return name

    def read(self, path):
        with open(os.path.join(self.folder, path), "rb") as source:
            return source.read()

    def assertDetachedOutput(self, path, expected, compare_bytes=True):
        """Runs on path with no terminal: the output is exactly expected and
        then the closing line; status 0; the map unchanged (for a huge sparse
        map, its size and modification time)."""
        def snapshot():
            full_path = os.path.join(self.folder, path)
            if not os.path.isfile(full_path):
                return None
            if compare_bytes:
                return self.read(path)
            stat = os.stat(full_path)
            return stat.st_size, stat.st_mtime_ns
        before = snapshot()
        status, output, _ = run_detached([path])
        self.assertEqual(output, expected + PRESS_A_KEY)
        self.assertEqual(status, 0)
        self.assertEqual(snapshot(), before, "the map was changed")


def reading(path):
    return f"Reading {path}...\n"


def length_line(length):
    return f"BSP file length is {length} bytes.\n"


GET_A_COMPLETE_COPY = "Get a complete copy of the map: a download may have stopped early.\n"


def header_cut_short(length):
    """What a map with the right identifier but fewer bytes than its header
    gets after the "Reading" line."""
    return ("The map looks cut short: its header needs 1036 bytes, and the file holds only "
            f"{length} bytes. " + GET_A_COMPLETE_COPY)


def lump_cut_short(lump, end, length):
    """What a map whose lump ends at byte end, past the file's length, gets
    after the length line."""
    return (f"The map looks cut short: its lump {lump} ends at byte {end}, and the file holds "
            f"only {length} bytes. " + GET_A_COMPLETE_COPY)


def map_name(map_path):
    """The map's name as the game knows it: its file name without the last
    extension. Only "/" ends a folder on POSIX; on Windows "\\" does too, and
    a drive's colon at the start ("C:de_x.bsp", drive-relative)."""
    if WINDOWS:
        file_name = re.split(r"[/\\]", re.sub(r"^[A-Za-z]:", "", map_path))[-1]
    else:
        file_name = map_path.split("/")[-1]
    return os.path.splitext(file_name)[0]


# What to do, on the line after each line that says the Pakfile is damaged
# ("Corrupt pakfile - ...", "Could not find Pakfile directory.").
REPACK_MAP = "Pack the map again, or get a fresh copy of it, then run Pakmender again.\n"
# The refusal of a map changed at the question, with what to do.
CHANGED = ("Map file changed while waiting for the answer. Nothing was written.\n"
           "Let the other program finish, then run Pakmender again.\n")
# The line after the one that shows the length a stored CRC-32 is for.
PRESS_Y_ONLY_IF = "Press Y only if a Pakmender run on this map was cut short; otherwise press N.\n"


def pack_the_nav(map_path="test_map.bsp"):
    """The line after the refusals of a map that holds no nav file."""
    return f"Pack the nav file in as maps/{map_name(map_path)}.nav, then run Pakmender again.\n"


def found_nav(name, map_path="test_map.bsp", named=1):
    """The line naming the nav file found and, when the game would not load
    it for the map at map_path (its name is not maps/<map name>.nav, letter
    case and the two slashes aside), the warning and the advice that
    follow; or, when
    named (how many entries have the name the game loads) is more than
    one, the warning that each of them is checked."""
    wanted = f"maps/{map_name(map_path)}.nav"
    line = f"Found nav file {name} in Pakfile.\n"
    if name.replace("\\", "/").lower() != wanted.replace("\\", "/").lower():
        line += (f"Warning: the game loads only {wanted} for this map.\n"
                 f"Rename the map after the nav file, or pack it as {wanted}.\n")
    elif named > 1:
        line += (f"Warning: the Pakfile holds {named} entries named {wanted}; "
                 "the game may load any of them, so each is checked.\n")
    return line


def entries_to_correct(need, count, map_path="test_map.bsp"):
    """The line before the question of a run that checks count entries of
    the name the game loads, need of which need correcting."""
    return (f"Entries named maps/{map_name(map_path)}.nav that need correcting: "
            f"{need} of {count}.\n")


# A correction's dialogue, and a test case that checks one.

PROMPT = "Stored nav file is incorrect.\nWrite the corrected nav file? (Y/N)\n"
# What follows the question where no key can be read (no terminal at all).
NO_KEY_ABORTING = "No key can be read from a terminal, so the answer is no.\nAborting.\n"
AFTER_YES = "Wrote updated nav file.\nCalculating new CRC...\nWriting new CRC...\nDone.\n"


def dialogue_until_prompt(path, navmap, entries, name, version, stored):
    return (reading(path) + length_line(navmap.length) +
            f"{entries} entries in the Pakfile directory.\n" +
            found_nav(name, path) +
            "Nav file signature is valid.\n"
            f"Nav file version is {version}.\n"
            f"BSP length stored in nav file is {stored} bytes.\n")


def traced(options, command):
    """command under strace with options. LeakSanitizer cannot run under
    strace: without detect_leaks=0 a sanitizer build would end with status
    1."""
    return ["env", "ASAN_OPTIONS=detect_leaks=0", "strace", *options, *command]


def traced_correction(test, options):
    """A whole correction of mapmaker.nav_map() answered y, on a
    pseudo-terminal under strace with options, which write the trace into
    the file this gives: checks the dialogue, the status and the map
    corrected, and gives the map's path, the map and the trace's path."""
    navmap = mapmaker.nav_map()
    path = test.write_map(navmap.data)
    trace = os.path.join(test.folder, "trace")
    session = PtySession([], command=traced(["-o", trace, *options], [PAKMENDER, path]))
    test.addCleanup(session.close)
    for text, key in ((PROMPT, b"y"), (PRESS_A_KEY, b"q")):
        session.expect(text)
        session.wait_for_key_wait()
        session.send(key)
    test.assertEqual(session.finish(), 0)
    test.assertEqual(session.text(),
                     dialogue_until_prompt(path, navmap, 1, "maps/test_map.nav", 9,
                                           navmap.stored_length()) +
                     PROMPT + AFTER_YES + PRESS_A_KEY)
    test.assertEqual(test.read(path), navmap.corrected())
    return path, navmap, trace


def seven_zip():
    return shutil.which("7z") or shutil.which("7zz")


class CorrectionTestCase(MapTestCase):
    def correct(self, navmap, name="maps/test_map.nav", entries=1, version=9, keys=b"y"):
        """Runs on a pseudo-terminal, answers with keys, and checks the whole
        dialogue of a correction. Gives the corrected map's bytes."""
        path = self.write_map(navmap.data)
        stored = navmap.stored_length()
        status, output, _ = converse([path], [("(Y/N)\n", keys), (PRESS_A_KEY, b"q")])
        self.assertEqual(output, dialogue_until_prompt(path, navmap, entries, name, version, stored)
                         + PROMPT + AFTER_YES + PRESS_A_KEY)
        self.assertEqual(status, 0)
        return path, self.read(path)

    def assertOnlyFieldsChanged(self, navmap, after, length_offset):
        """The map keeps its length, and differs from before exactly in the
        recorded length and the two CRC-32 fields, which hold the CRC-32 of
        the entry's new data."""
        before = navmap.data
        self.assertEqual(len(after), len(before))
        length_at = navmap.nav_data + length_offset
        fields = {length_at, navmap.local_header + 14, navmap.central_header + 16}
        changed = {i for i in range(len(before)) if before[i] != after[i]}
        allowed = {start + i for start in fields for i in range(4)}
        self.assertLessEqual(changed, allowed, "bytes outside the three fields changed")
        self.assertEqual(struct.unpack_from("<i", after, length_at)[0], len(after))
        size = struct.unpack_from("<I", after, navmap.local_header + 22)[0]
        crc = zlib.crc32(after[navmap.nav_data:navmap.nav_data + size])
        self.assertEqual(struct.unpack_from("<I", after, navmap.local_header + 14)[0], crc)
        self.assertEqual(struct.unpack_from("<I", after, navmap.central_header + 16)[0], crc)

    def assertArchiveAccepted(self, data):
        """python3's zipfile, unzip -t and 7-Zip all accept the Pakfile."""
        pak = mapmaker.pakfile_of(data)
        with zipfile.ZipFile(io.BytesIO(pak)) as archive:
            self.assertIsNone(archive.testzip())
        zip_path = os.path.join(self.folder, "pakfile.zip")
        with open(zip_path, "wb") as out:
            out.write(pak)
        if shutil.which("unzip"):
            result = subprocess.run(["unzip", "-t", zip_path], capture_output=True)
            self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))
        else:
            print("unzip is not installed: skipped its check")
        if seven_zip():
            result = subprocess.run([seven_zip(), "t", zip_path], capture_output=True)
            self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))
        else:
            print("7-Zip is not installed: skipped its check")
