#!/usr/bin/env python3
"""python3's own XML parser (expat, without namespace processing, so that prefixes are seen as
written) checking the documents that the profile-server records and operations write.

    rdx_xml.py compare A B     the elements of A and B agree: names, order, array and nil
                               attributes, texts of the elements without children; the first
                               difference is printed and the exit status is 1
    rdx_xml.py outline A       one line per element of the operation element's children:
                               depth, name, arrayType, item count, text
    rdx_xml.py namespaces A    the operation element's expanded name (parsed with namespaces)
    rdx_xml.py batch JOBS      the jobs of a file, one a line, their words separated by tabs
"""

import sys
import xml.parsers.expat
import xml.etree.ElementTree as ET

KEPT = ('xsi:type', 'soapenc:arrayType', 'xsi:nil')


def elements(path):
    """(depth, name, kept attributes, text or None when the element has children) in order."""
    out, stack = [], []
    parser = xml.parsers.expat.ParserCreate('UTF-8')

    def start(name, attrs):
        if stack:
            stack[-1]['children'] = True
        entry = {'depth': len(stack), 'name': name,
                 'attrs': tuple((k, attrs[k]) for k in KEPT if k in attrs), 'text': [], 'children': False}
        out.append(entry)
        stack.append(entry)

    def end(name):
        stack.pop()

    def chars(data):
        if stack:
            stack[-1]['text'].append(data)

    parser.StartElementHandler, parser.EndElementHandler = start, end
    parser.CharacterDataHandler = chars
    with open(path, 'rb') as f:
        parser.ParseFile(f)
    return [(e['depth'], e['name'], e['attrs'], None if e['children'] else ''.join(e['text'])) for e in out]


def run(argv):
    mode = argv[0]
    if mode == 'compare':
        a, b = elements(argv[1]), elements(argv[2])
        for i, (x, y) in enumerate(zip(a, b)):
            if x != y:
                print(f'element {i}: {x!r} != {y!r}')
                return 1
        if len(a) != len(b):
            print(f'{len(a)} elements != {len(b)} elements')
            return 1
        print(f'{len(a)} elements agree')
        return 0
    if mode == 'outline':
        items = elements(argv[1])
        for i, (depth, name, attrs, text) in enumerate(items):
            if depth < 3:
                continue
            # The items are the element's direct children.
            j, count = i + 1, 0
            while j < len(items) and items[j][0] > depth:
                if items[j][0] == depth + 1 and items[j][1] == 'item':
                    count += 1
                j += 1
            kept = dict(attrs)
            print(depth - 3, name, kept.get('soapenc:arrayType', '-'), count,
                  'nil' if 'xsi:nil' in kept else '-', '<children>' if text is None else repr(text))
        return 0
    if mode == 'namespaces':
        body = ET.parse(argv[1]).getroot()[0]
        print(body[0].tag)
        return 0
    return 2


def main():
    if sys.argv[1] != 'batch':
        return run(sys.argv[1:])
    # One job a line, its words separated by tabs; each job's output is followed by a line holding
    # its exit status after a record separator.
    with open(sys.argv[2], encoding='utf-8') as jobs:
        for line in jobs:
            line = line.rstrip('\n')
            if not line:
                continue
            try:
                status = run(line.split('\t'))
            except Exception as error:  # a document that does not parse is a failed job
                print(f'{type(error).__name__}: {error}')
                status = 3
            print(f'\x1e{status}', flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
