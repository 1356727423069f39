#!/usr/bin/env python3
"""Every text key that the program's code hands its string lookup has an English text in the table it
is looked up in (Client/resources/en/<table>.strings): the literal keys of the lookups in the
interface's sources (Client/ and Torvix/useragent/, the lookup helpers of each class included, both
keys of a choice between two), each named the way the Localizer reads them. Keys made at run time
(result codes, window descriptions, preference tables) are the C++ test's.

    keys_check.py SOURCE_DIR       names each missing key with the file and line that asks for it"""
import os, re, sys

CALL = re.compile(r'\b(?:localizedString|formatString|LocalizedText|Text|text)\s*\(\s*(?:[A-Za-z_][\w.>-]*\s*,\s*)?'
                  r'(?:[^;()"]*\?\s*)?"((?:[^"\\]|\\.)+)"(?:\s*:\s*"((?:[^"\\]|\\.)+)")?')
TABLES = (("kFeatureTable", "ZTFMessages"), ('"ZTFMessages"', "ZTFMessages"), ("kAddressBookLabelsTable", "AddressBookLabels"))
# Sources whose helpers named like a lookup are not one: a query's text, a stored record's fields.
NOT_LOOKUPS = ("Client/AddressBook/ABSearchQuery.cpp", "Client/platform/LoginLocations.cpp")


# A key named for a text (a title, a label, a button's or a tool tip's words...) that the code keeps in
# a table of its own before it looks it up: every such literal must have its text too.
KEY_LITERAL = re.compile(r'"(k[A-Z][A-Za-z0-9]+)"')
TEXT_WORDS = re.compile(r'Title|Text|Label|Button|Butto|ToolTip|Tooltip|Confirm|Prompt|Placeholder|Message|^kNo[A-Z]')
# Such names that are not text keys: a notification's, a dictionary entry's.
NOT_TEXT_KEYS = {"kLDAPKeyInformationalMessage", "kNoVoiceMailNumber", "kFeatureButtonsUpdated", "kStatusMessageIChat", "kMessagesWaiting",
                 "kWJNewVoiceMessagesKey"}


def table_text(path):
    keys = set()
    if not os.path.exists(path):
        return keys
    for m in re.finditer(r'^\s*"((?:[^"\\]|\\.)*)"\s*=', open(path, encoding="utf-8").read(), re.M):
        keys.add(m.group(1).replace('\\"', '"').replace("\\\\", "\\"))
    return keys


def sources(top):
    for folder in ("Client", "Torvix/useragent"):
        for base, dirs, files in os.walk(os.path.join(top, folder)):
            # The views hand no keys (their descriptions' keys are checked in C++); the Localizer is the lookup.
            if os.sep + "view" in base[len(top):]:
                continue
            for f in files:
                path = os.path.join(base, f)
                if f.endswith((".cpp", ".h")) and f != "Localizer.cpp" and os.path.relpath(path, top) not in NOT_LOOKUPS:
                    yield path


def main():
    top = sys.argv[1]
    english = {t: table_text(os.path.join(top, "Client/resources/en/%s.strings" % t))
               for t in ("Localizable", "ZTFMessages", "AddressBookLabels")}
    missing, seen = [], 0
    for path in sources(top):
        text = open(path, encoding="utf-8", errors="replace").read()
        for m in CALL.finditer(text):
            statement_end = text.find(";", m.end())
            context = text[m.start():statement_end if statement_end > 0 else m.end()]
            table = "Localizable"
            for marker, name in TABLES:
                if marker in context:
                    table = name
            for key in (m.group(1), m.group(2)):
                if not key:
                    continue
                key = key.encode().decode("unicode_escape") if "\\" in key else key
                seen += 1
                if key not in english[table]:
                    line = text.count("\n", 0, m.start()) + 1
                    missing.append("%s:%d: \"%s\" has no English text in %s" % (os.path.relpath(path, top), line, key, table))
        for m in KEY_LITERAL.finditer(text):
            key = m.group(1)
            if not TEXT_WORDS.search(key):
                continue
            seen += 1
            if key not in NOT_TEXT_KEYS and key not in english["Localizable"]:
                line = text.count("\n", 0, m.start()) + 1
                missing.append("%s:%d: \"%s\" has no English text in Localizable" % (os.path.relpath(path, top), line, key))
    for m in sorted(set(missing)):
        print(m)
    print("keys_check: %d lookups, %d keys without an English text" % (seen, len(set(missing))))
    return 1 if missing else 0


sys.exit(main())
