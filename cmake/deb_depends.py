#!/usr/bin/env python3
"""Prints the Debian package's Depends field for its programs.

  deb_depends.py WORKDIR [--also "PKG, PKG (>= V)"] PROGRAM...

The libraries the programs link come from dpkg-shlibdeps; the C library's least version from the
symbol versions the programs ask for, GLIBC_ABI_DT_RELR (packed relative relocations) counting as
2.36, where dpkg-shlibdeps knows only the versions of symbols; --also adds what no scan sees (the
libraries loaded at their first call, plug-ins, data). Each package is named once, with the highest
least version asked of it.
"""
import os
import re
import shutil
import subprocess
import sys

# Symbol versions of the C library that no symbol carries, and the release that brought each.
GLIBC_MARKERS = {'GLIBC_ABI_DT_RELR': '2.36'}
ITEM = re.compile(r'^([a-z0-9][a-z0-9+.-]+)(?:\s*\(\s*>=\s*([^)\s]+)\s*\))?$')


def fail(text):
    sys.stderr.write('deb_depends: %s\n' % text)
    sys.exit(1)


def newer(a, b):
    return subprocess.run(['dpkg', '--compare-versions', a, 'gt', b]).returncode == 0


def shlibdeps(workdir, programs):
    """dpkg-shlibdeps over copies of the programs in a package folder of its own, where it wants them."""
    shutil.rmtree(workdir, ignore_errors=True)
    root = os.path.join(workdir, 'debian', 'orsavel')
    bindir = os.path.join(root, 'usr', 'bin')
    os.makedirs(bindir)
    os.makedirs(os.path.join(root, 'DEBIAN'))
    with open(os.path.join(workdir, 'debian', 'control'), 'w') as control:
        control.write('Source: orsavel\n\nPackage: orsavel\nArchitecture: any\n')
    staged = []
    for program in programs:
        target = os.path.join(bindir, os.path.basename(program))
        try:
            os.link(program, target)
        except OSError:
            shutil.copy2(program, target)
        staged.append(os.path.relpath(target, workdir))
    run = subprocess.run(['dpkg-shlibdeps', '-O'] + ['-e' + p for p in staged], cwd=workdir,
                         capture_output=True, text=True)
    shutil.rmtree(workdir, ignore_errors=True)
    if run.returncode != 0 or run.stderr.strip():
        fail('dpkg-shlibdeps: ' + (run.stderr.strip() or 'failed'))
    for line in run.stdout.splitlines():
        if line.startswith('shlibs:Depends='):
            return line[len('shlibs:Depends='):]
    return ''


def glibc_version(programs):
    """The highest C library version that the programs' symbol versions ask for."""
    best = None
    for program in programs:
        run = subprocess.run(['readelf', '--version-info', '--wide', program], capture_output=True, text=True)
        if run.returncode != 0:
            fail('readelf %s: %s' % (program, run.stderr.strip()))
        for name in re.findall(r'Name: (GLIBC_[A-Z0-9_.]+)', run.stdout):
            version = GLIBC_MARKERS.get(name) or (name[len('GLIBC_'):] if re.match(r'GLIBC_\d', name) else None)
            if version and (best is None or newer(version, best)):
                best = version
    return best


def merge(fields):
    """One item a package, its highest least version; alternatives ("a | b") stay as they are."""
    least, order, alternatives = {}, [], []
    for field in fields:
        for item in (part.strip() for part in field.split(',')):
            if not item:
                continue
            if '|' in item:
                if item not in alternatives:
                    alternatives.append(item)
                continue
            match = ITEM.match(item)
            if not match:
                fail('cannot read the dependency "%s"' % item)
            name, version = match.groups()
            if name not in least:
                order.append(name)
                least[name] = version
            elif version and (least[name] is None or newer(version, least[name])):
                least[name] = version
    items = [name if least[name] is None else '%s (>= %s)' % (name, least[name]) for name in sorted(order)]
    return ', '.join(items + alternatives)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    workdir, rest = argv[1], argv[2:]
    also = []
    while rest and rest[0] == '--also':
        also.append(rest[1])
        rest = rest[2:]
    programs = rest
    if not programs:
        fail('no program named')
    fields = [shlibdeps(workdir, programs)] + also
    glibc = glibc_version(programs)
    if glibc:
        fields.append('libc6 (>= %s)' % glibc)
    print(merge(fields))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
