#!/usr/bin/env python3
"""Expands RDXMessages.decl into the record and operation classes of the profile server's SOAP
service (RDXMessages.h, RDXMessages.cpp) and the filled samples that the tests use (RDXSamples.h,
RDXSamples.cpp). The format of the declarations is described at the top of the declaration file.

    generate.py DECL OUTDIR
"""

import os
import sys


class Field:
    def __init__(self, kind, elem, args):
        self.kind, self.elem = kind, elem
        self.opts, self.flags, self.pos = {}, set(), []
        for a in args:
            if '=' in a:
                k, v = a.split('=', 1)
                self.opts[k] = v
            elif a in ('nonempty', 'nil', 'nilalways', 'readonly', 'walk', 'nocount', 'first'):
                self.flags.add(a)
            else:
                self.pos.append(a)
        self.member = self.opts.get('member', elem)
        self.children = []


class Record:
    def __init__(self, name, args):
        self.name = name
        self.array = None
        self.flags = set()
        for a in args:
            if a.startswith('array='):
                self.array = a[6:]
            else:
                self.flags.add(a)
        self.fields = []
        self.declare = None


class Message:
    def __init__(self, cls, args, operation, request):
        self.cls, self.operation, self.request = cls, operation, request
        self.flags, self.opts = set(), {}
        for a in args:
            if '=' in a:
                k, v = a.split('=', 1)
                self.opts[k] = v
            else:
                self.flags.add(a)
        self.nodes = []


class Getter:
    """getter NAME [handle=FIELD] MEMBER=PARAMETER...: an adaptor operation of this operation."""
    def __init__(self, number, words):
        if not words:
            fail(number, 'getter without a name')
        self.number, self.name, self.handle, self.outs = number, words[0], None, []
        for w in words[1:]:
            if '=' not in w:
                fail(number, f'getter {self.name}: MEMBER=PARAMETER or handle=FIELD expected, not {w}')
            k, v = w.split('=', 1)
            if k == 'handle':
                self.handle = v
            else:
                self.outs.append((k, v))
        if not self.outs:
            fail(number, f'getter {self.name} copies out nothing')


def fail(number, text):
    sys.exit(f'RDXMessages.decl:{number}: {text}')


def parse(path):
    records, operations = {}, []
    record = op = message = None
    stack = []
    with open(path, encoding='utf-8') as f:
        for number, raw in enumerate(f, 1):
            line = raw.split('#', 1)[0].rstrip()
            if not line.strip():
                continue
            indent = (len(line) - len(line.lstrip(' '))) // 2
            words = line.split()
            if indent == 0:
                record = message = None
                if words[0] == 'record':
                    record = Record(words[1], words[2:])
                    records[record.name] = record
                    op = None
                elif words[0] == 'operation':
                    op = {'name': words[1], 'request': None, 'response': None}
                    operations.append(op)
                else:
                    fail(number, f'unknown "{words[0]}"')
            elif record is not None and words[0] == 'declare':
                record.declare = words[1:]
            elif record is not None:
                record.fields.append(Field(words[0], words[1], words[2:]))
            elif op is not None and indent == 1 and words[0] == 'getter':
                op.setdefault('getters', []).append(Getter(number, words[1:]))
                message = None
            elif op is not None and indent == 1:
                if words[0] not in ('request', 'response', 'getter'):
                    fail(number, 'request, response or getter expected')
                message = Message(words[1], words[2:], op['name'], words[0] == 'request')
                op[words[0]] = message
                stack = [(1, message.nodes)]
            elif message is not None:
                while stack and stack[-1][0] >= indent:
                    stack.pop()
                if not stack:
                    fail(number, 'bad indentation')
                node = Field(words[0], words[1], words[2:])
                if node.kind == 'record':
                    node.type = node.pos[0]
                if node.kind == 'array':
                    node.type, node.format = node.pos[0], node.pos[1]
                stack[-1][1].append(node)
                stack.append((indent, node.children))
            else:
                fail(number, 'field outside a record or operation')
    for r in records.values():
        for fld in r.fields:
            if fld.kind in ('record', 'list'):
                fld.type = fld.pos[0]
                if fld.type not in records:
                    sys.exit(f'{r.name}.{fld.elem}: unknown record {fld.type}')
            if fld.kind == 'count':
                fld.list = fld.pos[0]
    return records, operations


def cpp_string(text):
    return 'L"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def item_format(records, fld):
    if fld.kind == 'strings':
        return 'L"xsd:string[%d]"'
    return cpp_string('ns1:' + records[fld.type].array + '[%d]')


# --- Records -----------------------------------------------------------------------------------

def record_members(r):
    out = []
    fields = r.fields
    if r.declare:
        by_member = {f.member: f for f in r.fields}
        if sorted(r.declare) != sorted(f.member for f in r.fields if f.kind != 'count'):
            sys.exit(f'{r.name}: "declare" must name every member once')
        fields = [by_member[m] for m in r.declare]
    for fld in fields:
        k, m = fld.kind, fld.member
        if k in ('text', 'hidden'):
            out.append(f'    Utils::CStringW {m};')
        elif k in ('int', 'opint'):
            out.append(f'    int {m} = {fld.opts.get("default", "0")};')
        elif k == 'bool':
            out.append(f'    bool {m} = false;')
        elif k == 'tri':
            out.append(f'    bool {m} = false;')
            out.append(f'    bool {m}Set = false;')
        elif k == 'record':
            out.append(f'    {fld.type} {m};')
        elif k == 'list':
            out.append(f'    Utils::CArray<{fld.type}> {m};')
        elif k == 'strings':
            out.append(f'    Utils::CArray<Utils::CStringW> {m};')
    return out


def compared(fields):
    out = []
    for fld in fields:
        k, m = fld.kind, fld.member
        if k == 'count':
            continue
        if k in ('list', 'strings'):
            out.append(f'RDXWire::ListsEqual({m}, other.{m})')
        else:
            out.append(f'{m} == other.{m}')
        if k == 'tri':
            out.append(f'{m}Set == other.{m}Set')
    return out


def the_list(r):
    lists = [f for f in r.fields if f.kind == 'list']
    return lists[0] if lists else None


def record_header(r):
    lines = [f'class {r.name} {{', 'public:']
    if r.array:
        lines.append(f'    // Its item type in an array: "ns1:{r.array}".')
        lines.append(f'    static constexpr const wchar_t* kArrayType = {cpp_string(r.array)};')
    lines += [f'    {r.name}() = default;', f'    {r.name}(const {r.name}&) = default;',
              f'    {r.name}& operator=(const {r.name}&) = default;', f'    virtual ~{r.name}() = default;', '',
              '    // The writer is on the record\'s own element; it writes the children and leaves it current.',
              '    void Serialize(XML::CMarkup& w) const;']
    if 'noreader' not in r.flags:
        lines.append('    // The reader is on the record\'s own element; it reads the children and leaves it current.')
        lines.append('    void Deserialize(XML::CMarkup& r);')
    lines.append(f'    bool operator==(const {r.name}& other) const;')
    lst = the_list(r)
    if 'access' in r.flags:
        lines.append(f'    int GetCount() const {{ return static_cast<int>({lst.member}.GetSize()); }}')
        lines.append(f'    {lst.type}& operator[](int index) {{ return {lst.member}[static_cast<unsigned int>(index)]; }}')
    if 'add' in r.flags:
        lines.append(f'    void Add({lst.type}& item) {{ {lst.member}.Add(item); }}')
    lines.append('')
    lines += record_members(r)
    lines.append('};')
    lines.append('')
    return lines


def write_field(records, fld, obj=''):
    k, e, m = fld.kind, cpp_string(fld.elem), obj + fld.member
    if k == 'text':
        if 'nil' in fld.flags or 'nilalways' in fld.flags:
            return [f'RDXWire::WriteTextNil(w, {e}, {m}, {"true" if "nilalways" in fld.flags else "false"});']
        if 'nonempty' in fld.flags:
            return [f'RDXWire::WriteTextNonEmpty(w, {e}, {m});']
        return [f'RDXWire::WriteText(w, {e}, {m});']
    if k in ('int', 'opint'):
        return [f'RDXWire::WriteInt(w, {e}, {m});']
    if k == 'bool':
        return [] if 'readonly' in fld.flags else [f'RDXWire::WriteBool(w, {e}, {m});']
    if k == 'tri':
        return [f'RDXWire::WriteTri(w, {e}, {m}, {m}Set);']
    if k == 'record':
        return [f'RDXWire::WriteRecord(w, {e}, {m});']
    if k == 'list':
        return [f'RDXWire::WriteRecords(w, {e}, {item_format(records, fld)}, {m});']
    if k == 'strings':
        inner = fld.opts.get('inner')
        if inner:
            return [f'w.AddElem({e});', 'w.IntoElem();',
                    f'RDXWire::WriteStrings(w, {cpp_string(inner)}, L"xsd:string[%d]", {m});', 'w.OutOfElem();']
        return [f'RDXWire::WriteStrings(w, {e}, L"xsd:string[%d]", {m});']
    if k == 'count':
        return [f'RDXWire::WriteInt(w, {e}, static_cast<int>({fld.list}.GetSize()));']
    return []


def read_field(fld, kvext_of):
    k, m = fld.kind, fld.member
    if k == 'text':
        lines = [f'{m} = RDXWire::ReadText(r);']
        if 'kvext' in fld.opts:
            lines.append(f'RDXWire::ReadKvext({m}, {fld.opts["kvext"]});')
        return lines
    if k == 'int':
        return [f'{m} = RDXWire::ReadRecordInt(r);']
    if k == 'opint':
        return [f'{m} = RDXWire::ReadOperationInt(r);']
    if k == 'bool':
        return [f'{m} = RDXWire::ReadRecordBool(r);']
    if k == 'tri':
        return [f'{m}Set = true;', f'{m} = RDXWire::ReadRecordBool(r);']
    if k == 'record':
        return [f'{m}.Deserialize(r);']
    if k == 'list':
        return [f'RDXWire::ReadRecords(r, {m});']
    if k == 'strings':
        inner = fld.opts.get('inner')
        if inner:
            return ['if (r.IntoElem()) {', f'    if (r.FindElem({cpp_string(inner)}))',
                    f'        RDXWire::ReadStrings(r, {m});', '    r.OutOfElem();', '}']
        return [f'RDXWire::ReadStrings(r, {m});']
    return []


def record_source(records, r):
    lines = [f'void {r.name}::Serialize(XML::CMarkup& w) const', '{', '    w.IntoElem();']
    for fld in r.fields:
        lines += ['    ' + x for x in write_field(records, fld)]
    lines += ['    w.OutOfElem();', '}', '']
    readable = [f for f in r.fields if f.kind not in ('hidden', 'count')]
    if 'noreader' not in r.flags:
        lines += [f'void {r.name}::Deserialize(XML::CMarkup& r)', '{', '    RDXWire::Within(r, [&]() -> bool {']
        if 'first' in r.flags:
            for fld in readable:
                cond = f'RDXWire::FindFirst(r, {cpp_string(fld.elem)})'
                if 'alt' in fld.opts:
                    cond += f' || RDXWire::FindFirst(r, {cpp_string(fld.opts["alt"])})'
                lines.append(f'        if ({cond}) {{')
                lines += ['            ' + x for x in read_field(fld, None)]
                lines.append('        }')
        else:
            lines.append('        RDXWire::AnyOrder(r, [&](const Utils::CStringW& tag) {')
            first = True
            for fld in readable:
                lines.append(f'            {"if" if first else "} else if"} (tag == {cpp_string(fld.elem)}) {{')
                lines += ['                ' + x for x in read_field(fld, None)]
                first = False
            if not first:
                lines.append('            }')
            lines.append('        });')
        lines += ['        return true;', '    });', '}', '']
    comp = compared(r.fields) or ['true']
    lines += [f'bool {r.name}::operator==(const {r.name}& other) const', '{',
              '    return ' + ' &&\n           '.join(comp) + ';', '}', '']
    return lines


# --- Operations --------------------------------------------------------------------------------

def leaves(nodes):
    for n in nodes:
        if n.kind == 'group':
            yield from leaves(n.children)
        else:
            yield n


def message_members(msg):
    out = []
    for n in leaves(msg.nodes):
        if n.kind == 'text':
            out.append(f'    Utils::CStringW {n.member};')
        elif n.kind == 'int':
            out.append(f'    int {n.member} = {n.opts.get("default", "-1")};')
        elif n.kind == 'invbool':
            out.append(f'    bool {n.member} = true;')
        elif n.kind == 'record':
            out.append(f'    {n.type} {n.member};')
        elif n.kind == 'array':
            t = 'Utils::CStringW' if n.type == 'string' else n.type
            out.append(f'    Utils::CArray<{t}> {n.member};')
    return out


def message_compared(msg):
    out = []
    for n in leaves(msg.nodes):
        out.append(f'RDXWire::ListsEqual({n.member}, other.{n.member})' if n.kind == 'array'
                   else f'{n.member} == other.{n.member}')
    return out or ['true']


def write_nodes(nodes, response, depth=1):
    pad = '    ' * depth
    out = []
    for n in nodes:
        e, m = cpp_string(n.elem), n.member
        if n.kind == 'text':
            fn = 'WriteTextNonEmpty' if 'nonempty' in n.flags else 'WriteText'
            out.append(f'{pad}RDXWire::{fn}(w, {e}, {m});')
        elif n.kind == 'int':
            out.append(f'{pad}RDXWire::WriteInt(w, {e}, {m});')
        elif n.kind == 'invbool':
            out.append(f'{pad}RDXWire::WriteBool(w, {e}, !{m});')
        elif n.kind == 'record':
            out.append(f'{pad}RDXWire::WriteRecord(w, {e}, {m});')
        elif n.kind == 'array':
            inner = []
            if response and 'nocount' not in n.flags:
                inner.append(f'RDXWire::WriteInt(w, L"NoOfElements", static_cast<int>({m}.GetSize()));')
            fn = 'WriteStrings' if n.type == 'string' else 'WriteRecords'
            inner.append(f'RDXWire::{fn}(w, {e}, {cpp_string(n.format)}, {m});')
            if 'nonempty' in n.flags:
                out.append(f'{pad}if ({m}.GetSize() > 0) {{')
                out += [pad + '    ' + x for x in inner]
                out.append(f'{pad}}}')
            else:
                out += [pad + x for x in inner]
        elif n.kind == 'group':
            out += [f'{pad}w.AddElem({e});', f'{pad}w.IntoElem();']
            out += write_nodes(n.children, response, depth)
            out.append(f'{pad}w.OutOfElem();')
    return out


def read_leaf(n):
    m = n.member
    if n.kind == 'text':
        return [f'{m} = RDXWire::ReadText(r);']
    if n.kind == 'int':
        return [f'{m} = RDXWire::ReadOperationInt(r);']
    if n.kind == 'invbool':
        return [f'{m} = !RDXWire::ReadOperationBool(r);']
    if n.kind == 'record':
        return [f'{m}.Deserialize(r);']
    if n.kind == 'array':
        return [f'RDXWire::{"ReadStrings" if n.type == "string" else "ReadRecords"}(r, {m});']
    return []


def read_level(nodes, walk, depth):
    """A lambda body that reads one level; it answers false when a missing container stopped it."""
    pad = '    ' * depth
    out = []
    if walk:
        out.append(f'{pad}RDXWire::AnyOrder(r, [&](const Utils::CStringW& tag) {{')
        first = True
        for n in nodes:
            out.append(f'{pad}    {"if" if first else "} else if"} (tag == {cpp_string(n.elem)}) {{')
            first = False
            if n.kind == 'group':
                out += read_group(n, depth + 2, stop=False)
            else:
                out += [pad + '        ' + x for x in read_leaf(n)]
        if not first:
            out.append(f'{pad}    }}')
        out.append(f'{pad}}});')
    else:
        for n in nodes:
            e = cpp_string(n.elem)
            if n.kind in ('text', 'int', 'invbool'):
                out.append(f'{pad}if (RDXWire::Finds(r, {e}))')
                out += [pad + '    ' + x for x in read_leaf(n)]
            else:
                out.append(f'{pad}if (!RDXWire::Finds(r, {e}))')
                out.append(f'{pad}    return false;')
                if n.kind == 'group':
                    out += read_group(n, depth, stop=True)
                else:
                    out += [pad + x for x in read_leaf(n)]
    out.append(f'{pad}return true;')
    return out


def read_group(n, depth, stop):
    pad = '    ' * depth
    out = [f'{pad}{"if (!" if stop else ""}RDXWire::Within(r, [&]() -> bool {{']
    out += read_level(n.children, 'walk' in n.flags, depth + 1)
    if stop:
        out += [f'{pad}}}))', f'{pad}    return false;']
    else:
        out.append(f'{pad}}});')
    return out


def message_header(msg):
    lines = [f'class {msg.cls} : public CSOAPMessage {{', 'public:',
             f'    static constexpr const wchar_t* kOperation = {cpp_string(msg.operation)};',
             f'    static constexpr const wchar_t* kClassName = {cpp_string(msg.cls)};']
    name = msg.operation if msg.request else msg.opts.get('name')
    lines.append(f'    {msg.cls}() {{' + (f' m_sMsgName = {cpp_string(name)};' if name else '') + ' }')
    lines += [f'    {msg.cls}(const {msg.cls}&) = default;', f'    {msg.cls}& operator=(const {msg.cls}&) = default;',
              f'    ~{msg.cls}() override = default;']
    writes = bool(msg.nodes)
    reads = bool(msg.nodes) and (not msg.request or 'readback' in msg.flags)
    if writes:
        lines.append('    void SerializeContents(XML::CMarkup& w) override;')
    if reads:
        lines.append('    void DeserializeContents(XML::CMarkup& r) override;')
    if not msg.request:
        lines.append('    // The whole envelope in the form of the response cache; the operation element is named')
        lines.append('    // after the operation with "Response" appended when the class carries no name of its own.')
        lines.append('    Utils::CStringW SerializeCached();')
    lines.append(f'    bool operator==(const {msg.cls}& other) const;')
    members = message_members(msg)
    if members:
        lines.append('')
        lines += members
    lines += ['};', '']
    return lines


def message_source(msg):
    lines = []
    if msg.nodes:
        lines += [f'void {msg.cls}::SerializeContents(XML::CMarkup& w)', '{']
        lines += write_nodes(msg.nodes, not msg.request)
        lines += ['}', '']
        if not msg.request or 'readback' in msg.flags:
            lines += [f'void {msg.cls}::DeserializeContents(XML::CMarkup& r)', '{', '    [&]() -> bool {']
            lines += read_level(msg.nodes, 'walk' in msg.flags, 2)
            lines += ['    }();', '}', '']
    if not msg.request:
        lines += [f'Utils::CStringW {msg.cls}::SerializeCached()', '{', '    const Utils::CStringW name = m_sMsgName;',
                  '    if (m_sMsgName.IsEmpty())', f'        m_sMsgName = {cpp_string(msg.operation + "Response")};',
                  '    const Utils::CStringW text = Serialize();', '    m_sMsgName = name;', '    return text;', '}', '']
    lines += [f'bool {msg.cls}::operator==(const {msg.cls}& other) const', '{']
    if not msg.nodes:
        lines.append('    (void)other;')
    lines += ['    return ' + ' &&\n           '.join(message_compared(msg)) + ';', '}', '']
    return lines


PARAM_KIND = {'text': 'eRDX_TEXT', 'int': 'eRDX_INT', 'record': 'eRDX_RECORD', 'array': 'eRDX_ARRAY',
              'group': 'eRDX_GROUP', 'invbool': 'eRDX_BOOL'}


def table(operations):
    lines = []
    for i, op in enumerate(operations):
        req = op['request']
        if req.nodes:
            lines.append(f'const SRDXParameter kParams{i}[] = {{')
            for n in req.nodes:
                fmt = cpp_string(n.format) if n.kind == 'array' else 'nullptr'
                lines.append(f'    {{{cpp_string(n.elem)}, {PARAM_KIND[n.kind]}, '
                             f'{"true" if "nonempty" in n.flags else "false"}, {fmt}}},')
            lines.append('};')
    lines += ['', '} // namespace', '', 'const SRDXOperation kRDXOperations[] = {']
    for i, op in enumerate(operations):
        req, resp = op['request'], op['response']
        params = f'kParams{i}, {len(req.nodes)}' if req.nodes else 'nullptr, 0'
        resp_name = f'"{resp.cls}"' if resp else 'nullptr'
        make_resp = f'[]() -> CSOAPMessage* {{ return new {resp.cls}; }}' if resp else 'nullptr'
        if resp:
            same = (f'[](const CSOAPMessage& a, const CSOAPMessage& b) {{ return static_cast<const {resp.cls}&>(a) == '
                    f'static_cast<const {resp.cls}&>(b); }}')
            cached = f'[](CSOAPMessage& m) {{ return static_cast<{resp.cls}&>(m).SerializeCached(); }}'
        else:
            same = cached = 'nullptr'
        lines.append(f'    {{{cpp_string(op["name"])}, "{req.cls}", {resp_name},')
        lines.append(f'     []() -> CSOAPMessage* {{ return new {req.cls}; }}, {make_resp}, {params},')
        lines.append(f'     {same},')
        lines.append(f'     {cached}}},')
    lines += ['};', '', f'const int kRDXOperationCount = {len(operations)};', '']
    return lines


# --- Getters -----------------------------------------------------------------------------------

GETTER_TYPES = {'int': 'int', 'text': 'Utils::CStringW', 'invbool': 'bool'}


def getter_signature(op, g, owner=''):
    resp = op['response']
    by_member = {n.member: n for n in leaves(resp.nodes)}
    params = []
    for member, param in g.outs:
        node = by_member.get(member)
        if node is None or node.kind not in GETTER_TYPES:
            fail(g.number, f'getter {g.name}: {resp.cls} has no {member} of a kind a getter copies')
        params.append(f'{GETTER_TYPES[node.kind]}& {param}')
    return f'eReturnCode {owner}{g.name}({", ".join(params)})'


def getters(operations):
    inc, src = [], []
    for op in operations:
        for g in op.get('getters', []):
            req, resp = op['request'], op['response']
            if resp is None:
                fail(g.number, f'getter {g.name}: the operation has no response')
            if g.handle and g.handle not in {n.member for n in leaves(req.nodes)}:
                fail(g.number, f'getter {g.name}: {req.cls} has no {g.handle}')
            inc.append(f'    // {op["name"]}: ' + ', '.join(f'{p} from {m}' for m, p in g.outs) + '.')
            inc.append(f'    {getter_signature(op, g)};')
            src += [getter_signature(op, g, 'CRDXDataAdaptor::'), '{', f'    {req.cls} request;']
            if g.handle:
                src.append(f'    request.{g.handle} = UserName();')
            src += [f'    {resp.cls} answer;', '    const eReturnCode code = Ask(request, answer);',
                    '    if (code != eRC_SUCCESS)', '        return code;']
            src += [f'    {p} = answer.{m};' for m, p in g.outs]
            src += ['    return code;', '}', '']
    return inc, src


# --- Samples -----------------------------------------------------------------------------------

def sample_field(records, fld, obj):
    k, m = fld.kind, obj + fld.member
    if k == 'text':
        v = fld.elem + ' <&>'
        return [f'{m} = Utils::CStringW({cpp_string(v)}) + Utils::CStringW(n);']
    if k in ('int', 'opint'):
        return [f'{m} = 10 + n;']
    if k == 'bool':
        return [] if 'readonly' in fld.flags else [f'{m} = (n % 2) == 1;']
    if k == 'tri':
        return [f'{m} = (n % 2) == 1;', f'{m}Set = true;']
    if k == 'record':
        return [f'RDXFillSample({m}, n);']
    if k == 'list':
        return [f'for (int i = 1; i <= 2; ++i) {{', f'    {fld.type} item;', '    RDXFillSample(item, n + i);',
                f'    {m}.Add(item);', '}']
    if k == 'strings':
        return [f'{m}.Add(Utils::CStringW(L"{fld.elem} one ") + Utils::CStringW(n));',
                f'{m}.Add(Utils::CStringW(L"{fld.elem} two"));']
    return []


def sample_node(n, obj):
    m = obj + n.member
    if n.kind == 'text':
        return [f'{m} = Utils::CStringW({cpp_string(n.elem + " <&>")}) + Utils::CStringW(n);']
    if n.kind == 'int':
        return [f'{m} = 20 + n;']
    if n.kind == 'invbool':
        return [f'{m} = (n % 2) == 0;']
    if n.kind == 'record':
        return [f'RDXFillSample({m}, n);']
    if n.kind == 'array':
        if n.type == 'string':
            return [f'{m}.Add(Utils::CStringW(L"{n.elem} one"));', f'{m}.Add(Utils::CStringW(L"{n.elem} two"));',
                    f'{m}.Add(Utils::CStringW(L"{n.elem} three"));']
        return [f'for (int i = 1; i <= 3; ++i) {{', f'    {n.type} item;', '    RDXFillSample(item, n + i);',
                f'    {m}.Add(item);', '}']
    return []


def main():
    decl, out = sys.argv[1], sys.argv[2]
    records, operations = parse(decl)
    os.makedirs(os.path.join(out, 'adaptor', 'data', 'rdx'), exist_ok=True)
    banner = ['// Generated from RDXMessages.decl by generate.py; do not edit.']

    h = banner + ['#pragma once', '', '#include "adaptor/data/rdx/RDXWire.h"', '#include "adaptor/soap/SOAPMessage.h"',
                  '#include "core/Array.h"', '#include "core/Markup.h"', '#include "core/StringW.h"', '']
    for r in records.values():
        h += record_header(r)
    messages = []
    for op in operations:
        for key in ('request', 'response'):
            if op[key]:
                messages.append(op[key])
                h += message_header(op[key])
    h += ['// One row of the operations table: what a request writes, in order.',
          'enum etRDXParameterKind { eRDX_TEXT, eRDX_INT, eRDX_BOOL, eRDX_RECORD, eRDX_ARRAY, eRDX_GROUP };', '',
          'struct SRDXParameter {', '    const wchar_t* element;', '    etRDXParameterKind kind;',
          '    bool onlyWhenNotEmpty;', '    const wchar_t* arrayFormat; // arrays: the item type with %d for the count',
          '};', '', 'struct SRDXOperation {', '    const wchar_t* operation;', '    const char* requestClass;',
          '    const char* responseClass; // null when the operation has none',
          '    CSOAPMessage* (*newRequest)();', '    CSOAPMessage* (*newResponse)();',
          '    const SRDXParameter* parameters;', '    int parameterCount;',
          '    // Field by field equality of two responses of this row, and the response in its cache form.',
          '    bool (*sameResponse)(const CSOAPMessage&, const CSOAPMessage&);',
          '    Utils::CStringW (*writeCached)(CSOAPMessage&);', '};', '',
          '// Every operation of the service, in the order of its declarations.',
          'extern const SRDXOperation kRDXOperations[];', 'extern const int kRDXOperationCount;', '']

    c = banner + ['#include "adaptor/data/rdx/RDXMessages.h"', '']
    for r in records.values():
        c += record_source(records, r)
    for msg in messages:
        c += message_source(msg)
    c += ['namespace {', '']
    c += table(operations)

    sh = banner + ['#pragma once', '// Records and requests filled with a value in every field, for the tests.', '',
                   '#include "adaptor/data/rdx/RDXMessages.h"', '']
    sc = banner + ['#include "RDXSamples.h"', '']
    for r in records.values():
        sh.append(f'void RDXFillSample({r.name}& x, int n);')
        body = []
        for fld in r.fields:
            body += sample_field(records, fld, 'x.')
        sc += [f'void RDXFillSample({r.name}& x, int n)', '{'] + ['    ' + b for b in body]
        if not body:
            sc.append('    (void)x;')
        sc += ['    (void)n;', '}', '']
    for msg in messages:
        sh.append(f'void RDXFillSample({msg.cls}& x, int n);')
        body = []
        for node in leaves(msg.nodes):
            body += sample_node(node, 'x.')
        sc += [f'void RDXFillSample({msg.cls}& x, int n)', '{'] + ['    ' + b for b in body]
        sc += ['    (void)x;', '    (void)n;', '}', '']
    sh += ['// Fills the request of a row of kRDXOperations, made by its newRequest.',
           'void RDXFillRequestSample(int row, CSOAPMessage& request, int n);', '']
    sc += ['void RDXFillRequestSample(int row, CSOAPMessage& request, int n)', '{', '    switch (row) {']
    for i, op in enumerate(operations):
        sc.append(f'    case {i}: RDXFillSample(static_cast<{op["request"].cls}&>(request), n); break;')
    sc += ['    default: break;', '    }', '}', '']

    gi, gs = getters(operations)
    gh = banner + ['// The adaptor\'s getters of the operations that name the fields they copy out; included in the',
                   '// class CRDXDataAdaptor.'] + gi
    gc = banner + ['#include "adaptor/data/rdx/RDXDataAdaptor.h"', '', 'namespace RDX {', ''] + gs + ['} // namespace RDX']

    base = os.path.join(out, 'adaptor', 'data', 'rdx')
    for name, lines in (('RDXMessages.h', h), ('RDXMessages.cpp', c), ('RDXSamples.h', sh), ('RDXSamples.cpp', sc),
                        ('RDXGetters.inc', gh), ('RDXGetters.cpp', gc)):
        path = os.path.join(base, name)
        text = '\n'.join(lines) + '\n'
        try:
            with open(path, encoding='utf-8') as f:
                if f.read() == text:
                    continue
        except OSError:
            pass
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)


if __name__ == '__main__':
    main()
