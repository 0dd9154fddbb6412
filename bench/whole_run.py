#!/usr/bin/env python3
"""Times whole runs of the program, each one a process of its own on a fresh
pseudo-terminal, with `y` and then a key typed ahead: what a user waits for,
from the start of the process to its end.

Four cases, run in turn so that a change in the machine's load falls on all
of them alike:
  - a 1.1 MB nav in an 11.3 MB map (10.2 MB of it one lump before the
    Pakfile), corrected;
  - the same map, already correct;
  - a 6 KB map with a small nav, corrected;
  - that map, already correct.
Both Pakfiles hold the nav and the same few small entries. Each run is over
a fresh copy of its map, synced before the run begins: otherwise the
correction's own sync would write the copy out, and be timed for it.

Prints the median of RUNS runs of each case and two ratios: the large map's
correction to the small one's, and the large map already correct to the
small one; and the time that the large nav adds to each, in milliseconds.
Then the floor under that time, timed in turn with the runs: reading the
large nav once from a fresh copy with one CRC-32 pass, into fresh memory
as the program keeps it and through one buffer as a run that kept nothing
would, and the ratios that each alone would give. Then the peak resident
memory of each case, the program's own figure, as /usr/bin/time -f %M
gives it (Debian's package `time`): a launcher's own pages count in the
figure that wait4 gives, even one that starts the program with
posix_spawn. Ratios, not times, are what carry from one machine to
another.

  bench/whole_run.py [PROGRAM [RUNS]]
PROGRAM is the release build's pakmender (build/bench/pakmender by default),
RUNS 40 unless given.
"""

import mmap
import os
import select
import statistics
import struct
import sys
import tempfile
import termios
import time
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))
import mapmaker  # noqa: E402

NAV_NAME = "maps/bench_map.nav"
# The size of the program's reads of a nav.
BLOCK_SIZE = 65536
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


def read_and_check_once(data, position, path, nav_size, keep):
    """The seconds that reading the nav_size bytes of the nav at position
    once from a fresh copy of data takes, in block-sized reads, with one
    pass of zlib's CRC-32 over them (Python's zlib is the system's, as the
    program's is). Kept: each block lands in memory fresh from the system,
    as a copy of the whole nav that a new process keeps must; otherwise
    every block lands in the same buffer. The least that a run which reads
    the nav and checks its CRC-32 can add, whatever else it does."""
    fresh_copy(data, path)
    start = time.perf_counter()
    handle = os.open(path, os.O_RDONLY)
    try:
        if keep:
            # Private anonymous pages, as a process's own allocation gets:
            # Python's heap would hand back pages that it touched before.
            memory = mmap.mmap(-1, nav_size, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
        else:
            memory = bytearray(BLOCK_SIZE)
        crc = 0
        with memoryview(memory) as view:
            for done in range(0, nav_size, BLOCK_SIZE):
                count = min(BLOCK_SIZE, nav_size - done)
                piece = view[done:done + count] if keep else view[:count]
                if os.preadv(handle, [piece], position + done) != count:
                    sys.exit(f"{path}: a short read of the nav")
                crc = zlib.crc32(piece, crc)
                piece.release()
        elapsed = time.perf_counter() - start
        if keep:
            memory.close()
    finally:
        os.close(handle)
    return elapsed


def fresh_copy(data, path):
    """The map written anew at path and synced, with its folder."""
    with open(path, "wb") as out:
        out.write(data)
        out.flush()
        os.fsync(out.fileno())
    folder = os.open(os.path.dirname(path), os.O_RDONLY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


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


def main():
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                              os.path.join(ROOT, "build", "bench", "pakmender"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    if not os.access(program, os.X_OK):
        sys.exit(f"no program at {program}: build it first (cmake --workflow --preset bench)")
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("/usr/bin/time is missing: install Debian's package time")

    large_nav = 1100000
    large_lump = 10200000
    small_nav = 4500
    cases = [
        # (name, map, nav size, the line the run must end its work with)
        ("1.1 MB nav in an 11.3 MB map, corrected",
         bench_map(large_lump, large_nav, True), large_nav, "Done.\n"),
        ("1.1 MB nav in an 11.3 MB map, already correct",
         bench_map(large_lump, large_nav, False), large_nav, "Stored nav file is already correct.\n"),
        ("6 KB map, corrected", bench_map(64, small_nav, True), small_nav, "Done.\n"),
        ("6 KB map, already correct",
         bench_map(64, small_nav, False), small_nav, "Stored nav file is already correct.\n"),
    ]
    with tempfile.TemporaryDirectory(prefix="pakmender-bench-") as folder:
        path = os.path.join(folder, "bench_map.bsp")

        def run(case, command):
            _, data, _, ending = case
            fresh_copy(data, path)
            elapsed, output = run_on_pty(command)
            if ending + "Press a key to exit\n" not in output:
                sys.exit(f"{case[0]}: the run did not end as it should: {output!r}")
            return elapsed

        for case in cases:
            print(f"{case[0]}: {len(case[1])} bytes, the nav {case[2]} bytes")
        # A first run of each, untimed, brings the program into memory.
        for case in cases:
            run(case, [program, path])
        times = [[] for _ in cases]
        floors = [[], []]  # kept, then through one buffer
        large_map = cases[1][1]
        large_position = nav_data_position(large_map)
        for _ in range(runs):
            for i, case in enumerate(cases):
                times[i].append(run(case, [program, path]))
            for k, keep in enumerate((True, False)):
                floors[k].append(
                    read_and_check_once(large_map, large_position, path, large_nav, keep))
        medians = [statistics.median(t) for t in times]
        print(f"\nmedian of {runs} runs each:")
        for case, median in zip(cases, medians):
            print(f"  {median * 1000:8.3f} ms  {case[0]}")
        print(f"large correction / small correction:       {medians[0] / medians[2]:.3f}")
        print(f"large already correct / small already correct: {medians[1] / medians[3]:.3f}")
        # What the large nav adds, whatever the cost of starting a process.
        print(f"the large nav adds {(medians[0] - medians[2]) * 1000:.3f} ms to a correction, "
              f"{(medians[1] - medians[3]) * 1000:.3f} ms to a run that finds it correct")
        # The floor under both: reading the large nav once and one CRC-32
        # pass, which every run over it needs, timed in turn with the runs.
        for k, how in enumerate(("into fresh memory, as the program keeps it",
                                 "through one buffer, were nothing kept")):
            floor = statistics.median(floors[k])
            print(f"reading the large nav once {how}, with one CRC-32 pass: "
                  f"{floor * 1000:.3f} ms; that alone would give the ratios "
                  f"{(medians[2] + floor) / medians[2]:.3f} and "
                  f"{(medians[3] + floor) / medians[3]:.3f}")

        print("\npeak resident memory, the most of 5 runs each (/usr/bin/time -f %M):")
        figure = os.path.join(folder, "peak.txt")
        for case in cases:
            peaks = []
            for _ in range(5):
                run(case, ["/usr/bin/time", "-f", "%M", "-o", figure, program, path])
                with open(figure) as source:
                    peaks.append(int(source.read().split()[-1]))
            bound = (case[2] + 16 * 1024 * 1024) // 1024
            print(f"  {max(peaks):8d} KiB  {case[0]} (the nav's size plus 16 MiB: {bound} KiB)")


if __name__ == "__main__":
    main()
