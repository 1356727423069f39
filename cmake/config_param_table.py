#!/usr/bin/env python3
"""Reads the parameter table as the configuration's reader does (Torvix/config/MasterTable.cpp)
and writes what it declares as C++ data: the declarations of the rows in order and their texts, so
that a start whose resource is the shipped table takes them as they are instead of reading all its
rows again. A table the reader would refuse or report on yields no data, and the reader reads it
at run time as before. The configuration tests compare both readings row by row.

usage: config_param_table.py TABLE.txt OUTPUT.inc
"""
import sys

MARKER = "&&&"
MINIMUM_CELLS = 30
CATEGORY_CELLS = 8
SOURCE_COUNT = 9
CONFIG_XML, BACKUP = 1, 7
INTERNAL_ONLY = 0x100
INT_MIN, INT_MAX = -2 ** 31, 2 ** 31 - 1
ACTIONS = {"take effect": "eREQUIRED_ACTION_TAKE_EFFECT", "logoff": "eREQUIRED_ACTION_LOGOFF",
           "reboot": "eREQUIRED_ACTION_REBOOT"}


class Refused(Exception):
    pass


def trimmed(cell):
    begin, end = 0, len(cell)
    while begin < end and ord(cell[begin]) < 0x21:
        begin += 1
    while end > begin and ord(cell[end - 1]) < 0x21:
        end -= 1
    return cell[begin:end]


def is_number(cell):
    if not cell:
        return False
    for i, c in enumerate(cell):
        if "0" <= c <= "9":
            continue
        if c == "-" and i == 0 and len(cell) > 1:
            continue
        if c == "." and 0 < i < len(cell) - 1:
            continue
        return False
    return True


def leading_int(cell):
    """The value of the leading decimal integer, or None when it does not fit an int."""
    result, i, negative = 0, 0, False
    if cell[:1] == "-":
        negative, i = True, 1
    while i < len(cell) and "0" <= cell[i] <= "9":
        result = result * 10 + ord(cell[i]) - ord("0")
        if result > INT_MAX + 1:
            return None
        i += 1
    if negative:
        result = -result
    return result if INT_MIN <= result <= INT_MAX else None


def numeric(cell):
    return leading_int(cell) if is_number(cell) else None


def read_row(cells):
    count = len(cells)
    if count < MINIMUM_CELLS:
        raise Refused("too few cells")
    cell = lambda i: cells[i] if 0 <= i < count else ""
    marker = lambda start: next((k for k in range(start, count) if cells[k] == MARKER), -1)
    d = {"name": trimmed(cells[0])}
    i = marker(1)
    if i < 0:
        raise Refused("no marker")
    i += 1
    d["alias"] = trimmed(cell(i))
    i += 1
    kind = cell(i)
    if kind not in ("numeric", "string"):
        raise Refused("type")
    d["numeric"] = kind == "numeric"
    i += 1
    default = cell(i)
    if default.startswith('"""') and default.endswith('"""'):
        inner = len(default) - 6
        default = default[3:3 + inner] if inner > 0 else ""
    d["default"] = default
    default_value = None
    if d["numeric"] and default:
        default_value = numeric(default)
        if default_value is None:
            raise Refused("default")
    i += 1
    min_cell = cell(i)
    i += 1
    max_cell = cell(i)
    d["min"] = d["max"] = None
    if d["numeric"]:
        if min_cell:
            d["min"] = numeric(min_cell)
            if d["min"] is None:
                raise Refused("minimum")
        if max_cell:
            d["max"] = numeric(max_cell)
            if d["max"] is None:
                raise Refused("maximum")
        if d["min"] is not None and d["max"] is not None and d["max"] < d["min"]:
            raise Refused("range")
        if d["min"] is not None and default_value is not None and default_value < d["min"]:
            raise Refused("default below minimum")
        if d["max"] is not None and default_value is not None and default_value > d["max"]:
            raise Refused("default above maximum")
    i += 1
    permission = cell(i)
    if len(permission) != 3 or any(not "0" <= c <= "7" for c in permission):
        raise Refused("permission")
    d["permission"] = int(permission, 8)
    i += 1
    d["action"] = ACTIONS.get(cell(i), "eREQUIRED_ACTION_NONE")
    i += 1
    d["clear"] = cell(i) != "0"
    i += 1
    d["reset"] = cell(i) == "1"
    i = marker(i + 1)
    if i < 0:
        raise Refused("no category marker")
    category = 0
    for k in range(CATEGORY_CELLS):
        if i + 1 + k >= count:
            break
        flag = cell(i + 1 + k)
        if flag == "1":
            category |= 0x80 >> k
        elif flag and flag != "0":
            raise Refused("category")
    i += CATEGORY_CELLS + 1
    d["secure"] = cell(i) == "1"
    i = marker(i + 1)
    if i < 0:
        raise Refused("no precedence marker")
    settable = False
    precedence = [-1] * SOURCE_COUNT
    for source in range(SOURCE_COUNT):
        if i + 1 + source >= count:
            break
        value = cell(i + 1 + source)
        if value:
            precedence[source] = numeric(value)
            if precedence[source] is None:
                raise Refused("precedence")
            if CONFIG_XML <= source <= BACKUP:
                settable = True
    if not settable:
        category |= INTERNAL_ONLY
    d["category"] = category
    d["precedence"] = precedence
    return d


def read_table(text):
    """The declarations of the table's rows, or None when the reader would refuse or report."""
    text = text.split("\0", 1)[0]
    if any(ord(c) > 0xFFFF for c in text):
        return None  # its UTF-16 form holds surrogates, which the reader converts in one piece
    at = text.find("#")
    if at < 0:
        return None
    at = text.find("\n", at)
    if at < 0:
        return None
    at += 1
    rows = []
    while at < len(text):
        end = text.find("\n", at)
        if end < 0:
            return None  # the reader reports the missing end
        line = text[at:end]
        at = end + 1
        if line.endswith("\r"):
            line = line[:line.find("\r")]
        if line and line[0] in "\t#":
            continue
        if not line:
            return None
        try:
            rows.append(read_row(line.split("\t")))
        except Refused:
            return None
    return rows


def wide(text):
    """A wide string literal for the text, every character outside printable ASCII escaped."""
    out = []
    for c in text:
        o = ord(c)
        if c in '"\\?':
            out.append("\\" + c)
        elif 0x20 <= o < 0x7F:
            out.append(c)
        else:
            out.append("\\U%08x" % o if o > 0xFFFF else "\\u%04x" % o if o >= 0xA0 else "\\x%x\" L\"" % o)
    return 'L"' + "".join(out) + '"'


def main(argv):
    text = open(argv[1], encoding="utf-8", newline="").read()
    rows = read_table(text)
    out = ["// Generated by config_param_table.py from the parameter table; do not edit.",
           "// The table's rows as the reader declares them, and their texts, each closed by a zero."]
    texts, declarations = [], []
    length = 0
    for d in rows or []:
        places = []
        for key in ("name", "alias", "default"):
            places.append((length, len(d[key])))
            texts.append(d[key])
            length += len(d[key]) + 1
        declarations.append(
            "    {.nameAt = %d, .nameLength = %d, .aliasAt = %d, .aliasLength = %d, .defaultAt = %d, "
            ".defaultLength = %d, .type = %s, .minValue = %d, .hasMinValue = %s, .maxValue = %d, "
            ".hasMaxValue = %s, .permissionLevel = %d, .requiredAction = %s, .dataCategory = %d, "
            ".clearOnMuteClear = %s, .resetOnMuteReset = %s, .secure = %s, .precedence = {%s}},"
            % (places[0] + places[1] + places[2]
               + ("eATTRIBUTE_NUMERIC" if d["numeric"] else "eATTRIBUTE_STRING", d["min"] or 0,
                  "true" if d["min"] is not None else "false", d["max"] or 0,
                  "true" if d["max"] is not None else "false", d["permission"], d["action"], d["category"],
                  "true" if d["clear"] else "false", "true" if d["reset"] else "false",
                  "true" if d["secure"] else "false", ", ".join(str(p) for p in d["precedence"]))))
    out.append("constexpr int kShippedTableLength = %d;" % len(text.split("\0", 1)[0]))
    out.append("constexpr int kShippedRowCount = %d;" % len(declarations))
    out.append("const wchar_t kShippedTexts[] =")
    for t in texts:
        out.append("    %s L\"\\0\"" % wide(t))
    out.append("    L\"\";")
    out.append("constexpr unsigned kShippedTextsLength = %d;" % length)
    out.append("const CMasterTable::SDeclaration kShippedDeclarations[] = {")
    out += declarations or ["    {},"]
    out.append("};")
    result = "\n".join(out) + "\n"
    try:
        if open(argv[2]).read() == result:
            return 0
    except OSError:
        pass
    open(argv[2], "w").write(result)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
