"""A disk that fails under the map: each read of the map, and each measure
of its length, made to fail in turn by strace's fault injection (the call
counted among the calls of its name in a traced run without it), on the
real program. A failure before the first write is told as one, with the
system's reason, and nothing is written; one from the first write on is
"could not confirm". A read interrupted by a signal is made again. And a
long run of bytes that the search for the end record passes over is not
kept in memory."""

import concurrent.futures
import os
import re
import subprocess
import time
import unittest

import harness
from harness import (AFTER_YES, PAKMENDER, PRESS_A_KEY, PROMPT, MapTestCase, PtySession,
                     mapmaker, posix_only, traced)
from test_changes_after_the_yes import needs_strace

WRITTEN = "Wrote updated nav file.\nCalculating new CRC...\nWriting new CRC...\n"
NOT_CONFIRMED = ("The system could not confirm that the correction reached the disk: run "
                 "Pakmender on the map again to check it.\n")


def read_failed(path):
    return (f"Cannot read {path}.\n"
            "The system says: Input/output error.\n"
            "Nothing was written. Check the disk or network drive, then run Pakmender again.\n")


class MapCall:
    """A call on the map's descriptor in a traced run: its name, which call
    of that name it is among all the process makes (1-based, as strace's
    when= counts), and the stage of the run it is made in: "before" the
    question, "again" after the answer and before the first write, or
    "back" from the first write on."""

    def __init__(self, name, ordinal, stage, line):
        self.name, self.ordinal, self.stage, self.line = name, ordinal, stage, line


def calls_on_the_map(trace, path):
    """The reads and the measures (lseek to the end) of the map in a trace
    of a correction answered y."""
    ordinals, calls = {}, []
    map_fd, stage = None, "before"
    with open(trace) as lines:
        for line in lines:
            match = re.match(r"(\w+)\((-?\d+)?", line)
            if not match:
                continue
            name, first = match.group(1), match.group(2)
            ordinals[name] = ordinals.get(name, 0) + 1
            if name == "openat" and f'"{path}"' in line:
                map_fd = int(re.search(r"= (\d+)$", line.strip()).group(1))
                continue
            if map_fd is None or first is None:
                continue
            fd = int(first)
            if name == "read" and fd != map_fd and stage == "before":
                stage = "again"  # the answer's key
            if fd != map_fd:
                continue
            if name == "close":
                break  # the descriptor may name another file from here on
            if name == "write":
                stage = "back"
            if name == "read" or (name == "lseek" and "SEEK_END" in line):
                calls.append(MapCall(name, ordinals[name], stage, line.strip()))
    return calls


@posix_only
@needs_strace
class FailingDisk(MapTestCase):
    def run_with(self, navmap, injection):
        """A run over a copy of navmap with injection, answered y at the
        question where it comes: the status, the output and the map after."""
        # A folder of its own, so that the map keeps the name its nav has.
        folder = re.sub(r"\W", "_", injection)
        os.mkdir(os.path.join(self.folder, folder))
        path = self.write_map(navmap.data, name=os.path.join(folder, "test_map.bsp"))
        trace = os.path.join(self.folder, folder, "trace")
        command = traced(["-o", trace, "-e", "trace=read,lseek", "-e", "signal=none",
                          "-e", injection], [PAKMENDER, path])
        session = PtySession([], command=command)
        try:
            deadline = time.monotonic() + 60
            answered = False
            while not session.text().endswith(PRESS_A_KEY):
                self.assertLess(time.monotonic(), deadline, session.text())
                session._pump(0.05)
                if not answered and session.text().endswith(PROMPT):
                    session.wait_for_key_wait()
                    session.send(b"y")
                    answered = True
            session.wait_for_key_wait()
            session.send(b"q")
            status = session.finish()
            return path, status, session.text(), self.read(path)
        finally:
            session.close()

    def test_each_read_and_measure_of_the_map_failing_in_turn(self):
        navmap = mapmaker.nav_map()
        path, _, clean = harness.traced_correction(self, ["-e", "trace=read,lseek,openat,write,close"])
        calls = calls_on_the_map(clean, path)
        stages = {call.stage for call in calls}
        self.assertEqual(stages, {"before", "again", "back"}, [c.line for c in calls])
        # The measure before the question, the two of the reads made again
        # (before and after them) and the one before the first write.
        self.assertEqual(len([c for c in calls if c.name == "lseek" and c.stage != "back"]), 4)
        before = harness.dialogue_until_prompt(path, navmap, 1, "maps/test_map.nav", 9,
                                               navmap.stored_length())

        def run(call):
            return call, self.run_with(
                navmap, f"inject={call.name}:error=EIO:when={call.ordinal}")

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            results = list(pool.map(run, calls))
        for call, (run_path, status, output, after) in results:
            with self.subTest(call=call.line, ordinal=call.ordinal, stage=call.stage):
                self.assertEqual(status, 0)
                this_before = before.replace(path, run_path)
                if call.stage == "back":
                    self.assertEqual(output, this_before + PROMPT + WRITTEN + NOT_CONFIRMED +
                                     PRESS_A_KEY)
                    self.assertEqual(after, navmap.corrected())
                    continue
                self.assertTrue(output.endswith(read_failed(run_path) + PRESS_A_KEY), output)
                until = output[:-len(read_failed(run_path) + PRESS_A_KEY)]
                if call.stage == "again":
                    self.assertEqual(until, this_before + PROMPT)
                else:
                    self.assertTrue(this_before.startswith(until), output)
                    self.assertTrue(until.endswith("\n"), output)
                self.assertEqual(after, navmap.data)

    def test_a_read_interrupted_by_a_signal_is_made_again(self):
        navmap = mapmaker.nav_map()
        path, _, clean = harness.traced_correction(self, ["-e", "trace=read,lseek,openat,write,close"])
        for call in [c for c in calls_on_the_map(clean, path) if c.name == "read"][:4]:
            with self.subTest(call=call.line):
                run_path, status, output, after = self.run_with(
                    navmap, f"inject=read:error=EINTR:when={call.ordinal}")
                self.assertEqual(output, harness.dialogue_until_prompt(
                    run_path, navmap, 1, "maps/test_map.nav", 9, navmap.stored_length()) +
                    PROMPT + AFTER_YES + PRESS_A_KEY)
                self.assertEqual(after, navmap.corrected())


def peak_memory(args, folder):
    """The peak resident memory, in KiB, of a run with no terminal."""
    process = subprocess.Popen(harness.program(args), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True, cwd=folder)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_maxrss


@posix_only
class SearchedBytesAreNotKept(MapTestCase):
    def test_a_long_tail_after_the_end_record_costs_no_memory(self):
        nav = mapmaker.nav_file(9, 0)
        pak = mapmaker.pakfile([mapmaker.Entry("maps/test_map.nav", nav)])
        tail = 64 * 1024 * 1024
        plain = self.write_map(mapmaker.wrap_pakfile(pak), name="plain.bsp")
        long_tail = self.write_map(mapmaker.wrap_pakfile(pak + bytes(tail)), name="tail.bsp")
        status, output, _ = harness.run_detached([long_tail])
        self.assertEqual(status, 0)
        self.assertIn("Write the corrected nav file? (Y/N)\n", output)
        grown = peak_memory([long_tail], self.folder) - peak_memory([plain], self.folder)
        # The tail is searched a block at a time; keeping it would take 64 MiB.
        self.assertLess(grown, 16 * 1024, f"the tail's run took {grown} KiB more")


if __name__ == "__main__":
    unittest.main()
