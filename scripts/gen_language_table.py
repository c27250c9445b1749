#!/usr/bin/env python3
"""Writes src/filter/language_table.cpp, the splitter's built-in ISO 639-2 language table.

The table follows the ISO 639-2 edition our players were built against: the one that still
carries the bibliographic codes "scc" (Serbian) and "scr" (Croatian) and the code "mol"
(Moldavian), and predates the additions of 2005 onwards (zxx, zza, gsw and the others listed
below). Debian's iso-codes package holds today's list; this script takes that list and turns
it back into that edition, adds the Windows language identifiers and the rows for withdrawn
two-letter codes, and writes the C++ source. The output is committed, so a build never needs
iso-codes; run this again only when the table itself has to change.

Usage: gen_language_table.py [--iso-codes PATH] [--output PATH]
Standard library only.
"""

import argparse
import json
import os
import sys

DEFAULT_ISO_CODES = "/usr/share/iso-codes/json/iso_639-2.json"
REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUTPUT = os.path.join(REPO_ROOT, "src", "filter", "language_table.cpp")

EDITION_ROWS = 470
RECORD_COUNT = 476
NAME_BYTES = 64  # the name field, terminating zero included

# Codes that entered ISO 639-2 after our edition. The dates are those of the ISO 639-2
# registration authority as recorded in the iso-codes history.
LATER_CODES = {
    "cnr": "Montenegrin (2017)",
    "zgh": "Standard Moroccan Tamazight (2012)",
    "zbl": "Blissymbols (2007)",
    "syc": "Classical Syriac (2007)",
    "zza": "Zaza (2006)",
    "nqo": "N'Ko (2006)",
    "zxx": "No linguistic content (2006)",
    "srn": "Sranan Tongo (added together with zxx)",
    "gsw": "Swiss German (the 2005 batch with krl, frr, frs, anp, rup)",
    "krl": "Karelian (2005 batch)",
    "frr": "Northern Frisian (2005 batch)",
    "frs": "Eastern Frisian (2005 batch)",
    "anp": "Angika (2005 batch)",
    "rup": "Aromanian (2005 batch)",
    "ain": "Ainu (2005)",
    "alt": "Southern Altai (2005)",
    # The least certain of the set: taken out as a 2005 addition so that the edition comes to
    # its 470 rows.
    "mwl": "Mirandese (2005)",
}

# Codes of the edition that ISO 639-2 has withdrawn since: (code, ISO 639-1 code, name).
WITHDRAWN_ROWS = [
    ("mol", "mo", "Moldavian"),  # merged into Romanian in 2008
]

# Bibliographic codes of the edition that the standard has dropped since (2008).
WITHDRAWN_SECOND_CODES = {
    "srp": "scc",
    "hrv": "scr",
}

# Rows whose code pair the edition records differently from today's list. Maori has no second
# code there; its row carries "mao", the code Matroska files use.
SINGLE_CODE_ROWS = {
    "mri": "mao",
}

# Names that changed with the edition's later history.
EDITION_NAMES = {
    "ron": "Romanian",  # "Moldavian; Moldovan" joined it when mol was withdrawn
}

# The bibliographic codes of the edition, in table order.
EXPECTED_SECOND_CODES = [
    "tib", "cze", "wel", "ger", "gre", "baq", "per", "fre", "scr", "arm", "ice",
    "geo", "mac", "may", "bur", "dut", "rum", "slo", "alb", "scc", "chi",
]

# Windows language identifiers by ISO 639-2 code; every other language gets -1. Both codes of
# a row must agree.
LCIDS = {
    "afr": 1078, "alb": 1052, "ara": 1025, "arm": 1067, "asm": 1101, "baq": 1069,
    "bel": 1059, "ben": 1093, "bod": 1105, "bul": 1026, "bur": 1109, "cat": 1027,
    "ces": 1029, "chi": 1028, "cym": 1106, "cze": 1029, "dan": 1030, "deu": 1031,
    "dut": 1043, "ell": 1032, "eng": 1033, "est": 1061, "eus": 1069, "fao": 1080,
    "fas": 1065, "fin": 1035, "fra": 1036, "fre": 1036, "fry": 1122, "geo": 1079,
    "ger": 1031, "gla": 1084, "gre": 1032, "guj": 1095, "heb": 1037, "hin": 1081,
    "hrv": 1050, "hun": 1038, "hye": 1067, "ice": 1039, "ind": 1057, "isl": 1039,
    "ita": 1040, "jpn": 1041, "kan": 1099, "kas": 1120, "kat": 1079, "kaz": 1087,
    "khm": 1107, "kor": 1042, "lao": 1108, "lav": 1062, "lit": 1063, "mac": 1071,
    "mal": 1100, "mar": 1102, "may": 1086, "mkd": 1071, "mlt": 1082, "mon": 1104,
    "msa": 1086, "mya": 1109, "nep": 1121, "nld": 1043, "nob": 1044, "ori": 1096,
    "pan": 1094, "per": 1065, "pol": 1045, "por": 2070, "roh": 1047, "ron": 1048,
    "rum": 1048, "rus": 1049, "san": 1103, "slk": 1051, "slo": 1051, "slv": 1060,
    "snd": 1113, "sot": 1072, "spa": 1034, "sqi": 1052, "swa": 1089, "swe": 1053,
    "tam": 1097, "tat": 1092, "tel": 1098, "tgk": 1064, "tha": 1054, "tib": 1105,
    "tsn": 1074, "tso": 1073, "tuk": 1090, "tur": 1055, "ukr": 1058, "urd": 1056,
    "uzb": 1091, "vie": 1066, "wel": 1106, "xho": 1076, "yid": 1085, "zho": 1028,
    "zul": 1077,
    # Serbian: 0x0C1A, Serbian (Cyrillic). 1070 (0x042E) is Upper Sorbian and must not be
    # reported for Serbian tracks.
    "srp": 3098, "scc": 3098,
    # Latin has no Windows identifier; 1068 (0x042C) is Azerbaijani (Latin).
    "lat": -1,
}

# Rows after the code list for the two-letter codes that ISO 639-1 has withdrawn, which older
# files still carry, and a second French row: (identifier, ISO 639-1 code, three-letter code,
# name). Lookups compare three-letter codes only, so "fre" is always found in the code list
# first; the row is kept for the record count.
EXTRA_ROWS = [
    (1037, "iw", "heb", "Hebrew"),
    (1057, "in", "ind", "Indonesian"),
    (1085, "ji", "yid", "Yiddish"),
    (-1, "jw", "jav", "Javanese"),
    (-1, "sh", "---", "Serbo-Croatian"),  # never had a three-letter code
    (1036, "fr", "fre", "French"),
]


def fail(message):
    sys.exit("gen_language_table: " + message)


def fit_name(name):
    """The name as it fits the record: whole '; '-separated alternatives while they fit."""
    limit = NAME_BYTES - 1
    if len(name.encode("utf-8")) <= limit:
        return name
    kept = ""
    for part in name.split("; "):
        candidate = part if not kept else kept + "; " + part
        if len(candidate.encode("utf-8")) > limit:
            break
        kept = candidate
    if not kept:
        fail("name does not fit a record: " + name)
    return kept


def edition_rows(entries):
    """Today's list turned back into the edition: a list of dicts sorted by first code."""
    rows = []
    seen = set()
    for entry in entries:
        code = entry["alpha_3"]
        if "-" in code:
            continue  # the range qaa-qtz is no code and does not fit a code field
        if code in LATER_CODES:
            seen.add(code)
            continue
        row = {
            "code": code,
            "second": entry.get("bibliographic", "---"),
            "alpha2": entry.get("alpha_2", "--"),
            "name": EDITION_NAMES.get(code, entry["name"]),
        }
        if code in WITHDRAWN_SECOND_CODES:
            if row["second"] != "---":
                fail(code + " already has a second code")
            row["second"] = WITHDRAWN_SECOND_CODES[code]
        if code in SINGLE_CODE_ROWS:
            row["code"], row["second"] = SINGLE_CODE_ROWS[code], "---"
        rows.append(row)
    missing = set(LATER_CODES) - seen
    if missing:
        fail("codes expected in iso-codes but absent: " + ", ".join(sorted(missing)))
    present = {row["code"] for row in rows}
    for code, alpha2, name in WITHDRAWN_ROWS:
        if code in present:
            fail(code + " is in today's list already")
        rows.append({"code": code, "second": "---", "alpha2": alpha2, "name": name})
    rows.sort(key=lambda row: row["code"])
    return rows


def check_and_identify(rows):
    if len(rows) != EDITION_ROWS:
        fail("the edition has %d rows, expected %d" % (len(rows), EDITION_ROWS))
    seconds = [row["second"] for row in rows if row["second"] != "---"]
    if seconds != EXPECTED_SECOND_CODES:
        fail("second codes differ from the edition's: " + " ".join(seconds))
    codes = [row["code"] for row in rows] + seconds
    if len(set(codes)) != len(codes):
        fail("a code appears twice")
    unused = set(LCIDS) - set(codes)
    if unused:
        fail("identifiers for codes not in the table: " + ", ".join(sorted(unused)))
    for row in rows:
        ids = {LCIDS[c] for c in (row["code"], row["second"]) if c in LCIDS}
        if len(ids) > 1:
            fail("the codes of %s disagree on the identifier" % row["code"])
        row["lcid"] = ids.pop() if ids else -1


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def render(rows):
    records = [(r["lcid"], r["alpha2"], r["code"], r["second"], fit_name(r["name"])) for r in rows]
    records += [(lcid, alpha2, code, "---", name) for lcid, alpha2, code, name in EXTRA_ROWS]
    if len(records) != RECORD_COUNT:
        fail("%d records, expected %d" % (len(records), RECORD_COUNT))
    out = [
        "// Generated by scripts/gen_language_table.py from Debian's iso-codes ISO 639-2 list;",
        "// edit the script, not this file.",
        '#include "filter/language_table.h"',
        "",
        "#include <cstring>",
        "",
        "const LanguageRecord kLanguageTable[kLanguageCount] = {",
    ]
    for index, (lcid, alpha2, code, second, name) in enumerate(records):
        if index == EDITION_ROWS:
            out.append("    // Withdrawn two-letter codes, and a second French row.")
        fields = [str(lcid), c_string(alpha2), c_string(code), c_string(second), c_string(name)]
        out.append("    {" + ", ".join(fields) + "},")
    out += [
        "};",
        "",
        "LONG LookupLanguage(const char* code) {",
        "  if (code == nullptr) return 0;",
        "  for (const LanguageRecord& record : kLanguageTable) {",
        "    if (std::strncmp(code, record.alpha3, 3) == 0 || std::strncmp(code, record.alpha3b, 3) == 0) {",
        "      return record.lcid;",
        "    }",
        "  }",
        "  return 0;",
        "}",
    ]
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iso-codes", default=DEFAULT_ISO_CODES, help="iso_639-2.json of iso-codes")
    parser.add_argument("--output", default=DEFAULT_OUTPUT, help="the C++ source to write")
    args = parser.parse_args()
    try:
        with open(args.iso_codes, encoding="utf-8") as source:
            entries = json.load(source)["639-2"]
    except (OSError, ValueError, KeyError) as error:
        fail("cannot read %s: %s" % (args.iso_codes, error))
    rows = edition_rows(entries)
    check_and_identify(rows)
    with open(args.output, "w", encoding="utf-8", newline="\n") as target:
        target.write(render(rows))


if __name__ == "__main__":
    main()
