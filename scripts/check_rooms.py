#!/usr/bin/env python3
"""Checks that includes under engine/ run down the rooms of engine/rooms.txt, never up.

Usage: check_rooms.py [TREE]   (default: the tree this script sits in)
Prints one line per broken rule (file:line, the include, the rule) and exits 1 when
there is any; exits 2 when the table itself is wrong.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = ('.h', '.hpp', '.c', '.cc', '.cpp')


class TableError(Exception):
    pass


def read_table(path):
    """(rooms lowest first as (name, prefix), kits, reaches {test folder: highest room})."""
    rooms, kits, reaches = [], [], {}
    names, prefixes = set(), set()
    with open(path, encoding='utf-8') as table:
        for number, line in enumerate(table, 1):
            words = line.split('#', 1)[0].split()
            if not words:
                continue
            where = f'{path}:{number}'
            if words[0] == 'room' and len(words) == 3:
                name, prefix = words[1], words[2].rstrip('/') + '/'
                if name in names or prefix in prefixes:
                    raise TableError(f'{where}: room {name} ({prefix}) is listed twice')
                names.add(name)
                prefixes.add(prefix)
                rooms.append((name, prefix))
            elif words[0] == 'kit' and len(words) == 2:
                kits.append(words[1])
            elif words[0] == 'reach' and len(words) == 3:
                reaches[words[1].rstrip('/') + '/'] = words[2]
            else:
                raise TableError(f'{where}: expected "room NAME FOLDER", "kit PATH" or "reach TESTS ROOM"')
    for folder, room in reaches.items():
        if room not in names:
            raise TableError(f'{path}: reach {folder}: no room named {room}')
    return rooms, kits, reaches


def room_of(path, rooms):
    """Index of the room that holds path (the longest folder that starts it), or None."""
    best = None
    for index, (_, prefix) in enumerate(rooms):
        if path.startswith(prefix) and (best is None or len(prefix) > len(rooms[best][1])):
            best = index
    return best


def check(tree, table='engine/rooms.txt'):
    rooms, kits, reaches = read_table(os.path.join(tree, table))
    rank = {name: index for index, (name, _) in enumerate(rooms)}
    broken = []
    for folder, _, files in os.walk(os.path.join(tree, 'engine')):
        for file_name in sorted(files):
            if not file_name.endswith(SOURCES):
                continue
            full = os.path.join(folder, file_name)
            path = os.path.relpath(full, tree).replace(os.sep, '/')
            own = room_of(path, rooms)
            if own is None:
                broken.append(f'{path}: in no room of {table}')
                continue
            in_tests = '/tests/' in path
            ceiling = own
            for tests, room in reaches.items():
                if path.startswith(tests):
                    ceiling = max(ceiling, rank[room])
            with open(full, encoding='utf-8', errors='replace') as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    included = match.group(1)
                    where = f'{path}:{number}: #include "{included}"'
                    if '/' not in included:
                        # Beside the file, or (tests) from a test kit's own folder.
                        if in_tests or os.path.exists(os.path.join(folder, included)):
                            continue
                        broken.append(f'{where}: not beside the file')
                        continue
                    target = room_of(included, rooms)
                    if target is None:
                        if in_tests and any(included.startswith(kit) for kit in kits):
                            continue
                        broken.append(f'{where}: {rooms[own][0]} may include only files of the rooms'
                                      f' (tests also the kits) of {table}')
                    elif target > ceiling:
                        broken.append(f'{where}: {rooms[own][0]} ({rooms[own][1]}) may not include'
                                      f' {rooms[target][0]} ({rooms[target][1]}), a higher room')
    return broken


def main():
    tree = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    try:
        broken = check(tree)
    except (TableError, OSError) as error:
        print(error)
        return 2
    for line in broken:
        print(line)
    if broken:
        print(f'{len(broken)} include(s) break the order of engine/rooms.txt')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
