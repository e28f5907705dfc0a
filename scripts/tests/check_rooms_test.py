#!/usr/bin/env python3
"""The rooms checker on small fixture trees: what it lets through and what it names."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'check_rooms.py')

TABLE = """\
room platform  platform
room common    engine/common
room adapters  engine/threat/adapters
room threat    engine/threat
room scanners  engine/scanners
kit outside/lurca/tests/
"""


def run(files, table=TABLE):
    with tempfile.TemporaryDirectory() as tree:
        for path, text in {'rooms.txt': table, **files}.items():
            full = os.path.join(tree, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as out:
                out.write(text)
        done = subprocess.run([sys.executable, CHECKER, tree], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckRoomsTest(unittest.TestCase):
    def test_common_including_scanners_is_named_with_its_rule(self):
        code, out = run({
            'engine/common/Log.h': '#pragma once\n',
            'engine/common/Utils.cpp': '#include "engine/common/Log.h"\n#include <string>\n'
                                       '#include "engine/scanners/Scanner.h"\n',
            'engine/scanners/Scanner.h': '#include "engine/common/Log.h"\n#include "platform/files.h"\n',
        })
        self.assertEqual(code, 1)
        self.assertIn('engine/common/Utils.cpp:3: #include "engine/scanners/Scanner.h": common (engine/common/)'
                      ' may not include scanners (engine/scanners/), a higher room', out)
        self.assertNotIn('Scanner.h:', out)  # downward includes pass

    def test_cases(self):
        cases = [
            # (what, files, table, expected exit code, text the output must hold)
            ('downward only', {'engine/threat/Trace.cpp': '#include "engine/threat/adapters/Core.h"\n'
                                                          '#include "engine/common/Log.h"\n'},
             TABLE, 0, ''),
            ('a sub-room is its own room', {'engine/threat/adapters/Core.cpp': '#include "engine/threat/Trace.h"\n'},
             TABLE, 1, 'adapters (engine/threat/adapters/) may not include threat (engine/threat/)'),
            ('tests keep their room', {'engine/common/tests/T.cpp': '#include "engine/threat/Trace.h"\n'},
             TABLE, 1, 'engine/common/tests/T.cpp:1'),
            ('a declared reach', {'engine/common/tests/T.cpp': '#include "engine/threat/Trace.h"\n'},
             TABLE + 'reach engine/common/tests threat\n', 0, ''),
            ('beyond the reach', {'engine/common/tests/T.cpp': '#include "engine/scanners/S.h"\n'},
             TABLE + 'reach engine/common/tests threat\n', 1, 'may not include scanners'),
            ('outside every room', {'engine/threat/Trace.cpp': '#include "services/scan/Service.h"\n'},
             TABLE, 1, 'may include only files of the rooms'),
            ('a kit in a test', {'engine/threat/tests/T.cpp': '#include "outside/lurca/tests/Kit.h"\n'},
             TABLE, 0, ''),
            ('a kit outside tests', {'engine/threat/Trace.cpp': '#include "outside/lurca/tests/Kit.h"\n'},
             TABLE, 1, 'may include only files of the rooms'),
            ('a bare name of a higher room', {'engine/threat/Trace.cpp': '#include "S.h"\n',
                                              'engine/scanners/S.h': '\n'},
             TABLE, 1, 'not beside the file, nor in a room not above it'),
            ('a bare name of a lower room', {'engine/threat/Trace.cpp': '#include "Log.h"\n',
                                             'engine/common/Log.h': '\n'}, TABLE, 0, ''),
            ('a bare name the build generates', {'engine/threat/Trace.cpp': '#include "Adaptor.h"\n'},
             TABLE, 0, ''),
            ('a relative path upward', {'engine/common/X.cpp': '#include "../scanners/S.h"\n',
                                        'engine/scanners/S.h': '\n'},
             TABLE, 1, 'engine/common/X.cpp:1: #include "../scanners/S.h": common (engine/common/) may not include'
             ' scanners'),
            ('a file in no room', {'engine/other/X.cpp': '\n'}, TABLE, 1, 'engine/other/X.cpp: in no room'),
            ('a folder outside the engine', {'services/scan/X.cpp': '\n'}, TABLE, 1,
             'services/scan/X.cpp: in no room'),
            ('only the top build trees left out', {'build-tsan/X.cpp': '#include "engine/scanners/S.h"\n',
                                                   'engine/common/build/Y.cpp': '#include "engine/scanners/S.h"\n',
                                                   'engine/scanners/S.h': '\n'}, TABLE, 1,
             'engine/common/build/Y.cpp:1'),
            ('a room listed twice', {}, TABLE + 'room common2 engine/common\n', 2, 'listed twice'),
            ('a reach to no room', {}, TABLE + 'reach engine/common/tests nowhere\n', 2, 'no room named nowhere'),
        ]
        for what, files, table, code, text in cases:
            with self.subTest(what):
                got_code, out = run(files, table)
                self.assertEqual(got_code, code, out)
                self.assertIn(text, out)


if __name__ == '__main__':
    unittest.main()
