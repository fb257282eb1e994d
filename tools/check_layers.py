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

Inside bridges/kmd/ the driver's libraries form the graph of KMD_LIBRARIES
below (bottom first): a source of one library includes only the headers of
its own library, of the libraries below it that it links, the records every
area names (KMD_RECORD_HEADERS) and any area's *_state.h. A lower library
reaches an upper one only through the adapter operation table
(QxgmAdapterOps, core/adapter.h).

With --link NAME=ARCHIVE=LIBS... (the build passes every qxkmd_* archive and
the libraries CMake links it with), it checks the link graph instead: CMake's
libraries of each archive are the table's, and every symbol an archive
leaves undefined that one of the driver's archives defines is defined by the
archive itself or by a library below it that it links (nm over the archives).

Comments say what a block does in words: a comment headed by a numbered
step (the word followed by a number, after the comment mark and any rule
characters) is refused in every source file.

Usage: check_layers.py [ROOT] | check_layers.py --link NAME=ARCHIVE=LIBS...
Prints each broken rule as
"file:line: includes X: rule" (or "file:line: numbered step comment") and
exits 1 when there is one.
"""
import os
import re
import subprocess
import sys

SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.c', '.inc', '.def')
SKIPPED_DIRS = {'.git', 'build'}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# A comment whose head is a numbered step: the word, singular or plural, and a
# number after the comment mark and any dashes, equals signs or stars.
STEP_COMMENT = re.compile(r'(//|/\*|^\s*\*)[\s\-=*]*Steps?\s+[0-9]+[a-z]?\b')

CLIENTS = ('cil2/clients/dx9l/', 'cil2/clients/dx10/', 'bridges/opengl/')
DELIVERABLES = ('bridges/', 'cil2/', 'MAMM_Wrapper/', 'utilities/')
BASE_TYPES = 'platform/base/'


# The areas whose include paths look inside themselves first.
OWN_AREAS = CLIENTS + ('bridges/kmd/', 'MAMM_Wrapper/', 'utilities/', 'platform/', 'cil2/')

# The kernel driver's libraries, bottom first: each one's sources (folders,
# or files where a folder is split) and the driver's libraries it links.
# bridges/kmd/CMakeLists.txt builds the same graph; the link check compares.
KMD = 'bridges/kmd/'
KMD_LIBRARIES = (
    ('qxkmd_base', ('services/', 'bios/', 'core/driver_state.cpp'), ()),
    ('qxkmd_hardware', ('hardware/',), ()),
    ('qxkmd_display', ('display/',), ('qxkmd_hardware', 'qxkmd_base')),
    ('qxkmd_adapter_info', ('adapter_info/',), ('qxkmd_hardware', 'qxkmd_base')),
    ('qxkmd_memory', ('memory/',), ('qxkmd_display', 'qxkmd_adapter_info', 'qxkmd_hardware', 'qxkmd_base')),
    ('qxkmd_power', ('power/',), ('qxkmd_memory', 'qxkmd_display', 'qxkmd_hardware', 'qxkmd_base')),
    ('qxkmd_control', ('control/',), ('qxkmd_power', 'qxkmd_memory', 'qxkmd_display', 'qxkmd_hardware',
                                      'qxkmd_base')),
    ('qxkmd_command', ('command/', 'interrupt/'), ('qxkmd_control', 'qxkmd_power', 'qxkmd_memory',
                                                   'qxkmd_display', 'qxkmd_hardware', 'qxkmd_base')),
    ('qxkmd_scanout', ('scanout/',), ('qxkmd_command', 'qxkmd_control', 'qxkmd_power', 'qxkmd_memory',
                                      'qxkmd_display', 'qxkmd_hardware', 'qxkmd_base')),
    ('qxkmd_present', ('present/',), ('qxkmd_scanout', 'qxkmd_command', 'qxkmd_control', 'qxkmd_power',
                                      'qxkmd_memory', 'qxkmd_display', 'qxkmd_hardware', 'qxkmd_base')),
    # The hardware library's adapter side: binds it to the service layer and
    # runs the steps of the start that the display, memory and power areas own.
    ('qxkmd_bring_up', ('hardware/access.cpp', 'hardware/bring_up.cpp', 'hardware/bring_up.h',
                        'hardware/outside_steps.cpp'),
     ('qxkmd_power', 'qxkmd_memory', 'qxkmd_display', 'qxkmd_hardware', 'qxkmd_base')),
    ('qxkmd_code', ('core/',), ('qxkmd_bring_up', 'qxkmd_adapter_info', 'qxkmd_present', 'qxkmd_scanout',
                                'qxkmd_command', 'qxkmd_control', 'qxkmd_power', 'qxkmd_memory',
                                'qxkmd_display', 'qxkmd_hardware', 'qxkmd_base')),
)
# Records every area names: the adapter context (made of the areas' state
# records) and the display device bits.
KMD_RECORD_HEADERS = ('core/adapter.h', 'display/display_devices.h')


def kmd_library_of(path):
    """The library of a driver source (path relative to bridges/kmd/), or None."""
    best, length = None, -1
    for name, sources, _ in KMD_LIBRARIES:
        for source in sources:
            if (path == source or (source.endswith('/') and path.startswith(source))) and len(source) > length:
                best, length = name, len(source)
    return best


def kmd_below(name):
    """The libraries a driver library links, directly or through another."""
    libs = {n: l for n, _, l in KMD_LIBRARIES}
    seen, todo = set(), list(libs[name])
    while todo:
        lib = todo.pop()
        if lib not in seen:
            seen.add(lib)
            todo.extend(libs[lib])
    return seen


def kmd_broken_rule(src, dst):
    """The area rule src including dst breaks (both under bridges/kmd/), or None."""
    src, dst = src[len(KMD):], dst[len(KMD):]
    if '/tests/' in '/' + src or '/benchmarks/' in '/' + src:
        return None
    if dst in KMD_RECORD_HEADERS or dst.endswith('_state.h'):
        return None
    own, theirs = kmd_library_of(src), kmd_library_of(dst)
    if own is None or theirs is None or own == theirs or theirs in kmd_below(own):
        return None
    return f'{own} does not link {theirs}: reach it through the adapter operation table or a *_state.h'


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
    if under(src, KMD):
        if under(dst, KMD):
            return kmd_broken_rule(src, dst)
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


def nm_symbols(archive, *flags):
    out = subprocess.run(['nm', '-g', '-P', *flags, archive], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        fields = line.split()
        # "name type [value size]"; member headers end with ':'
        if len(fields) >= 2 and not fields[0].endswith(':'):
            yield fields[0], fields[1]


def link_check(arguments):
    archives, failures = {}, []
    for argument in arguments:
        name, path, libs = argument.split('=', 2)
        archives[name] = path
        linked = {lib for lib in re.split('[,;]', libs) if lib.startswith('qxkmd_')}
        declared = {n: set(l) for n, _, l in KMD_LIBRARIES}.get(name)
        if declared is None:
            failures.append(f'{name}: not in KMD_LIBRARIES')
        elif linked != declared:
            failures.append(f'{name}: CMake links {sorted(linked)}, KMD_LIBRARIES says {sorted(declared)}')
    definer = {}
    for name, path in archives.items():
        for symbol, kind in nm_symbols(path, '--defined-only'):
            if kind in 'TDBRG':  # strong definitions; weak copies may be anywhere
                definer.setdefault(symbol, name)
    for name, path in archives.items():
        allowed = ({name} | kmd_below(name)) if name in {n for n, _, _ in KMD_LIBRARIES} else set(archives)
        wrong = {}
        for symbol, kind in nm_symbols(path, '--undefined-only'):
            owner = definer.get(symbol)
            if owner and owner not in allowed:
                wrong.setdefault(owner, set()).add(symbol)
        for owner, symbols in sorted(wrong.items()):
            shown = ', '.join(sorted(symbols)[:5]) + (' ...' if len(symbols) > 5 else '')
            failures.append(f'{name} calls {owner}, which it does not link: {shown}')
    for f in failures:
        print(f)
    print(f'{len(archives)} archives read, {len(failures)} broken link rules')
    return 1 if failures else 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == '--link':
        return link_check(sys.argv[2:])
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
