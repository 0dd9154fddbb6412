"""What the configure step makes of CHANGELOG.md and doc/messages.txt.

cmake/Changelog.cmake and cmake/Documents.cmake run here in a project of
their own, with nothing but them, over a changelog and a messages file that
each case writes: every character of a line reaches Debian's changelog, the
guide and the manual page as written (CMake's lists read a semicolon, a
square bracket and a backslash before a line feed as their own), and a
release's date must be a day of the calendar."""

import datetime
import os
import shutil
import subprocess
import tempfile
import unittest

from test_documents import guide_table, manual_table, words

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
CMAKE = os.environ.get("PAKMENDER_CMAKE", "cmake")
CONTACT = "The Pakmender authors <pakmender@example.org>"

PROJECT = f"""cmake_minimum_required(VERSION 3.25)
project(pakmender VERSION 1.0 LANGUAGES NONE)
set(CPACK_PACKAGE_CONTACT "{CONTACT}")
include("{os.path.abspath(ROOT)}/cmake/Documents.cmake")
include("{os.path.abspath(ROOT)}/cmake/Changelog.cmake")
"""

CHANGELOG = "# Changelog\n\nWhat changed.\n\n## 1.0 - {date}\n\n{items}"

MESSAGES = "# A test's messages.\n\n{entry}"


def configure(changelog, messages):
    """Configures the two modules over the given CHANGELOG.md and
    doc/messages.txt. Gives (the exit status, CMake's output, the files
    made: Debian's changelog, the guide and the manual page, or None)."""
    folder = tempfile.mkdtemp(prefix="pakmender-configure-")
    try:
        source = os.path.join(folder, "source")
        os.makedirs(os.path.join(source, "doc"))
        for name in ("guide.txt.in", "pakmender.1.in"):
            shutil.copyfile(os.path.join(ROOT, "doc", name), os.path.join(source, "doc", name))
        for name, text in (("CMakeLists.txt", PROJECT), ("CHANGELOG.md", changelog),
                           (os.path.join("doc", "messages.txt"), messages)):
            with open(os.path.join(source, name), "w", encoding="utf-8", newline="\n") as out:
                out.write(text)
        build = os.path.join(folder, "build")
        result = subprocess.run([CMAKE, "-S", source, "-B", build], capture_output=True,
                                text=True, timeout=120)
        made = None
        if result.returncode == 0:
            made = {}
            for name in ("changelog", "README", "pakmender.1"):
                with open(os.path.join(build, name), encoding="utf-8") as document:
                    made[name] = document.read()
        return result.returncode, result.stdout + result.stderr, made
    finally:
        shutil.rmtree(folder, True)


class EveryCharacterOfALineArrives(unittest.TestCase):
    # Each case: what a line ends in, or holds, and why it matters.
    CASES = [
        # A backslash before the line feed: "\;" is an escaped list separator.
        "C:\\maps\\",
        # A semicolon: the list separator itself.
        "one; two",
        # An opening bracket without its pair: the separators after it stay.
        "a [ open",
        # A closing bracket without its pair.
        "a ] close",
        # All of them, the backslash last on the line.
        "[x;y] and C:\\maps\\",
    ]

    def test_debian_s_changelog_the_guide_and_the_manual_page(self):
        for text in self.CASES:
            with self.subTest(text):
                changelog = CHANGELOG.format(
                    date="2026-12-24", items=f"- First {text}\n  second line.\n- Another.\n")
                entry = (f"message: Cannot read {text}\n  The next line.\n"
                         f"means: Means {text}\n  and more.\n"
                         f"do: Do {text}\n  then this.\n")
                status, output, made = configure(changelog, MESSAGES.format(entry=entry))
                self.assertEqual(status, 0, output)
                self.assertIn(f"\n  * First {text}\n    second line.\n  * Another.\n",
                              made["changelog"])
                guide = guide_table(made["README"])
                self.assertEqual(guide, [{"messages": [f"Cannot read {text}", "The next line."],
                                          "means": [("all", f"Means {text} and more.")],
                                          "do": [("all", f"Do {text} then this.")]}])
                page = manual_table(made["pakmender.1"])
                self.assertEqual(page, [{"lines": [f"Cannot read {text}", "The next line."],
                                         "means": f"Means {text} and more.",
                                         "do": f"Do {text} then this."}])


ENTRY = "message: Done.\nmeans: The map is corrected.\ndo: Nothing.\n"
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
WEEKDAYS = "Mon Tue Wed Thu Fri Sat Sun".split()


class TheReleaseDateIsADay(unittest.TestCase):
    # Each case: the heading's date, and whether it is a day of the calendar.
    CASES = [
        ("2026-12-24", True),   # the first release's day
        ("2026-02-31", False),  # February never has 31 days
        ("2026-02-29", False),  # 2026 is no leap year
        ("2024-02-29", True),   # a leap year: divisible by 4
        ("2100-02-29", False),  # divisible by 100 but not by 400: no leap year
        ("2000-02-29", True),   # divisible by 400: a leap year
        ("2026-04-31", False),  # April has 30 days
        ("2026-04-30", True),
        ("2026-12-31", True),   # the last day of a year
        ("2026-01-01", True),   # the first
        ("2026-13-01", False),  # no thirteenth month
        ("2026-00-10", False),  # no month 0
        ("2026-01-00", False),  # no day 0
        ("2026-01-32", False),
        ("1970-01-01", True),   # day 0 of the packages' file times
    ]

    def test_each_date(self):
        for date, real in self.CASES:
            with self.subTest(date):
                changelog = CHANGELOG.format(date=date, items="- A change.\n")
                status, output, made = configure(changelog, MESSAGES.format(entry=ENTRY))
                heading = f'"## 1.0 - {date}"'
                if not real:
                    self.assertNotEqual(status, 0)
                    self.assertIn(f"CHANGELOG.md:5: no such date: {heading}", words(output))
                    continue
                self.assertEqual(status, 0, output)
                day = datetime.date.fromisoformat(date)
                signed = (f" -- {CONTACT}  {WEEKDAYS[day.weekday()]}, {day.day} "
                          f"{MONTHS[day.month - 1]} {day.year} 00:00:00 +0000\n")
                self.assertTrue(made["changelog"].endswith(signed), made["changelog"])

    def test_a_release_before_1970(self):
        changelog = CHANGELOG.format(date="1969-12-31", items="- A change.\n")
        status, output, _ = configure(changelog, MESSAGES.format(entry=ENTRY))
        self.assertNotEqual(status, 0)
        self.assertIn('CHANGELOG.md:5: a release before 1970, which the packages\' file times '
                      'cannot hold: "## 1.0 - 1969-12-31"', words(output))


class TheNextReleasesChanges(unittest.TestCase):
    """A section "## Unreleased" before the first release gathers the next
    one's changes: held to a release's rules, and no entry of Debian's
    changelog, which has neither its version nor its day."""

    UNRELEASED = ("# Changelog\n\nWhat changed.\n\n## Unreleased\n\n{items}\n"
                  "## 1.0 - 2026-12-24\n\n- A change.\n")

    def test_it_is_no_entry_of_debian_s_changelog(self):
        changelog = self.UNRELEASED.format(items="- To come,\n  over two lines.\n- And more.\n")
        status, output, made = configure(changelog, MESSAGES.format(entry=ENTRY))
        self.assertEqual(status, 0, output)
        self.assertTrue(made["changelog"].startswith(
            "pakmender (1.0) unstable; urgency=medium\n\n  * A change.\n\n -- "),
            made["changelog"])
        self.assertEqual(made["changelog"].count("pakmender ("), 1)

    def test_it_is_held_to_a_release_s_rules(self):
        cases = [
            # (what, its items, what configuring says)
            ("a line too long", "- " + "x" * 75 + "\n",
             "CHANGELOG.md:7: longer than 76 characters"),
            ("a line that is no item", "Words.\n",
             'CHANGELOG.md:7: a release holds items begun with "- " and their lines begun with '
             'two blanks, not "Words."'),
        ]
        for what, items, said in cases:
            with self.subTest(what):
                status, output, _ = configure(self.UNRELEASED.format(items=items),
                                              MESSAGES.format(entry=ENTRY))
                self.assertNotEqual(status, 0)
                self.assertIn(said, words(output))

    def test_after_a_release_it_is_refused(self):
        changelog = CHANGELOG.format(date="2026-12-24", items="- A change.\n\n## Unreleased\n")
        status, output, _ = configure(changelog, MESSAGES.format(entry=ENTRY))
        self.assertNotEqual(status, 0)
        self.assertIn('not "## Unreleased"', words(output))


if __name__ == "__main__":
    unittest.main()
