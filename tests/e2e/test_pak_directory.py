"""Finding the Pakfile's directory inside lump 40, walking it and choosing the
navigation file."""

import os
import shutil
import struct
import subprocess
import unittest
import warnings
import zlib

from harness import (AFTER_YES, NO_KEY_ABORTING, PRESS_A_KEY, PRESS_Y_ONLY_IF, PROMPT,
                     REPACK_MAP, WINDOWS, CorrectionTestCase, MapTestCase, converse,
                     entries_to_correct, found_nav, length_line, lump_cut_short, mapmaker,
                     pack_the_nav, posix_only, reading, run_detached)

Entry = mapmaker.Entry
NOT_A_NAV = b"abcdefghijklmnop"
NOT_A_NAV_MESSAGE = ("Invalid nav file signature - expecting FEEDFACE, got 64636261\n"
                     "Generate the nav file again in the game, pack it, then run Pakmender "
                     "again.\n")
# Entries enough for a central directory of several 64 KiB read blocks.
MANY_OTHERS = [(f"materials/m{i}/texture_{'x' * (i % 17)}.vmt", b"v") for i in range(2000)]


def directory_lines(path, data, count):
    return reading(path) + length_line(len(data)) + f"{count} entries in the Pakfile directory.\n"


class ChoosingTheNavFile(MapTestCase):
    def run_entries(self, entries, comment=b""):
        data = mapmaker.wrap_pakfile(mapmaker.pakfile(entries, comment=comment))
        return self.write_map(data), data

    def test_names_that_do_not_match(self):
        names = ["nav", "x.nav.bak", "x.navx", "dir.nav/readme", "maps/nav_test.txt"]
        path, data = self.run_entries([(name, NOT_A_NAV) for name in names])
        self.assertDetachedOutput(path, directory_lines(path, data, len(names)) +
                                  "Did not find any *.nav files in Pakfile.\n" + pack_the_nav())

    def test_names_that_match(self):
        for name in ["maps/x.NAV", "a.Nav", ".nav", "maps/de_dust2.nav"]:
            with self.subTest(name):
                path, data = self.run_entries([("readme.txt", b"hello"), (name, NOT_A_NAV)])
                self.assertDetachedOutput(path, directory_lines(path, data, 2) +
                                          found_nav(name) +
                                          NOT_A_NAV_MESSAGE)

    def test_which_of_several_nav_files_is_taken(self):
        # The game loads maps/<map name>.nav: of several, that one is taken,
        # otherwise the first.
        cases = [
            # (what, map file, entry names, the one taken)
            ("the one named after the map, though second", "aim.bsp",
             ["maps/aim_old.nav", "maps/aim.nav"], "maps/aim.nav"),
            ("another case and backslashes match too", "aim.bsp",
             ["maps/aim_old.nav", "MAPS\\AIM.NAV"], "MAPS\\AIM.NAV"),
            ("the map's name without its last extension", "de.v2.bsp",
             ["maps/de.nav", "maps/de.v2.nav"], "maps/de.v2.nav"),
            ("neither named after the map: the first", "aim.bsp",
             ["maps/first.nav", "maps/second.nav"], "maps/first.nav"),
            ("named after the map only outside maps/: the first", "aim.bsp",
             ["maps/first.nav", "aim.nav", "maps/sub/aim.nav"], "maps/first.nav"),
            ("a single nav file with another name", "aim.bsp",
             ["readme.txt", "maps/other.nav"], "maps/other.nav"),
        ]
        for what, map_name, names, taken in cases:
            with self.subTest(what):
                data = mapmaker.wrap_pakfile(mapmaker.pakfile([(name, NOT_A_NAV) for name in names]))
                path = self.write_map(data, map_name)
                self.assertDetachedOutput(path, directory_lines(path, data, len(names)) +
                                          found_nav(taken, map_name) +
                                          NOT_A_NAV_MESSAGE)

    def test_entries_with_extra_fields_and_comments_are_walked(self):
        extra = struct.pack("<HH", 0xCAFE, 6) + b"123456"
        entries = [Entry("a.txt", b"first", extra=extra, comment=b"a comment"),
                   Entry("b.txt", b"second", comment=b"x" * 300),
                   Entry("c.txt", b"third", extra=extra),
                   Entry("maps/walked.nav", NOT_A_NAV, extra=extra, comment=b"nav comment")]
        path, data = self.run_entries(entries)
        self.assertDetachedOutput(path, directory_lines(path, data, 4) +
                                  found_nav("maps/walked.nav") + NOT_A_NAV_MESSAGE)

    def test_control_bytes_in_a_name_are_shown_escaped(self):
        name = "maps/\x1b[2J\x07evil.nav"
        path, data = self.run_entries([(name, NOT_A_NAV)])
        status, output, raw = run_detached([path])
        self.assertNotIn(b"\x1b", raw)
        self.assertNotIn(b"\x07", raw)
        self.assertIn(found_nav("maps/\\x1B[2J\\x07evil.nav"), output)


def pakfile_with_duplicates(entries):
    """A Pakfile that may hold one name twice, as zipfile writes it when told
    to (it warns of each duplicate)."""
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", "Duplicate name", UserWarning)
        return mapmaker.pakfile(entries)


class SeveralNavsOfTheGamesName(CorrectionTestCase):
    """The engine's file system keeps every entry of the name it loads,
    maps/<map name>.nav with case and slashes folded, and which one it reads
    is not defined: each is checked, with a warning that gives how many
    there are."""

    def test_table(self):
        nav = mapmaker.nav_file(map_length=1100)
        cases = [
            # (what, map file, entries, the one taken, how many have the name)
            ("one name twice: the first, no nav, is checked", "aim.bsp",
             [("maps/aim.nav", NOT_A_NAV), ("maps/aim.nav", nav)], "maps/aim.nav", 2),
            ("case and slashes fold; a nav of another name first", "aim.bsp",
             [("maps/first.nav", nav), ("MAPS\\AIM.NAV", NOT_A_NAV), ("maps/aim.nav", nav),
              ("Maps/Aim.Nav", nav)], "MAPS\\AIM.NAV", 3),
            ("names that only look alike are not counted", "aim.bsp",
             [("maps/aim.nav", NOT_A_NAV), ("maps/sub/aim.nav", nav), ("aim.nav", nav),
              ("maps/aim.nav.bak", nav), ("maps/aim_.nav", nav), ("xmaps/aim.nav", nav)],
             "maps/aim.nav", 1),
            ("the map's name without its last extension", "de.v2.bsp",
             [("maps/de.v2.nav", NOT_A_NAV), ("maps/de.nav", nav), ("maps/DE.V2.nav", nav)],
             "maps/de.v2.nav", 2),
        ]
        for what, map_file, entries, taken, named in cases:
            with self.subTest(what):
                data = mapmaker.wrap_pakfile(pakfile_with_duplicates(entries))
                path = self.write_map(data, map_file)
                self.assertDetachedOutput(path, directory_lines(path, data, len(entries)) +
                                          found_nav(taken, map_file, named) +
                                          NOT_A_NAV_MESSAGE)
                os.remove(os.path.join(self.folder, path))

    def test_the_map_name_is_shown_escaped(self):
        # A C1 control character (C2 9B, the CSI) in the map's name.
        name = "a\u009bH"
        data = mapmaker.wrap_pakfile(mapmaker.pakfile([(f"maps/{name}.nav", NOT_A_NAV),
                                                       (f"MAPS/{name}.NAV", NOT_A_NAV)]))
        path = self.write_map(data, name + ".bsp")
        shown = "a\\xC2\\x9BH"
        self.assertDetachedOutput(
            path, directory_lines(shown + ".bsp", data, 2) +
            f"Found nav file maps/{shown}.nav in Pakfile.\n"
            f"Warning: the Pakfile holds 2 entries named maps/{shown}.nav; "
            "the game may load any of them, so each is checked.\n" + NOT_A_NAV_MESSAGE)

    def test_each_is_corrected(self):
        # Both stale, of different contents: both are corrected.
        def build(recorded):
            pak = mapmaker.pakfile([
                ("maps/test_map.nav", mapmaker.nav_file(map_length=recorded)),
                ("Maps\\Test_Map.NAV", mapmaker.nav_file(map_length=recorded, body=b"other"))])
            return mapmaker.wrap_pakfile(pak), len(pak)

        unpacked, pak_length = build(0)
        data, _ = build(len(unpacked) - pak_length)
        navmaps = [mapmaker.NavMap(data, mapmaker.BSP_HEADER_SIZE + 64, name)
                   for name in ("maps/test_map.nav", "Maps\\Test_Map.NAV")]
        path = self.write_map(data)
        status, output, _ = converse([path], [("(Y/N)\n", b"y"), (PRESS_A_KEY, b"q")])
        block = ("Nav file signature is valid.\n"
                 "Nav file version is 9.\n"
                 f"BSP length stored in nav file is {navmaps[0].stored_length()} bytes.\n"
                 "Stored nav file is incorrect.\n")
        self.assertEqual(output, directory_lines(path, data, 2) +
                         found_nav("maps/test_map.nav", path, 2) + block +
                         "Found nav file Maps\\Test_Map.NAV in Pakfile.\n" + block +
                         entries_to_correct(2, 2, path) +
                         "Write the corrected nav file? (Y/N)\n" + AFTER_YES + PRESS_A_KEY)
        self.assertEqual(status, 0)
        after = self.read(path)
        self.assertEqual(after, corrected_entries(data, navmaps))
        self.assertArchiveAccepted(after)

    def test_table(self):
        """Two or three entries of the game's name, in mixed case and
        slashes, each stale, right, needing its CRC-32 alone (the new
        length on the disk without them) or damaged; and two that share
        one local header. Each is checked in its block; a refusal in one
        ends the run there; one question, and one yes corrects them all."""
        names = ["maps/test_map.nav", "Maps\\Test_Map.NAV", "MAPS/test_map.Nav"]
        cases = [
            # (what, the entries' states)
            ("two stale", ["stale", "stale"]),
            ("stale, then right", ["stale", "right"]),
            ("right, then stale", ["right", "stale"]),
            ("two right", ["right", "right"]),
            ("right, then its CRC-32 alone", ["right", "crc"]),
            ("its CRC-32 alone, then stale", ["crc", "stale"]),
            ("three: stale, right, its CRC-32 alone", ["stale", "right", "crc"]),
            ("three right", ["right", "right", "right"]),
            ("stale, then damaged", ["stale", "damaged"]),
            ("damaged, then stale", ["damaged", "stale"]),
            ("three, the last damaged", ["right", "stale", "damaged"]),
        ]
        for what, states in cases:
            with self.subTest(what):
                data, navmaps = several_navs(names[:len(states)], states)
                path = self.write_map(data)
                expected = directory_lines(path, data, len(states))
                refused = False
                for k, (navmap, state, name) in enumerate(zip(navmaps, states, names)):
                    expected += (found_nav(name, path, len(states)) if k == 0 else
                                 f"Found nav file {name} in Pakfile.\n")
                    expected += ("Nav file signature is valid.\nNav file version is 9.\n"
                                 f"BSP length stored in nav file is {navmap.stored_length()} "
                                 "bytes.\n")
                    if state == "damaged":
                        expected += UNEXPLAINED
                        refused = True
                        break
                    expected += {
                        "stale": "Stored nav file is incorrect.\n",
                        "right": "Stored nav file is already correct.\n",
                        "crc": "Stored nav file has the right length, but its CRC does not "
                               "match its data.\nIts CRC is the one for a stored length of "
                               f"{STALE} bytes.\n" + PRESS_Y_ONLY_IF}[state]
                if refused or set(states) == {"right"}:
                    self.assertDetachedOutput(path, expected)
                    continue
                lengths = "stale" in states
                expected += entries_to_correct(len(states) - states.count("right"), len(states),
                                               path)
                expected += ("Write the corrected nav file? (Y/N)\n" if lengths else
                             "Write the corrected CRC? (Y/N)\n")
                self.assertDetachedOutput(path, expected + NO_KEY_ABORTING)
                status, output, _ = converse([path], [("(Y/N)\n", b"y"), (PRESS_A_KEY, b"q")])
                self.assertEqual(status, 0)
                self.assertEqual(output, expected + (AFTER_YES if lengths else
                                                     "Writing new CRC...\nDone.\n") + PRESS_A_KEY)
                after = self.read(path)
                self.assertEqual(after, corrected_entries(data, navmaps))
                self.assertArchiveAccepted(after)

    def test_two_that_share_one_local_header_are_refused(self):
        names = ["maps/test_map.nav", "Maps\\Test_Map.NAV"]
        data, navmaps = several_navs(names, ["stale", "stale"])
        shared = bytearray(data)
        local = navmaps[0].local_header - navmaps[0].lump_offset
        struct.pack_into("<I", shared, navmaps[1].central_header + 42, local)
        path = self.write_map(bytes(shared))
        self.assertDetachedOutput(
            path, directory_lines(path, data, 2) + found_nav(names[0], path, 2) +
            "Nav file signature is valid.\nNav file version is 9.\n"
            f"BSP length stored in nav file is {navmaps[0].stored_length()} bytes.\n"
            "Corrupt pakfile - nav file overlaps another entry or record.\n" + REPACK_MAP)


UNEXPLAINED = ("Nav file data does not match its stored CRCs, and no cut-short correction "
               "explains them. Cannot process.\n"
               "The nav file is damaged: pack a good copy of it, then run Pakmender again.\n")
# What the entries of several_navs recorded before they were corrected.
STALE = 777


def several_navs(names, states):
    """A map whose Pakfile holds one nav for each name, of bodies of their
    own, each as its state says: "stale" (recording 777), "right" (the
    map's length, with its CRC-32s), "crc" (the map's length beside the
    CRC-32s of 777, as a correction cut short leaves it) or "damaged" (stale
    with a byte of its body flipped). Gives the map and each nav's NavMap."""
    pak = pakfile_with_duplicates([
        (name, mapmaker.nav_file(map_length=STALE, body=f"nav areas {i}".encode()))
        for i, name in enumerate(names)])
    data = bytearray(mapmaker.wrap_pakfile(pak))
    navmaps = [mapmaker.NavMap(data, mapmaker.BSP_HEADER_SIZE + 64, name) for name in names]
    for navmap, state in zip(navmaps, states):
        at = navmap.length_offset()
        if state in ("right", "crc"):
            struct.pack_into("<i", data, at, len(data))
        if state == "right":
            crc = zlib.crc32(bytes(data[navmap.nav_data:navmap.nav_data + nav_size(navmap)]))
            struct.pack_into("<I", data, navmap.local_header + 14, crc)
            struct.pack_into("<I", data, navmap.central_header + 16, crc)
        if state == "damaged":
            data[at + 6] ^= 0x20
    data = bytes(data)
    return data, [mapmaker.NavMap(data, mapmaker.BSP_HEADER_SIZE + 64, name) for name in names]


def nav_size(navmap):
    return struct.unpack_from("<I", navmap.data, navmap.local_header + 22)[0]


def corrected_entries(data, navmaps):
    """The map with every nav recording the map's length and both of its
    CRC-32s those of its data so (zlib's CRC-32)."""
    data = bytearray(data)
    for navmap in navmaps:
        struct.pack_into("<i", data, navmap.length_offset(), len(data))
        crc = zlib.crc32(bytes(data[navmap.nav_data:navmap.nav_data + nav_size(navmap)]))
        struct.pack_into("<I", data, navmap.local_header + 14, crc)
        struct.pack_into("<I", data, navmap.central_header + 16, crc)
    return bytes(data)


class FindingTheDirectory(MapTestCase):
    def test_no_end_record_in_the_lump(self):
        pak = mapmaker.pakfile([("maps/x.nav", NOT_A_NAV)])
        # The lump ends before the end record: it is outside the search.
        data = mapmaker.wrap_pakfile(pak, lump_length=len(pak) - 22)
        path = self.write_map(data)
        self.assertDetachedOutput(path, reading(path) + length_line(len(data)) +
                                  "Could not find Pakfile directory.\n" + REPACK_MAP)

    def test_lumps_too_short_or_negative(self):
        for lump_length in (1, 21, -1, -5000):
            with self.subTest(lump_length=lump_length):
                data = mapmaker.wrap_pakfile(mapmaker.pakfile([]), lump_length=lump_length)
                path = self.write_map(data)
                self.assertDetachedOutput(path, reading(path) + length_line(len(data)) +
                                          "Could not find Pakfile directory.\n" + REPACK_MAP)

    def test_directories_that_hold_no_entries(self):
        # A whole end record inside the archive comment, saying "no entries",
        # nearer the lump's end than the real one, wins.
        fake = b"PK\x05\x06" + bytes(18)
        cases = [
            ("an empty archive", mapmaker.pakfile([])),
            ("a signature in the comment nearest the end wins",
             mapmaker.pakfile([("maps/x.nav", NOT_A_NAV)], comment=b"note " + fake + b".")),
        ]
        for what, pak in cases:
            with self.subTest(what):
                data = mapmaker.wrap_pakfile(pak)
                path = self.write_map(data)
                self.assertDetachedOutput(path, reading(path) + length_line(len(data)) +
                                          "No entries in the Pakfile directory.\n"
                                          "0 entries in the Pakfile directory.\n"
                                          "Did not find any *.nav files in Pakfile.\n" +
                                          pack_the_nav())

    def test_a_signature_in_the_last_21_bytes_is_never_tested(self):
        for distance in range(4, 22):
            with self.subTest(bytes_from_the_end=distance):
                comment = b"c" * 30 + b"PK\x05\x06" + b"z" * (distance - 4)
                data = mapmaker.wrap_pakfile(mapmaker.pakfile([("maps/x.nav", NOT_A_NAV)],
                                                              comment=comment))
                path = self.write_map(data)
                self.assertDetachedOutput(path, directory_lines(path, data, 1) +
                                          found_nav("maps/x.nav") +
                                          NOT_A_NAV_MESSAGE)

    def test_a_lump_that_reaches_past_the_end_of_the_file(self):
        # The map is cut short: the directory is never looked for.
        pak = mapmaker.pakfile([("maps/x.nav", NOT_A_NAV)])
        data = mapmaker.wrap_pakfile(pak, lump_length=len(pak) + 100000)
        path = self.write_map(data)
        self.assertDetachedOutput(path, reading(path) + length_line(len(data)) +
                                  lump_cut_short(40, len(data) + 100000, len(data)))

    def test_an_end_record_cut_by_the_end_of_the_file(self):
        # The lump claims more than the file holds, and the file ends with a
        # signature and only 6 bytes of its record: the map is cut short.
        pak = mapmaker.pakfile([("maps/x.nav", NOT_A_NAV)]) + b"PK\x05\x06" + bytes(6)
        data = mapmaker.wrap_pakfile(pak, lump_length=len(pak) + 100)
        path = self.write_map(data)
        self.assertDetachedOutput(path, reading(path) + length_line(len(data)) +
                                  lump_cut_short(40, len(data) + 100, len(data)))


class BrokenDirectories(MapTestCase):
    def broken(self, patch, others=()):
        """A map with two entries (after others) whose bytes patch(data,
        end_record_position, first_central_header_position) changes."""
        data = bytearray(mapmaker.wrap_pakfile(
            mapmaker.pakfile([*others, ("a.txt", b"aaaa"), ("maps/x.nav", NOT_A_NAV)])))
        end = data.rfind(b"PK\x05\x06")
        lump = mapmaker.BSP_HEADER_SIZE + 64
        central = lump + struct.unpack_from("<I", data, end + 16)[0]
        patch(data, end, central)
        return self.write_map(bytes(data)), bytes(data)

    def test_messages(self):
        end_of_file = "Corrupt pakfile - unexpected end of file.\n" + REPACK_MAP
        cases = [
            ("directory offset past the end of the file",
             lambda d, e, c: struct.pack_into("<I", d, e + 16, 0x7FFFFFF0), end_of_file),
            ("directory offset near 4 GiB",
             lambda d, e, c: struct.pack_into("<I", d, e + 16, 0xFFFFFFFF), end_of_file),
            ("more entries than the file holds",
             lambda d, e, c: struct.pack_into("<H", d, e + 10, 65535), end_of_file),
            ("a name that runs past the end of the file",
             lambda d, e, c: struct.pack_into("<H", d, c + 46 + 5 + 28, 60000), end_of_file),
            # The directory's first byte may be the map's first: the BSP
            # header's identifier is then read as a central header.
            ("the directory at the map's first byte (lump 40 from offset 0)",
             lambda d, e, c: (struct.pack_into("<ii", d, mapmaker.PAKFILE_DESCRIPTOR, 0, len(d)),
                              struct.pack_into("<I", d, e + 16, 0)),
             "Corrupt pakfile structure - error in ZipFileHeader signature.\n" + REPACK_MAP),
            # The fixed headers of the two entries may end exactly at the
            # file's end: then they are read, and these are no headers.
            ("a directory whose fixed headers end at the end of the file",
             lambda d, e, c: struct.pack_into("<I", d, e + 16,
                                              len(d) - 2 * 46 - (mapmaker.BSP_HEADER_SIZE + 64)),
             "Corrupt pakfile structure - error in ZipFileHeader signature.\n" + REPACK_MAP),
            ("a broken central header signature",
             lambda d, e, c: struct.pack_into("<I", d, c, 0x02014B51),
             "Corrupt pakfile structure - error in ZipFileHeader signature.\n" + REPACK_MAP),
            ("the second header's signature broken",
             lambda d, e, c: struct.pack_into("<I", d, c + 46 + 5, 0),
             "Corrupt pakfile structure - error in ZipFileHeader signature.\n" + REPACK_MAP),
            ("a directory of several read blocks whose walk runs past the end of the file "
             "in the last: a.txt's extra field reaches beyond it",
             lambda d, e, c: struct.pack_into("<H", d, e - (46 + 10) - (46 + 5) + 30, 0xFFFF),
             end_of_file, MANY_OTHERS),
        ]
        for what, patch, message, *others in cases:
            with self.subTest(what):
                path, data = self.broken(patch, *others)
                count = struct.unpack_from("<H", data, data.rfind(b"PK\x05\x06") + 10)[0]
                self.assertDetachedOutput(path, directory_lines(path, data, count) + message)

    def test_every_truncation_of_a_map_ends_with_one_message(self):
        whole = mapmaker.nav_map(others=[("a.txt", b"abc")]).data
        path = "cut.bsp"
        # Under Wine each run costs a process start: every 7th cut there.
        for length in range(0, len(whole) + 1, 7 if WINDOWS else 1):
            data = whole[:length]
            self.write_map(data, path)
            status, output, _ = run_detached([path])
            self.assertEqual(status, 0, length)
            self.assertTrue(output.startswith(reading(path)), (length, output))
            self.assertTrue(output.endswith("\nPress a key to exit\n"), (length, output))
            self.assertNotIn("Done.", output)
            self.assertEqual(self.read(path), data, f"cut at {length}: the map was changed")


@posix_only
@unittest.skipUnless(shutil.which("strace"), "strace is not installed")
class SystemCalls(MapTestCase):
    def test_a_long_archive_comment_costs_few_reads(self):
        data = mapmaker.nav_map(stale=False, comment=b"#" * 65535,
                                others=[(f"materials/m{i}.vmt", b"x" * 50) for i in range(300)]).data
        path = self.write_map(data)
        trace = os.path.join(self.folder, "trace")
        result = subprocess.run(["strace", "-f", "-o", trace, "-e",
                                 "trace=read,pread64,readv,lseek,_llseek", os.environ["PAKMENDER"], path],
                                stdin=subprocess.DEVNULL, capture_output=True, start_new_session=True,
                                timeout=60, cwd=self.folder)
        if result.returncode != 0 and b"PTRACE" in result.stderr.upper():
            self.skipTest("strace cannot trace here: " + result.stderr.decode(errors="replace"))
        self.assertIn(b"Stored nav file is already correct.", result.stdout)
        with open(trace) as lines:
            calls = [line for line in lines if "(" in line and "+++" not in line]
        self.assertLessEqual(len(calls), 200, "".join(calls[:50]))


if __name__ == "__main__":
    unittest.main()
