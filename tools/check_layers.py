#!/usr/bin/env python3
"""Checks the include rules between the tree's layers.

Every quoted or angled include of a source file is resolved to a file of the
tree (next to the includer first, then by its path's tail, preferring the
files of the includer's own deliverable when the tail names several, as its
include path does); includes that name no file of the tree are the host's
own and are left alone. The rules:

  platform/         includes no deliverable (bridges/, cil2/, MAMM_Wrapper/, utilities/)
  cil2/wire/        is freestanding: only other wire headers and the platform's base types
  bridges/kmd/      reaches cil2 only through cil2/wire/, cil2/resource/ and the freestanding
                    profile code of cil2/profile/ (its OS loading, profile_os.h, excepted)
  cil2/ (core)      never includes cil2/clients/ or bridges/
  clients           (cil2/clients/dx9l, cil2/clients/dx10, bridges/opengl) never include
                    each other or bridges/kmd/
  shims, utilities  (MAMM_Wrapper/, utilities/) see only platform/, cil2/wire/ and, for the
                    utilities, utilities/

Comments say what a block does in words: a comment headed by a numbered
step ("// Step 6b:", "// ---- Steps 4 to 6") is refused in every source file.

Usage: check_layers.py [ROOT]. Prints each broken rule as
"file:line: includes X: rule" (or "file:line: numbered step comment") and
exits 1 when there is one.
"""
import os
import re
import sys

SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.c', '.inc', '.def')
SKIPPED_DIRS = {'.git', 'build'}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# A comment whose head is a numbered step: "// Step 1:", "/* Steps 7 to 9", "// ---- Step 3 ----".
STEP_COMMENT = re.compile(r'(//|/\*|^\s*\*)[\s\-=*]*Steps?\s+[0-9]+[a-z]?\b')

CLIENTS = ('cil2/clients/dx9l/', 'cil2/clients/dx10/', 'bridges/opengl/')
DELIVERABLES = ('bridges/', 'cil2/', 'MAMM_Wrapper/', 'utilities/')
BASE_TYPES = 'platform/base/'


# The areas whose include paths look inside themselves first.
OWN_AREAS = CLIENTS + ('bridges/kmd/', 'MAMM_Wrapper/', 'utilities/', 'platform/', 'cil2/')


def area_of(path):
    return next((a for a in OWN_AREAS if path.startswith(a)), '')


def under(path, *prefixes):
    return any(path.startswith(p) for p in prefixes)


def broken_rule(src, dst):
    """The rule src including dst breaks, or None."""
    if under(src, 'platform/'):
        if under(dst, *DELIVERABLES):
            return 'the platform knows no deliverable'
        return None
    if under(src, 'cil2/wire/'):
        if not under(dst, 'cil2/wire/', BASE_TYPES):
            return 'cil2/wire is freestanding (base types only)'
        return None
    if under(src, 'bridges/kmd/'):
        if dst == 'cil2/profile/profile_os.h' or (
                under(dst, 'cil2/') and not under(dst, 'cil2/wire/', 'cil2/resource/', 'cil2/profile/')):
            return 'the kernel driver reaches cil2 only through wire/, resource/ and the freestanding profile code'
        if under(dst, *CLIENTS):
            return 'the kernel driver includes no client'
        return None
    for client in CLIENTS:
        if under(src, client):
            if under(dst, 'bridges/kmd/'):
                return 'a client never includes the kernel driver'
            if under(dst, *CLIENTS) and not under(dst, client):
                return 'clients never include each other'
            return None
    if under(src, 'cil2/'):
        if under(dst, 'cil2/clients/', 'bridges/'):
            return 'the common layer never includes a client or bridges/'
        return None
    if under(src, 'MAMM_Wrapper/'):
        if not under(dst, 'platform/', 'cil2/wire/', 'MAMM_Wrapper/'):
            return 'the shims see only platform/ and cil2/wire/'
        return None
    if under(src, 'utilities/'):
        if not under(dst, 'platform/', 'cil2/wire/', 'utilities/'):
            return 'the utilities see only platform/, cil2/wire/ and their toolkit'
        return None
    return None


def source_files(root):
    for top, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith('build'))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(top, name), root).replace(os.sep, '/')


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    files = list(source_files(root))
    by_tail = {}
    for f in files:
        parts = f.split('/')
        for i in range(len(parts)):
            by_tail.setdefault('/'.join(parts[i:]), []).append(f)

    def resolve(src, name):
        beside = os.path.normpath(os.path.join(os.path.dirname(src), name)).replace(os.sep, '/')
        if beside in files_set:
            return [beside]
        matches = by_tail.get(os.path.normpath(name).replace(os.sep, '/'), [])
        own = [m for m in matches if area_of(m) == area_of(src)]
        return own or matches

    files_set = set(files)
    failures = []
    for src in files:
        with open(os.path.join(root, src), encoding='utf-8', errors='replace') as text:
            for number, line in enumerate(text, 1):
                if STEP_COMMENT.search(line):
                    failures.append(f'{src}:{number}: numbered step comment: say what the block does')
                m = INCLUDE.match(line)
                if not m:
                    continue
                for dst in resolve(src, m.group(2)):
                    rule = broken_rule(src, dst)
                    if rule:
                        failures.append(f'{src}:{number}: includes {dst}: {rule}')
                        break
    for f in failures:
        print(f)
    print(f'{len(files)} files read, {len(failures)} broken rules')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
