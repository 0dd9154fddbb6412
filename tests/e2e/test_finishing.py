"""What a run leaves and what the next one makes of it: a correction cut
short between its writes is finished by the next run; nav data that match
neither stored CRC-32 are shown or refused; a map replaced at its path
while the question waits is not written; a nav the game never loads for the
map is named in a warning."""

import itertools
import os
import struct
import unittest
import zlib

import harness
from harness import (AFTER_YES, PRESS_A_KEY, PRESS_Y_ONLY_IF, PROMPT, CorrectionTestCase,
                     PtySession, converse, length_line, mapmaker, posix_only, reading)

Entry = mapmaker.Entry
NAV_NAME = "maps/test_map.nav"
CRC_PROMPT = ("Stored nav file has the right length, but its CRC does not match its data.\n"
              "Write the corrected CRC? (Y/N)\n")
CRC_AFTER_YES = "Writing new CRC...\nDone.\n"
CHANGED = harness.CHANGED
UNEXPLAINED = ("Nav file data does not match its stored CRCs, and no cut-short correction "
               "explains them. Cannot process.\n"
               "The nav file is damaged: pack a good copy of it, then run Pakmender again.\n")


def shown(length):
    """The question's lines that show the length the stored CRC-32 is for,
    and say when to press Y."""
    return f"Its CRC is the one for a stored length of {length} bytes.\n" + PRESS_Y_ONLY_IF


def with_question_line(prompt, line):
    """A question with line between its first line and its (Y/N) line."""
    first, question = prompt.split("\n", 1)
    return first + "\n" + line + question


def solved_length(data, at, stored_crc):
    """The value in the four bytes at `at` of data for which zlib's CRC-32
    of data is stored_crc, solved over GF(2) independently of the program:
    CRC-32 is affine in those 32 bits."""
    def crc_with(value):
        patched = bytearray(data)
        struct.pack_into("<I", patched, at, value)
        return zlib.crc32(bytes(patched))

    base = crc_with(0)
    # Gaussian elimination: each row is (the CRC-32 difference, the bits
    # of the value that make it).
    rows = []
    for bit in range(32):
        vector, combination = crc_with(1 << bit) ^ base, 1 << bit
        for row_vector, row_combination in rows:
            if vector ^ row_vector < vector:
                vector, combination = vector ^ row_vector, combination ^ row_combination
        rows.append((vector, combination))
        rows.sort(reverse=True)
    target, value = stored_crc ^ base, 0
    for row_vector, row_combination in rows:
        if target ^ row_vector < target:
            target, value = target ^ row_vector, value ^ row_combination
    assert target == 0
    return value


def cut_short(navmap, fields):
    """The map as a correction cut short leaves it: the new length written,
    and of the two CRC-32 fields, those named in fields ("local",
    "central")."""
    corrected = navmap.corrected()
    data = bytearray(navmap.data)
    at = navmap.length_offset()
    data[at:at + 4] = corrected[at:at + 4]
    for field, position in (("local", navmap.local_header + 14),
                            ("central", navmap.central_header + 16)):
        if field in fields:
            data[position:position + 4] = corrected[position:position + 4]
        if "torn " + field in fields:
            # Half of the write reached the disk.
            data[position:position + 2] = corrected[position:position + 2]
    return bytes(data)


class NavDataThatDoNotMatchTheirCrc(CorrectionTestCase):
    """Nav data damaged after packing (a byte flipped, as a bad transfer
    does) match neither stored CRC-32. For each stored CRC-32 there is one
    recorded length that it was made for; but only a length that a
    correction cut short can have left beside the one recorded now explains
    it, and a damaged nav's length is no such one: the run refuses."""

    def flipped(self, navmap, negative):
        """The map with one byte of the nav's body flipped, chosen so that
        the solved length is negative or not, and that length."""
        at = navmap.length_offset()
        stored = struct.unpack_from("<I", navmap.data, navmap.central_header + 16)[0]
        size = struct.unpack_from("<I", navmap.data, navmap.local_header + 22)[0]
        for offset in range(at + 4, navmap.nav_data + size):
            for bit in range(8):
                data = bytearray(navmap.data)
                data[offset] ^= 1 << bit
                nav = bytes(data[navmap.nav_data:navmap.nav_data + size])
                length = solved_length(nav, at - navmap.nav_data, stored)
                if (length >= 1 << 31) == negative:
                    return bytes(data), length
        self.fail("no byte gives such a length")

    def test_table(self):
        cases = [
            # (the recorded length stale or right, the solved length
            # negative)
            (True, False),
            (True, True),
            (False, False),
            (False, True),
        ]
        for stale, negative in cases:
            with self.subTest(stale=stale, negative=negative):
                navmap = mapmaker.nav_map(stale=stale)
                data, _ = self.flipped(navmap, negative)
                path = self.write_map(data)
                until = harness.dialogue_until_prompt(path, navmap, 1, NAV_NAME, 9,
                                                      navmap.stored_length())
                self.assertDetachedOutput(path, until + UNEXPLAINED)

    def test_which_stored_crc_is_solved(self):
        """The central CRC-32 where the local one is torn over it, the local
        one where the central one is torn over it; two that are neither the
        same nor such a mix are refused, though each alone would be the
        CRC-32 of a recorded length. The length solved must be one that a
        cut-short correction leaves the recorded length beside: for 1100
        (0x44C) recorded and a map of 1257 (0x4E9), one whose low byte is
        0x4C, such as 332, 588 or 844; the same mixes solved to 700, 800 or
        900 are refused."""
        navmap = mapmaker.nav_map()
        size = struct.unpack_from("<I", navmap.data, navmap.local_header + 22)[0]
        at = navmap.length_offset()

        def crc_for(length):
            data = bytearray(navmap.data)
            struct.pack_into("<i", data, at, length)
            return zlib.crc32(bytes(data[navmap.nav_data:navmap.nav_data + size]))

        def mix(low, high):
            """The two low bytes of one CRC-32, the two high ones of another,
            as a write cut in half leaves a field."""
            return (low & 0xFFFF) | (high & 0xFFFF0000)

        data_crc = crc_for(navmap.stored_length())
        corrected_crc = crc_for(navmap.length)
        self.assertEqual((navmap.stored_length(), navmap.length), (1100, 1257))
        cases = [
            # (what, local CRC-32, central CRC-32, the length shown, or None
            # for the refusal)
            ("the central one torn over the local one's", crc_for(332),
             mix(corrected_crc, crc_for(332)), 332),
            ("the local one torn between the data's and the central one",
             mix(data_crc, crc_for(588)), crc_for(588), 588),
            ("the local one torn between the corrected one and the central one",
             mix(crc_for(844), corrected_crc), crc_for(844), 844),
            ("each the CRC-32 of another length", crc_for(700), crc_for(800), None),
            # Lengths no cut can leave 1100 beside.
            ("the central one torn over the local one's, 700", crc_for(700),
             mix(corrected_crc, crc_for(700)), None),
            ("the local one torn between the data's and the central one, 800",
             mix(data_crc, crc_for(800)), crc_for(800), None),
            ("the local one torn between the corrected one and the central one, 900",
             mix(crc_for(900), corrected_crc), crc_for(900), None),
        ]
        for what, local, central, length in cases:
            with self.subTest(what):
                data = bytearray(navmap.data)
                struct.pack_into("<I", data, navmap.local_header + 14, local)
                struct.pack_into("<I", data, navmap.central_header + 16, central)
                path = self.write_map(bytes(data))
                until = harness.dialogue_until_prompt(path, navmap, 1, NAV_NAME, 9,
                                                      navmap.stored_length())
                self.assertDetachedOutput(
                    path, until + (UNEXPLAINED if length is None else
                                   with_question_line(PROMPT, shown(length)) +
                                   harness.NO_KEY_ABORTING))

    def test_two_unrelated_stale_crcs_are_refused(self):
        navmap = mapmaker.nav_map()
        data = bytearray(navmap.data)
        struct.pack_into("<I", data, navmap.local_header + 14, 0x11223344)
        struct.pack_into("<I", data, navmap.central_header + 16, 0x55667788)
        path = self.write_map(bytes(data))
        self.assertDetachedOutput(
            path, harness.dialogue_until_prompt(path, navmap, 1, NAV_NAME, 9,
                                                navmap.stored_length()) + UNEXPLAINED)


class ACorrectionCutShort(CorrectionTestCase):
    """Each state that a run ended between its writes can leave (the power
    lost before the sync reaches the disk in any order) is finished by the
    next run with y, and left as it is with n."""

    STATES = [
        # (what reached the disk, the CRC-32 fields written, whether the
        # question shows the old length: neither field holds a CRC-32 of
        # the data as they stand)
        ("the new length alone", (), True),
        ("the new length and the local CRC-32", ("local",), False),
        ("the new length and the central CRC-32", ("central",), False),
        ("the new length and the local CRC-32 torn", ("torn local",), True),
    ]

    def test_y_finishes_the_map_and_n_leaves_it(self):
        navmap = mapmaker.nav_map(others=[Entry("materials/a.vmt", b"0123456789" * 3)])
        corrected = navmap.corrected()
        for what, fields, shows_length in self.STATES:
            state = cut_short(navmap, fields)
            self.assertNotEqual(state, corrected)
            prompt = (with_question_line(CRC_PROMPT, shown(navmap.stored_length()))
                      if shows_length else CRC_PROMPT)
            for key in (b"y", b"N"):
                with self.subTest(what, key=key):
                    path = self.write_map(state)
                    status, output, _ = converse([path], [("(Y/N)\n", key), (PRESS_A_KEY, b"q")])
                    self.assertEqual(status, 0)
                    self.assertEqual(
                        output,
                        harness.dialogue_until_prompt(path, navmap, 2, NAV_NAME, 9, navmap.length)
                        + prompt + (CRC_AFTER_YES if key == b"y" else "Aborting.\n")
                        + PRESS_A_KEY)
                    if key == b"y":
                        self.assertEqual(self.read(path), corrected)
                        self.assertArchiveAccepted(self.read(path))
                    else:
                        self.assertEqual(self.read(path), state, "the map was written")

    def test_the_length_right_and_the_crc_right_is_already_correct(self):
        # What a finished correction leaves, and the CRC-32 alone written
        # where the length was not: a normal correction.
        navmap = mapmaker.nav_map()
        corrected = navmap.corrected()
        path = self.write_map(corrected)
        self.assertDetachedOutput(
            path, harness.dialogue_until_prompt(path, navmap, 1, NAV_NAME, 9, navmap.length) +
            "Stored nav file is already correct.\n")

    def test_without_a_terminal_the_crc_question_is_answered_no(self):
        navmap = mapmaker.nav_map()
        path = self.write_map(cut_short(navmap, ()))
        self.assertDetachedOutput(
            path, harness.dialogue_until_prompt(path, navmap, 1, NAV_NAME, 9, navmap.length) +
            with_question_line(CRC_PROMPT, shown(navmap.stored_length())) +
            harness.NO_KEY_ABORTING)


def recording(navmap, length):
    """The map with the nav recording length and both stored CRC-32s those
    of its data so: as if it had been packed so."""
    data = bytearray(navmap.data)
    struct.pack_into("<i", data, navmap.length_offset(), length)
    size = struct.unpack_from("<I", data, navmap.local_header + 22)[0]
    crc = zlib.crc32(bytes(data[navmap.nav_data:navmap.nav_data + size]))
    struct.pack_into("<I", data, navmap.local_header + 14, crc)
    struct.pack_into("<I", data, navmap.central_header + 16, crc)
    return bytes(data)


class DamagedNavs(CorrectionTestCase):
    """A damaged nav is refused, whether it records the map's length or
    another; what a correction cut short leaves (any of its three writes on
    the disk, each whole or torn) is still finished, except where both
    CRC-32 fields are torn, or the recorded length was at or above the
    map's, or below 0, and the new length is on the disk whole without
    either CRC-32."""

    def test_byte_flips(self):
        cases = [
            # (what, the nav map, the byte's offset in the nav's data, the
            # bits flipped)
            ("a stale nav's first body byte", mapmaker.nav_map(), 12, 0x01),
            ("a stale nav's middle body byte", mapmaker.nav_map(), 16, 0x80),
            ("a stale nav's last body byte", mapmaker.nav_map(), 24, 0x10),
            ("a stale nav's version, 9 to 8", mapmaker.nav_map(), 4, 0x01),
            ("a stale nav's recorded length, low byte", mapmaker.nav_map(), 8, 0x01),
            ("a stale nav's recorded length, second byte", mapmaker.nav_map(), 9, 0x02),
            ("a stale nav's recorded length, top byte", mapmaker.nav_map(), 11, 0x40),
            ("a stale nav's sub-version", mapmaker.nav_map(version=16, sub_version=1), 8, 0x04),
            ("a right nav's first body byte", mapmaker.nav_map(stale=False), 12, 0x01),
            ("a right nav's middle body byte", mapmaker.nav_map(stale=False), 16, 0x80),
            ("a right nav's last body byte", mapmaker.nav_map(stale=False), 24, 0x10),
            ("a right nav's version, 9 to 8", mapmaker.nav_map(stale=False), 4, 0x01),
            ("a right nav's sub-version",
             mapmaker.nav_map(version=16, sub_version=1, stale=False), 8, 0x04),
        ]
        for what, navmap, offset, bits in cases:
            with self.subTest(what):
                data = bytearray(navmap.data)
                data[navmap.nav_data + offset] ^= bits
                path = self.write_map(bytes(data))
                version = struct.unpack_from("<i", data, navmap.nav_data + 4)[0]
                stored = struct.unpack_from("<i", data, navmap.length_offset())[0]
                self.assertDetachedOutput(
                    path, harness.dialogue_until_prompt(path, navmap, 1, NAV_NAME, version,
                                                        stored) + UNEXPLAINED)

    def test_every_cut_short_state(self):
        """Each of the three fields not written, written whole or torn: the
        length with its low byte written, a CRC-32 with its two low ones. The
        nav recorded 291 (0x123) for a map of 1257 (0x4E9): a torn length
        reads 489 (0x1E9)."""
        navmap = mapmaker.nav_map()
        old = 291
        before = recording(navmap, old)
        corrected = navmap.corrected()
        length_at = navmap.length_offset()
        fields = (length_at, navmap.local_header + 14, navmap.central_header + 16)
        torn_bytes = (1, 2, 2)
        self.assertEqual(navmap.length, 1257)
        for states in itertools.product(("none", "whole", "torn"), repeat=3):
            length_state, local_state, central_state = states
            with self.subTest(length=length_state, local=local_state, central=central_state):
                data = bytearray(before)
                for position, state, torn in zip(fields, states, torn_bytes):
                    count = {"none": 0, "whole": 4, "torn": torn}[state]
                    data[position:position + count] = corrected[position:position + count]
                data = bytes(data)
                stored = {"none": old, "whole": navmap.length, "torn": 489}[length_state]
                until = harness.dialogue_until_prompt("test_map.bsp", navmap, 1, NAV_NAME, 9,
                                                      stored)
                crcs = (local_state, central_state)
                if crcs == ("torn", "torn"):
                    path = self.write_map(data)
                    self.assertDetachedOutput(path, until + UNEXPLAINED)
                    continue
                if states == ("whole", "whole", "whole"):
                    path = self.write_map(data)
                    self.assertDetachedOutput(path, until + "Stored nav file is already correct.\n")
                    continue
                # The old length is shown where neither field holds the
                # CRC-32 of the data as they stand or of the corrected data.
                shows_old = "whole" not in crcs and (length_state != "none" or "none" not in crcs)
                prompt = CRC_PROMPT if length_state == "whole" else PROMPT
                if shows_old:
                    prompt = with_question_line(prompt, shown(old))
                path = self.write_map(data)
                self.assertDetachedOutput(path, until + prompt + harness.NO_KEY_ABORTING)
                status, output, _ = converse([path], [("(Y/N)\n", b"y"), (PRESS_A_KEY, b"q")])
                self.assertEqual(status, 0)
                self.assertEqual(output, until + prompt + (
                    CRC_AFTER_YES if length_state == "whole" else AFTER_YES) + PRESS_A_KEY)
                self.assertEqual(self.read(path), corrected)

    def test_a_length_that_no_finishing_can_follow(self):
        """A nav that recorded more than the map's length, or less than 0,
        whose correction left the new length alone on the disk: the CRC-32s
        then solve to a length that the rule for a right length refuses."""
        navmap = mapmaker.nav_map()
        corrected = navmap.corrected()
        at = navmap.length_offset()
        for old in (navmap.length + 1, 5000, -5):
            with self.subTest(old=old):
                data = bytearray(recording(navmap, old))
                data[at:at + 4] = corrected[at:at + 4]
                path = self.write_map(bytes(data))
                self.assertDetachedOutput(
                    path, harness.dialogue_until_prompt(path, navmap, 1, NAV_NAME, 9,
                                                        navmap.length) + UNEXPLAINED)


class AMapReplacedAtTheQuestion(CorrectionTestCase):
    """Another program puts a new file at the map's path, or removes it,
    while the question waits: after the yes nothing is written, and the
    path holds what the other program left there."""

    @posix_only
    def test_table(self):
        navmap = mapmaker.nav_map()

        def renamed_over(full_path):
            copy = full_path + ".new"
            with open(copy, "wb") as out:
                out.write(navmap.data)
            os.replace(copy, full_path)
            return navmap.data

        def removed_and_written_anew(full_path):
            os.remove(full_path)
            with open(full_path, "wb") as out:
                out.write(navmap.data)
            return navmap.data

        def removed(full_path):
            os.remove(full_path)
            return None

        for replace in (renamed_over, removed_and_written_anew, removed):
            with self.subTest(replace.__name__):
                path = self.write_map(navmap.data)
                full_path = os.path.join(self.folder, path)
                session = PtySession([path])
                self.addCleanup(session.close)
                session.expect(PROMPT)
                session.wait_for_key_wait()
                left = replace(full_path)
                session.send(b"y")
                session.expect(CHANGED + PRESS_A_KEY)
                session.wait_for_key_wait()
                session.send(b"q")
                self.assertEqual(session.finish(), 0)
                self.assertEqual(
                    session.text(),
                    harness.dialogue_until_prompt(path, navmap, 1, NAV_NAME, 9,
                                                  navmap.stored_length())
                    + PROMPT + CHANGED + PRESS_A_KEY)
                if left is None:
                    self.assertFalse(os.path.exists(full_path), "a map was created")
                else:
                    self.assertEqual(self.read(path), left)


class ANavTheGameNeverLoads(CorrectionTestCase):
    """The game loads only maps/<map name>.nav: any other name is corrected
    all the same, with a warning that names the file it wants."""

    def test_table(self):
        cases = [
            # (map file, nav entry, the name the game loads, or None where it
            # is the entry's)
            ("test_map.bsp", "maps/test_map.nav", None),
            ("test_map.bsp", "MAPS\\Test_Map.NAV", None),
            ("Test_Map.BSP", "maps/test_map.nav", None),
            ("test_map_final.bsp", "maps/test_map.nav", "maps/test_map_final.nav"),
            ("test_map.bsp", "C:\\maps\\test_map.nav", "maps/test_map.nav"),
            ("de.v2.bsp", "maps/de.nav", "maps/de.v2.nav"),
        ]
        for map_file, nav_name, wanted in cases:
            with self.subTest(map_file=map_file, nav_name=nav_name):
                warning = "" if wanted is None else (
                    f"Warning: the game loads only {wanted} for this map.\n"
                    f"Rename the map after the nav file, or pack it as {wanted}.\n")
                navmap = mapmaker.nav_map(nav_name=nav_name)
                path = self.write_map(navmap.data, map_file)
                status, output, _ = converse([path], [("(Y/N)\n", b"y"), (PRESS_A_KEY, b"q")])
                self.assertEqual(status, 0)
                self.assertEqual(
                    output,
                    reading(path) + length_line(navmap.length) +
                    "1 entries in the Pakfile directory.\n"
                    f"Found nav file {nav_name} in Pakfile.\n" + warning +
                    "Nav file signature is valid.\n"
                    "Nav file version is 9.\n"
                    f"BSP length stored in nav file is {navmap.stored_length()} bytes.\n" +
                    PROMPT + AFTER_YES + PRESS_A_KEY)
                self.assertEqual(self.read(path), navmap.corrected())


if __name__ == "__main__":
    unittest.main()
