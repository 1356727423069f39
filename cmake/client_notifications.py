#!/usr/bin/env python3
"""Writes the client's typed notifications (Client/platform/Notifications.h) from their table.

    client_notifications.py TABLE CALLBACKS DELEGATE_ROWS OUTPUT

TABLE is Client/platform/Notifications.decl, CALLBACKS Torvix/useragent/UserAgentCallbacks.def and
DELEGATE_ROWS Client/platform/DelegateNotifications.def; the delegate's rows are made from the last
two as the delegate posts them (WJUserAgentDelegate.cpp).
"""

import os
import re
import sys

# What the delegate's object kinds post.
DELEGATE_OBJECTS = {'Nil': None, 'Agent': 'UserAgent*', 'Call': 'WJCallRef', 'Device': 'WJAudioDeviceRef',
                    'Account': 'WJAccountRef', 'Self': 'UserAgentDelegate*', 'Text': 'std::string'}
# Keys the delegate fills from the error or the call rather than from the next argument.
DELEGATE_KEYS = {'kWJLocalizedErrorDescriptionKey': 'std::string', 'kWJCallIdKey': 'int',
                 'kUserLogiFailReason': 'unsigned'}
# Arguments that are not values: the delegate sorts them out before it fills the keys.
NOT_VALUES = {'UserAgent*', 'const WJCallRef&', 'const WJAudioDeviceRef&', 'const WJAccountRef&', 'const WJError&'}
IDENTIFIER = re.compile(r'^[A-Za-z_]\w*$')


def fail(where, message):
    sys.exit(f'{where}: {message}')


class Row:
    def __init__(self, name, where):
        if not IDENTIFIER.match(name) or not name.startswith('k') or len(name) < 2:
            fail(where, f'{name!r} is no notification name (k followed by an identifier)')
        self.name, self.where = name, where
        self.object = None
        self.info = []          # (key, type)
        self.posters = []       # files, or the delegate's callbacks in words
        self.callbacks = []
        self.nothing = None     # the reason nothing posts it

    @property
    def ident(self):
        return self.name[1:]

    def add_info(self, key, type_, where):
        for k, t in self.info:
            if k == key:
                if t != type_:
                    fail(where, f'{self.name}: {key} is {t} and {type_}')
                return
        if not IDENTIFIER.match(key) or key == 'object':
            fail(where, f'{self.name}: {key!r} is no key')
        self.info.append((key, type_))


def read_table(path):
    rows, current = [], None
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            where = f'{path}:{number}'
            text = line.split('#', 1)[0].rstrip()
            if not text.strip():
                continue
            word, _, rest = text.strip().partition(' ')
            rest = rest.strip()
            if not text.startswith(' '):
                if word != 'note' or not rest:
                    fail(where, 'note NAME expected')
                current = Row(rest, where)
                rows.append(current)
                continue
            if current is None:
                fail(where, 'a line of a note before any note')
            if word == 'object' and rest and current.object is None:
                current.object = rest
            elif word == 'info' and len(rest.split(None, 1)) == 2:
                key, type_ = rest.split(None, 1)
                current.add_info(key, type_, where)
            elif word == 'posted-by' and rest:
                current.posters.append(rest)
            elif word == 'posted-by-nothing' and rest:
                current.nothing = rest
            else:
                fail(where, 'object TYPE, info KEY TYPE, posted-by WHO or posted-by-nothing REASON expected')
    for row in rows:
        if row.posters and row.nothing:
            fail(row.where, f'{row.name}: posted-by or posted-by-nothing, not both')
    return rows


def arguments(text):
    text = text.strip()[1:-1].strip()
    return [a.strip() for a in text.split(',')] if text else []


def read_delegate(callbacks_path, rows_path):
    callbacks = {}
    with open(callbacks_path, encoding='utf-8') as f:
        for m in re.finditer(r'^UA_CALLBACK\((\w+),\s*"[^"]*",\s*"([^"]*)",\s*(\([^)]*\))\)', f.read(), re.M):
            callbacks[m.group(1)] = (m.group(2), arguments(m.group(3)))
    rows = {}
    with open(rows_path, encoding='utf-8') as f:
        text = f.read()
    for m in re.finditer(r'^UA_NOTE\((\w+),\s*(\w+),\s*"([^"]*)",\s*"([^"]*)",\s*(true|false)\)', text, re.M):
        callback, kind, keys = m.group(1), m.group(2), [k for k in (m.group(3), m.group(4)) if k]
        where = f'{rows_path}: {callback}'
        if callback not in callbacks:
            fail(where, 'no such callback')
        name, args = callbacks[callback]
        if not name:
            continue
        if kind not in DELEGATE_OBJECTS:
            fail(where, f'no object kind {kind}')
        row = rows.get(name)
        if row is None:
            row = rows[name] = Row(name, where)
            row.object = DELEGATE_OBJECTS[kind]
        elif row.object != DELEGATE_OBJECTS[kind]:
            fail(where, f'{name} is posted with {row.object} and with {DELEGATE_OBJECTS[kind]}')
        values = [a.replace('const ', '').replace('&', '').strip() for a in args if a not in NOT_VALUES]
        next_value = 0
        for key in keys:
            if key in DELEGATE_KEYS:
                row.add_info(key, DELEGATE_KEYS[key], where)
            elif next_value < len(values):
                row.add_info(key, values[next_value], where)
                next_value += 1
        row.callbacks.append(callback)
        row.posters.append(f'the user agent\'s delegate ({callback})')
    return list(rows.values())


def cpp_string(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"').replace('\n', '\\n') + '"'


def emit(rows):
    out = ['#pragma once',
           '// Generated by cmake/client_notifications.py from Client/platform/Notifications.decl and the',
           '// delegate\'s rows (Torvix/useragent/UserAgentCallbacks.def, Client/platform/DelegateNotifications.def).',
           '// Do not edit: change the table.', '',
           '#include "Client/platform/NotificationTypes.h"', '',
           'namespace Client::Note {', '']
    for row in rows:
        fields = ([('object', row.object)] if row.object else []) + row.info
        out.append(f'// {"posted by nothing: " + row.nothing if row.nothing else "; ".join(row.posters)}')
        out.append(f'struct {row.ident} {{')
        out.append(f'    static constexpr const char* name = {cpp_string(row.name)};')
        out.append('    struct Payload {')
        out += [f'        std::optional<{t}> {k};' for k, t in fields]
        out.append('    };')
        # The post packs each entry where it goes, the reading takes each back: one list of places.
        places = [('n.object', '') if k == 'object' else ('n.userInfo', f', {cpp_string(k)}') for k, _ in fields]
        out += ['    static void post(NotificationCenter& center, const Payload&' + (' payload' if fields else '') + ' = {})',
                '    {', '        Notification n;', '        n.name = name;']
        out += [f'        NoteDetail::Put({where}{key}, payload.{k});' for (k, _), (where, key) in zip(fields, places)]
        out += ['        center.post(n);', '    }',
                '    static Payload read(const Notification&' + (' n' if fields else '') + ')', '    {', '        Payload p;']
        out += [f'        NoteDetail::Take(p.{k}, {where}{key});' for (k, _), (where, key) in zip(fields, places)]
        out += ['        return p;', '    }']
        out.append('};')
        out.append('')
    out.append('} // namespace Client::Note')
    out.append('')
    out.append('namespace Client::NoteTable {')
    out.append('')
    out.append('// The table itself, for the test that holds it against the code.')
    out.append('struct Row {')
    out.append('    const char* name;')
    out.append('    const char* posters;   // one a line: files, or the delegate\'s callbacks')
    out.append('    const char* callbacks; // the delegate\'s callbacks that post it, one a line')
    out.append('    const char* nothing;   // why nothing posts it; null when something does')
    out.append('};')
    out.append('')
    out.append('inline constexpr Row kRows[] = {')
    for row in rows:
        files = [p for p in row.posters if not p.startswith("the user agent's delegate")]
        nothing = cpp_string(row.nothing) if row.nothing else 'nullptr'
        out.append(f'    {{{cpp_string(row.name)}, {cpp_string(chr(10).join(files))}, '
                   f'{cpp_string(chr(10).join(row.callbacks))}, {nothing}}},')
    out.append('};')
    out.append('')
    out.append('} // namespace Client::NoteTable')
    return '\n'.join(out) + '\n'


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    table, callbacks_path, rows_path, output = argv[1:]
    delegate = read_delegate(callbacks_path, rows_path)
    by_name = {r.name: r for r in delegate}
    rows = list(delegate)
    for row in read_table(table):
        other = by_name.get(row.name)
        if other is None:
            rows.append(row)
            by_name[row.name] = row
        elif other.callbacks and (row.object is None or other.object is None) and not row.info:
            # A delegate row posted elsewhere too, one whose callbacks the user agent never makes, or
            # one whose observers read an object that the delegate has none to give for.
            other.posters += row.posters
            other.nothing = row.nothing
            other.object = other.object or row.object
        else:
            fail(row.where, f'{row.name} is declared twice')
    for row in rows:
        if not row.posters and not row.nothing:
            fail(row.where, f'{row.name}: neither posted-by nor posted-by-nothing')
    idents = {}
    for row in rows:
        if row.ident in idents:
            fail(row.where, f'{row.name} and {idents[row.ident]} make one type')
        idents[row.ident] = row.name
    text = emit(rows)
    os.makedirs(os.path.dirname(output), exist_ok=True)
    if not os.path.isfile(output) or open(output, encoding='utf-8').read() != text:
        with open(output, 'w', encoding='utf-8') as f:
            f.write(text)


if __name__ == '__main__':
    main(sys.argv)
