#!/usr/bin/python3
"""The two command-line programs as installed beside their manual pages and bash
completion: each page's synopsis, options and exit codes are those --help prints, and the
completion offers what the programs take (the quarantine ids for restore).

Usage: command_line_test.py HWSCAN HWSCANCTL SOURCE_DIR
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HWSCAN = HWSCANCTL = SOURCE = ""


def roff_text(line):
    """A line of a page as man prints it, fonts and escapes aside."""
    line = re.sub(r"^\.(B|BI|I|BR) ", "", line)
    line = re.sub(r"\\f[BIRP]", "", line)
    line = line.replace("\\-", "-").replace('"', "")
    return re.sub(r"\s+", " ", line).strip()


def page_sections(path):
    sections, name = {}, None
    with open(path) as f:
        for line in f.read().splitlines():
            if line.startswith(".SH "):
                name = line[4:].strip()
                sections[name] = []
            elif name is not None:
                sections[name].append(line)
    return sections


def page_synopsis(sections):
    """Each form of the synopsis: the lines between .br marks joined."""
    forms, current = [], []
    for line in sections["SYNOPSIS"] + [".br"]:
        if line == ".br":
            forms.append(" ".join(roff_text(part) for part in current))
            current = []
        else:
            current.append(line)
    return forms


def page_options(sections):
    lines = sections["OPTIONS"]
    return [roff_text(lines[i + 1]) for i, line in enumerate(lines) if line == ".TP"]


def page_exit_codes(sections):
    return sorted(set(re.findall(r"(?:^|[;.] ?)(\d) ", " ".join(roff_text(l) for l in sections["EXIT STATUS"]))))


def help_parts(program):
    done = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    synopsis = []
    for line in lines:
        match = re.match(r"^(?:usage: |\s+)(%s .*)$" % os.path.basename(program), line)
        if match:
            synopsis.append(re.sub(r"\s+", " ", match.group(1)).strip())
        elif synopsis:
            break
    options = [re.sub(r"\s+", " ", m.group(1)) for m in
               (re.match(r"^  (--?[a-z-]*(?: [A-Za-z|]+)?)(?:\s{2,}|$)", line) for line in lines) if m]
    start = lines.index("Exit status:")
    codes = sorted({m.group(1) for m in (re.match(r"^  (\d)  ", line) for line in lines[start:]) if m})
    return synopsis, options, codes


class ManPagesTest(unittest.TestCase):
    def test_each_page_says_what_help_says(self):
        for program in (HWSCAN, HWSCANCTL):
            name = os.path.basename(program)
            with self.subTest(program=name):
                sections = page_sections(os.path.join(SOURCE, "install", "man", name + ".1"))
                synopsis, options, codes = help_parts(program)
                self.assertEqual(page_synopsis(sections), synopsis)
                self.assertEqual(page_options(sections), options)
                self.assertEqual(page_exit_codes(sections), codes)

    def test_a_drifted_page_is_caught(self):
        # The comparison itself: an option left out of a page, or a synopsis that takes a
        # PATH the program refuses, differs from --help.
        sections = page_sections(os.path.join(SOURCE, "install", "man", "hwscanctl.1"))
        synopsis, options, _ = help_parts(HWSCANCTL)
        sections["SYNOPSIS"][1] = r"[\fB\-\-answer\fR stop|clean|wait] custom|quick|deep|context \fIPATH\fR"
        self.assertNotEqual(page_synopsis(sections), synopsis)
        sections["OPTIONS"] = sections["OPTIONS"][:-3]  # the last option and its text
        self.assertNotEqual(page_options(sections), options)


class CompletionTest(unittest.TestCase):
    def complete(self, name, words, program):
        """The offers of the completion function for the words typed so far, the last one
        the word being completed."""
        script = (f'source "{os.path.join(SOURCE, "install", "completion", name)}"\n'
                  'COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 ))\n'
                  f'_{name} "{program}" "${{COMP_WORDS[COMP_CWORD]}}" "${{COMP_WORDS[COMP_CWORD-1]}}"\n'
                  'printf "%s\\n" "${COMPREPLY[@]}"\n')
        done = subprocess.run(["bash", "-c", script, "bash", name, *words], capture_output=True, text=True,
                              timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        return [line for line in done.stdout.splitlines() if line]

    def test_restore_offers_the_ids_of_the_listing(self):
        with tempfile.TemporaryDirectory() as folder:
            # The listing as hwscanctl list prints it; ids of two records, one with a name
            # that looks like an id in another column.
            stub = os.path.join(folder, "hwscanctl")
            with open(stub, "w") as f:
                f.write("#!/bin/sh\n[ \"$1\" = list ] || exit 2\n"
                        "echo 'ID                                      DATE (UTC)           THREAT  OWNER  PATH'\n"
                        "echo '{0A1B2C3D-0000-4000-8000-000000000001}  2026-12-14T15:00:00  EICAR   root   /srv/a'\n"
                        "echo '{0A1B2C3D-0000-4000-8000-000000000002}  2026-12-14T15:01:00  EICAR   root   "
                        "/srv/{FFFFFFFF-0000}'\n")
            os.chmod(stub, 0o755)
            ids = ["{0A1B2C3D-0000-4000-8000-000000000001}", "{0A1B2C3D-0000-4000-8000-000000000002}"]
            self.assertEqual(self.complete("hwscanctl", ["hwscanctl", "restore", ""], stub), ids)
            self.assertEqual(self.complete("hwscanctl", ["hwscanctl", "restore", "{0A1B2C3D-0000-4000-8000-0000000000"
                                                         "02"], stub), ids[1:])
            # No service to ask: nothing offered, and no error.
            failing = os.path.join(folder, "failing")
            with open(failing, "w") as f:
                f.write("#!/bin/sh\necho 'hwscanctl: no service' >&2\nexit 2\n")
            os.chmod(failing, 0o755)
            self.assertEqual(self.complete("hwscanctl", ["hwscanctl", "restore", ""], failing), [])

    def test_commands_and_options_are_offered(self):
        cases = [
            # words typed, what must be offered (in order), what must not
            (["hwscanctl", "l"], ["list"], []),
            (["hwscanctl", "re"], ["restore", "resume"], []),
            (["hwscanctl", "--answer", ""], ["stop", "clean", "wait"], []),
            (["hwscanctl", ""], ["custom", "context", "quarantine", "restore", "list", "watch"], ["--results"]),
            (["hwscan", "--r"], ["--results"], []),
            (["hwscan", "--jobs", ""], [], ["--results"]),
        ]
        for words, offered, absent in cases:
            with self.subTest(words=words):
                got = self.complete(words[0], words, "/bin/false")
                for word in offered:
                    self.assertIn(word, got)
                for word in absent:
                    self.assertNotIn(word, got)


if __name__ == "__main__":
    HWSCAN, HWSCANCTL, SOURCE = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1])
