"""Checking the packed navigation file and correcting it in place."""

import os
import re
import shutil
import signal
import struct
import subprocess
import unittest

from harness import (AFTER_YES, NO_KEY_ABORTING, PRESS_A_KEY, PROMPT, REPACK_MAP, WINDOWS,
                     CorrectionTestCase, MapTestCase, PtySession, converse,
                     dialogue_until_prompt, found_nav, length_line, mapmaker, posix_only,
                     reading, run_detached, seven_zip)

Entry = mapmaker.Entry
pakfile_of = mapmaker.pakfile_of
# Each refusal with the line after it that says what to do.
END_OF_FILE = "Corrupt pakfile - unexpected end of file.\n" + REPACK_MAP
NAV_AGAIN = "Generate the nav file again in the game, pack it, then run Pakmender again.\n"
TOO_SHORT = "Nav file is too short to hold its header. Cannot process.\n" + NAV_AGAIN
OUTSIDE = "Corrupt pakfile - nav file lies outside the Pakfile lump.\n" + REPACK_MAP
OVERLAPS = "Corrupt pakfile - nav file overlaps its ZipFileHeader.\n" + REPACK_MAP
OVERLAPS_ANOTHER = "Corrupt pakfile - nav file overlaps another entry or record.\n" + REPACK_MAP
ENCRYPTED = ("Nav file is encrypted. Cannot process.\n"
             "Pack the nav file again stored, without a password, then run Pakmender again.\n")
COMPRESSED = ("Nav file is compressed! Cannot process.\n"
              "Pack the nav file again stored (no compression), then run Pakmender again.\n")
DESCRIPTOR = ("Nav file has a trailing data descriptor. Cannot process.\n"
              "Pack the nav file again with another tool or setting, then run Pakmender again.\n")
SIZES_DIFFER = ("Corrupt pakfile - nav file sizes differ between ZipFileHeader and "
                "ZipLocalFileHeader.\n" + REPACK_MAP)
OLD_VERSION = "Nothing to correct: to have a current nav file, generate it again in the game.\n"

class Correction(CorrectionTestCase):
    def test_a_correction_answered_after_keys_that_change_nothing(self):
        navmap = mapmaker.nav_map(others=[("materials/a.vmt", b"shader")])
        # Enter, an Up arrow and a digit are dropped; the y decides.
        path, after = self.correct(navmap, entries=2, keys=b"\r\x1b[A5y")
        self.assertOnlyFieldsChanged(navmap, after, 8)
        self.assertArchiveAccepted(after)
        # A second run finds nothing to do and asks nothing.
        self.assertDetachedOutput(path, dialogue_until_prompt(path, navmap, 2, "maps/test_map.nav",
                                                              9, len(after)) +
                                  "Stored nav file is already correct.\n")

    def test_upper_case_Y_answers_yes_after_keys_whose_code_is_0(self):
        # Ctrl+Space gives the code 0 on a terminal; F1 gives the lead code 0
        # on Windows. Neither is an answer.
        navmap = mapmaker.nav_map()
        _, after = self.correct(navmap, keys=b"\x00\x1bOPY")
        self.assertOnlyFieldsChanged(navmap, after, 8)

    def test_version_16_keeps_its_sub_version(self):
        navmap = mapmaker.nav_map(version=16, sub_version=2)
        _, after = self.correct(navmap, version=16)
        self.assertOnlyFieldsChanged(navmap, after, 12)
        self.assertEqual(struct.unpack_from("<I", after, navmap.nav_data + 8)[0], 2)
        self.assertArchiveAccepted(after)

    def test_each_version_is_corrected_at_its_own_offset(self):
        for version, offset in ((4, 8), (9, 8), (10, 12), (11, 12), (16, 12)):
            with self.subTest(version=version):
                navmap = mapmaker.nav_map(version=version, sub_version=7)
                _, after = self.correct(navmap, version=version)
                self.assertOnlyFieldsChanged(navmap, after, offset)

    def test_entries_with_extra_fields_and_comments(self):
        extra = struct.pack("<HH", 0xCAFE, 4) + b"wxyz"
        navmap = mapmaker.nav_map(
            nav_name="maps/x.nav",
            others=[Entry("a.txt", b"a", extra=extra, comment=b"first"),
                    Entry("b.txt", b"bb", comment=b"second" * 40)])
        _, after = self.correct(navmap, name="maps/x.nav", entries=3)
        self.assertOnlyFieldsChanged(navmap, after, 8)
        self.assertArchiveAccepted(after)

    def test_navs_of_16_bytes_to_4_mib(self):
        # The corrected CRC-32 comes from the data's and the length field's
        # change: each one written must be that of the corrected bytes, read
        # in the program's 64 KiB blocks, whatever the nav's size.
        block = 65536
        cases = [
            # (version, the nav's whole size)
            (16, 16),  # the long header alone
            (9, 16),
            (16, block),  # one whole block
            (9, block + 1),  # one byte into the second block
            (16, 1100000),
            (9, 4 * 1024 * 1024),
        ]
        for version, size in cases:
            with self.subTest(version=version, size=size):
                header = 16 if version >= 10 else 12
                body = bytes((i * 13 + 5) & 0xFF for i in range(size - header))
                navmap = mapmaker.nav_map(version=version, sub_version=3, body=body)
                _, after = self.correct(navmap, version=version)
                self.assertOnlyFieldsChanged(navmap, after, header - 4)
                self.assertArchiveAccepted(after)

    def test_a_large_nav_file_spanning_many_blocks(self):
        body = bytes((i * 7 + 3) & 0xFF for i in range(3 * 65536 + 12345))
        navmap = mapmaker.nav_map(body=body, trailer=b"later lump")
        _, after = self.correct(navmap)
        self.assertOnlyFieldsChanged(navmap, after, 8)
        self.assertArchiveAccepted(after)


class WritesStayInsideTheEntry(CorrectionTestCase):
    """A correction writes only its own entry's three fields, inside lump 40:
    records that would send a write elsewhere are refused before the
    question; sound layouts at the edges are corrected."""

    def test_refused_layouts(self):
        def stretched():
            # Equal sizes in both headers, reaching from the data to the end
            # record: the data covers its own central header.
            navmap = mapmaker.nav_map()
            return navmap.with_sizes(navmap.data.rfind(b"PK\x05\x06") - navmap.nav_data)

        def directory_in_the_data():
            # A copy of the entry's central header inside its own data, and
            # the end record pointing there.
            name = "maps/test_map.nav"
            navmap = mapmaker.nav_map(body=b"\x01\x02\x03\x04" + bytes(46 + len(name)) + b"end")
            data = bytearray(navmap.data)
            copy_at = navmap.nav_data + 12 + 4
            data[copy_at:copy_at + 46 + len(name)] = \
                navmap.data[navmap.central_header:navmap.central_header + 46 + len(name)]
            struct.pack_into("<I", data, data.rfind(b"PK\x05\x06") + 16,
                             copy_at - navmap.lump_offset)
            return bytes(data)

        cases = [
            ("the entry's local header and data lie after lump 40",
             mapmaker.entry_after_lump_map(), OUTSIDE),
            ("the end record in the lump, the central directory after it",
             mapmaker.directory_after_lump_map(), OUTSIDE),
            ("the sizes stretch the data over its own central header", stretched(), OVERLAPS),
            ("the directory offset points into the entry's own data", directory_in_the_data(),
             OVERLAPS),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                path = self.write_map(data)
                self.assertDetachedOutput(path, reading(path) + length_line(len(data)) +
                                          "1 entries in the Pakfile directory.\n" +
                                          found_nav("maps/test_map.nav") + message)

    def test_sound_layouts_at_the_edges_are_corrected(self):
        cases = [
            ("a later lump after the Pakfile and its comment",
             mapmaker.nav_map(comment=b"packed by hand", trailer=b"the next lump's bytes")),
            ("the lump ends exactly at the end record, a later lump follows",
             mapmaker.nav_map(trailer=b"the next lump's bytes")),
            ("the central directory first: the data ends the lump and the file",
             mapmaker.directory_first_map()),
        ]
        for what, navmap in cases:
            with self.subTest(what):
                _, after = self.correct(navmap)
                self.assertOnlyFieldsChanged(navmap, after, 8)
                self.assertArchiveAccepted(after)

    def test_a_directory_far_larger_than_one_read_block(self):
        # Names of varying length, so that headers straddle the 64 KiB blocks
        # in which the directory is read; the nav entry last.
        others = [(f"materials/m{i}/t{'x' * (i % 13)}.vmt", b"v" * (i % 5)) for i in range(3000)]
        navmap = mapmaker.nav_map(nav_name="maps/de map.nav", others=others)
        _, directory, _ = mapmaker.split_archive(pakfile_of(navmap.data))
        self.assertGreater(len(directory), 3 * 65536)
        _, after = self.correct(navmap, name="maps/de map.nav", entries=3001)
        self.assertOnlyFieldsChanged(navmap, after, 8)
        self.assertArchiveAccepted(after)


class WritesBelongToTheEntryAlone(CorrectionTestCase):
    """No byte a correction writes may also be a byte of another part of the
    map: the BSP header, the end record, or another entry's records or
    data. Such a map is refused before the question; sound neighbours are
    corrected."""

    def test_refused_layouts(self):
        cases = [
            # (what, map, entries, nav version, stored length[, how many
            # entries have the nav's name])
            ("the only end record inside the nav's data: the length is its entry counts",
             mapmaker.end_record_in_nav_data_map(), 1, 0x06054B50, 0x00010001),
            ("the nav's local header offset points at another entry's local header",
             mapmaker.local_offset_at_another_entry_map(), 2, 9, 1100),
            ("two central records share one local header",
             mapmaker.shared_local_header_map(), 2, 9, 1100, 2),
            ("another entry's data is exactly the nav's local header and data",
             mapmaker.nav_local_part_inside_another_entry_map(), 2, 9, 1100),
            ("another entry's data is exactly the nav's central header",
             mapmaker.nav_central_record_inside_another_entry_map(), 2, 9, 1100),
            ("the directory starts inside the nav's data: the length is a record's flags",
             mapmaker.directory_inside_nav_data_map(), 2, 0x02014B50, 0),
            # (The map whose local header's CRC-32 is lump 40's length now
            # reads as cut short: see test_entry_and_header's cut-short maps.)
            ("lump 40 at offset 0, the local header's CRC-32 in header bytes no lump is read from",
             mapmaker.nav_local_crc_in_unread_header_bytes_map(), 1, 9, 1100),
        ]
        for what, data, entries, version, stored, *named in cases:
            with self.subTest(what):
                path = self.write_map(data)
                self.assertDetachedOutput(
                    path, reading(path) + length_line(len(data)) +
                    f"{entries} entries in the Pakfile directory.\n" +
                    found_nav("maps/test_map.nav", path, *named) +
                    "Nav file signature is valid.\n"
                    f"Nav file version is {version}.\n"
                    f"BSP length stored in nav file is {stored} bytes.\n" + OVERLAPS_ANOTHER)

    def test_sound_neighbours_are_corrected(self):
        extra = struct.pack("<HH", 0xCAFE, 4) + b"wxyz"
        cases = [
            # (what, map, entries)
            ("an entry whose data ends where the nav's local header begins",
             mapmaker.nav_map(others=[("materials/a.vmt", b"x" * 100)]), 2),
            ("the end record straight after the nav's central record", mapmaker.nav_map(), 1),
            ("other entries with extra fields and comments",
             mapmaker.nav_map(others=[Entry("a.txt", b"a" * 40, extra=extra, comment=b"one"),
                                      Entry("b.txt", b"b", extra=extra * 3,
                                            comment=b"two" * 50)]), 3),
            ("lump 40 at offset 0, the nav's records after byte 1035",
             mapmaker.lump_at_zero_map(), 2),
        ]
        for what, navmap, entries in cases:
            with self.subTest(what):
                _, after = self.correct(navmap, entries=entries)
                self.assertOnlyFieldsChanged(navmap, after, 8)
                self.assertEqual(after, navmap.corrected())
                self.assertArchiveAccepted(after)


@posix_only
class TheQuestion(CorrectionTestCase):
    """The question on a real terminal: what is on the screen while it waits,
    and the terminal's mode while and after it waits."""

    def test_the_dialogue_reaches_a_pipe_before_the_question_waits(self):
        navmap = mapmaker.nav_map()
        path = self.write_map(navmap.data)
        stored = navmap.stored_length()
        session = PtySession([], command=["sh", "-c", '"$0" "$1" | cat', os.environ["PAKMENDER"],
                                          path])
        try:
            # No key has been typed yet: all of this came through the pipe.
            session.expect(dialogue_until_prompt(path, navmap, 1, "maps/test_map.nav", 9, stored) +
                           PROMPT)
            session.wait_for_key_wait()
            session.send(b"y")
            session.expect(AFTER_YES + PRESS_A_KEY)
            session.wait_for_key_wait()
            session.send(b"q")
            self.assertEqual(session.finish(), 0)
            self.assertEqual(session.mode_after, session.mode_before)
        finally:
            session.close()

    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_the_mode_changes_once_at_each_end_of_each_wait(self):
        navmap = mapmaker.nav_map()
        path = self.write_map(navmap.data)
        trace = os.path.join(self.folder, "trace")
        # LeakSanitizer cannot run under strace: without this a sanitizer
        # build would end with status 1.
        command = ["env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-o", trace, "-e",
                   "trace=ioctl", os.environ["PAKMENDER"], path]
        # Enter, Up (three codes) and 5 are dropped, then y: six key codes in
        # one wait. Then the closing wait.
        status, output, session = converse([path], [("(Y/N)\n", b"\r\x1b[A5y"),
                                                    (PRESS_A_KEY, b"q")], command=command)
        self.assertEqual(status, 0)
        # The whole dialogue and nothing else: no key was echoed.
        stored = navmap.stored_length()
        self.assertEqual(output, dialogue_until_prompt(path, navmap, 1, "maps/test_map.nav", 9,
                                                       stored) + PROMPT + AFTER_YES + PRESS_A_KEY)
        with open(trace) as lines:
            mode_changes = [line for line in lines if "TCSETS" in line]
        self.assertEqual(len(mode_changes), 4, "".join(mode_changes))
        self.assertEqual(session.mode_after, session.mode_before)

    def test_sigterm_during_the_question_restores_the_terminal(self):
        path = self.write_map(mapmaker.nav_map().data)
        session = PtySession([path])
        try:
            session.expect(PROMPT)
            session.wait_for_key_wait()
            session.send(b"5")
            session.proc.send_signal(signal.SIGTERM)
            self.assertEqual(session.finish(), -signal.SIGTERM)
            self.assertEqual(session.mode(), session.mode_before)
        finally:
            session.close()
        self.assertEqual(self.read(path), mapmaker.nav_map().data)


class NoCorrection(CorrectionTestCase):
    def test_n_and_N_abort_with_the_map_unchanged(self):
        for key in (b"n", b"N"):
            with self.subTest(key=key):
                navmap = mapmaker.nav_map()
                path = self.write_map(navmap.data)
                # A digit first, which answers nothing.
                status, output, _ = converse([path], [("(Y/N)\n", b"5" + key),
                                                      (PRESS_A_KEY, b"q")])
                stored = navmap.stored_length()
                self.assertEqual(output, dialogue_until_prompt(path, navmap, 1, "maps/test_map.nav",
                                                               9, stored) +
                                 PROMPT + "Aborting.\n" + PRESS_A_KEY)
                self.assertEqual(status, 0)
                self.assertEqual(self.read(path), navmap.data)

    def test_without_a_terminal_the_answer_is_no(self):
        navmap = mapmaker.nav_map()
        path = self.write_map(navmap.data)
        stored = navmap.stored_length()
        self.assertDetachedOutput(path, dialogue_until_prompt(path, navmap, 1, "maps/test_map.nav",
                                                              9, stored) + PROMPT +
                                 NO_KEY_ABORTING)

    def test_an_already_correct_map_asks_nothing(self):
        for version in (9, 16):
            with self.subTest(version=version):
                navmap = mapmaker.nav_map(version=version, stale=False)
                path = self.write_map(navmap.data)
                self.assertDetachedOutput(path, dialogue_until_prompt(
                    path, navmap, 1, "maps/test_map.nav", version, navmap.length) +
                    "Stored nav file is already correct.\n")


class RefusedEntries(MapTestCase):
    """Every way the chosen entry can be refused, in the order of the checks."""

    def header_lines(self, path, data, entries=1):
        return (reading(path) + length_line(len(data)) +
                f"{entries} entries in the Pakfile directory.\n" +
                found_nav("maps/test_map.nav"))

    def patched(self, patch, **kwargs):
        navmap = mapmaker.nav_map(**kwargs)
        data = bytearray(navmap.data)
        patch(data, navmap)
        return bytes(data)

    def encrypted_by_seven_zip(self):
        """A map whose Pakfile 7-Zip wrote with the nav stored and encrypted;
        where 7-Zip is missing, one with the nav's flag bit 0 set and its
        compressed size 12 bytes more, as encryption leaves them."""
        nav = mapmaker.nav_file(map_length=1100)
        if not seven_zip():
            print("7-Zip is not installed: the encrypted nav is made by hand")
            return self.patched(lambda d, m: (
                struct.pack_into("<H", d, m.local_header + 6, 1),
                struct.pack_into("<H", d, m.central_header + 8, 1),
                struct.pack_into("<I", d, m.central_header + 20, len(nav) + 12)))
        os.makedirs(os.path.join(self.folder, "packed", "maps"))
        with open(os.path.join(self.folder, "packed", "maps", "test_map.nav"), "wb") as out:
            out.write(nav)
        archive = os.path.join(self.folder, "encrypted.zip")
        subprocess.run([seven_zip(), "a", "-tzip", "-psecret", "-mem=ZipCrypto", "-mx0", archive,
                        "maps/test_map.nav"], cwd=os.path.join(self.folder, "packed"),
                       check=True, capture_output=True)
        with open(archive, "rb") as source:
            pak = source.read()
        self.assertEqual(struct.unpack_from("<HH", pak, 6), (1, 0), "not stored and encrypted")
        return mapmaker.wrap_pakfile(pak)

    def test_messages(self):
        def nav_data(payload):
            return mapmaker.wrap_pakfile(mapmaker.pakfile([("maps/test_map.nav", payload)]))

        valid = "Nav file signature is valid.\n"
        cases = [
            # Encrypted, before the compressed test: encryption's own header
            # makes the stored sizes differ.
            ("encrypted by 7-Zip, stored (ZipCrypto)", self.encrypted_by_seven_zip(), ENCRYPTED),
            ("encrypted: flag bit 0 in both headers, the sizes equal",
             self.patched(lambda d, m: (struct.pack_into("<H", d, m.local_header + 6, 1),
                                        struct.pack_into("<H", d, m.central_header + 8, 1))),
             ENCRYPTED),
            ("encrypted: flag bit 0 in the central header only",
             self.patched(lambda d, m: struct.pack_into("<H", d, m.central_header + 8, 1)),
             ENCRYPTED),
            ("encrypted: flag bit 0 in the local header only",
             self.patched(lambda d, m: struct.pack_into("<H", d, m.local_header + 6, 1)),
             ENCRYPTED),
            ("encrypted, with a data descriptor too",
             self.patched(lambda d, m: (struct.pack_into("<H", d, m.local_header + 6, 9),
                                        struct.pack_into("<H", d, m.central_header + 8, 9))),
             ENCRYPTED),
            ("compressed",
             mapmaker.wrap_pakfile(mapmaker.pakfile(
                 [Entry("maps/test_map.nav", mapmaker.nav_file(body=bytes(500)), compress=True)])),
             COMPRESSED),
            # The method decides, whatever the sizes say: a deflated entry's
            # bytes are no stored nav's, even where the two sizes agree.
            ("deflate (method 8) with equal sizes",
             self.patched(lambda d, m: (struct.pack_into("<H", d, m.central_header + 10, 8),
                                        struct.pack_into("<H", d, m.local_header + 8, 8))),
             COMPRESSED),
            ("LZMA (method 14) with equal sizes, refused before the local header is read",
             self.patched(lambda d, m: (struct.pack_into("<H", d, m.central_header + 10, 14),
                                        struct.pack_into("<I", d, m.central_header + 42,
                                                         0x7FFF0000))),
             COMPRESSED),
            ("stored with sizes that differ, refused before the local header is read",
             self.patched(lambda d, m: (struct.pack_into("<I", d, m.central_header + 20, 12),
                                        struct.pack_into("<I", d, m.central_header + 42,
                                                         0x7FFF0000))),
             "Corrupt pakfile - stored nav file sizes differ in its ZipFileHeader.\n" + REPACK_MAP),
            ("the local header's method another than the central one's",
             self.patched(lambda d, m: struct.pack_into("<H", d, m.local_header + 8, 8)),
             "Corrupt pakfile - nav file method differs in ZipLocalFileHeader.\n" + REPACK_MAP),
            ("local header past the end of the file",
             self.patched(lambda d, m: struct.pack_into("<I", d, m.central_header + 42, 0x7FFF0000)),
             END_OF_FILE),
            ("broken local header signature",
             self.patched(lambda d, m: struct.pack_into("<I", d, m.local_header, 0x04034B51)),
             "Corrupt pakfile - error in ZipLocalFileHeader signature.\n" + REPACK_MAP),
            ("data descriptor, written by a streaming packer",
             mapmaker.wrap_pakfile(mapmaker.pakfile(
                 [("maps/test_map.nav", mapmaker.nav_file())], streamed=True)),
             DESCRIPTOR),
            ("data descriptor flag in the local header only",
             self.patched(lambda d, m: struct.pack_into("<H", d, m.local_header + 6, 8)),
             DESCRIPTOR),
            ("data descriptor flag in the central header only",
             self.patched(lambda d, m: struct.pack_into("<H", d, m.central_header + 8, 8)),
             DESCRIPTOR),
            ("local uncompressed size differs",
             self.patched(lambda d, m: struct.pack_into("<I", d, m.local_header + 22, 12)),
             SIZES_DIFFER),
            ("local compressed size differs",
             self.patched(lambda d, m: struct.pack_into("<I", d, m.local_header + 18, 0)),
             SIZES_DIFFER),
            ("data past the end of the file", mapmaker.nav_map().with_sizes(0x00100000),
             END_OF_FILE),
            ("local extra field past the end of the file",
             self.patched(lambda d, m: struct.pack_into("<H", d, m.local_header + 28, 0xFFFF)),
             END_OF_FILE),
            ("11 bytes", nav_data(b"\xce\xfa\xed\xfe" + bytes(7)), TOO_SHORT),
            ("empty", nav_data(b""), TOO_SHORT),
            ("wrong signature", nav_data(struct.pack("<Iii", 0x12345678, 9, 0)),
             "Invalid nav file signature - expecting FEEDFACE, got 12345678\n" + NAV_AGAIN),
            ("byte-swapped signature", nav_data(struct.pack(">Iii", 0xFEEDFACE, 9, 0)),
             "Invalid nav file signature - expecting FEEDFACE, got CEFAEDFE\n" + NAV_AGAIN),
            ("version 3",
             nav_data(struct.pack("<Iii", 0xFEEDFACE, 3, 0)),
             valid + "Nav file version is 3.\n"
             "Nav file version 3 does not record the BSP length. Cannot process.\n" + OLD_VERSION),
            ("version -2",
             nav_data(struct.pack("<Iii", 0xFEEDFACE, -2, 0)),
             valid + "Nav file version is -2.\n"
             "Nav file version -2 does not record the BSP length. Cannot process.\n" +
             OLD_VERSION),
            ("version 10 in 12 bytes",
             nav_data(struct.pack("<Iii", 0xFEEDFACE, 10, 0)),
             valid + "Nav file version is 10.\n" + TOO_SHORT),
            ("version 16 in 15 bytes",
             nav_data(struct.pack("<Iii", 0xFEEDFACE, 16, 0) + b"abc"),
             valid + "Nav file version is 16.\n" + TOO_SHORT),
            ("version 9 in exactly 12 bytes: the length line",
             nav_data(struct.pack("<Iii", 0xFEEDFACE, 9, 777)),
             valid + "Nav file version is 9.\nBSP length stored in nav file is 777 bytes.\n" +
             PROMPT + NO_KEY_ABORTING),
            ("version 16 in exactly 16 bytes: the length line",
             nav_data(struct.pack("<IiIi", 0xFEEDFACE, 16, 1, -5)),
             valid + "Nav file version is 16.\nBSP length stored in nav file is -5 bytes.\n" +
             PROMPT + NO_KEY_ABORTING),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                path = self.write_map(data)
                self.assertDetachedOutput(path, self.header_lines(path, data) + message)


@posix_only
@unittest.skipUnless(shutil.which("strace"), "strace is not installed")
class BytesWritten(CorrectionTestCase):
    """What strace sees written to the map: 12 bytes in a correction, none
    in any other run."""

    def written_to_map(self, trace, path):
        """Adds up the bytes written to descriptors of the map while they were
        open, following the trace line by line."""
        opened = re.compile(r'open(?:at)?\(.*"' + re.escape(path) + r'".*\)\s+=\s+(\d+)')
        write = re.compile(r"\b(?:write|pwrite64|writev)\((\d+),.*\)\s+=\s+(-?\d+)")
        closed = re.compile(r"\bclose\((\d+)\)")
        map_fds, total, seen_open = set(), 0, False
        with open(trace) as lines:
            for line in lines:
                if match := opened.search(line):
                    map_fds.add(match.group(1))
                    seen_open = True
                elif match := write.search(line):
                    if match.group(1) in map_fds:
                        total += max(int(match.group(2)), 0)
                elif match := closed.search(line):
                    map_fds.discard(match.group(1))
        self.assertTrue(seen_open, "the trace never shows the map being opened")
        return total

    def strace(self, trace):
        return ["strace", "-f", "-s", "0", "-o", trace, "-e",
                "trace=open,openat,close,write,pwrite64,writev", os.environ["PAKMENDER"]]

    def test_a_correction_writes_12_bytes(self):
        navmap = mapmaker.nav_map()
        path = self.write_map(navmap.data)
        trace = os.path.join(self.folder, "trace")
        status, output, _ = converse([path], [("(Y/N)\n", b"y"), (PRESS_A_KEY, b"q")],
                                     command=self.strace(trace) + [path])
        self.assertIn("Done.\n", output)
        self.assertEqual(self.written_to_map(trace, path), 12)

    def test_other_runs_write_nothing(self):
        trace = os.path.join(self.folder, "trace")
        cases = [("already correct", mapmaker.nav_map(stale=False).data),
                 ("no terminal: no", mapmaker.nav_map().data),
                 ("not a nav", mapmaker.wrap_pakfile(mapmaker.pakfile([("maps/a.nav", b"x" * 20)])))]
        for what, data in cases:
            with self.subTest(what):
                path = self.write_map(data)
                subprocess.run(self.strace(trace) + [path], stdin=subprocess.DEVNULL,
                               capture_output=True, start_new_session=True, timeout=60,
                               cwd=self.folder)
                self.assertEqual(self.written_to_map(trace, path), 0)
        navmap = mapmaker.nav_map()
        path = self.write_map(navmap.data)
        converse([path], [("(Y/N)\n", b"n"), (PRESS_A_KEY, b"q")], command=self.strace(trace) + [path])
        self.assertEqual(self.written_to_map(trace, path), 0)


class EachRefusalSaysWhatToDo(MapTestCase):
    """After each refusal, and after the warning and the question's line that
    need it, the line that says what to do: on Linux and on Windows alike,
    each within 80 columns for a map named with 16 characters. The write
    errors' lines and that of a map changed at the question are checked
    where those are made to happen (run/fault_injection_test.cc, which runs
    under Wine too, and test_changes_after_the_yes.py)."""

    MAP = "de_sixteen_chars.bsp"
    NAV = "maps/de_sixteen_chars.nav"

    def navmap(self, **kwargs):
        return mapmaker.nav_map(nav_name=self.NAV, **kwargs)

    def patched(self, patch):
        navmap = self.navmap()
        data = bytearray(navmap.data)
        patch(data, navmap)
        return bytes(data)

    def nav_data(self, payload):
        return mapmaker.wrap_pakfile(mapmaker.pakfile([(self.NAV, payload)]))

    def test_table(self):
        stale = self.navmap()
        # A correction cut short after its length: the CRC-32s of the old
        # data beside the new length.
        crc_only = bytearray(stale.corrected())
        for at in (stale.local_header + 14, stale.central_header + 16):
            crc_only[at:at + 4] = stale.data[at:at + 4]
        pak = mapmaker.pakfile([(self.NAV, mapmaker.nav_file())])
        other_name = mapmaker.nav_map(nav_name="maps/de_other.nav")
        nav_lines = ("Nav file signature is valid.\nNav file version is 9.\n"
                     f"BSP length stored in nav file is {other_name.stored_length()} bytes.\n")
        cases = [
            # (what, map, the refusal or warning, its new line, what follows
            # before the closing line)
            ("compressed",
             mapmaker.wrap_pakfile(mapmaker.pakfile(
                 [Entry(self.NAV, mapmaker.nav_file(body=bytes(500)), compress=True)])),
             "Nav file is compressed! Cannot process.\n",
             "Pack the nav file again stored (no compression), then run Pakmender again.\n", ""),
            ("a trailing data descriptor",
             mapmaker.wrap_pakfile(mapmaker.pakfile([(self.NAV, mapmaker.nav_file())],
                                                    streamed=True)),
             "Nav file has a trailing data descriptor. Cannot process.\n",
             "Pack the nav file again with another tool or setting, then run Pakmender again.\n",
             ""),
            ("encrypted",
             self.patched(lambda d, m: (struct.pack_into("<H", d, m.local_header + 6, 1),
                                        struct.pack_into("<H", d, m.central_header + 8, 1))),
             "Nav file is encrypted. Cannot process.\n",
             "Pack the nav file again stored, without a password, then run Pakmender again.\n",
             ""),
            ("data that match neither CRC-32",
             self.patched(lambda d, m: d.__setitem__(m.nav_data + 13, d[m.nav_data + 13] ^ 1)),
             "Nav file data does not match its stored CRCs, and no cut-short correction explains "
             "them. Cannot process.\n",
             "The nav file is damaged: pack a good copy of it, then run Pakmender again.\n", ""),
            ("no nav signature", self.nav_data(b"abcdefghijklmnop"),
             "Invalid nav file signature - expecting FEEDFACE, got 64636261\n",
             "Generate the nav file again in the game, pack it, then run Pakmender again.\n", ""),
            ("too short", self.nav_data(b"\xce\xfa\xed\xfe" + bytes(7)),
             "Nav file is too short to hold its header. Cannot process.\n",
             "Generate the nav file again in the game, pack it, then run Pakmender again.\n", ""),
            ("version 3", self.nav_data(struct.pack("<Iii", 0xFEEDFACE, 3, 0)),
             "Nav file version 3 does not record the BSP length. Cannot process.\n",
             "Nothing to correct: to have a current nav file, generate it again in the game.\n",
             ""),
            ("the data past the end of the file", stale.with_sizes(0x00100000),
             "Corrupt pakfile - unexpected end of file.\n", REPACK_MAP, ""),
            ("a broken central header signature",
             self.patched(lambda d, m: struct.pack_into("<I", d, m.central_header, 0x02014B51)),
             "Corrupt pakfile structure - error in ZipFileHeader signature.\n", REPACK_MAP, ""),
            ("a broken local header signature",
             self.patched(lambda d, m: struct.pack_into("<I", d, m.local_header, 0x04034B51)),
             "Corrupt pakfile - error in ZipLocalFileHeader signature.\n", REPACK_MAP, ""),
            ("the local header's size differs",
             self.patched(lambda d, m: struct.pack_into("<I", d, m.local_header + 22, 12)),
             "Corrupt pakfile - nav file sizes differ between ZipFileHeader and "
             "ZipLocalFileHeader.\n", REPACK_MAP, ""),
            ("the entry after lump 40", mapmaker.entry_after_lump_map(self.NAV),
             "Corrupt pakfile - nav file lies outside the Pakfile lump.\n", REPACK_MAP, ""),
            ("the data over its own central header",
             stale.with_sizes(stale.data.rfind(b"PK\x05\x06") - stale.nav_data),
             "Corrupt pakfile - nav file overlaps its ZipFileHeader.\n", REPACK_MAP, ""),
            ("two central records of one local header", mapmaker.shared_local_header_map(),
             "Corrupt pakfile - nav file overlaps another entry or record.\n", REPACK_MAP, ""),
            ("no end record in the lump", mapmaker.wrap_pakfile(pak, lump_length=len(pak) - 22),
             "Could not find Pakfile directory.\n", REPACK_MAP, ""),
            ("no nav in the Pakfile", mapmaker.wrap_pakfile(mapmaker.pakfile([("a.txt", b"a")])),
             "Did not find any *.nav files in Pakfile.\n",
             "Pack the nav file in as maps/de_sixteen_chars.nav, then run Pakmender again.\n",
             ""),
            ("no Pakfile", mapmaker.bsp_header(1100, 0) + bytes(200),
             "File has zero-length pakfile lump. No Nav file to check.\n",
             "Pack the nav file in as maps/de_sixteen_chars.nav, then run Pakmender again.\n",
             ""),
            ("no map at all", bytes(2000), "Unrecognised BSP file: 0 != 50534256.\n",
             "A Source map begins with VBSP, and this file does not: give Pakmender a map.\n",
             ""),
            ("a nav of another name: the question follows", other_name.data,
             "Warning: the game loads only maps/de_sixteen_chars.nav for this map.\n",
             "Rename the map after the nav file, or pack it as maps/de_sixteen_chars.nav.\n",
             nav_lines + PROMPT + NO_KEY_ABORTING),
            ("the length a stored CRC-32 is for: the (Y/N) line follows", bytes(crc_only),
             f"Its CRC is the one for a stored length of {stale.stored_length()} bytes.\n",
             "Press Y only if a Pakmender run on this map was cut short; otherwise press N.\n",
             "Write the corrected CRC? (Y/N)\n" + NO_KEY_ABORTING),
        ]
        for what, data, line, advice, after in cases:
            with self.subTest(what):
                self.assertLessEqual(len(advice.rstrip("\n")), 80, advice)
                path = self.write_map(data, self.MAP)
                status, output, _ = run_detached([path])
                self.assertEqual(status, 0)
                self.assertTrue(output.endswith(line + advice + after + PRESS_A_KEY), output)
                self.assertEqual(output.count(advice), 1, output)
                self.assertEqual(self.read(path), data)


if __name__ == "__main__":
    unittest.main()
