#!/usr/bin/env python3
"""Writes the Debian package's documents, compressed as Debian wants them (gzip -9 without a name or
a date, so that two builds give the same bytes).

  debian_documents.py changelog OUT.gz VERSION DATE MAINTAINER
      a Debian changelog of the release: VERSION, released on DATE (YYYY-MM-DD), by MAINTAINER
  debian_documents.py man IN OUT.gz VERSION DATE
      the manual page IN with @PROJECT_VERSION@ and @ORSAVEL_RELEASE_DATE@ put in
"""
import datetime
import gzip
import os
import sys


def write_gzip(path, text):
    os.makedirs(os.path.dirname(path) or '.', exist_ok=True)
    data = text.encode('utf-8')
    tmp = path + '.tmp'
    with open(tmp, 'wb') as raw:
        with gzip.GzipFile(filename='', mode='wb', compresslevel=9, fileobj=raw, mtime=0) as out:
            out.write(data)
    os.replace(tmp, path)


def changelog(out, version, date, maintainer):
    day = datetime.datetime.strptime(date, '%Y-%m-%d').replace(tzinfo=datetime.timezone.utc)
    # RFC 5322 with English day and month names, whatever the build's locale.
    days = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']
    months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']
    stamp = '%s, %02d %s %d 00:00:00 +0000' % (days[day.weekday()], day.day, months[day.month - 1], day.year)
    write_gzip(out, 'orsavel (%s) stable; urgency=medium\n\n'
                    '  * Orsavel %s.\n\n'
                    ' -- %s  %s\n' % (version, version, maintainer, stamp))


def man(source, out, version, date):
    with open(source, encoding='utf-8') as f:
        text = f.read()
    write_gzip(out, text.replace('@PROJECT_VERSION@', version).replace('@ORSAVEL_RELEASE_DATE@', date))


def main(argv):
    if len(argv) == 6 and argv[1] == 'changelog':
        changelog(*argv[2:])
    elif len(argv) == 6 and argv[1] == 'man':
        man(*argv[2:])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
