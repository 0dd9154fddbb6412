"""Every byte of every record counts whole against the bytes a correction
writes: names, extra fields, comments, the archive comment and other
entries' data; records that stop exactly at a written field's edge; a lump
40 that begins before the file; and the choice among navs of one name
length."""

import hashlib
import os
import struct
import unittest

from harness import (NO_KEY_ABORTING, PROMPT, REPACK_MAP, CorrectionTestCase, MapTestCase,
                     dialogue_until_prompt, found_nav, length_line, mapmaker, pack_the_nav,
                     reading, run_detached)

import record_layouts as layouts

NAV_NAME = layouts.NAV_NAME
OVERLAPS_OWN = "Corrupt pakfile - nav file overlaps its ZipFileHeader.\n" + REPACK_MAP
OVERLAPS_ANOTHER = "Corrupt pakfile - nav file overlaps another entry or record.\n" + REPACK_MAP
NEGATIVE = "File has a pakfile lump at a negative offset. Cannot process.\n"


def nav_lines(stored, version=9):
    return ("Nav file signature is valid.\n"
            f"Nav file version is {version}.\n"
            f"BSP length stored in nav file is {stored} bytes.\n")


def until_nav(path, length, entries, name=NAV_NAME):
    return (reading(path) + length_line(length) + f"{entries} entries in the Pakfile directory.\n" +
            found_nav(name))


def sparse_snapshot(path):
    """A huge sparse map as it stands, without reading it into memory: its
    size, its modification time, and a hash of the regions that hold data
    (the holes between them read as zeros and are skipped where the file
    system reports them), each region read in pieces."""
    stat = os.stat(path)
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        fd = source.fileno()
        position = 0
        while position < stat.st_size:
            try:
                start = os.lseek(fd, position, os.SEEK_DATA)
                end = os.lseek(fd, start, os.SEEK_HOLE)
            except OSError:  # no data after position, or no hole reporting
                if position > 0:
                    break
                start, end = 0, stat.st_size
            digest.update(struct.pack("<QQ", start, end))
            source.seek(start)
            for _ in range(start, end, 1 << 20):
                digest.update(source.read(min(1 << 20, end - source.tell())))
            position = end
    return stat.st_size, stat.st_mtime_ns, digest.hexdigest()


class NavInsideARecordsVariablePart(MapTestCase):
    """A nav whose local header and data lie in its own central record's name
    or comment, or in the archive comment, is refused before the question:
    the correction would rewrite the name that finds the nav, or a comment."""

    def test_refused_layouts(self):
        in_name, stored_name = layouts.nav_in_own_central_name()
        cases = [
            # (what, map, its nav's name as stored, the lines after "Found")
            ("the nav's local header and data are its own central record's name, which ends "
             "in the recorded length '.nav'", in_name, stored_name, OVERLAPS_OWN),
            ("the nav's local part lies in its own central record's comment",
             layouts.nav_in_own_central_comment(), NAV_NAME.encode(), OVERLAPS_OWN),
            ("the nav's local part lies in the archive comment",
             layouts.nav_in_archive_comment(), NAV_NAME.encode(),
             nav_lines(layouts.STALE) + OVERLAPS_ANOTHER),
        ]
        for what, data, name, rest in cases:
            with self.subTest(what):
                path = self.write_map(data)
                self.assertDetachedOutput(path, until_nav(path, len(data), 1, layouts.shown(name)) +
                                          rest)

    def test_in_the_archive_comment_of_a_map_whose_length_reads_as_the_end_signature(self):
        # Corrected, the length would read "PK" 5 6 after the real end record,
        # where every backward search for the end record would then stop. The
        # map is sparse: made by extending the file, never written out.
        data = layouts.nav_in_archive_comment()
        path = self.write_map(data)
        full_path = os.path.join(self.folder, path)
        os.truncate(full_path, layouts.END_SIGNATURE_LENGTH)
        before = sparse_snapshot(full_path)
        status, output, _ = run_detached([path])
        self.assertEqual(output, until_nav(path, layouts.END_SIGNATURE_LENGTH, 1) +
                         nav_lines(layouts.STALE) + OVERLAPS_ANOTHER + "Press a key to exit\n")
        self.assertEqual(status, 0)
        self.assertEqual(sparse_snapshot(full_path), before, "the map was changed")
        with open(full_path, "rb") as source:
            self.assertEqual(source.read(len(data)), data)


class NavAfterTheEndRecord(MapTestCase):
    """A nav whose local part lies after the end record, still inside lump
    40: the backward search for the end record reads those bytes first, so
    a correction whose fields there would read as an end record (a CRC-32
    that happens to be 0x06054B50, or the length of a map of 0x06054B50
    bytes) is refused; any other is asked for as usual."""

    def test_table(self):
        cases = [
            ("fields that read as no end record: asked", layouts.nav_after_end_record(),
             PROMPT + NO_KEY_ABORTING),
            ("a corrected CRC-32 that reads PK 5 6: refused",
             layouts.nav_after_end_record_whose_crc_reads_as_end_signature(), OVERLAPS_ANOTHER),
        ]
        for what, navmap, rest in cases:
            with self.subTest(what):
                path = self.write_map(navmap.data)
                self.assertDetachedOutput(path, until_nav(path, navmap.length, 1) +
                                          nav_lines(layouts.STALE) + rest)


class EndSignatureInTheLumpsTail(MapTestCase):
    """A nav that ends lump 40, after the end record: ZIP readers such as
    Python's zipfile take the last end signature in the lump's tail, even
    one in its last 21 bytes, so a correction whose written bytes would
    form one anywhere after the end record is refused, whichever of the
    signature's bytes are written ones."""

    def test_table(self):
        cases = [
            # (what, the nav's sub-version bytes, the map length's low bytes,
            # the message after the nav lines)
            ("'P' 'K' before the length, which begins 05 06", b"\0\0PK", b"\x05\x06",
             OVERLAPS_ANOTHER),
            ("'P' 'K' 05 before the length, which begins 06", b"\0PK\x05", b"\x06",
             OVERLAPS_ANOTHER),
            ("'P' 'K' before the length, which begins 05 07: asked", b"\0\0PK", b"\x05\x07",
             PROMPT + NO_KEY_ABORTING),
        ]
        for what, sub_version, low_bytes, rest in cases:
            with self.subTest(what):
                navmap = layouts.nav_ending_the_lump_after_end_record(sub_version, low_bytes)
                path = self.write_map(navmap.data)
                self.assertDetachedOutput(path, until_nav(path, navmap.length, 1) +
                                          nav_lines(layouts.STALE, 16) + rest)


class AnotherLumpOverAWrittenField(CorrectionTestCase):
    """No lump but 40 may hold a byte that a correction writes, wherever the
    header puts it; an empty lump holds none."""

    def test_table(self):
        navmap = mapmaker.nav_map()
        length_at = navmap.length_offset()
        cases = [
            # (what, lump, its first byte, its length, refused)
            ("a lump over the recorded length", 5, length_at, 4, True),
            ("a lump over the local CRC-32's last byte", 12, navmap.local_header + 17, 1, True),
            ("a lump over the central CRC-32", 63, navmap.central_header, 46, True),
            ("lump 0 over the whole map", 0, 0, navmap.length, True),
            ("a lump with a negative offset, over the whole map", 7, -100, navmap.length + 100,
             True),
            ("an empty lump at the recorded length", 5, length_at, 0, False),
            ("a lump that ends where the recorded length begins", 5, length_at - 10, 10, False),
        ]
        for what, lump, first, length, refused in cases:
            with self.subTest(what):
                laid_out = layouts.with_lump_over(navmap, lump, first, length)
                path = self.write_map(laid_out.data)
                if refused:
                    self.assertDetachedOutput(
                        path, dialogue_until_prompt(path, navmap, 1, NAV_NAME, 9,
                                                    navmap.stored_length()) + OVERLAPS_ANOTHER)
                else:
                    _, after = self.correct(laid_out)
                    self.assertEqual(after, laid_out.corrected())


class NegativeLumpOffset(MapTestCase):
    def test_a_lump_that_begins_before_the_file_is_refused(self):
        sound = layouts.lump_before_file(100)
        cases = [
            # (what, map, the message)
            ("100 bytes before the file, offsets counted from there: the bytes "
             "in the file is a sound archive with a stale nav", sound, NEGATIVE),
            ("one byte before the file", layouts.with_lump(sound, -1, len(sound) + 1), NEGATIVE),
            ("the lowest offset, the highest length",
             layouts.with_lump(sound, -2**31, 2**31 - 1), NEGATIVE),
            ("negative but empty: the zero-length check comes first",
             layouts.with_lump(sound, -100, 0),
             "File has zero-length pakfile lump. No Nav file to check.\n" + pack_the_nav()),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                path = self.write_map(data)
                self.assertDetachedOutput(path, reading(path) + message)


class FieldInAnotherEntrysData(MapTestCase):
    """Another entry's local part is its header, its name and extra field as
    its own local header gives them, and its data: a written field anywhere
    in it is refused, however far past the 30-byte header."""

    def test_a_copy_of_the_nav_at_the_end_of_another_entrys_data(self):
        cases = [
            ("the other entry's extra field in both its headers",
             layouts.nav_at_end_of_other_data()),
            ("the other entry's extra field in its local header alone",
             layouts.nav_at_end_of_other_data(extra_in_central=False)),
        ]
        for what, data in cases:
            with self.subTest(what):
                path = self.write_map(data)
                self.assertDetachedOutput(path, until_nav(path, len(data), 2) +
                                          nav_lines(layouts.STALE) + OVERLAPS_ANOTHER)


class RecordsAtAFieldsEdge(CorrectionTestCase):
    """A record that ends exactly where a written field begins, or begins
    exactly where one ends, is no overlap; one that holds a single byte of a
    field is."""

    def test_refused(self):
        cases = [
            # (what, map, entries, stored length, the refusal after the nav lines)
            ("another entry's data holds the first byte of the nav's local CRC-32",
             layouts.other_data_ends_in_local_header(1), 2, layouts.STALE, OVERLAPS_ANOTHER),
            ("another entry's local header begins at the recorded length's last byte",
             layouts.other_local_header_in_nav_data(1), 2, 0x50302010, OVERLAPS_ANOTHER),
        ]
        for what, navmap, entries, stored, message in cases:
            with self.subTest(what):
                path = self.write_map(navmap.data)
                self.assertDetachedOutput(path, until_nav(path, navmap.length, entries) +
                                          nav_lines(stored) + message)

    def test_the_nav_central_records_last_comment_byte_is_its_local_headers_first(self):
        navmap = layouts.own_central_record_before_local_header(1)
        path = self.write_map(navmap.data)
        self.assertDetachedOutput(path, until_nav(path, navmap.length, 1) + OVERLAPS_OWN)

    def test_corrected(self):
        cases = [
            # (what, map, entries)
            ("another entry's data ends exactly where the nav's local CRC-32 begins",
             layouts.other_data_ends_in_local_header(0), 2),
            ("another entry's local header begins exactly where the recorded length ends",
             layouts.other_local_header_in_nav_data(0), 2),
            ("the nav's central record ends exactly where its local header begins",
             layouts.own_central_record_before_local_header(0), 1),
        ]
        for what, navmap, entries in cases:
            with self.subTest(what):
                _, after = self.correct(navmap, entries=entries)
                self.assertOnlyFieldsChanged(navmap, after, 8)
                self.assertEqual(after, navmap.corrected())


class NavNamedAfterTheMapAmongNamesOfItsLength(MapTestCase):
    def test_the_one_named_after_the_map_is_taken_though_second(self):
        # Each wrong name is as long as maps/test_map.nav and differs from it
        # in one place; its nav is version 16, the right one's version 9.
        for wrong in ("naps/test_map.nav", "mapz/test_map.nav", "maps_test_map.nav",
                      "maps/uest_map.nav", "maps/test_mop.nav", "maps/test_maq.nav"):
            with self.subTest(wrong):
                self.assertEqual(len(wrong), len(NAV_NAME))
                navmap = mapmaker.nav_map(others=[(wrong, mapmaker.nav_file(16, 5, 1))])
                path = self.write_map(navmap.data)
                self.assertDetachedOutput(path, dialogue_until_prompt(
                    path, navmap, 2, NAV_NAME, 9, navmap.stored_length()) + PROMPT +
                    NO_KEY_ABORTING)


if __name__ == "__main__":
    unittest.main()
