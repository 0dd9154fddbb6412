"""Checks the release folder that tools/dist makes: it holds exactly the
files of the RELEASE table, each laid out as it should be.

The Windows .zip unpacks to one folder with pakmender.exe, README.txt,
LICENSE.txt and CHANGES.txt (CR LF line ends), README.txt is the user's
guide, CHANGES.txt is CHANGELOG.md, whose newest release is VERSION, and the
executable carries the project's version in its version resource. The .deb
holds the program, the manual page, the user's guide as
share/doc/pakmender/README, Debian's copyright file and changelog (its
newest entry VERSION), and nothing outside /usr. The Linux .tar.gz holds
the program, the manual page and the guide as the .deb does, but in place of
Debian's two files has CHANGELOG.md beside the guide as README and the
licence as LICENSE at the top of its one folder. The source tarball holds
the tree's files in one folder pakmender-VERSION, as they are but for the
release's time in packaging/source-date-epoch. Both tarballs are packed as
packaging/tar-gz packs: the top folder a member of its own, names in sorted
order, every member dated TIME, rwxr-xr-x or rw-r--r--, owner and group 0
by number alone, gzip without a name or time. SHA256SUMS lists the four
packages, in the C locale's order, with their SHA-256 checksums. The .deb
is named after Debian's ARCHITECTURE and the Linux .tar.gz after CMake's
PROCESSOR, those the build was made for.
Usage: check_packages.py VERSION GUIDE DIST TIME ARCHITECTURE PROCESSOR"""

import gzip
import hashlib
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


def check_zip(path, release):
    version, guide = release.version, release.guide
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


PROGRAM = ("bin/pakmender", "share/man/man1/pakmender.1.gz", "share/doc/pakmender/README")
DEBIAN_FILES = ("share/doc/pakmender/copyright", "share/doc/pakmender/changelog.gz")


def sorted_tree_order(names):
    """The names of a tar archive in the order of tar's --sort=name: each
    folder, then what it holds, in the order of their names' bytes."""
    children = {}
    for name in names:
        path = name.rstrip("/")
        parent = path.rsplit("/", 1)[0] if "/" in path else ""
        children.setdefault(parent, []).append(name)
    order = []

    def walk(parent):
        for name in sorted(children.get(parent, []), key=lambda n: n.rstrip("/").encode()):
            order.append(name)
            walk(name.rstrip("/"))
    walk("")
    return order


def check_packed(path, top, release, executable):
    """A .tar.gz packed as packaging/tar-gz packs, its one top folder top:
    gives its members. executable(name) says whether a file in it is one
    that someone may run."""
    with open(path, "rb") as packed:
        header = packed.read(10)
    # RFC 1952: no FNAME flag (bit 3) and MTIME 0, as gzip -n writes it.
    if header[:3] != b"\x1f\x8b\x08" or header[3] & 0x08 or header[4:8] != bytes(4):
        fail(f"{path}: its gzip header carries a name or a time")
    with tarfile.open(path) as archive:
        members = archive.getmembers()
    names = [member.name + ("/" if member.isdir() else "") for member in members]
    if not names or names[0] != top:
        fail(f"{path}: its first member is {names[:1]}, not the folder {top}")
    if any(not name.startswith(top) for name in names):
        fail(f"{path} has members outside its one folder {top}: {names}")
    if names != sorted_tree_order(names):
        fail(f"{path}: its members are not in sorted order: {names}")
    for member in members:
        if not (member.isdir() or member.isfile()):
            fail(f"{path}: {member.name} is neither a folder nor a file")
        wanted = 0o755 if member.isdir() or executable(member.name[len(top):]) else 0o644
        if member.mode != wanted:
            fail(f"{path}: {member.name} has mode {member.mode:o}, not {wanted:o}")
        if member.mtime != release.time:
            fail(f"{path}: {member.name} is dated {member.mtime}, not {release.time}")
        if (member.uid, member.gid, member.uname, member.gname) != (0, 0, "", ""):
            fail(f"{path}: {member.name} has owner {member.uid}:{member.gid} "
                 f"({member.uname!r}:{member.gname!r}), not 0:0 by number alone")
    return members


def check_tar(path, release):
    folder = f"pakmender-{release.version}-linux-{release.processor}/"
    members = check_packed(path, folder, release, lambda name: name == "bin/pakmender")
    files = sorted(member.name[len(folder):] for member in members if member.isfile())
    wanted = sorted(PROGRAM + ("README", "LICENSE", "CHANGELOG.md"))
    if files != wanted:
        fail(f"{path} holds {files}, not {wanted}")
    with tarfile.open(path) as archive:
        for name, text, what in (("share/doc/pakmender/README", release.guide, "the guide"),
                                 ("README", release.guide, "the guide"),
                                 ("LICENSE", read_root("LICENSE"), "the licence"),
                                 ("CHANGELOG.md", read_root("CHANGELOG.md"), "CHANGELOG.md")):
            if archive.extractfile(folder + name).read() != text:
                fail(f"{path}: {name} is not {what}")
    print(f"{path}: the program, its manual page and the user's guide, with the guide, the "
          "licence and CHANGELOG.md at its top, packed as packaging/tar-gz packs")


def check_source(path, release):
    folder = f"pakmender-{release.version}/"

    def executable(name):
        return os.access(os.path.join(ROOT, name), os.X_OK)
    members = check_packed(path, folder, release, executable)
    with tarfile.open(path) as archive:
        for member in members:
            if not member.isfile():
                continue
            name = member.name[len(folder):]
            data = archive.extractfile(member).read()
            wanted = read_root(name)
            if name == "packaging/source-date-epoch":
                # git archive's placeholder, or its time, becomes the release's.
                wanted = re.sub(rb"(?m)^(\$Format:%ct\$|[0-9]+)$", str(release.time).encode(),
                                wanted)
            if data != wanted:
                fail(f"{path}: {name} is not the tree's")
    count = sum(member.isfile() for member in members)
    print(f"{path}: the tree's {count} files, the release's time in "
          "packaging/source-date-epoch, packed as packaging/tar-gz packs")


def check_sums(path, release):
    packages = sorted((name for name in os.listdir(os.path.dirname(path)) if name != "SHA256SUMS"),
                      key=str.encode)
    lines = []
    for name in packages:
        with open(os.path.join(os.path.dirname(path), name), "rb") as package:
            lines.append(f"{hashlib.sha256(package.read()).hexdigest()}  {name}\n")
    with open(path, encoding="ascii") as sums:
        listed = sums.read()
    if listed != "".join(lines):
        fail(f"{path} lists {listed!r}, not {''.join(lines)!r}")
    print(f"{path}: the {len(packages)} packages and their SHA-256 checksums")


def check_deb(path, release):
    version, guide = release.version, release.guide
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["dpkg-deb", "-x", path, folder], check=True)
        if os.listdir(folder) != ["usr"]:
            fail(f"{path} holds {sorted(os.listdir(folder))} at its root, not usr alone")
        for wanted in PROGRAM + DEBIAN_FILES:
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


class Release:
    def __init__(self, version, guide, time, deb_architecture, processor):
        self.version, self.guide, self.time = version, guide, time
        self.deb_architecture, self.processor = deb_architecture, processor


# The release folder: each file it holds, by name, and the check of it.
RELEASE = [
    ("pakmender_{version}_{deb_architecture}.deb", check_deb),
    ("pakmender-{version}-win64.zip", check_zip),
    ("pakmender-{version}-linux-{processor}.tar.gz", check_tar),
    # The source tarball.
    ("pakmender-{version}.tar.gz", check_source),
    ("SHA256SUMS", check_sums),
]


if __name__ == "__main__":
    version, guide_path, dist, time, deb_architecture, processor = sys.argv[1:]
    with open(guide_path, "rb") as guide_file:
        guide = guide_file.read()
    if b"\r" in guide or not guide.startswith(b"Pakmender "):
        fail(f"{guide_path} is not the user's guide with LF line ends")
    release = Release(version, guide, int(time), deb_architecture, processor)
    names = {"version": version, "deb_architecture": deb_architecture, "processor": processor}
    wanted = sorted(name.format(**names) for name, _ in RELEASE)
    if sorted(os.listdir(dist)) != wanted:
        fail(f"{dist} holds {sorted(os.listdir(dist))}, not {wanted}")
    for name, check in RELEASE:
        check(os.path.join(dist, name.format(**names)), release)
