"""A real Counter-Strike: Source map and the navigation file made for it,
packed the way a map maker's packer does it, then corrected."""

import io
import os
import struct
import unittest
import zipfile

from harness import HERE, CorrectionTestCase, mapmaker

REALDATA = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "realdata"))
MAP = os.path.join(REALDATA, "aim_map.bsp")
NAV = os.path.join(REALDATA, "aim_map.nav")


def pack_nav_into_map(map_data, nav_data, name):
    """Adds nav_data to the map's Pakfile as a stored entry with zipfile,
    writes the new Pakfile back as lump 40 and updates its length. The
    Pakfile must be the map's last lump."""
    offset, length = mapmaker.pakfile_lump(map_data)
    assert offset + length == len(map_data), "the Pakfile is not the last lump"
    pak = io.BytesIO(map_data[offset:])
    with zipfile.ZipFile(pak, "a") as archive:
        info = zipfile.ZipInfo(name, date_time=mapmaker.FIXED_DATE)
        info.compress_type = zipfile.ZIP_STORED
        archive.writestr(info, nav_data)
    packed = bytearray(map_data[:offset] + pak.getvalue())
    struct.pack_into("<i", packed, mapmaker.PAKFILE_DESCRIPTOR + 4, len(pak.getvalue()))
    return bytes(packed)


@unittest.skipUnless(os.path.isfile(MAP) and os.path.isfile(NAV),
                     f"the real map data is not at {REALDATA}: skipped")
class RealMap(CorrectionTestCase):
    def test_packed_real_nav_is_corrected(self):
        with open(MAP, "rb") as source:
            map_data = source.read()
        with open(NAV, "rb") as source:
            nav_data = source.read()
        # The nav records the map's exact length before packing.
        self.assertEqual(struct.unpack_from("<i", nav_data, 8)[0], len(map_data))
        packed = pack_nav_into_map(map_data, nav_data, "maps/aim_map.nav")
        self.assertGreater(len(packed), len(map_data))
        navmap = mapmaker.NavMap(packed, mapmaker.pakfile_lump(packed)[0], "maps/aim_map.nav")
        _, after = self.correct(navmap, name="maps/aim_map.nav", entries=2, version=9)
        self.assertOnlyFieldsChanged(navmap, after, 8)
        self.assertArchiveAccepted(after)
        # The nav entry's data is the real nav with only its length changed.
        with zipfile.ZipFile(io.BytesIO(mapmaker.pakfile_of(after))) as archive:
            corrected = archive.read("maps/aim_map.nav")
        self.assertEqual(corrected[:8] + corrected[12:], nav_data[:8] + nav_data[12:])
        self.assertEqual(struct.unpack_from("<i", corrected, 8)[0], len(after))


if __name__ == "__main__":
    unittest.main()
