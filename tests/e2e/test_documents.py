"""The user's guide and the manual page explain every message that ends a
run: each message the program can print is either a progress line or has
an entry in doc/messages.txt, from which both are made."""

import os
import re
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

# Lines that report progress and end no run.
PROGRESS = [
    "Reading %s...",
    "BSP file length is %d bytes.",
    "%d entries in the Pakfile directory.",
    "No entries in the Pakfile directory.",
    "Nav file signature is valid.",
    "Nav file version is %d.",
    "BSP length stored in nav file is %d bytes.",
    "Wrote updated nav file. Calculating new CRC...",
    "Writing new CRC...",
    "Press a key to exit",
]
LITERAL = r'"((?:[^"\\]|\\.)*)"'


def printed_messages():
    """The format string of every Print call in the program's sources, its
    lines joined by blanks."""
    messages = []
    for folder, _, names in os.walk(os.path.join(ROOT, "src")):
        for name in names:
            if not name.endswith(".cc"):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as source:
                text = source.read()
            for call in re.finditer(r"\bPrint\(\s*((?:" + LITERAL + r"\s*)+)", text):
                literal = "".join(re.findall(LITERAL, call.group(1)))
                literal = literal.encode().decode("unicode_escape")
                messages.append(literal.rstrip("\n").replace("\n", " "))
    return messages


def explained_messages():
    with open(os.path.join(ROOT, "doc", "messages.txt"), encoding="utf-8") as source:
        return [line[len("message: "):].rstrip("\n") for line in source
                if line.startswith("message: ")]


def matches(format_string, explained):
    """Whether an explained message reads as the format string printed, with
    <what varies> or a fixed value for each conversion."""
    pattern = "".join(".+?" if part in ("%s", "%d", "%X") else re.escape(part)
                      for part in re.split(r"(%[sdX])", format_string))
    return re.fullmatch(pattern, explained) is not None


class MessagesAreExplained(unittest.TestCase):
    def test_every_message_that_ends_a_run_is_explained(self):
        messages = printed_messages()
        self.assertGreater(len(messages), 25, messages)
        explained = explained_messages()
        for message in messages:
            if message in PROGRESS or message.startswith("Pakmender v"):
                continue
            with self.subTest(message):
                self.assertTrue(any(matches(message, entry) for entry in explained),
                                f"doc/messages.txt does not explain {message!r}")

    def test_every_explained_message_is_printed(self):
        messages = printed_messages() + ["Usage: pakmender <mapname.bsp>"]
        for entry in explained_messages():
            with self.subTest(entry):
                self.assertTrue(any(matches(message, entry) for message in messages),
                                f"doc/messages.txt explains {entry!r}, which is never printed")


class OneVersion(unittest.TestCase):
    def test_the_changelog_s_latest_entry_is_the_project_s_version(self):
        with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as source:
            project = re.search(r"^project\(pakmender VERSION ([0-9.]+)", source.read(), re.M)
        with open(os.path.join(ROOT, "packaging", "debian", "changelog"), encoding="utf-8") as source:
            latest = re.match(r"pakmender \(([^)]+)\)", source.readline())
        self.assertIsNotNone(project)
        self.assertIsNotNone(latest)
        self.assertEqual(latest.group(1), project.group(1))


if __name__ == "__main__":
    unittest.main()
