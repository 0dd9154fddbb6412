"""Checks the built packages' layout: the Windows .zip unpacks to one folder
with pakmender.exe, README.txt, LICENSE.txt and CHANGES.txt (CR LF line
ends), README.txt is the user's guide, CHANGES.txt is CHANGELOG.md, whose
newest release is VERSION, and the executable carries the project's version
in its version resource; the .tar.gz and the .deb hold the program, the
manual page, the copyright file, Debian's changelog (its newest entry
VERSION) and the user's guide as share/doc/pakmender/README; the .tar.gz
also has the guide as README and the licence as LICENSE at the top of its
one folder, and its folders and files are rwxr-xr-x or rw-r--r--; the .deb
holds nothing outside /usr.
Usage: check_packages.py VERSION GUIDE WINDOWS_ZIP LINUX_TAR_GZ DEB"""

import gzip
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile

import pefile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def fail(message):
    sys.exit(f"check_packages: {message}")


def read_root(name):
    with open(os.path.join(ROOT, name), "rb") as source:
        return source.read()


def check_zip(path, version, guide):
    folder = f"pakmender-{version}-win64/"
    texts = ("README.txt", "LICENSE.txt", "CHANGES.txt")
    with zipfile.ZipFile(path) as archive:
        names = sorted(name for name in archive.namelist() if not name.endswith("/"))
        wanted = sorted(folder + name for name in ("pakmender.exe",) + texts)
        if names != wanted:
            fail(f"{path} holds {names}, not {wanted}")
        for text in texts:
            data = archive.read(folder + text)
            if data.count(b"\n") == 0 or data.count(b"\n") != data.count(b"\r\n"):
                fail(f"{text} does not have CR LF line ends throughout")
        if archive.read(folder + "README.txt") != guide.replace(b"\n", b"\r\n"):
            fail(f"{path}: README.txt is not the user's guide")
        changelog = read_root("CHANGELOG.md")
        if archive.read(folder + "CHANGES.txt") != changelog.replace(b"\n", b"\r\n"):
            fail(f"{path}: CHANGES.txt is not CHANGELOG.md")
        newest = re.search(rb"^## (\S+) - ", changelog, re.M)
        if not newest or newest.group(1) != version.encode():
            fail(f"{path}: the newest release in CHANGES.txt is not version {version}")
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
    numbers = [int(part) for part in version.split(".")] + [0, 0]
    expected = (numbers[0] << 16 | numbers[1], numbers[2] << 16)
    for what, ms, ls in (("file", fixed.FileVersionMS, fixed.FileVersionLS),
                         ("product", fixed.ProductVersionMS, fixed.ProductVersionLS)):
        if (ms, ls) != expected:
            fail(f"fixed {what} version is {ms:#x},{ls:#x}")
    check_manifest(pe)
    print(f"{path}: one folder with pakmender.exe, README.txt, LICENSE.txt and CHANGES.txt; "
          f"version resource {strings['ProductName']} {version}")


# The Windows versions from Vista to 10 and 11, as the manifest names them.
SUPPORTED_OS = {"{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}


def check_manifest(pe):
    """The executable's application manifest (resource 1 of type
    RT_MANIFEST, which the system reads at start) declares long paths and
    the supported Windows versions."""
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    ids = [entry for kind in (resources.entries if resources else [])
           if kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"] for entry in kind.directory.entries]
    if [entry.id for entry in ids] != [1]:
        fail(f"the executable has manifests {[entry.id for entry in ids]}, not resource 1 alone")
    data = ids[0].directory.entries[0].data.struct
    root = ElementTree.fromstring(pe.get_data(data.OffsetToData, data.Size))
    asm_v3 = "{urn:schemas-microsoft-com:asm.v3}"
    settings = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
    aware = root.findall(f"{asm_v3}application/{asm_v3}windowsSettings/{settings}longPathAware")
    if [element.text for element in aware] != ["true"]:
        fail("the manifest does not declare longPathAware true")
    compatibility = "{urn:schemas-microsoft-com:compatibility.v1}"
    found = {element.get("Id") for element in
             root.findall(f"{compatibility}compatibility/{compatibility}application/"
                          f"{compatibility}supportedOS")}
    if found != SUPPORTED_OS:
        fail(f"the manifest names the Windows versions {sorted(found)}")
    print("pakmender.exe: its manifest declares long paths and Windows Vista to 11")


DOCUMENTS = ("bin/pakmender", "share/man/man1/pakmender.1.gz",
             "share/doc/pakmender/copyright", "share/doc/pakmender/changelog.gz")


def check_tar(path, version, guide):
    folder = f"pakmender-{version}-linux-x86_64/"
    with tarfile.open(path) as archive:
        members = archive.getmembers()
        names = [member.name for member in members]
        if any(not name.startswith(folder) for name in names):
            fail(f"{path} has members outside its one folder {folder}: {names}")
        for wanted in DOCUMENTS + ("share/doc/pakmender/README", "README", "LICENSE"):
            if folder + wanted not in names:
                fail(f"{path} has no {wanted}")
        for name, text in (("share/doc/pakmender/README", guide), ("README", guide),
                           ("LICENSE", read_root("LICENSE"))):
            if archive.extractfile(folder + name).read() != text:
                fail(f"{path}: {name} is not the {'licence' if name == 'LICENSE' else 'guide'}")
        for member in members:
            wanted = 0o755 if member.isdir() or member.name == folder + "bin/pakmender" else 0o644
            if member.mode != wanted:
                fail(f"{path}: {member.name} has mode {member.mode:o}, not {wanted:o}")
    print(f"{path}: the program, its manual page, the copyright file, the changelog "
          "and the user's guide, with the guide and the licence at its top")


def check_deb(path, version, guide):
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["dpkg-deb", "-x", path, folder], check=True)
        if os.listdir(folder) != ["usr"]:
            fail(f"{path} holds {sorted(os.listdir(folder))} at its root, not usr alone")
        for wanted in DOCUMENTS:
            if not os.path.isfile(os.path.join(folder, "usr", wanted)):
                fail(f"{path} has no /usr/{wanted}")
        with open(os.path.join(folder, "usr/share/doc/pakmender/README"), "rb") as readme:
            if readme.read() != guide:
                fail(f"{path}: /usr/share/doc/pakmender/README is not the user's guide")
        with gzip.open(os.path.join(folder, "usr/share/doc/pakmender/changelog.gz")) as changes:
            changelog = changes.read()
    if b"\r" in changelog:
        fail(f"{path}: changelog.gz has CR characters")
    if not changelog.startswith(f"pakmender ({version}) ".encode()):
        fail(f"{path}: the newest entry of changelog.gz is not version {version}")
    print(f"{path}: the program, its manual page, the copyright file, the changelog "
          "and the user's guide")


if __name__ == "__main__":
    version, guide_path, windows_zip, linux_tar, deb = sys.argv[1:]
    with open(guide_path, "rb") as guide_file:
        guide = guide_file.read()
    if b"\r" in guide or not guide.startswith(b"Pakmender "):
        fail(f"{guide_path} is not the user's guide with LF line ends")
    check_deb(deb, version, guide)
    check_zip(windows_zip, version, guide)
    check_tar(linux_tar, version, guide)
