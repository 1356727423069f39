#!/usr/bin/env python3
"""Splits a test program's sources into batches that compile as one unit each.

Usage: unity_batches.py BATCH_SIZE FILE...   prints "FILE;GROUP;" for every file, sorted as given

A file whose names at namespace scope (a helper in an anonymous namespace, a `static` function, a
namespace-scope constant, a class, a using-declaration, a macro left defined) are mentioned in
another goes into a different batch, and so do files with different using-directives: in one unit
they would be redefinitions, ambiguous calls or a changed lookup. The names are read with a small scanner that over-reads rather than under-reads (it
compares unqualified names), so a miss is rare; a miss shows as a redefinition in a unity_*.cxx
file, and OWN_UNIT in orsavel_test takes the file out.
`python3 unity_batches.py --names FILE` prints the names read from one file.
"""
import re
import sys

# Macro calls at namespace scope that define uniquely named things (or nothing) by themselves.
GTEST_MACROS = {
    "TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P", "TYPED_TEST_SUITE", "TYPED_TEST_SUITE_P",
    "TYPED_TEST_CASE", "TYPED_TEST_CASE_P", "REGISTER_TYPED_TEST_SUITE_P", "REGISTER_TYPED_TEST_CASE_P",
    "INSTANTIATE_TEST_SUITE_P", "INSTANTIATE_TEST_CASE_P", "INSTANTIATE_TYPED_TEST_SUITE_P",
    "INSTANTIATE_TYPED_TEST_CASE_P", "GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST",
}
KEYWORDS = {
    "const", "constexpr", "static", "inline", "extern", "volatile", "unsigned", "signed", "thread_local",
    "template", "typename", "class", "struct", "union", "enum", "namespace", "using", "typedef", "auto",
    "void", "int", "char", "bool", "long", "short", "double", "float", "wchar_t", "noexcept", "override",
    "final", "mutable", "operator", "decltype", "sizeof", "return", "new", "delete", "friend", "virtual",
    "explicit", "consteval", "constinit", "requires", "concept",
}

TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|[(){}\[\];=<>,]|[^\sA-Za-z_]")


def strip(text):
    """Text without comments, string and character literals (raw strings too); macros kept apart."""
    out = []
    defined = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            j = i
            while True:  # a directive with its continuation lines
                k = text.find("\n", j)
                k = n if k < 0 else k
                if k > j and text[k - 1] == "\\":
                    j = k + 1
                    continue
                break
            directive = re.sub(r"/\*.*?\*/|//.*", "", text[i:k].replace("\\\n", " "))
            m = re.match(r"#\s*define\s+(\w+)", directive)
            if m:
                defined.append(m.group(1))
            m = re.match(r"#\s*undef\s+(\w+)", directive)
            if m and m.group(1) in defined:
                defined.remove(m.group(1))
            i = k
            continue
        line_start = c == "\n"
        if text.startswith("//", i):
            k = text.find("\n", i)
            i = n if k < 0 else k
            continue
        if text.startswith("/*", i):
            k = text.find("*/", i + 2)
            i = n if k < 0 else k + 2
            out.append(" ")
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^(\s]*)\(', text[i:i + 40])
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + m.group(1) + '"', i + m.end())
            i = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""')
            continue
        if c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                i += 1  # a digit separator (1'000)
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append('""')
            continue
        out.append(c)
        i += 1
    return "".join(out), defined


def declared_name(tokens, closing_brace=False):
    """The name a namespace-scope declaration or definition introduces, or None; for a
    using-declaration ("using", name, what it names)."""
    if not tokens:
        return None
    if tokens[0] in GTEST_MACROS:
        return None
    if tokens[0] == "using":
        if len(tokens) > 1 and tokens[1] == "namespace":
            return ("namespace", "".join(tokens[2:]), "")
        if "=" in tokens:
            return tokens[1]
        return ("using", tokens[-1], "".join(tokens[1:]))
    # Skip a leading template <...> header.
    i = 0
    while i < len(tokens) and tokens[i] == "template":
        depth = 0
        i += 1
        while i < len(tokens):
            if tokens[i] == "<":
                depth += 1
            elif tokens[i] == ">":
                depth -= 1
                if depth == 0:
                    i += 1
                    break
            i += 1
    body = tokens[i:]
    for kw in ("class", "struct", "union", "enum"):
        if body and body[0] == kw or (len(body) > 1 and body[0] in ("typedef",) and body[1] == kw):
            rest = [t for t in body[1:] if t not in ("class", "struct", "final", "alignas")]
            if "(" not in body and "=" not in body:
                if len(body) <= 3 and not closing_brace:
                    return None  # a forward declaration: declares what another may declare too
                for t in rest:
                    if re.match(r"[A-Za-z_]\w*$", t):
                        return t
                return None
    # The first '(' or '=' at depth 0 ends the declarator's name.
    depth = 0
    for k, t in enumerate(body):
        if t in "<[":
            depth += 1
        elif t in ">]":
            depth = max(0, depth - 1)
        elif depth == 0 and t in ("(", "=", "{"):
            return _name_before(body, k)
    return _name_before(body, len(body))


def _name_before(body, k):
    j = k - 1
    while j >= 0 and body[j] in ("]", "["):
        j -= 1
    if j < 0:
        return None
    t = body[j]
    if j > 0 and body[j - 1] == "operator":
        # Free operators: the parameter list tells them apart.
        end = body.index(")", k) if ")" in body[k:] else len(body)
        return "operator" + t + "(" + " ".join(body[k + 1:end]) + ")"
    if "operator" in body[max(0, j - 2):j]:
        return None
    if not re.match(r"[A-Za-z_]\w*$", t) or t in KEYWORDS:
        return None
    if j > 0 and body[j - 1] == "::":
        return None  # an out-of-line member: its class is defined elsewhere
    if re.match(r"[A-Z][A-Z0-9_]+$", t) and k < len(body) and body[k] == "(" and j == 0:
        return t  # a macro call at namespace scope: its expansion may define names
    return t


def names(path):
    """The names a file declares at namespace scope, and every identifier it mentions."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text, macros = strip(f.read())
    tokens = TOKEN.findall(text)
    found = set(macros)
    # scopes: 'ns' (namespace or file scope, where names are declared) or 'skip'
    scopes = ["ns"]
    current = []
    paren = 0
    for t in tokens:
        if scopes[-1] != "ns":
            if t == "{":
                scopes.append("skip")
            elif t == "}":
                scopes.pop()
            continue
        if t in "([":
            paren += 1
        elif t in ")]":
            paren = max(0, paren - 1)
        if paren:
            current.append(t)
            continue
        if t == "{":
            if current[:1] == ["namespace"] or current == ["extern"] or current == ["extern", '""']:
                scopes.append("ns")
            else:
                name = declared_name(current, closing_brace=True)
                if name:
                    found.add(name)
                scopes.append("skip")
            current = []
        elif t == "}":
            if len(scopes) > 1:
                scopes.pop()
            current = []
        elif t == ";":
            name = declared_name(current)
            if name:
                found.add(name)
            current = []
        else:
            current.append(t)
    mentioned = {t for t in tokens if re.match(r"[A-Za-z_]\w*$", t)} | set(macros)
    using = {}
    directives = set()
    for name in [n for n in found if isinstance(n, tuple)]:
        found.discard(name)
        if name[0] == "namespace":
            if not name[1].startswith("std::"):
                directives.add(name[1])
        else:
            using.setdefault(name[1], set()).add(name[2])
    return found, mentioned, using, frozenset(directives)


def meet(a, b):
    """Whether files (or batches) a and b cannot share a unit."""
    if (a[0] & b[1]) or (b[0] & a[1]):
        return True
    # A using-directive reaches the files after it: only files that use the same namespaces
    # (those of the standard library aside) share a unit.
    if a[3] != b[3]:
        return True
    # A name brought in by a using-declaration may be mentioned where the other brings in the same.
    for x, y in ((a, b), (b, a)):
        for name, what in x[2].items():
            if name in y[1] and y[2].get(name) != what:
                return True
    return False


def main(argv):
    if argv[1:2] == ["--names"]:
        declared, _, using, _ = names(argv[2])
        for name in sorted(declared):
            print(name)
        for name, what in sorted(using.items()):
            print(f"{name} (using {', '.join(sorted(what))})")
        return 0
    size = max(1, int(argv[1]))
    # A file joins a batch when no name it declares is mentioned by a file of the batch and it
    # mentions none that they declare: so no declaration of one can change a lookup in another.
    batches = []  # [declared, mentioned, using, directives, count]
    out = []
    for path in argv[2:]:
        mine = names(path)
        for index, batch in enumerate(batches):
            if batch[4] < size and not meet(mine, batch):
                batch[0] |= mine[0]
                batch[1] |= mine[1]
                for name, what in mine[2].items():
                    batch[2].setdefault(name, set()).update(what)
                batch[4] += 1
                break
        else:
            index = len(batches)
            batches.append([set(mine[0]), set(mine[1]), {k: set(v) for k, v in mine[2].items()}, mine[3], 1])
        out.append(f"{path};{index}")
    print(";".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
