"""The folders of src/ are the program's layers, and includes run downward only.

The decoders over bytes (src/records/) include nothing of the map file or
the run, no console header, and no header that does I/O; the map file
(src/mapfile/) includes nothing of the run; the console, checksum and text
services include none of the three; and src/cli/, the entry, is the only
code of the program that includes the run. Every folder of src/ has its
place in the table below, so that a new one is placed before it is used."""

import os
import re
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SRC = os.path.join(ROOT, "src")

# What the files of each folder may include of the program's own folders.
# The services sit below the three layers, the entry above them.
SERVICES = {"console", "checksum", "text"}
MAY_INCLUDE = {
    "cli": {"cli", "run", "mapfile", "records"} | SERVICES,
    "run": {"run", "mapfile", "records"} | SERVICES,
    "mapfile": {"mapfile", "records"} | SERVICES,
    "records": {"records", "checksum", "text"},
    "console": {"console", "text"},
    "checksum": {"checksum"},
    "text": {"text"},
}

# System headers through which a file would read, write or reach the
# platform: none of them belongs in a decoder over bytes.
IO_HEADERS = re.compile(
    r"^(cstdio|stdio\.h|iostream|istream|ostream|fstream|filesystem|unistd\.h|fcntl\.h|"
    r"termios\.h|windows\.h|io\.h|sys/.*)$")
# Folders whose files may include no such header.
WITHOUT_IO = {"records"}

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.MULTILINE)


def includes(path):
    """Each #include of a source file: (its line, "<" or '"', the name)."""
    with open(path, encoding="utf-8") as source:
        text = source.read()
    return [(text.count("\n", 0, match.start()) + 1, match.group(1), match.group(2))
            for match in INCLUDE.finditer(text)]


def refusal(folder, bracket, name):
    """Why a file of src/<folder>/ may not include name, or None where it
    may."""
    first = name.split("/")[0]
    if "/" in name and first in MAY_INCLUDE:
        if first not in MAY_INCLUDE[folder]:
            return f"{folder} sits below {first}"
        if bracket == "<":
            return "the program's own header is included with quotes"
        return None
    if bracket == '"':
        return "the program's own header is named with its folder"
    if folder in WITHOUT_IO and IO_HEADERS.match(name):
        return f"{folder} does no I/O"
    return None


def room(path):
    """The room a file of src/ belongs to: its folder and name, without the
    extension or a platform's suffix (map_io_windows.cc is map_io's)."""
    stem = re.sub(r"\.(h|cc|h\.in)$", "", path)
    return re.sub(r"_(posix|windows)$", "", stem)


def program_files():
    """Every source file of src/, as (folder, path from src/)."""
    files = []
    for folder in sorted(os.listdir(SRC)):
        for name in sorted(os.listdir(os.path.join(SRC, folder))):
            if name.endswith((".h", ".cc", ".h.in")):
                files.append((folder, f"{folder}/{name}"))
    return files


class RuleTest(unittest.TestCase):
    """The rule itself, on includes that keep it and includes that break it."""

    def test_rule(self):
        cases = [
            # The decoders: their own headers and the services below them.
            ("records", '"', "records/byte_order.h", None),
            ("records", '"', "checksum/crc32.h", None),
            ("records", '"', "mapfile/map_stream.h", "records sits below mapfile"),
            ("records", '"', "run/map_messages.h", "records sits below run"),
            ("records", '"', "console/console.h", "records sits below console"),
            ("records", '<', "cstdint", None),
            ("records", '<', "cstdio", "records does no I/O"),
            ("records", '<', "fstream", "records does no I/O"),
            ("records", '<', "sys/stat.h", "records does no I/O"),
            ("records", '<', "windows.h", "records does no I/O"),
            # The map file: the decoders and the services, not the run.
            ("mapfile", '"', "records/bsp_header.h", None),
            ("mapfile", '"', "console/console.h", None),
            ("mapfile", '<', "unistd.h", None),
            ("mapfile", '"', "run/map_run.h", "mapfile sits below run"),
            ("mapfile", '"', "cli/entry.h", "mapfile sits below cli"),
            # The run: everything below it, and not the entry.
            ("run", '"', "mapfile/map_stream.h", None),
            ("run", '"', "records/zip_records.h", None),
            ("run", '"', "cli/path_check.h", "run sits below cli"),
            # The services: none of the three layers.
            ("console", '"', "text/wtf8.h", None),
            ("console", '"', "run/map_run.h", "console sits below run"),
            ("console", '"', "mapfile/map_io.h", "console sits below mapfile"),
            ("checksum", '"', "records/nav_header.h", "checksum sits below records"),
            ("text", '"', "console/console.h", "text sits below console"),
            # Only the entry includes the run.
            ("cli", '"', "run/map_run.h", None),
            # A header of the program is found by its folder, in quotes.
            ("run", '"', "map_run.h", "the program's own header is named with its folder"),
            ("run", '<', "records/bsp_header.h",
             "the program's own header is included with quotes"),
        ]
        for folder, bracket, name, expected in cases:
            with self.subTest(folder=folder, include=name):
                self.assertEqual(refusal(folder, bracket, name), expected)


class LayersTest(unittest.TestCase):
    """The program's sources keep the rule."""

    def test_every_folder_has_its_place(self):
        folders = {folder for folder in os.listdir(SRC)
                   if os.path.isdir(os.path.join(SRC, folder))}
        self.assertEqual(folders, set(MAY_INCLUDE))

    def test_includes_run_downward(self):
        files = program_files()
        # Each layer holds files: the test reads what it means to.
        self.assertEqual({folder for folder, _ in files}, set(MAY_INCLUDE))
        found = []
        for folder, path in files:
            for line, bracket, name in includes(os.path.join(SRC, path)):
                why = refusal(folder, bracket, name)
                written = f"{bracket}{name}{'>' if bracket == '<' else bracket}"
                if why is not None:
                    found.append(f"src/{path}:{line}: #include {written}: {why}")
                elif bracket == '"':
                    # Each own header is a file of src/, or one configured
                    # from a file of it.
                    target = os.path.join(SRC, name)
                    if not (os.path.exists(target) or os.path.exists(target + ".in")):
                        found.append(f"src/{path}:{line}: #include {written}: no such file")
        self.assertEqual(found, [])

    def test_no_include_runs_back_up_within_a_folder(self):
        """No file is reached again by following the includes out of it:
        a room (a source, its header, and its platforms' files) never
        includes one that includes it."""
        edges = {}
        for _, path in program_files():
            for _, bracket, name in includes(os.path.join(SRC, path)):
                if bracket == '"' and room(name) != room(path):
                    edges.setdefault(room(path), set()).add(room(name))
        circles = []

        def visit(node, trail):
            if node in trail:
                circles.append(" -> ".join(trail[trail.index(node):] + [node]))
                return
            for target in sorted(edges.get(node, ())):
                visit(target, trail + [node])

        for node in sorted(edges):
            visit(node, [])
        self.assertEqual(sorted(set(circles)), [])

    def test_only_the_entry_includes_the_run(self):
        found = [path for folder, path in program_files()
                 if folder not in ("cli", "run")
                 and any(name.startswith("run/") for _, _, name in
                         includes(os.path.join(SRC, path)))]
        self.assertEqual(found, [])


if __name__ == "__main__":
    unittest.main()
