"""Checks the built packages' layout: the Windows .zip unpacks to one folder
with pakmender.exe, README.txt and LICENSE.txt (CR LF line ends), and the
executable carries the project's version in its version resource; the
.tar.gz holds the manual page and the licence.
Usage: check_packages.py VERSION WINDOWS_ZIP LINUX_TAR_GZ"""

import io
import sys
import tarfile
import zipfile

import pefile


def fail(message):
    sys.exit(f"check_packages: {message}")


def check_zip(path, version):
    folder = f"pakmender-{version}-win64/"
    with zipfile.ZipFile(path) as archive:
        names = sorted(name for name in archive.namelist() if not name.endswith("/"))
        wanted = sorted(folder + name for name in ("pakmender.exe", "README.txt", "LICENSE.txt"))
        if names != wanted:
            fail(f"{path} holds {names}, not {wanted}")
        for text in ("README.txt", "LICENSE.txt"):
            data = archive.read(folder + text)
            if data.count(b"\n") == 0 or data.count(b"\n") != data.count(b"\r\n"):
                fail(f"{text} does not have CR LF line ends throughout")
        executable = archive.read(folder + "pakmender.exe")
    pe = pefile.PE(data=executable)
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    for key in ("FileVersion", "ProductVersion"):
        if strings.get(key) != version:
            fail(f"version resource {key} is {strings.get(key)!r}, not {version!r}")
    for key in ("ProductName", "FileDescription", "LegalCopyright"):
        if not strings.get(key):
            fail(f"version resource has no {key}")
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = [int(part) for part in version.split(".")]
    expected = (numbers[0] << 16 | numbers[1], numbers[2] << 16)
    for what, ms, ls in (("file", fixed.FileVersionMS, fixed.FileVersionLS),
                         ("product", fixed.ProductVersionMS, fixed.ProductVersionLS)):
        if (ms, ls) != expected:
            fail(f"fixed {what} version is {ms:#x},{ls:#x}")
    print(f"{path}: one folder with pakmender.exe, README.txt and LICENSE.txt; "
          f"version resource {strings['ProductName']} {version}")


def check_tar(path):
    with tarfile.open(path) as archive:
        names = archive.getnames()
    for wanted in ("/bin/pakmender", "/share/man/man1/pakmender.1.gz",
                   "/share/doc/pakmender/LICENSE"):
        if not any(name.endswith(wanted) for name in names):
            fail(f"{path} has no {wanted}")
    print(f"{path}: the program, its manual page and the licence")


if __name__ == "__main__":
    version, windows_zip, linux_tar = sys.argv[1:]
    check_zip(windows_zip, version)
    check_tar(linux_tar)
