"""The user's guide and the manual page say what the program does.

Every message the program prints is either a progress line or has an entry
in doc/messages.txt, from which both documents are made; the built guide
and manual page carry every entry as it is written there, the manual page
(which is for Linux) without what holds on Windows alone; the guide keeps
its layout; and the guide's sample run, its banner line, its other lines of
the program's output and every message it quotes are what the program
prints. The manual page has the sections that manual pages have, and shows
its messages unhyphenated and unbroken; the changelog that the build gives
the packages (Debian's on Linux, CHANGES.txt on Windows) is CHANGELOG.md."""

import datetime
import email.utils
import gzip
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

from harness import (PAKMENDER, PRESS_A_KEY, WINDOWS, MapTestCase, converse, mapmaker,
                     run_detached)

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
# The guide's text lines are at most this long.
WIDTH = 76

# Lines that report progress and end no run.
PROGRESS = [
    "Reading %s...",
    "BSP file length is %d bytes.",
    "%d entries in the Pakfile directory.",
    "No entries in the Pakfile directory.",
    "Nav file signature is valid.",
    "Nav file version is %d.",
    "BSP length stored in nav file is %d bytes.",
    "Wrote updated nav file.\nCalculating new CRC...",
    "Writing new CRC...",
    "Press a key to exit",
]
LITERAL = r'"((?:[^"\\]|\\.)*)"'
# What the manual page must not say: it is for Linux, and these are the
# Windows program's, Explorer's and the Windows console's.
WINDOWS_ONLY = [r"pakmender\.exe", r"\bExplorer\b", r"\bdrop", r"\bdrag",
                # The file attribute's name, in its capital: any file may be read-only.
                r"(?-i:Read-only)",
                r"\bProperties\b", r"CONIN", r"console window", r"Task Manager", r"taskkill",
                r"Command Prompt", r"PowerShell", r"certutil", r"Get-FileHash"]


def source_literals(text):
    """The string literals of C++ source text outside its comments, each run
    of adjacent literals joined: (the code before the run, the run's text
    with its escapes undone)."""
    runs, code, i = [], [], 0
    while i < len(text):
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = len(text) if i < 0 else i
        elif text.startswith("/*", i):
            i = text.index("*/", i) + 2
        elif text[i] == "'":
            end = re.compile(r"'(?:[^'\\]|\\.)*'").match(text, i).end()
            code.append(text[i:end])
            i = end
        elif text[i] == '"':
            run = re.compile(r"(?:" + LITERAL + r"\s*)+").match(text, i)
            literal = "".join(re.findall(LITERAL, run.group(0)))
            runs.append(("".join(code), literal.encode().decode("unicode_escape")))
            code.append(" ")
            i = run.end()
        else:
            code.append(text[i])
            i += 1
    return runs


def printed_messages():
    """Every message in the program's sources, with its line feeds between
    lines and none at the end: the format string of every Print call, and
    every other text of whole lines that is no line of those (a table's
    message, which a Print call passes on as "%s")."""
    printed, kept = [], []
    for folder, _, names in os.walk(os.path.join(ROOT, "src")):
        for name in names:
            if not name.endswith(".cc"):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as source:
                text = source.read()
            for before, literal in source_literals(text):
                if re.search(r"\bPrint\(\s*$", before):
                    if literal != "%s":
                        printed.append(literal.rstrip("\n"))
                elif literal.endswith("\n"):
                    kept.append(literal.rstrip("\n"))
    lines = {line for message in printed for line in message.split("\n")}
    return printed + [message for message in kept
                      if message not in printed and message not in lines]


def banner_usage(messages):
    """The banner's last line, its usage line: what doc/messages.txt explains
    of it."""
    banners = [message for message in messages if message.startswith("Pakmender v")]
    assert len(banners) == 1, banners
    return banners[0].split("\n")[-1]


def message_entries():
    """The entries of doc/messages.txt: each with its messages (a message's
    lines joined by line feeds), those of them that only the Windows program
    prints, and its means and do text as paragraphs, each (platform, text),
    the platform "all", "windows" or "linux"."""
    entries, entry, field = [], None, None
    with open(os.path.join(ROOT, "doc", "messages.txt"), encoding="utf-8") as source:
        lines = source.read().split("\n") + [""]
    for number, line in enumerate(lines, 1):
        if line.startswith("#"):
            continue
        if not line:
            if entry:
                entries.append(entry)
            entry, field = None, None
            continue
        if entry is None:
            entry = {"messages": [], "windows_messages": [], "means": [], "do": []}
        start = re.match(r"(windows message|message|means|do|windows|linux): (.*)$", line)
        if start:
            key, text = start.groups()
            if key in ("message", "windows message"):
                if key == "windows message":
                    entry["windows_messages"].append(len(entry["messages"]))
                entry["messages"].append(text)
                field = key
            elif key in ("means", "do"):
                entry[key].append(("all", text))
                field = key
            else:
                assert field in ("means", "do"), f"messages.txt:{number}: {key}: after {field}"
                entry[field].append((key, text))
        elif line.startswith("  ") and field in ("message", "windows message"):
            entry["messages"][-1] += "\n" + line[2:]
        elif line.startswith("  ") and field:
            platform, text = entry[field][-1]
            entry[field][-1] = (platform, text + " " + line[2:])
        else:
            raise AssertionError(f"messages.txt:{number}: cannot read {line!r}")
    for entry in entries:
        entry["windows_messages"] = [entry["messages"][i] for i in entry["windows_messages"]]
    return entries


def manual_page_entries():
    """The entries of doc/messages.txt that the manual page, which is for
    Linux, carries: each with the messages that the Linux program prints."""
    entries = []
    for entry in message_entries():
        linux = [message for message in entry["messages"]
                 if message not in entry["windows_messages"]]
        if linux:
            entries.append({**entry, "messages": linux})
    return entries


def explained_messages():
    return [message for entry in message_entries() for message in entry["messages"]]


def matches(format_string, explained):
    """Whether an explained message reads as the format string printed, with
    <what varies> or a fixed value for each conversion."""
    pattern = "".join(".+?" if part in ("%s", "%d", "%X", "%lld") else re.escape(part)
                      for part in re.split(r"(%[sdX]|%lld)", format_string))
    return re.fullmatch(pattern, explained) is not None


def words(text):
    return " ".join(text.split())


def built_document(name):
    """A document as the build made it, beside the executable under test."""
    path = os.path.join(os.path.dirname(PAKMENDER), name)
    with open(path, encoding="utf-8") as document:
        return document.read()


def guide_sections(guide):
    """The guide's sections by heading, each its text without the heading."""
    lines = guide.split("\n")
    sections, heading = {}, None
    for i, line in enumerate(lines):
        if i + 1 < len(lines) and line and re.fullmatch(r"-+", lines[i + 1]):
            heading = line
            sections[heading] = []
        elif heading and not re.fullmatch(r"-+", line):
            sections[heading].append(line)
    return {name: "\n".join(text).strip("\n") for name, text in sections.items()}


def guide_table(guide):
    """The guide's message table read back: each entry's messages (a message
    too long for a line joined again) and its means and do paragraphs, as
    message_entries gives them."""
    entries = []
    for block in guide_sections(guide)["Messages"].split("\n\n"):
        lines = block.split("\n")
        if "  What it means:" not in lines:
            continue
        entry = {"messages": [], "means": [], "do": []}
        field = "messages"
        for line in lines:
            if line == "  What it means:":
                field = "means"
            elif line == "  What to do:":
                field = "do"
            elif field == "messages" and line.startswith("  "):
                entry["messages"][-1] += " " + line[2:]
            elif field == "messages":
                entry["messages"].append(line)
            else:
                label = re.match(r"    (Windows|Linux): (.*)$", line)
                if label:
                    entry[field].append((label.group(1).lower(), label.group(2)))
                elif line.startswith("    ") and entry[field] and not line.startswith("     "):
                    platform, text = entry[field][-1]
                    entry[field][-1] = (platform, text + " " + line[4:])
                elif line.startswith("    "):
                    entry[field].append(("all", line[4:]))
                else:
                    raise AssertionError(f"the guide's table holds {line!r}")
        entries.append(entry)
    return entries


def roff_plain(text):
    return (text.replace("\\~", " ").replace("\\fB", "").replace("\\fI", "")
            .replace("\\fR", "").replace("\\-", "-").replace("\\e", "\\")
            .replace("\\(lq", '"').replace("\\(rq", '"').replace("\\&", ""))


def manual_table(page):
    """The manual page's MESSAGES entries: each entry's tag lines, and its
    means and do text."""
    section = page.split(".SH MESSAGES\n", 1)[1].split("\n.SH ", 1)[0]
    entries = []
    for block in section.split(".TP\n")[1:]:
        lines = [line for line in block.rstrip("\n").split("\n") if line != ".TQ"]
        tags = [roff_plain(line) for line in lines if line.startswith("\\fB")]
        rest = [line for line in lines if not line.startswith("\\fB")]
        assert rest[0] == ".br" and rest[2] == ".IP" and rest[3].startswith("What to do: "), rest
        entries.append({"lines": tags, "means": roff_plain(rest[1]),
                        "do": roff_plain(rest[3][len("What to do: "):])})
    return entries


def indented_block(text, after):
    """The lines indented by four blanks that first follow the words after
    (which may run over several lines), without their indent."""
    at = text.replace("\n", " ").index(after) + len(after)
    rest = text[at:].split("\n")[1:]
    while not rest[0].startswith("    "):
        rest.pop(0)
    block = []
    while rest and rest[0].startswith("    "):
        block.append(rest.pop(0)[4:])
    return block


class MessagesAreExplained(unittest.TestCase):
    def test_every_message_is_a_progress_line_or_explained(self):
        messages = printed_messages()
        self.assertGreater(len(messages), 25, messages)
        explained = explained_messages()
        for message in messages:
            if message.startswith("Pakmender v"):
                message = banner_usage(messages)
            if message in PROGRESS:
                continue
            with self.subTest(message):
                self.assertTrue(any(matches(message, entry) for entry in explained),
                                f"doc/messages.txt does not explain {message!r}, line by line")

    def test_every_explained_message_is_printed(self):
        messages = printed_messages()
        messages.append(banner_usage(messages))
        for entry in explained_messages():
            with self.subTest(entry):
                self.assertTrue(any(matches(message, entry) for message in messages),
                                f"doc/messages.txt explains {entry!r}, which is never printed")

    def test_every_entry_says_what_it_means_and_what_to_do_on_both_systems(self):
        for entry in message_entries():
            with self.subTest(entry["messages"][0]):
                for field in ("means", "do"):
                    platforms = [platform for platform, _ in entry[field]]
                    self.assertEqual(platforms[:1], ["all"], f"{field}: comes first")
                    self.assertEqual(platforms.count("all"), 1, f"one {field}: paragraph")
                    self.assertLessEqual(platforms.count("windows"), 1)
                    self.assertLessEqual(platforms.count("linux"), 1)


class TheDocumentsCarryEveryEntry(MapTestCase):
    def test_the_guide_s_table_is_messages_txt(self):
        entries = message_entries()
        table = guide_table(built_document("README"))
        self.assertEqual(len(table), len(entries))
        for entry, shown in zip(entries, table):
            with self.subTest(entry["messages"][0]):
                self.assertEqual(shown["messages"],
                                 [line for message in entry["messages"]
                                  for line in message.split("\n")])
                for field in ("means", "do"):
                    self.assertEqual([(platform, words(text)) for platform, text in shown[field]],
                                     [(platform, words(text)) for platform, text in entry[field]])

    def test_the_manual_page_is_messages_txt_for_linux(self):
        entries = manual_page_entries()
        table = manual_table(built_document("pakmender.1"))
        self.assertEqual(len(table), len(entries))
        for entry, shown in zip(entries, table):
            with self.subTest(entry["messages"][0]):
                self.assertEqual(shown["lines"], [line for message in entry["messages"]
                                                  for line in message.split("\n")])
                for field in ("means", "do"):
                    linux = [text for platform, text in entry[field] if platform != "windows"]
                    self.assertEqual(words(shown[field]), words(" ".join(linux)))

    def test_the_manual_page_says_nothing_of_windows_alone(self):
        page = roff_plain(built_document("pakmender.1"))
        for pattern in WINDOWS_ONLY:
            with self.subTest(pattern):
                self.assertIsNone(re.search(pattern, page, re.IGNORECASE))
        for entry in message_entries():
            for platform, text in entry["means"] + entry["do"]:
                if platform == "windows":
                    self.assertNotIn(words(text), words(page))
            for message in entry["windows_messages"]:
                self.assertNotIn(words(message), words(page))


class TheGuideReadsInTheRepository(unittest.TestCase):
    def test_doc_guide_txt_is_the_guide_the_build_makes(self):
        with open(os.path.join(ROOT, "doc", "guide.txt"), encoding="utf-8", newline="") as kept:
            self.assertEqual(kept.read(), built_document("README"),
                             "doc/guide.txt is not the guide this build makes: after a change "
                             "to doc/guide.txt.in or doc/messages.txt, run "
                             "cmake --build build/release --target update-guide and commit it")


class TheGuideKeepsItsLayout(MapTestCase):
    def test_lines_fit_the_page(self):
        for number, line in enumerate(built_document("README").split("\n"), 1):
            with self.subTest(line=number):
                self.assertLessEqual(len(line), WIDTH, line)
                self.assertTrue(line.isascii() and "\t" not in line, line)
                self.assertEqual(line, line.rstrip(), "a blank at the end of the line")

    def test_each_heading_is_underlined_to_its_length(self):
        lines = built_document("README").split("\n")
        rules = [i for i, line in enumerate(lines) if re.fullmatch(r"=+|-+", line)]
        self.assertGreater(len(rules), 8)
        self.assertTrue(lines[1].startswith("="), "the title's rule")
        for i in rules:
            with self.subTest(lines[i - 1]):
                self.assertEqual(len(lines[i]), len(lines[i - 1]))

    def test_the_licence_section_says_where_each_package_keeps_it(self):
        licence = words(guide_sections(built_document("README"))["Licence"])
        # Each package and the path of its licence in it (.ci/check_packages.py
        # checks the packages hold them there).
        for package, path in ((".zip", "LICENSE.txt"), (".tar.gz", "LICENSE"),
                              (".deb", "/usr/share/doc/pakmender/copyright")):
            with self.subTest(package):
                self.assertRegex(licence, rf"(^|[ :]){re.escape(path)} [^.]*\{package}\b")

    def test_paragraphs_are_filled(self):
        """No line of a paragraph stops short: its next line's first word would
        not have fitted on it. Checked against a little less than the page's
        width, so that a longer version number moves no word."""
        lines = built_document("README").split("\n")
        table_start = lines.index("Messages") + 2
        for i in range(len(lines) - 1):
            line, following = lines[i], lines[i + 1]
            if not line.strip() or not following.strip():
                continue
            if i + 2 < len(lines) and re.fullmatch(r"=+|-+", lines[i + 2]):
                continue  # the next line is a heading
            if re.fullmatch(r"=+|-+", line) or re.fullmatch(r"=+|-+", following):
                continue
            in_table = i >= table_start and lines.index("Licence") > i
            if in_table:
                # The explanations: lines indented by four, each paragraph
                # begun anew, and one marked for a system begins with its mark.
                if not (line.startswith("    ") and following.startswith("    ")):
                    continue
                if re.match(r"    (Windows|Linux): ", following):
                    continue
            elif line.startswith(" ") or following.startswith(" "):
                continue  # the program's lines and commands
            with self.subTest(line=i + 1):
                # <What varies> is one word.
                next_word = re.match(r"(?:<[^>]*>|\S)+", following.strip()).group(0)
                self.assertGreater(len(line) + 1 + len(next_word), WIDTH - 6,
                                   f"{line!r} stops short of {next_word!r}")


class TheGuideShowsWhatTheProgramPrints(MapTestCase):
    def sample(self, name):
        """The bundled sample map, as name in the test's folder."""
        shutil.copyfile(os.path.join(ROOT, "samples", "de_sample.bsp"),
                        os.path.join(self.folder, name))
        return name

    def corrected(self, path):
        """Runs on path on a terminal and answers y; gives the dialogue."""
        status, output, _ = converse([path], [("(Y/N)\n", b"y"), (PRESS_A_KEY, b"q")])
        self.assertEqual(status, 0)
        return output

    def test_the_sample_run_and_the_run_after_it(self):
        # The bundled sample's recipe, named after de_mymap as the guide's
        # example is.
        mymap = mapmaker.nav_map(
            version=16, sub_version=1, nav_name="maps/de_mymap.nav",
            others=[("materials/maps/de_mymap/cubemapdefault.vtf", b"VTF\x00" + bytes(200)),
                    ("maps/de_mymap_cubemaps.txt", b"cubemaps built\n")])
        path = self.write_map(mymap.data, "de_mymap.bsp")
        output = self.corrected(path)
        guide = built_document("README")
        shown = indented_block(guide, "A sample run")
        self.assertEqual(output, "\n".join(shown) + "\n")
        page = built_document("pakmender.1")
        example = page.split(".SH EXAMPLES\n.nf\n", 1)[1].split("\n.fi", 1)[0].split("\n")
        self.assertEqual(example[0], f"$ pakmender {path}")
        self.assertEqual("\n".join(example[1:]) + "\n", output)

        # "Run it again on the same map and it says ... and asks nothing."
        self.assertIn('it says "Stored nav file is already correct." and asks nothing',
                      words(guide))
        _, again, _ = run_detached([path])
        self.assertTrue(again.endswith("Stored nav file is already correct.\n" + PRESS_A_KEY),
                        again)
        self.assertNotIn("(Y/N)", again)

    def test_the_readme_s_session_on_the_bundled_sample(self):
        path = self.sample("de_sample.bsp")
        output = self.corrected(path)
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
            session = readme.read().split("## A session\n\n```\n", 1)[1].split("```", 1)[0]
        self.assertEqual(session, f"$ pakmender {path}\n" + output)

    def test_the_counts_of_one_entry_and_of_none(self):
        guide = built_document("README")
        cases = [
            ("for a map with one packed file it says",
             mapmaker.pakfile([("materials/x.vmt", b"material")])),
            ("for an empty Pakfile", mapmaker.pakfile([])),
        ]
        for after, pakfile in cases:
            with self.subTest(after):
                shown = indented_block(guide, after)
                path = self.write_map(mapmaker.wrap_pakfile(pakfile))
                _, output, _ = run_detached([path])
                self.assertIn("\n" + "\n".join(shown) + "\n", output)

    def test_the_banner_line(self):
        _, output, _ = run_detached([])
        shown = indented_block(built_document("README"), "its first line names the version,")
        self.assertEqual(shown, [output.split("\n")[0]])

    def test_every_message_quoted_is_printed(self):
        """A quoted text that begins as a line of the program's output does is
        that line: whole, with "..." or a value for what varies, or its
        beginning up to a "?" or a "...". Checked in the guide, and in the
        README for developers."""
        lines = [line for message in printed_messages() for line in message.split("\n")]

        def begins_as(quoted, line):
            ours, theirs = quoted.split()[:2], line.split()[:2]
            return len(ours) == len(theirs) and all(
                re.fullmatch("%[sdX]", word) or word == mine for mine, word in zip(ours, theirs))

        def quotes(line, quoted):
            if matches(line, quoted.replace("...", "%s") if "%" in line else quoted):
                return True
            if quoted.endswith("..."):
                return line.startswith(quoted[:-3].rstrip())
            return quoted.endswith("?") and line.startswith(quoted)

        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
            # Its quotes are in backticks; its blocks of code are left out.
            readme_text = re.sub(r"```.*?```", "", readme.read(), flags=re.S)
        texts = [("the guide", built_document("README"), r'"([^"]+)"'),
                 ("README.md", readme_text, r"`([^`]+)`")]
        checked = 0
        for where, text, quote in texts:
            for quoted in re.findall(quote, words(text)):
                candidates = [line for line in lines if begins_as(quoted, line)]
                if not candidates:
                    continue
                checked += 1
                with self.subTest(where=where, quoted=quoted):
                    self.assertTrue(any(quotes(line, quoted) for line in candidates),
                                    f"{quoted!r} is not what the program prints")
        self.assertGreater(checked, 10)


class TheDocumentsSayWhatIsSo(MapTestCase):
    """What the documents say of the program and of the project's own
    scripts, held to what they do."""

    def documents(self):
        """Each document a user or a developer reads, as plain text: (its
        name, its text)."""
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
            texts = [("README.md", readme.read())]
        with open(os.path.join(ROOT, "doc", "messages.txt"), encoding="utf-8") as messages:
            texts.append(("doc/messages.txt", messages.read()))
        texts.append(("the guide", built_document("README")))
        texts.append(("the manual page", roff_plain(built_document("pakmender.1"))))
        return texts

    def test_the_bytes_a_correction_writes_are_for_each_nav(self):
        sentences = 0
        for name, text in self.documents():
            for sentence in re.split(r"(?<=[.:;])\s", words(text)):
                if re.search(r"\b(12|twelve) bytes\b", sentence):
                    sentences += 1
                    with self.subTest(name, sentence=sentence):
                        self.assertRegex(sentence, r"\beach\b")
        self.assertGreaterEqual(sentences, 4)
        # Two navs of the game's name, both stale: 24 bytes at most change,
        # more than one nav's 12.
        data = mapmaker.wrap_pakfile(mapmaker.pakfile([
            ("maps/aim.nav", mapmaker.nav_file(map_length=1100)),
            ("MAPS/AIM.NAV", mapmaker.nav_file(map_length=1100, body=b"other areas"))]))
        path = self.write_map(data, "aim.bsp")
        status, output, _ = converse([path], [("(Y/N)\n", b"y"), (PRESS_A_KEY, b"q")])
        self.assertEqual(status, 0)
        self.assertTrue(output.endswith("Done.\n" + PRESS_A_KEY), output)
        corrected = self.read(path)
        self.assertEqual(len(corrected), len(data))
        changed = sum(1 for before, after in zip(data, corrected) if before != after)
        self.assertGreater(changed, 12)
        self.assertLessEqual(changed, 24)

    def test_what_an_option_gets(self):
        _, output, _ = run_detached(["--help"])
        self.assertTrue(output.endswith("Usage: pakmender <mapname.bsp>\n"
                                        "Pakmender takes no options: give it one map.\n"
                                        + PRESS_A_KEY), output)
        for name, text in self.documents():
            with self.subTest(name):
                self.assertNotIn("open --help for read", words(text))
        entry = next(entry for entry in message_entries()
                     if entry["messages"] == ["Cannot open <map> for read."])
        said = words(entry["means"][0][1])
        self.assertIn('"pakmender --help" shows the usage and then "Pakmender takes no '
                      'options: ..."', said)

    def test_the_manual_page_names_every_file_it_opens(self):
        text, _ = rendered(built_document("pakmender.1"), 80)
        files = rendered_section(text, "FILES")
        # The map, and the terminal the keys are read from.
        self.assertEqual([line.strip() for line in files if re.fullmatch(r" {7}\S+", line)],
                         ["mapname.bsp", "/dev/tty"])

    def test_the_guide_says_how_to_uninstall_each_package(self):
        guide = built_document("README")
        steps = guide_sections(guide)["Uninstalling"]
        version = re.search(r"pakmender-(\S+)-linux-x86_64\.tar\.gz", guide).group(1)
        for package, step in [
                (".zip", "delete the folder you unpacked it into"),
                (".deb", "sudo dpkg -r pakmender"),
                # The folder the guide's own tar xzf makes.
                (".tar.gz", f"rm -r pakmender-{version}-linux-x86_64")]:
            with self.subTest(package):
                self.assertIn(f"The {package}:", steps)
                self.assertIn(step, steps)
        self.assertIn(f"tar xzf pakmender-{version}-linux-x86_64.tar.gz", guide)

    def test_the_readme_says_what_ci_runs(self):
        with open(os.path.join(ROOT, ".ci", "run"), encoding="utf-8") as script:
            ci = script.read()
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
            readme_text = words(readme.read())
        counts = {2: "two", 3: "three", 4: "four", 5: "five"}
        passes = len(re.findall(r"^build/fuzz/fuzz/map_run_fuzzer -max_total_time=60 ", ci,
                                re.M))
        self.assertIn(f"the fuzzer in {counts[passes]} passes of a minute", readme_text)
        # This build/dist and each made again elsewhere.
        others = re.search(r"^for other in (.*); do$", ci, re.M).group(1).split()
        self.assertIn(f"requires all {counts[len(others) + 1]} byte-identical", readme_text)


class TheBundledSample(MapTestCase):
    """tests/fixtures/make_sample.py, which the README names as the maker
    of samples/de_sample.bsp."""

    MAKER = os.path.join(ROOT, "tests", "fixtures", "make_sample.py")

    def make(self, *arguments):
        return subprocess.run([sys.executable, self.MAKER, *arguments], capture_output=True,
                              cwd=self.folder, timeout=60)

    def test_without_an_output_it_prints_its_usage(self):
        result = self.make()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(b"usage: make_sample.py OUTPUT.bsp", result.stderr)
        self.assertNotIn(b"Traceback", result.stderr)
        self.assertEqual(os.listdir(self.folder), [])

    def test_its_help_and_an_option_write_no_file(self):
        # Each case: the arguments, the exit status, what it prints and where.
        cases = [
            (["--help"], 0, "stdout", b"Usage: make_sample.py OUTPUT.bsp"),
            (["-h"], 0, "stdout", b"Usage: make_sample.py OUTPUT.bsp"),
            (["--output"], 1, "stderr", b"usage: make_sample.py OUTPUT.bsp"),
            (["--help", "de_sample.bsp"], 1, "stderr", b"usage: make_sample.py OUTPUT.bsp"),
        ]
        for arguments, status, stream, shown in cases:
            with self.subTest(arguments):
                result = self.make(*arguments)
                self.assertEqual(result.returncode, status)
                self.assertIn(shown, getattr(result, stream))
                self.assertNotIn(b"Traceback", result.stderr)
                self.assertEqual(os.listdir(self.folder), [])

    def test_it_runs_as_the_readme_writes_it(self):
        # Its own #! line and run bit, not python3 before it.
        result = subprocess.run([self.MAKER, "de_sample.bsp"], capture_output=True,
                                cwd=self.folder, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(ROOT, "samples", "de_sample.bsp"), "rb") as sample:
            self.assertEqual(self.read("de_sample.bsp"), sample.read())

    def test_an_output_it_cannot_write_is_one_line_of_error(self):
        os.mkdir(os.path.join(self.folder, "maps"))
        cases = [
            # (what, the output, the system's reason)
            ("in a folder that is not there", "no_folder/de_x.bsp", "No such file or directory"),
            ("a folder", "maps", "Is a directory"),
            ("a full disk", "/dev/full", "No space left on device"),
        ]
        for what, output, reason in cases:
            with self.subTest(what):
                result = self.make(output)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(),
                                 f"make_sample.py: cannot write {output}: {reason}\n")
                self.assertEqual(result.stdout, b"")
                self.assertEqual(os.listdir(self.folder), ["maps"])
                self.assertEqual(os.listdir(os.path.join(self.folder, "maps")), [])

    def test_it_makes_the_bundled_sample_byte_for_byte(self):
        self.assertEqual(self.make("de_sample.bsp").returncode, 0)
        with open(os.path.join(ROOT, "samples", "de_sample.bsp"), "rb") as sample:
            self.assertEqual(self.read("de_sample.bsp"), sample.read())

    def test_its_nav_is_named_after_the_map(self):
        self.assertEqual(self.make("de_other.bsp").returncode, 0)
        pakfile = mapmaker.pakfile_of(self.read("de_other.bsp"))
        with zipfile.ZipFile(io.BytesIO(pakfile)) as archive:
            self.assertIn("maps/de_other.nav", archive.namelist())
        _, output, _ = run_detached(["de_other.bsp"])
        self.assertIn("Found nav file maps/de_other.nav in Pakfile.\n"
                      "Nav file signature is valid.\n", output)
def rendered(page, width):
    """The manual page as man shows it on a terminal of width columns, in
    plain UTF-8 text, and groff's warnings."""
    result = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", "-ww", f"-rLL={width}n"],
                            input=page.encode(), capture_output=True, check=True)
    return result.stdout.decode(), result.stderr.decode()


def rendered_section(text, heading):
    """A section of a rendered page, without its heading: the lines up to
    the next heading, which begins at the left margin."""
    lines = text.split("\n")
    start = lines.index(heading) + 1
    end = next(i for i in range(start, len(lines)) if re.match(r"\S", lines[i]))
    return lines[start:end]


class TheManualPageReadsAsOthersDo(unittest.TestCase):
    # man-pages(7)'s order, with the messages after the options as
    # DIAGNOSTICS would stand.
    SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "MESSAGES", "EXIT STATUS", "FILES",
                "EXAMPLES", "AUTHORS", "SEE ALSO"]
    # Widths of a narrow terminal, man's usual one and a wide one.
    WIDTHS = (60, 80, 132)

    def test_its_sections(self):
        page = built_document("pakmender.1")
        self.assertEqual(re.findall(r"^\.SH (.*)$", page, re.M), self.SECTIONS)
        text, _ = rendered(page, 80)
        see_also = words(" ".join(rendered_section(text, "SEE ALSO")))
        self.assertTrue(see_also.endswith("unzip(1), zipinfo(1), 7zz(1)"), see_also)
        # The user's guide, where each package keeps it (.ci/check_packages.py
        # checks the packages hold it there).
        for package, path in ((".deb", "/usr/share/doc/pakmender/README"),
                              (".tar.gz", "README"), (".zip", "README.txt")):
            with self.subTest(package):
                self.assertRegex(see_also, rf"(^|[ :]){re.escape(path)} [^.]*\{package}\b")
        authors = words(" ".join(rendered_section(text, "AUTHORS")))
        self.assertRegex(authors, r"^Written by [^<>]+ <[^<>@ ]+@[^<>@ ]+>\.$")

    def test_messages_are_neither_hyphenated_nor_broken(self):
        page = built_document("pakmender.1")
        for width in self.WIDTHS:
            text, warnings = rendered(page, width)
            self.assertEqual(warnings, "", f"groff at {width} columns")
            lines = rendered_section(text, "MESSAGES")
            for line in lines:
                with self.subTest(width=width, line=line):
                    # groff marks a word it hyphenated with U+2010; the
                    # page's own hyphens are \- (shown as "-").
                    self.assertFalse(line.endswith("\u2010"), "a word hyphenated")
                    # Each quoted message begins and ends on one line.
                    self.assertEqual(line.count('"') % 2, 0, "a quoted message broken")
                    self.assertEqual(line.count("\u201c"), line.count("\u201d"),
                                     "a quoted message broken")
            self.assertGreater(len(lines), 100)

    def test_every_explanation_begins_below_its_messages(self):
        """The messages of an entry each on a line of their own at the tag's
        indent, and what they mean from the next line on, indented further:
        alike for a message short enough to share a line with it."""
        page = built_document("pakmender.1")
        text, _ = rendered(page, 80)
        lines = rendered_section(text, "MESSAGES")
        tag_indent = " " * 7
        for entry in message_entries():
            tags = [line for message in entry["messages"] for line in message.split("\n")]
            if max(len(tag) for tag in tags) > 80 - len(tag_indent) * 2:
                continue  # too long for one line: it is broken where it must be
            with self.subTest(tags[0]):
                at = lines.index(tag_indent + tags[0])
                self.assertEqual(lines[at:at + len(tags)], [tag_indent + tag for tag in tags])
                following = lines[at + len(tags)]
                means = [text for platform, text in entry["means"] if platform != "windows"]
                self.assertEqual(following, tag_indent * 2 + following.strip())
                self.assertTrue(words(" ".join(means)).startswith(following.strip()), following)


def changelog_releases():
    """CHANGELOG.md's releases, newest first: each (version, date, the text
    of each of its items with its words as they are)."""
    with open(os.path.join(ROOT, "CHANGELOG.md"), encoding="utf-8") as source:
        text = source.read()
    releases = []
    for version, year, month, day, body in re.findall(
            r"^## (\S+) - (\d{4})-(\d\d)-(\d\d)\n(.*?)(?=^## |\Z)", text, re.M | re.S):
        items = [words(item) for item in re.split(r"^- ", body, flags=re.M) if item.strip()]
        releases.append((version, datetime.date(int(year), int(month), int(day)), items))
    return releases


class TheChangelogIsChangelogMd(unittest.TestCase):
    def test_the_packages_changelog_is_changelog_md(self):
        folder = os.path.dirname(PAKMENDER)
        with open(os.path.join(ROOT, "CHANGELOG.md"), "rb") as source:
            markdown = source.read()
        if WINDOWS:
            # CHANGES.txt: the file as it is, with CR LF line ends.
            with open(os.path.join(folder, "CHANGES.txt"), "rb") as changes:
                self.assertEqual(changes.read(), markdown.replace(b"\n", b"\r\n"))
            return
        # Debian's changelog, read by dpkg's own parser: an entry for each
        # release, with its version, its day and its items.
        with gzip.open(os.path.join(folder, "changelog.gz")) as compressed:
            changelog = compressed.read()
        with tempfile.NamedTemporaryFile() as plain:
            plain.write(changelog)
            plain.flush()
            parsed = subprocess.run(["dpkg-parsechangelog", "-l", plain.name, "--all",
                                     "--format", "rfc822"], capture_output=True, text=True,
                                    check=True)
        self.assertEqual(parsed.stderr, "")
        entries = parsed.stdout.strip("\n").split("\n\n")
        releases = changelog_releases()
        self.assertEqual(len(entries), len(releases))
        for entry, (version, date, items) in zip(entries, releases):
            with self.subTest(version):
                fields = dict(re.findall(r"^(\w+): (.*)$", entry, re.M))
                self.assertEqual(fields["Source"], "pakmender")
                self.assertEqual(fields["Version"], version)
                self.assertEqual(fields["Distribution"], "unstable")
                self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
                when = email.utils.parsedate_to_datetime(fields["Date"])
                self.assertEqual(when.date(), date)
                self.assertEqual(fields["Date"][:3], date.strftime("%a"), "the day of the week")
                changes = entry.split("\nChanges:\n", 1)[1]
                changes = [words(item) for item in re.split(r"^   \* ", changes, flags=re.M)[1:]]
                self.assertEqual(changes, items)


class OneVersion(unittest.TestCase):
    def test_the_changelog_s_newest_release_is_the_project_s_version(self):
        with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as source:
            project = re.search(r"^project\(pakmender VERSION ([0-9.]+)", source.read(), re.M)
        self.assertIsNotNone(project)
        releases = changelog_releases()
        self.assertTrue(releases)
        self.assertEqual(releases[0][0], project.group(1))
        dates = [date for _, date, _ in releases]
        self.assertEqual(dates, sorted(dates, reverse=True), "newest first")


if __name__ == "__main__":
    unittest.main()
