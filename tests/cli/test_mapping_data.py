"""The shipped mapping table: its exact text form, its invariants, and that the generator reproduces it."""
import json
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
MAPPING = ROOT / "data" / "mapping.json"
GENERATOR = ROOT / "tools" / "gen_mapping.py"
UNIHAN = [Path("/usr/share/unicode") / f"Unihan_{n}.txt.bz2" for n in ("Readings", "OtherMappings", "Variants")]

TELLING_ROWS = {
    0x8FD9: 0x9019,  # 这 → 這
    0x8BF4: 0x8AAC,  # 说 → 説
    0x4E3A: 0x70BA,  # 为 → 為
    0x4F60: 0x51DC,  # 你 → 凜
    0x5FB7: 0x5FB3,  # 德 → 徳
    0x4E0F: 0x7515,  # 丏 → 甕
    0x9FA2: 0x69ED,  # 龢 → 槭
    0x00B7: 0x30FB,  # · → ・
    0x2014: 0x2015,  # — → ―
}
SYMBOL_CODES = {0x30FB: 0x8145, 0x2015: 0x815C}
MEMBER = re.compile(r'  "([^"\\])": "([^"\\])"')


def encodes(cp, codec):
    try:
        chr(cp).encode(codec)
        return True
    except UnicodeEncodeError:
        return False


def sjis_code(cp):
    return int.from_bytes(chr(cp).encode("shift_jis"), "big")


def parse_exact(data):
    """Pairs in text order; fails unless the bytes have exactly the one-member-per-line form."""
    text = data.decode("utf-8")
    assert text.startswith("{\n") and text.endswith("\n}\n")
    lines = text[2:-3].split("\n")
    pairs = []
    for i, line in enumerate(lines):
        body = line if i == len(lines) - 1 else line.removesuffix(",")
        assert body != line or i == len(lines) - 1, f"line {i + 2} lacks its comma"
        m = MEMBER.fullmatch(body)
        assert m, f"line {i + 2} is not one member: {line!r}"
        pairs.append((ord(m[1]), ord(m[2])))
    return pairs


def test_committed_table_form_and_invariants():
    data = MAPPING.read_bytes()
    assert len(data) == 47682
    assert b"\\" not in data and b"\r" not in data
    pairs = parse_exact(data)
    assert len(pairs) == 2980
    # A JSON reader sees the same members, none of them repeated.
    assert json.loads(data, object_pairs_hook=list) == [(chr(s), chr(t)) for s, t in pairs]

    assert pairs[:4] == [(0x8FD9, 0x9019), (0x8BF4, 0x8AAC), (0x4E3A, 0x70BA), (0x4F60, 0x51DC)]
    assert pairs[-2:] == [(0x00B7, 0x30FB), (0x2014, 0x2015)]
    table = dict(pairs)
    assert {s: table.get(s) for s in TELLING_ROWS} == TELLING_ROWS

    sources = [s for s, _ in pairs]
    targets = [t for _, t in pairs]
    assert len(set(sources)) == 2980 and len(set(targets)) == 2980
    assert not set(sources) & set(targets)

    ideographs = [s for s in sources if s not in (0x00B7, 0x2014)]
    assert len(ideographs) == 2978
    assert min(ideographs) == 0x4E0F and max(ideographs) == 0x9FA2
    bad_sources = [hex(s) for s in sources if not encodes(s, "gbk") or encodes(s, "shift_jis")]
    assert bad_sources == []

    assert all(encodes(t, "shift_jis") for t in targets)
    assert {t: sjis_code(t) for t in targets if t in SYMBOL_CODES} == SYMBOL_CODES
    kanji_codes = [sjis_code(t) for t in targets if t not in SYMBOL_CODES]
    outside = [hex(c) for c in kanji_codes if not (0x889F <= c <= 0x9872 or 0x989F <= c <= 0xEAA4)]
    assert len(kanji_codes) == 2978 and outside == []


@pytest.mark.skipif(not all(p.exists() for p in UNIHAN) or shutil.which("opencc") is None,
                    reason="needs unicode-data's Unihan files and opencc")
def test_generator_reproduces_committed_table(tmp_path):
    out = tmp_path / "mapping.json"
    subprocess.run([sys.executable, str(GENERATOR), str(out)], check=True, timeout=120)
    assert out.read_bytes() == MAPPING.read_bytes()
