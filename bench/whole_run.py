#!/usr/bin/env python3
"""Times whole runs of the program, each one a process of its own on a fresh
pseudo-terminal, with `y` and then a key typed ahead: what a user waits for,
from the start of the process to its end.

Four cases:
  - a 1.1 MB nav in an 11.3 MB map (10.2 MB of it one lump before the
    Pakfile), corrected;
  - the same map, already correct;
  - a 6 KB map with a small nav, corrected;
  - that map, already correct.
Both Pakfiles hold the nav and the same few small entries. And four floors,
small C programs that the bench preset builds (bench/floor.c), started and
timed as the program is, over the large map: one opens the map and exits;
one reads the nav once through one 64 KiB buffer with one pass of zlib's
CRC-32; one does the same into one fresh allocation of the nav's size,
which it keeps; and one follows that kept read with two more reads of the
nav compared with it, as a correction's replay and read-back do.

Every case and floor runs once a round, in a new shuffled order each
round, so that a change in the machine's load falls on all of them alike.
Before every run the same work is done: the bytes that a correction
changes are written back into the run's map and synced (so that the
correction's own sync writes only its own bytes), then a fresh file of
the large map's size is written and synced. (Writing a large file slows
the next process, even one that reads nothing; written before the large
map's runs alone, it would count in what the large nav adds.)

Prints the median time of each, with its quartiles; then each floor's
work: the median over rounds of its time less the open-and-exit
program's; then what the large nav adds: the median over rounds of each
large case's time less that of the small case with the same ending, with
its quartiles, and its ratios to the one-buffer floor's work and to the
work of the kept floor that does the same reads (the one that reads the
nav twice more for a correction, the one that reads it once for a run
that finds it correct). Then the peak resident memory of each case, the
program's own figure, as /usr/bin/time -f %M gives it (Debian's package
`time`): a launcher's own pages count in the figure that wait4 gives, even
one that starts the program with posix_spawn. Ratios, not times, are what
carry from one machine to another.

  bench/whole_run.py [PROGRAM [ROUNDS]]
PROGRAM is the release build's pakmender (build/bench/pakmender by default),
beside whose bench/ folder the floors are; ROUNDS 100 unless given.
"""

import os
import random
import select
import statistics
import struct
import sys
import tempfile
import termios
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))
import mapmaker  # noqa: E402

NAV_NAME = "maps/bench_map.nav"
# The floors, as the bench preset builds them (bench/floor.c), the first
# the one that each of the others' work is measured from.
FLOOR_WORKS = ["open", "one_buffer", "kept", "kept_reread"]
FLOOR_DESCRIPTIONS = [
    "opens the map and exits",
    "reads the nav once through one 64 KiB buffer, one CRC-32 pass",
    "the same into one fresh allocation of the nav's size, kept",
    "that kept read, then the nav read twice more and compared with it",
]
# The same small entries in both Pakfiles.
SMALL_ENTRIES = [
    ("materials/bench/floor.vmt", b'"LightmappedGeneric"\n{\n"$basetexture" "bench/floor"\n}\n'),
    ("scripts/soundscapes_bench_map.txt", b'"bench.outside"\n{\n"dsp" "1"\n}\n' * 8),
    ("maps/bench_map_particles.txt", b'particles_manifest\n{\n"file" "particles/x.pcf"\n}\n'),
]


def nav_body(size):
    """size bytes standing for a nav's areas: varied, so that no reader can
    take a shortcut over them."""
    pattern = bytes((i * 131 + 7) & 0xFF for i in range(65536))
    return (pattern * (size // len(pattern) + 1))[:size]


def bench_map(lump_length, nav_size, stale):
    """A map whose lump 0 holds lump_length bytes before its Pakfile, whose
    version 16 nav holds nav_size bytes in all. Stale: the nav records the
    map's length before its Pakfile was added; otherwise the map is as a
    correction leaves it."""
    lump = nav_body(lump_length)
    pak_offset = mapmaker.BSP_HEADER_SIZE + lump_length

    def build(recorded):
        nav = mapmaker.nav_file(16, recorded, 1, nav_body(nav_size - 16))
        entries = [mapmaker.Entry(*e) for e in SMALL_ENTRIES] + [mapmaker.Entry(NAV_NAME, nav)]
        pak = mapmaker.pakfile(entries)
        header = bytearray(mapmaker.bsp_header(pak_offset, len(pak)))
        struct.pack_into("<ii", header, 8, mapmaker.BSP_HEADER_SIZE, lump_length)
        return bytes(header) + lump + pak

    navmap = mapmaker.NavMap(build(pak_offset), pak_offset, NAV_NAME)
    return navmap.data if stale else navmap.corrected()


def nav_data_position(data):
    """Where the nav's data begin in a map that bench_map made."""
    lump_offset = struct.unpack_from("<i", data, mapmaker.PAKFILE_DESCRIPTOR)[0]
    return mapmaker.NavMap(data, lump_offset, NAV_NAME).nav_data


def changed_runs(before, after):
    """The (offset, length) of each run of bytes in which two maps of one
    length differ: the fields that a correction writes."""
    runs = []
    page = 4096
    for base in range(0, len(before), page):
        if before[base:base + page] == after[base:base + page]:
            continue
        for at in range(base, min(base + page, len(before))):
            if before[at] == after[at]:
                continue
            if runs and runs[-1][0] + runs[-1][1] == at:
                runs[-1] = (runs[-1][0], runs[-1][1] + 1)
            else:
                runs.append((at, 1))
    return runs


def sync_folder(path):
    """Syncs the folder that holds path, so that a new file's name is on
    the disk too."""
    folder = os.open(os.path.dirname(path), os.O_RDONLY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


def write_map(data, path):
    """The map written anew at path and synced, with its folder."""
    with open(path, "wb") as out:
        out.write(data)
        out.flush()
        os.fsync(out.fileno())
    sync_folder(path)


def write_fresh_file(size_of, path):
    """A new file at path holding the bytes of size_of, written and synced:
    the work done before every run, whichever map it is over."""
    if os.path.exists(path):
        os.unlink(path)
    write_map(size_of, path)


class MapCopy:
    """One map as runs find it, at path: written once, and before each run
    only the bytes that a correction changes are written back and synced,
    a few bytes for either map."""

    def __init__(self, path, data, expected, runs):
        self.path = path
        self.data = data
        self.expected = expected
        self.runs = runs
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write_map(data, path)

    def restore(self):
        handle = os.open(self.path, os.O_WRONLY)
        try:
            for offset, length in self.runs:
                if os.pwrite(handle, self.data[offset:offset + length], offset) != length:
                    sys.exit(f"{self.path}: a short write")
            os.fsync(handle)
        finally:
            os.close(handle)

    def check(self, whole):
        """Stops unless the map is as a run should leave it: where a
        correction writes, or, whole, everywhere."""
        with open(self.path, "rb") as source:
            if whole:
                if source.read() != self.expected:
                    sys.exit(f"{self.path}: the run left the map otherwise than it should")
                return
            for offset, length in self.runs:
                source.seek(offset)
                if source.read(length) != self.expected[offset:offset + length]:
                    sys.exit(f"{self.path}: the run left the map otherwise than it should")


def run_on_pty(command):
    """Runs command on a fresh pseudo-terminal with `y` and a key typed
    ahead. Gives the seconds from its start to its end, and its output.

    The program starts through posix_spawn in a session of its own, whose
    first open of the terminal makes it the controlling one, from which the
    program reads its keys as it would in a terminal window. (A fork of
    this Python process would cost more than the program's whole run.)"""
    master, slave = os.openpty()
    mode = termios.tcgetattr(slave)
    mode[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, mode)
    os.write(master, b"yq")
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.ttyname(slave), os.O_RDWR, 0),
               (os.POSIX_SPAWN_DUP2, 0, 1), (os.POSIX_SPAWN_DUP2, 0, 2),
               (os.POSIX_SPAWN_CLOSE, slave), (os.POSIX_SPAWN_CLOSE, master)]
    output = b""
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(command[0], command, os.environ, file_actions=actions, setsid=True)
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - start
        os.close(slave)
        slave = -1
        while select.select([master], [], [], 0)[0]:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
    finally:
        if slave >= 0:
            os.close(slave)
        os.close(master)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command}: status {status}, output {output!r}")
    return elapsed, output.decode("latin-1").replace("\r\n", "\n")


def quartiles(values):
    """The first quartile, the median and the third quartile of values."""
    return statistics.quantiles(values, n=4, method="inclusive")


def main():
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                              os.path.join(ROOT, "build", "bench", "pakmender"))
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    if rounds < 2:
        sys.exit("quartiles need at least 2 rounds")
    if not os.access(program, os.X_OK):
        sys.exit(f"no program at {program}: build it first (cmake --workflow --preset bench)")
    floor_folder = os.path.join(os.path.dirname(program), "bench")
    floor_programs = [os.path.join(floor_folder, f"floor_{work}") for work in FLOOR_WORKS]
    for floor in floor_programs:
        if not os.access(floor, os.X_OK):
            sys.exit(f"no floor program at {floor}: build the bench preset")
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("/usr/bin/time is missing: install Debian's package time")

    large_nav = 1100000
    large_lump = 10200000
    small_nav = 4500
    maps = {size: (bench_map(lump, nav, True), bench_map(lump, nav, False))
            for size, lump, nav in (("large", large_lump, large_nav), ("small", 64, small_nav))}
    kinds = [
        # (name, stale, the line the run must end its work with)
        ("corrected", True, "Done.\n"),
        ("already correct", False, "Stored nav file is already correct.\n"),
    ]
    labels = {"large": "1.1 MB nav in an 11.3 MB map", "small": "6 KB map"}
    with tempfile.TemporaryDirectory(prefix="pakmender-bench-") as folder:
        scratch = os.path.join(folder, "fresh", "fresh.bin")
        os.makedirs(os.path.dirname(scratch))
        large_map = maps["large"][0]
        # Each case's map in a folder of its own, under the name its nav
        # is found by.
        cases = {}
        for size, (stale, correct) in maps.items():
            runs = changed_runs(stale, correct)
            for kind, is_stale, ending in kinds:
                path = os.path.join(folder, f"{size}-{kind.replace(' ', '-')}", "bench_map.bsp")
                data, expected = (stale, correct) if is_stale else (correct, correct)
                cases[size, kind] = (MapCopy(path, data, expected, runs), ending)
        floor_map = cases["large", "already correct"][0]
        position = nav_data_position(floor_map.data)

        def run(item, whole_check=False):
            """One run of a case or a floor after the same work as every
            other: its map's changed bytes written back and synced, then a
            fresh file of the large map's size written and synced."""
            if item in cases:
                copy, ending = cases[item]
                command = [program, copy.path]
            else:
                copy, ending = floor_map, None
                command = [floor_programs[item], copy.path, str(position), str(large_nav)]
            copy.restore()
            write_fresh_file(large_map, scratch)
            elapsed, output = run_on_pty(command)
            if ending is not None:
                if ending + "Press a key to exit\n" not in output:
                    sys.exit(f"{item}: the run did not end as it should: {output!r}")
                copy.check(whole_check)
            elif output:
                sys.exit(f"{command[0]}: {output!r}")
            return elapsed

        for (size, kind), (copy, _) in cases.items():
            print(f"{labels[size]}, {kind}: {len(copy.data)} bytes, the nav "
                  f"{large_nav if size == 'large' else small_nav} bytes")
        items = list(cases) + list(range(len(FLOOR_WORKS)))
        # A first round, untimed, brings the programs into memory and
        # checks every byte of each map that a run leaves.
        for item in items:
            run(item, whole_check=True)
        times = {item: [] for item in items}
        order = random.Random()
        for _ in range(rounds):
            order.shuffle(items)
            for item in items:
                times[item].append(run(item))

        def report(values):
            first, median, third = quartiles([value * 1000 for value in values])
            return median, f"{median:7.3f} ms (quartiles {first:.3f} to {third:.3f})"

        print(f"\n{rounds} rounds, each run once a round in a new order; the median time of "
              f"each, with its quartiles:")
        for (size, kind) in cases:
            print(f"  {report(times[size, kind])[1]}  {labels[size]}, {kind}")
        for work, description in enumerate(FLOOR_DESCRIPTIONS):
            print(f"  {report(times[work])[1]}  floor: {description}")

        # Each floor's work: its time less the open-and-exit program's, in
        # the same round.
        floors = []
        for work in range(1, len(FLOOR_WORKS)):
            floors.append(report([a - b for a, b in zip(times[work], times[0])]))
        print("\nthe floors' work, the median over rounds of each floor's time less the "
              "open-and-exit program's:")
        for work, (_, text) in enumerate(floors, start=1):
            print(f"  {text}  {FLOOR_DESCRIPTIONS[work]}")

        print("\nwhat the large nav adds, the median over rounds of each large case's time "
              "less the small case's with the same ending:")
        one_buffer = floors[0][0]
        for kind, kept, reads in (("corrected", floors[2], "reads the nav twice more"),
                                  ("already correct", floors[1], "reads the nav once")):
            median, text = report([a - b for a, b in
                                   zip(times["large", kind], times["small", kind])])
            print(f"  {text}  {kind}: {median / one_buffer:.2f} times the one-buffer floor's,\n"
                  f"  {'':{len(text)}}  {median / kept[0]:.2f} times the kept floor's that {reads}")

        print("\npeak resident memory, the most of 5 runs each (/usr/bin/time -f %M):")
        figure = os.path.join(folder, "peak.txt")
        for (size, kind), (copy, ending) in cases.items():
            peaks = []
            for _ in range(5):
                copy.restore()
                write_fresh_file(large_map, scratch)
                _, output = run_on_pty(["/usr/bin/time", "-f", "%M", "-o", figure, program,
                                        copy.path])
                if ending + "Press a key to exit\n" not in output:
                    sys.exit(f"{size}, {kind}: the run did not end as it should: {output!r}")
                with open(figure) as source:
                    peaks.append(int(source.read().split()[-1]))
            nav = large_nav if size == "large" else small_nav
            bound = (nav + 16 * 1024 * 1024) // 1024
            print(f"  {max(peaks):8d} KiB  {labels[size]}, {kind} "
                  f"(the nav's size plus 16 MiB: {bound} KiB)")


if __name__ == "__main__":
    main()
