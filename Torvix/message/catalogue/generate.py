#!/usr/bin/env python3
"""Generates the message catalogue's C++ from its declaration files.

Each *.decl file holds one catalogue: a head line per class ("Name id category"), followed by
that class's fields, one per indented line, in the order in which they are written to XML:

    element kind [=default] [item=name] [wrapper=name] [opt] [secret] [member=name] [flag=name]

A line "%integers=lenient" makes the file's integer elements read as wcstol reads them
(leading blanks and a sign allowed); otherwise they read as the markup reads them.
"%default-int=N" and "%default-enum=N" set the file's default for integer and enumeration
fields that give none of their own (the catalogues differ in it).

Kinds: int, uint, uchar (8 bits), bool, float, text, enum:etX (written as a number), name:etX (written as the
enumeration's XML name), record:Name, list:Name (records; with or without a wrapper element),
list-<scalar kind> (one element per item, named by item=, with or without a wrapper). "opt" adds a presence flag
has<Member> (or the name flag= gives); the field is written only when the flag is set. "secret" fields are masked in
trace text. "secretof=member" on a record or text field masks that text (every text of that record) in trace text
when the member (a parameter's name, or its id) names a secret configuration parameter. Defaults: int/uint 0, bool false,
enumerations -1, text empty.

The class kind follows from the name: "...Request" is a request, "...Response" a response,
anything else derives from the message base.
"""
import argparse
import os
import re
import sys


class Field:
    def __init__(self, element, kind, default, opts, origin):
        self.element = element
        self.kind = kind
        self.default = default
        self.optional = opts.get('opt', False)
        self.secret = opts.get('secret', False)
        self.secret_of = opts.get('secretof')
        self.item = opts.get('item')
        self.wrapper = opts.get('wrapper')
        self.member = opts.get('member', element)
        self.flag_name = opts.get('flag')
        self.origin = origin

    @property
    def flag(self):
        if self.flag_name:
            return self.flag_name
        return 'has' + self.member[0].upper() + self.member[1:]


class Message:
    def __init__(self, name, type_id, category, catalogue, origin):
        self.name = name
        self.type_id = type_id
        self.category = category
        self.catalogue = catalogue
        self.fields = []
        self.origin = origin

    @property
    def base(self):
        if self.name.endswith('Request'):
            return 'CBaseRequest'
        if self.name.endswith('Response'):
            return 'CBaseResponse'
        return 'CBaseMessage'


SCALARS = ('int', 'uint', 'uchar', 'bool', 'float', 'text')


def fail(origin, text):
    sys.stderr.write('%s: %s\n' % (origin, text))
    sys.exit(1)


def read_enums(path):
    """Enumeration -> (stem, number of names) from the enumeration declaration file."""
    enums = {}
    current = None
    for line in open(path, encoding='utf-8'):
        m = re.match(r'\s*ORS_(?:CORE_)?ENUM_BEGIN\((\w+), (\w+)\)', line)
        if m:
            current = m.group(1)
            enums[current] = [m.group(2), 0, []]
            continue
        v = re.match(r'\s*ORS_(?:CORE_)?ENUM_VALUE\(\w+, \w+, L"([^"]*)"', line)
        if v and current:
            enums[current][1] += 1
            enums[current][2].append(v.group(1))
    return enums


def read_decl(path, catalogue, options):
    messages = []
    for number, raw in enumerate(open(path, encoding='utf-8'), 1):
        origin = '%s:%d' % (path, number)
        line = raw.split('#', 1)[0].rstrip()
        if not line.strip():
            continue
        if line.startswith('%'):
            key, _, value = line[1:].strip().partition('=')
            options[key.strip()] = value.strip()
            continue
        if not line[0].isspace():
            parts = line.split()
            if len(parts) != 3 or not parts[1].isdigit():
                fail(origin, 'expected "Name id category"')
            messages.append(Message(parts[0], int(parts[1]), parts[2], catalogue, origin))
            continue
        if not messages:
            fail(origin, 'field before the first class')
        tokens = re.findall(r'=?"[^"]*"|\S+', line)
        if len(tokens) < 2:
            fail(origin, 'expected "element kind"')
        element, kind = tokens[0], tokens[1]
        default = None
        opts = {}
        for token in tokens[2:]:
            if token.startswith('='):
                default = token[1:]
            elif '=' in token:
                key, value = token.split('=', 1)
                opts[key] = value
            else:
                opts[token] = True
        messages[-1].fields.append(Field(element, kind, default, opts, origin))
    return messages


class Generator:
    def __init__(self, messages, enums):
        self.messages = messages
        self.enums = enums
        self.by_name = {m.name: m for m in messages}
        # Records that hold a parameter's value: their texts are masked when the parameter is secret.
        self.secret_values = {f.kind[7:] for m in messages for f in m.fields
                              if f.secret_of and f.kind.startswith('record:')}
        self.check()

    def check(self):
        seen = {}
        for m in self.messages:
            if m.type_id in seen:
                fail(m.origin, 'type id %d used twice' % m.type_id)
            seen[m.type_id] = m
            if not re.fullmatch(r'[A-Z][A-Za-z0-9]{3,40}', m.name):
                fail(m.origin, 'bad type name')
            members = set()
            for f in m.fields:
                if f.member in members:
                    fail(f.origin, 'member %s declared twice' % f.member)
                members.add(f.member)
                base = f.kind[5:] if f.kind.startswith('list-') else f.kind
                if f.kind.startswith('list') and not f.item:
                    fail(f.origin, 'a list needs item=')
                if base.startswith(('enum:', 'name:')):
                    if base[5:] not in self.enums:
                        fail(f.origin, 'unknown enumeration ' + base[5:])
                    if f.default is not None and not re.fullmatch(r'-?\d+', f.default) \
                            and f.default not in self.enums[base[5:]][2]:
                        fail(f.origin, 'no value named %s in %s' % (f.default, base[5:]))
                elif base.startswith(('record:', 'list:')):
                    target = base.split(':', 1)[1]
                    if target not in self.by_name:
                        fail(f.origin, 'unknown record ' + target)
                elif base not in SCALARS:
                    fail(f.origin, 'unknown kind ' + f.kind)
                if f.secret and base != 'text':
                    fail(f.origin, 'only text fields can be secret')
                if f.secret_of is not None:
                    if not (f.kind.startswith('record:') or f.kind == 'text'):
                        fail(f.origin, 'secretof= goes with a record or text field')
                    if not any(o.member == f.secret_of and o.kind in ('text', 'int') for o in m.fields):
                        fail(f.origin, 'secretof= names no text or int member of ' + m.name)

    # ---- C++ pieces ------------------------------------------------------------------------

    def scalar_type(self, kind):
        if kind == 'int':
            return 'int32_t'
        if kind == 'uint':
            return 'uint32_t'
        if kind == 'uchar':
            return 'uint8_t'
        if kind == 'bool':
            return 'bool'
        if kind == 'float':
            return 'float'
        if kind == 'text':
            return 'Utils::CStringW'
        if kind.startswith(('enum:', 'name:')):
            return kind[5:]
        if kind.startswith('record:'):
            return 'C' + kind[7:]
        raise ValueError(kind)

    def cpp_type(self, f):
        if f.kind.startswith('list:'):
            return 'Utils::CArray<C%s>' % f.kind[5:]
        if f.kind.startswith('list-'):
            return 'Utils::CArray<%s>' % self.scalar_type(f.kind[5:])
        return self.scalar_type(f.kind)

    def default_expr(self, f):
        k = f.kind
        if k.startswith('list') or k.startswith('record:'):
            return None
        if k == 'text':
            if f.default is None:
                return None
            return 'L' + f.default
        if k == 'bool':
            return f.default or 'false'
        if k == 'float':
            return f.default or '0.0f'
        if k in ('int', 'uint'):
            value = f.default or '0'
            return value + ('u' if k == 'uint' else '')
        if k == 'uchar':
            return 'static_cast<uint8_t>(%s)' % (f.default or '0')
        if k.startswith(('enum:', 'name:')):
            value = f.default if f.default is not None else '-1'
            if not re.fullmatch(r'-?\d+', value):
                # A default given by name is looked up through the converter, as senders do.
                return 'Get%sTypeFromName(L"%s")' % (self.enums[k[5:]][0], value)
            return 'static_cast<%s>(%s)' % (k[5:], value)
        raise ValueError(k)

    def write_scalar(self, kind, element, expr, secret):
        if kind == 'int':
            return 'document.AddElem(%s, static_cast<int>(%s));' % (element, expr)
        if kind in ('uint', 'uchar'):
            return 'document.AddElem(%s, static_cast<unsigned int>(%s));' % (element, expr)
        if kind in ('bool', 'float'):
            return 'document.AddElem(%s, %s);' % (element, expr)
        if kind == 'text':
            if secret == 'value':
                return 'document.AddElem(%s, MaskedValue(%s));' % (element, expr)
            if secret:
                return 'document.AddElem(%s, MaskedSecret(%s));' % (element, expr)
            return 'document.AddElem(%s, %s);' % (element, expr)
        if kind.startswith('enum:'):
            return 'document.AddElem(%s, static_cast<int>(%s));' % (element, expr)
        if kind.startswith('name:'):
            stem = self.enums[kind[5:]][0]
            return 'document.AddElem(%s, Get%sNameFromType(%s));' % (element, stem, expr)
        raise ValueError(kind)

    def read_scalar(self, kind, lenient=False):
        if kind == 'int':
            return 'ReadLenientInt(document)' if lenient else 'document.GetDataAsInt()'
        if kind == 'uint':
            return 'ReadLenientUnsigned(document)' if lenient else 'document.GetDataAsUnsignedInt()'
        if kind == 'uchar':
            return 'static_cast<uint8_t>(ReadLenientUnsigned(document))' if lenient else 'document.GetDataAsUnsignedChar()'
        if kind == 'bool':
            return 'document.GetDataAsBool()'
        if kind == 'float':
            return 'document.GetDataAsFloat()'
        if kind == 'text':
            return 'document.GetData()'
        if kind.startswith('enum:'):
            return 'static_cast<%s>(%s)' % (kind[5:], 'ReadLenientInt(document)' if lenient else 'document.GetDataAsInt()')
        if kind.startswith('name:'):
            stem = self.enums[kind[5:]][0]
            return 'Get%sTypeFromName(document.GetData())' % stem
        raise ValueError(kind)

    def header(self, catalogue, messages, includes):
        out = []
        out.append('// Generated from %s; edit the declarations, not this file.' % self.decl_of[catalogue])
        out.append('#pragma once')
        out.append('')
        out.append('#include <cstdint>')
        out.append('')
        out.append('#include "core/Array.h"')
        out.append('#include "core/StringW.h"')
        out.append('#include "message/API.h"')
        out.append('#include "message/BaseMessages.h"')
        out.append('#include "message/APIMessageTypes.h"')
        for inc in includes:
            out.append('#include "message/catalogue/%s.h"' % inc)
        out.append('')
        out.append('namespace Msg {')
        out.append('')
        for m in messages:
            c = 'C' + m.name
            out.append('class %s : public %s {' % (c, m.base))
            out.append('public:')
            out.append('    static constexpr etAPI_MESSAGE_TYPE kType = static_cast<etAPI_MESSAGE_TYPE>(%d);' % m.type_id)
            out.append('    static constexpr etMessageCategory kMessageCategory = %s;' % m.category)
            out.append('    %s();' % c)
            out.append('    %s(const %s& other) = default;' % (c, c))
            out.append('    ~%s() override;' % c)
            out.append('    using %s::operator=;' % m.base)
            out.append('    %s& operator=(const %s& other) = default;' % (c, c))
            out.append('    using %s::operator==;' % m.base)
            out.append('    using %s::operator!=;' % m.base)
            out.append('    bool operator==(const %s& other) const;' % c)
            out.append('    bool operator!=(const %s& other) const { return !(*this == other); }' % c)
            out.append('    %s* Clone() const override;' % c)
            if m.fields:
                out.append('    void SerializeProperties(XML::CMarkup& document) override;')
                out.append('    void DeserializeProperties(XML::CMarkup& document) override;')
                out.append('')
                for f in m.fields:
                    out.append('    %s %s;' % (self.cpp_type(f), f.member))
                    if f.optional:
                        out.append('    bool %s;' % f.flag)
            out.append('};')
            out.append('')
        out.append('} // namespace Msg')
        return '\n'.join(out) + '\n'

    def source(self, catalogue, messages, part):
        out = []
        out.append('// Generated from %s; edit the declarations, not this file.' % self.decl_of[catalogue])
        out.append('#include "message/catalogue/%s.h"' % catalogue)
        out.append('')
        out.append('#include "core/Markup.h"')
        out.append('#include "message/catalogue/CatalogueSupport.h"')
        out.append('')
        out.append('namespace Msg {')
        out.append('')
        for m in messages:
            c = 'C' + m.name
            inits = []
            for f in m.fields:
                d = self.default_expr(f)
                if d is not None:
                    inits.append('%s(%s)' % (f.member, d))
                if f.optional:
                    inits.append('%s(false)' % f.flag)
            out.append('%s::%s()%s' % (c, c, (' : ' + ', '.join(inits)) if inits else ''))
            out.append('{')
            out.append('    elementName = L"%s";' % m.name)
            out.append('    messageType = %d;' % m.type_id)
            out.append('    messageCategory = %s;' % m.category)
            out.append('}')
            out.append('')
            out.append('%s::~%s() = default;' % (c, c))
            out.append('')
            out.append('%s* %s::Clone() const' % (c, c))
            out.append('{')
            out.append('    return new %s(*this);' % c)
            out.append('}')
            out.append('')
            out.append('bool %s::operator==(const %s& other) const' % (c, c))
            out.append('{')
            out.append('    if (this == &other)')
            out.append('        return true;')
            out.append('    if (!%s::operator==(static_cast<const %s&>(other)))' % (m.base, m.base))
            out.append('        return false;')
            for f in m.fields:
                if f.kind.startswith('list'):
                    out.append('    if (!ListsEqual(%s, other.%s))' % (f.member, f.member))
                elif f.kind == 'text':
                    out.append('    if (!TextsEqual(%s, other.%s))' % (f.member, f.member))
                else:
                    out.append('    if (!(%s == other.%s))' % (f.member, f.member))
                out.append('        return false;')
                if f.optional:
                    out.append('    if (%s != other.%s)' % (f.flag, f.flag))
                    out.append('        return false;')
            out.append('    return true;')
            out.append('}')
            out.append('')
            if not m.fields:
                continue
            out.append('void %s::SerializeProperties(XML::CMarkup& document)' % c)
            out.append('{')
            out.append('    %s::SerializeProperties(document);' % m.base)
            for f in m.fields:
                el = 'L"%s"' % f.element
                ind = '    '
                if f.optional:
                    out.append('    if (%s) {' % f.flag)
                    ind = '        '
                k = f.kind
                if k.startswith('list:'):
                    if f.wrapper:
                        out.append(ind + 'document.AddElem(L"%s");' % f.wrapper)
                        out.append(ind + 'document.IntoElem();')
                    out.append(ind + 'for (unsigned int i = 0; i < %s.GetSize(); ++i)' % f.member)
                    out.append(ind + '    WriteRecord(document, L"%s", %s[i]);' % (f.item, f.member))
                    if f.wrapper:
                        out.append(ind + 'document.OutOfElem();')
                elif k.startswith('list-'):
                    if f.wrapper:
                        out.append(ind + 'document.AddElem(L"%s");' % f.wrapper)
                        out.append(ind + 'document.IntoElem();')
                    out.append(ind + 'for (unsigned int i = 0; i < %s.GetSize(); ++i)' % f.member)
                    out.append(ind + '    ' + self.write_scalar(k[5:], 'L"%s"' % f.item, '%s[i]' % f.member, f.secret))
                    if f.wrapper:
                        out.append(ind + 'document.OutOfElem();')
                elif k.startswith('record:') and f.secret_of:
                    out.append(ind + '{')
                    out.append(ind + '    CSecretValueScope secret(IsSecretParameter(%s));' % f.secret_of)
                    out.append(ind + '    WriteRecord(document, %s, %s);' % (el, f.member))
                    out.append(ind + '}')
                elif k.startswith('record:'):
                    out.append(ind + 'WriteRecord(document, %s, %s);' % (el, f.member))
                elif f.secret_of:
                    out.append(ind + 'document.AddElem(%s, IsSecretParameter(%s) ? MaskedSecret(%s) : %s);'
                               % (el, f.secret_of, f.member, f.member))
                else:
                    out.append(ind + self.write_scalar(k, el, f.member,
                                                       f.secret or ('value' if m.name in self.secret_values else False)))
                if f.optional:
                    out.append('    }')
            out.append('}')
            out.append('')
            out.append('void %s::DeserializeProperties(XML::CMarkup& document)' % c)
            out.append('{')
            out.append('    %s::DeserializeProperties(document);' % m.base)
            out.append('    document.ResetMainPos();')
            out.append('    while (document.FindElem(nullptr)) {')
            out.append('        const Utils::CStringW tag = document.GetTagName();')
            first = True
            handled = set()
            for f in m.fields:
                k = f.kind
                el = f.wrapper if (k.startswith('list') and f.wrapper) else (f.item if k.startswith('list') else f.element)
                if el in handled:
                    continue  # the first field of an element name takes it
                handled.add(el)
                out.append('        %sif (tag == L"%s") {' % ('' if first else '} else ', el))
                first = False
                if k.startswith('list:'):
                    if f.wrapper:
                        out.append('            ReadWrappedRecords(document, L"%s", %s);' % (f.item, f.member))
                    else:
                        out.append('            ReadRecordInto(document, %s);' % f.member)
                elif k.startswith('list-') and f.wrapper:
                    # Only the children named as items count; others are skipped.
                    out.append('            document.IntoElem();')
                    out.append('            while (document.FindElem(nullptr)) {')
                    out.append('                if (document.GetTagName() == L"%s")' % f.item)
                    out.append('                    %s.Add(%s);' % (f.member, self.read_scalar(k[5:], m.lenient)))
                    out.append('            }')
                    out.append('            document.OutOfElem();')
                elif k.startswith('list-'):
                    out.append('            %s.Add(%s);' % (f.member, self.read_scalar(k[5:], m.lenient)))
                elif k.startswith('record:'):
                    out.append('            ReadRecord(document, %s);' % f.member)
                else:
                    out.append('            %s = %s;' % (f.member, self.read_scalar(k, m.lenient)))
                if f.optional:
                    out.append('            %s = true;' % f.flag)
            out.append('        }')
            out.append('    }')
            out.append('}')
            out.append('')
        # Factory entries of this part.
        out.append('CBaseMessage* Create%sMessage%d(int32_t type)' % (catalogue, part))
        out.append('{')
        out.append('    switch (type) {')
        for m in messages:
            out.append('    case %d:' % m.type_id)
            out.append('        return new C%s();' % m.name)
        out.append('    default:')
        out.append('        return nullptr;')
        out.append('    }')
        out.append('}')
        out.append('')
        out.append('} // namespace Msg')
        return '\n'.join(out) + '\n'

    def types_header(self):
        out = ['// Generated from the catalogue declarations; edit those, not this file.',
               '#pragma once', '', '#include <cstdint>', '', '#include "core/StringW.h"', '',
               'namespace Msg {', '', '// The type ids of the API messages; 0 is no message.',
               'enum etAPI_MESSAGE_TYPE : int32_t {', '    eAPI_Undefined = 0,']
        for m in sorted(self.messages, key=lambda m: m.type_id):
            out.append('    eAPI_%s = %d,' % (m.name, m.type_id))
        out += ['};', '',
                'constexpr int32_t kLastAPIMessageType = %d;' % max(m.type_id for m in self.messages),
                'constexpr int kAPIMessageTypeCount = %d;' % len(self.messages), '',
                'class CBaseMessage;', '',
                'class CAPIMessageType {',
                'public:',
                '    // The type name of an id, "Undefined" for 0, empty for an id without a name.',
                '    static Utils::CStringW GetNameFromType(etAPI_MESSAGE_TYPE type);',
                '    // The id whose name equals the text exactly; 0 when there is none.',
                '    static etAPI_MESSAGE_TYPE GetTypeFromName(Utils::CStringW name);',
                '};', '',
                'class CAPIMessageFactory {',
                'public:',
                '    // A new default object of the id\'s class, owned by the caller; null for an unknown id.',
                '    static CBaseMessage* CreateMessage(etAPI_MESSAGE_TYPE type);',
                '};', '', '} // namespace Msg']
        return '\n'.join(out) + '\n'

    def table_source(self, parts):
        ids = {m.type_id: m for m in self.messages}
        last = max(ids)
        out = ['// Generated from the catalogue declarations; edit those, not this file.',
               '#include "message/APIMessageTypes.h"', '',
               '#include <cwchar>', '',
               '#include "message/BaseMessages.h"', '', 'namespace Msg {', '']
        for (cat, part) in parts:
            out.append('CBaseMessage* Create%sMessage%d(int32_t type);' % (cat, part))
        out += ['', 'namespace {', '', 'typedef CBaseMessage* (*CreateFunction)(int32_t);', '',
                'const wchar_t* const kNames[%d] = {' % (last + 1), '    L"Undefined",']
        for i in range(1, last + 1):
            out.append('    %s,' % ('L"%s"' % ids[i].name if i in ids else 'nullptr'))
        out += ['};', '', 'const CreateFunction kCreators[%d] = {' % (last + 1), '    nullptr,']
        part_of = {}
        for (cat, part), members in parts.items():
            for m in members:
                part_of[m.type_id] = 'Create%sMessage%d' % (cat, part)
        for i in range(1, last + 1):
            out.append('    %s,' % part_of.get(i, 'nullptr'))
        out += ['};', '',
                '// Names in code point order with their ids, for a binary search; names are unique.',
                'struct NameIndex {',
                '    const wchar_t* name;',
                '    int32_t type;',
                '};', '',
                'const NameIndex kByName[] = {']
        entries = [('Undefined', 0)] + [(m.name, m.type_id) for m in self.messages]
        for name, type_id in sorted(entries, key=lambda e: [ord(ch) for ch in e[0]]):
            out.append('    {L"%s", %d},' % (name, type_id))
        out += ['};', '', '} // namespace', '',
                'Utils::CStringW CAPIMessageType::GetNameFromType(etAPI_MESSAGE_TYPE type)',
                '{',
                '    if (type < 0 || type > %d || kNames[type] == nullptr)' % last,
                '        return Utils::CStringW();',
                '    return Utils::CStringW(kNames[type]);',
                '}', '',
                'etAPI_MESSAGE_TYPE CAPIMessageType::GetTypeFromName(Utils::CStringW name)',
                '{',
                '    // "Undefined" is in the index with 0, so that name too gives 0.',
                '    const wchar_t* text = name.GetBuffer();',
                '    if (text == nullptr)',
                '        return eAPI_Undefined;',
                '    size_t low = 0;',
                '    size_t high = sizeof(kByName) / sizeof(kByName[0]);',
                '    while (low < high) {',
                '        const size_t middle = (low + high) / 2;',
                '        const int order = std::wcscmp(kByName[middle].name, text);',
                '        if (order == 0)',
                '            return static_cast<etAPI_MESSAGE_TYPE>(kByName[middle].type);',
                '        if (order < 0)',
                '            low = middle + 1;',
                '        else',
                '            high = middle;',
                '    }',
                '    return eAPI_Undefined;',
                '}', '',
                'CBaseMessage* CAPIMessageFactory::CreateMessage(etAPI_MESSAGE_TYPE type)',
                '{',
                '    if (type <= 0 || type > %d || kCreators[type] == nullptr)' % last,
                '        return nullptr;',
                '    return kCreators[type](type);',
                '}', '', '} // namespace Msg']
        return '\n'.join(out) + '\n'

    # Test support: every class filled with values that differ from its defaults. One source per
    # catalogue keeps each translation unit small; the fillers of records that another catalogue
    # embeds are shared by name.
    def samples_part(self, catalogue):
        members = [m for m in self.messages if m.catalogue == catalogue]
        foreign = []
        for m in members:
            for f in m.fields:
                if f.kind.startswith(('record:', 'list:')):
                    target = self.by_name[f.kind.split(':', 1)[1]]
                    if target.catalogue != catalogue and target not in foreign:
                        foreign.append(target)
        out = ['// Generated from the catalogue declarations; edit those, not this file.',
               '#include "CatalogueSamples.h"', '',
               '#include "message/catalogue/%s.h"' % catalogue, '', 'namespace CatalogueSample {', '']
        for m in members + foreign:
            out.append('void Fill(Msg::C%s& m, int seed);' % m.name)
        out.append('')
        for m in members:
            out.append('void Fill(Msg::C%s& m, int seed)' % m.name)
            out.append('{')
            out.append('    (void)m;')
            out.append('    (void)seed;')
            for n, f in enumerate(m.fields, 1):
                k = f.kind
                if k.startswith('list:'):
                    out.append('    for (int i = 0; i < 2; ++i) {')
                    out.append('        Msg::C%s item;' % k[5:])
                    out.append('        Fill(item, seed + i + %d);' % n)
                    out.append('        m.%s.Add(item);' % f.member)
                    out.append('    }')
                elif k.startswith('list-'):
                    out.append('    for (int i = 0; i < 3; ++i)')
                    out.append('        m.%s.Add(%s);' % (f.member, self.sample(k[5:], '%d + i' % n)))
                elif k.startswith('record:'):
                    out.append('    Fill(m.%s, seed + %d);' % (f.member, n))
                else:
                    out.append('    m.%s = %s;' % (f.member, self.sample(k, str(n), f)))
                if f.optional:
                    out.append('    m.%s = true;' % f.flag)
            out.append('}')
            out.append('')
        out += ['} // namespace CatalogueSample', '',
                'bool FillSample%s(Msg::CBaseMessage& message, int seed)' % catalogue,
                '{',
                '    switch (message.messageType) {']
        for m in members:
            out.append('    case %d:' % m.type_id)
            out.append('        CatalogueSample::Fill(static_cast<Msg::C%s&>(message), seed);' % m.name)
            out.append('        return %s;' % ('true' if m.fields else 'false'))
        out += ['    default:', '        return false;', '    }', '}', '',
                'bool SamplesEqual%s(const Msg::CBaseMessage& left, const Msg::CBaseMessage& right)' % catalogue,
                '{',
                '    switch (left.messageType) {']
        for m in members:
            out.append('    case %d:' % m.type_id)
            out.append('        return static_cast<const Msg::C%s&>(left) == static_cast<const Msg::C%s&>(right);'
                       % (m.name, m.name))
        out += ['    default:', '        return false;', '    }', '}', '',
                'void ResetSampleField%s(Msg::CBaseMessage& message, int index)' % catalogue,
                '{',
                '    switch (message.messageType) {']
        for m in members:
            if not m.fields:
                continue
            out.append('    case %d: {' % m.type_id)
            out.append('        Msg::C%s& m = static_cast<Msg::C%s&>(message);' % (m.name, m.name))
            out.append('        const Msg::C%s fresh;' % m.name)
            out.append('        switch (index) {')
            for n, f in enumerate(m.fields):
                out.append('        case %d:' % n)
                out.append('            m.%s = fresh.%s;' % (f.member, f.member))
                if f.optional:
                    out.append('            m.%s = fresh.%s;' % (f.flag, f.flag))
                out.append('            break;')
            out.append('        }')
            out.append('        break;')
            out.append('    }')
        out += ['    default:', '        break;', '    }', '}']
        return '\n'.join(out) + '\n'

    def samples_source(self, catalogues):
        out = ['// Generated from the catalogue declarations; edit those, not this file.',
               '#include "CatalogueSamples.h"', '', '#include <cstring>', '']
        for c in catalogues:
            out.append('bool FillSample%s(Msg::CBaseMessage& message, int seed);' % c)
            out.append('bool SamplesEqual%s(const Msg::CBaseMessage& left, const Msg::CBaseMessage& right);' % c)
            out.append('void ResetSampleField%s(Msg::CBaseMessage& message, int index);' % c)
        out += ['', 'bool FillSample(Msg::CBaseMessage& message, int seed)', '{',
                '    const char* catalogue = CatalogueOf(message.messageType);']
        for c in catalogues:
            out.append('    if (catalogue != nullptr && std::strcmp(catalogue, "%s") == 0)' % c)
            out.append('        return FillSample%s(message, seed);' % c)
        out += ['    return false;', '}', '',
                'bool SamplesEqual(const Msg::CBaseMessage& left, const Msg::CBaseMessage& right)', '{',
                '    if (left.messageType != right.messageType)', '        return false;',
                '    const char* catalogue = CatalogueOf(left.messageType);']
        for c in catalogues:
            out.append('    if (catalogue != nullptr && std::strcmp(catalogue, "%s") == 0)' % c)
            out.append('        return SamplesEqual%s(left, right);' % c)
        out += ['    return false;', '}', '',
                'void ResetSampleField(Msg::CBaseMessage& message, int index)', '{',
                '    const char* catalogue = CatalogueOf(message.messageType);']
        for c in catalogues:
            out.append('    if (catalogue != nullptr && std::strcmp(catalogue, "%s") == 0)' % c)
            out.append('        ResetSampleField%s(message, index);' % c)
        out += ['}', '', 'int SampleFieldCount(int type)', '{', '    switch (type) {']
        for m in self.messages:
            if m.fields:
                out.append('    case %d:' % m.type_id)
                out.append('        return %d;' % len(m.fields))
        out += ['    default:', '        return 0;', '    }', '}', '',
                'const char* CatalogueOf(int type)', '{', '    switch (type) {']
        for m in self.messages:
            out.append('    case %d:' % m.type_id)
            out.append('        return "%s";' % m.catalogue)
        out += ['    default:', '        return nullptr;', '    }', '}']
        return '\n'.join(out) + '\n'

    def sample(self, kind, index, f=None):
        if kind == 'int':
            return '1000 * seed + %s' % index
        if kind == 'uint':
            return '4294967295u - static_cast<uint32_t>(seed + %s)' % index
        if kind == 'uchar':
            return 'static_cast<uint8_t>(255 - (seed + %s) %% 200)' % index
        if kind == 'bool':
            default = (f.default if f else None) or 'false'
            return 'false' if default == 'true' else 'true'
        if kind == 'float':
            return '0.5f + static_cast<float>(seed)'
        if kind == 'text':
            return 'SampleText(seed, %s)' % index
        if kind.startswith(('enum:', 'name:')):
            count = self.enums[kind[5:]][1]
            default = (f.default if f else None) or '-1'
            if not re.fullmatch(r'-?\d+', default):
                default = str(self.enums[kind[5:]][2].index(default))
            # A named value other than the default.
            return 'static_cast<Msg::%s>((seed + %s) %% %d == %s ? (seed + %s + 1) %% %d : (seed + %s) %% %d)' % (
                kind[5:], index, count, default, index, count, index, count)
        raise ValueError(kind)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--enums', required=True)
    ap.add_argument('--out', required=True)
    ap.add_argument('--list', action='store_true', help='print the files that would be written')
    ap.add_argument('--chunk', type=int, default=25)
    ap.add_argument('decls', nargs='+')
    args = ap.parse_args()

    enums = read_enums(args.enums)
    catalogues = []
    messages = []
    for path in args.decls:
        stem = os.path.splitext(os.path.basename(path))[0]
        name = stem[0].upper() + stem[1:]
        catalogues.append((name, path))
        options = {}
        found = read_decl(path, name, options)
        for m in found:
            m.lenient = options.get('integers') == 'lenient'
            for f in m.fields:
                if f.default is not None:
                    continue
                if f.kind == 'int' and 'default-int' in options:
                    f.default = options['default-int']
                elif f.kind.startswith(('enum:', 'name:')) and 'default-enum' in options:
                    f.default = options['default-enum']
        messages += found
    gen = Generator(messages, enums)
    gen.decl_of = {name: os.path.basename(path) for name, path in catalogues}

    parts = {}
    outputs = {}
    includes_of = {}
    for name, _ in catalogues:
        members = [m for m in messages if m.catalogue == name]
        # A catalogue's header includes the headers of the other catalogues whose records it embeds.
        deps = []
        for m in members:
            for f in m.fields:
                target = f.kind.split(':', 1)[1] if f.kind.startswith(('record:', 'list:')) else None
                if target and gen.by_name[target].catalogue != name and gen.by_name[target].catalogue not in deps:
                    deps.append(gen.by_name[target].catalogue)
        includes_of[name] = deps
        # Records come before the classes that embed them.
        ordered = order_by_use(members, gen)
        outputs['message/catalogue/%s.h' % name] = lambda n=name, o=ordered: gen.header(n, o, includes_of[n])
        weight = 0
        part = 1
        current = []
        chunks = []
        for m in sorted(members, key=lambda m: m.type_id):
            current.append(m)
            weight += 1 + len(m.fields)
            if weight >= args.chunk * 8:
                chunks.append(current)
                current, weight = [], 0
        if current or not chunks:
            chunks.append(current)
        for i, chunk in enumerate(chunks, 1):
            parts[(name, i)] = chunk
            outputs['message/catalogue/%s_%d.cpp' % (name, i)] = (lambda n=name, c=chunk, p=i: gen.source(n, c, p))
    outputs['message/APIMessageTypes.h'] = gen.types_header
    outputs['message/APIMessageTable.cpp'] = lambda: gen.table_source(parts)
    outputs['message/CatalogueSamples.cpp'] = lambda: gen.samples_source([n for n, _ in catalogues])
    for name, _ in catalogues:
        outputs['message/CatalogueSamples_%s.cpp' % name] = lambda n=name: gen.samples_part(n)

    if args.list:
        print(';'.join(os.path.join(args.out, p) for p in sorted(outputs)))
        return
    for path, make in outputs.items():
        full = os.path.join(args.out, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        text = make()
        # Unchanged files keep their time, so that a change to one catalogue rebuilds only it.
        if os.path.exists(full) and open(full, encoding='utf-8').read() == text:
            continue
        with open(full, 'w', encoding='utf-8') as fh:
            fh.write(text)


def order_by_use(members, gen):
    names = {m.name for m in members}
    done, result = set(), []

    def visit(m, stack):
        if m.name in done:
            return
        if m.name in stack:
            fail(m.origin, 'records embed each other')
        stack.add(m.name)
        for f in m.fields:
            if f.kind.startswith(('record:', 'list:')):
                target = f.kind.split(':', 1)[1]
                if target in names:
                    visit(gen.by_name[target], stack)
        stack.discard(m.name)
        done.add(m.name)
        result.append(m)

    for m in sorted(members, key=lambda m: m.type_id):
        visit(m, set())
    return result


if __name__ == '__main__':
    main()
