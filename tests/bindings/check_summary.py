#!/usr/bin/env python3
"""Compares a translator listing of the game's program or movie player with
the bindings of the supported build: the totals of the summary line and the
direct calls of natives per caller.  Prints every difference; exit status 1
when there is one.

    check_summary.py LISTING {game|movie} ENTRIES FUNCTIONS

ENTRIES and FUNCTIONS are the expected map entries and translated functions
(with the hooks' routines): 3181 and 3082 for the game, 982 and 895 for the
movie player."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_stand_ins as tables  # noqa: E402


def main():
    listing, prog, entries, functions = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    text = open(listing).read()
    diffs = []
    m = re.search(r'^summary: (\w+): (\d+) entries, (\d+) translated functions, (\d+) natives, (\d+) hooks', text, re.M)
    if not m:
        print('%s: no summary line' % listing)
        return 1
    game, movie, calls = tables.load_tables()
    natives = game if prog == 'game' else movie
    hooks = sum(1 for n, k in natives.values() if k == 'hook')
    want = {'entries': entries, 'translated functions': functions, 'natives': len(natives), 'hooks': hooks}
    got = {'entries': int(m.group(2)), 'translated functions': int(m.group(3)), 'natives': int(m.group(4)),
           'hooks': int(m.group(5))}
    for k in want:
        if want[k] != got[k]:
            diffs.append('%s: %d, expected %d' % (k, got[k], want[k]))
    # direct calls per caller
    found = {}
    section = text.split('direct calls of natives', 1)[-1].split('\nrules', 1)[0]
    for line in section.splitlines()[1:]:
        mm = re.match(r'\s+\w+_([0-9a-f]+):(.*)$', line)
        if not mm:
            continue
        per = {}
        for site in mm.group(2).split():
            name = site.split('->', 1)[1]
            per[name] = per.get(name, 0) + 1
        found[int(mm.group(1), 16)] = per
    expected = {}
    for caller, lst in calls[prog].items():
        for name, n in lst:
            expected.setdefault(caller, {})[name] = expected.get(caller, {}).get(name, 0) + n
    for caller in sorted(set(found) | set(expected)):
        if found.get(caller, {}) != expected.get(caller, {}):
            diffs.append('%s_%x calls %s, expected %s' % (prog, caller, found.get(caller, {}), expected.get(caller, {})))
    for d in diffs:
        print('%s: %s' % (prog, d))
    if not diffs:
        print('%s: the summary and the direct calls agree' % prog)
    return 1 if diffs else 0


if __name__ == '__main__':
    sys.exit(main())
