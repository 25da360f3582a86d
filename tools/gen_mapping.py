#!/usr/bin/python3
"""Generates data/mapping.json: Chinese source characters paired with Shift-JIS target characters.

Usage: /usr/bin/python3 tools/gen_mapping.py [OUTPUT] [--stats]

Inputs (Debian packages only): unicode-data's Unihan_*.txt.bz2, the opencc command and Python's
codecs. See data/README.md for the rules. The output is deterministic for given package versions.
"""
import bz2
import re
import subprocess
import sys
import tempfile
from pathlib import Path

UNIHAN_DIR = Path("/usr/share/unicode")
DEFAULT_OUTPUT = Path(__file__).resolve().parents[1] / "data" / "mapping.json"

COUNT = 2980
LOWEST_SOURCE = 0x4E0F   # 丏
HIGHEST_SOURCE = 0x9FA2  # 龢
LEVEL1 = (0x889F, 0x9872)
LEVEL2 = (0x989F, 0xEAA4)

# Fixed pairs, applied before any rule. The first four also open the text in this order.
FIXED_IDEOGRAPHS = [
    (0x8FD9, 0x9019),  # 这 → 這
    (0x8BF4, 0x8AAC),  # 说 → 説
    (0x4E3A, 0x70BA),  # 为 → 為
    (0x4F60, 0x51DC),  # 你 → 凜 (no Shift-JIS form)
    (0x5FB7, 0x5FB3),  # 德 → 徳
    (0x4E0F, 0x7515),  # 丏 → 甕
    (0x9FA2, 0x69ED),  # 龢 → 槭
]
LEADING = [0x8FD9, 0x8BF4, 0x4E3A, 0x4F60]
# The punctuation pairs close the text.
SYMBOLS = [(0x00B7, 0x30FB), (0x2014, 0x2015)]


def encode(cp, codec):
    try:
        return chr(cp).encode(codec)
    except UnicodeEncodeError:
        return None


def sjis_code(cp):
    """Shift-JIS (JIS X 0208) code of cp, or None."""
    raw = encode(cp, "shift_jis")
    return int.from_bytes(raw, "big") if raw is not None and len(raw) == 2 else None


def jis_level(cp):
    code = sjis_code(cp)
    if code is None:
        return None
    if LEVEL1[0] <= code <= LEVEL1[1]:
        return 1
    if LEVEL2[0] <= code <= LEVEL2[1]:
        return 2
    return None


def is_jis_kanji(cp):
    return jis_level(cp) is not None


def in_gb2312(cp):
    return encode(cp, "gb2312") is not None


def jis_kanji():
    """Every JIS X 0208 kanji, found by decoding the two kanji code ranges."""
    found = []
    for lead in list(range(0x88, 0xA0)) + list(range(0xE0, 0xEB)):
        for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
            code = lead << 8 | trail
            if not (LEVEL1[0] <= code <= LEVEL1[1] or LEVEL2[0] <= code <= LEVEL2[1]):
                continue
            try:
                text = bytes([lead, trail]).decode("shift_jis")
            except UnicodeDecodeError:
                continue
            if len(text) == 1 and sjis_code(ord(text)) == code:
                found.append(ord(text))
    return found


def read_unihan(name, fields):
    """{field: {code point: value}} for the wanted fields of one Unihan file."""
    result = {field: {} for field in fields}
    with bz2.open(UNIHAN_DIR / f"Unihan_{name}.txt.bz2", "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cp, field, value = line.rstrip("\n").split("\t", 2)
            if field in result:
                result[field][int(cp[2:], 16)] = value
    return result


def load_unihan():
    pinlu = {cp: sum(int(n) for n in re.findall(r"\((\d+)\)", v))
             for cp, v in read_unihan("Readings", ["kHanyuPinlu"])["kHanyuPinlu"].items()}
    # Values look like "2013:6602": the list's year, then the character's number.
    tgh = {cp: int(v.split()[0].split(":")[1])
           for cp, v in read_unihan("OtherMappings", ["kTGH"])["kTGH"].items()}
    variants = {cp: [int(u[2:], 16) for u in v.split()]
                for cp, v in read_unihan("Variants", ["kTraditionalVariant"])["kTraditionalVariant"].items()}
    return pinlu, tgh, variants


def ranked_candidates(pinlu, tgh):
    """Simplified Chinese characters that Shift-JIS cannot encode, most useful first."""
    candidates = []
    for cp in range(LOWEST_SOURCE, HIGHEST_SOURCE + 1):
        if encode(cp, "gbk") is None or encode(cp, "shift_jis") is not None:
            continue
        # GB 2312 or the 2013 general list: keeps traditional-only characters out.
        if not in_gb2312(cp) and cp not in tgh:
            continue
        candidates.append(cp)

    def key(cp):
        number = tgh.get(cp)
        return (-pinlu.get(cp, 0), number is None, number or 0, not in_gb2312(cp), cp)

    return sorted(candidates, key=key)


def select_sources(ranked):
    fixed = {s for s, _ in FIXED_IDEOGRAPHS}
    missing = fixed - set(ranked)
    if missing:
        raise SystemExit(f"fixed sources are not candidates: {sorted(map(hex, missing))}")
    wanted = COUNT - len(SYMBOLS) - len(fixed)
    others = [cp for cp in ranked if cp not in fixed][:wanted]
    chosen = fixed | set(others)
    return [cp for cp in ranked if cp in chosen]


def run_opencc(config, in_path, out_path):
    subprocess.run(["opencc", "-c", config, "-i", str(in_path), "-o", str(out_path)], check=True)
    return out_path.read_text(encoding="utf-8").split("\n")


def opencc_forms(sources):
    """[(s2t then t2jp, s2t)] per source; one character per line keeps phrase rules out."""
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        (tmp / "src.txt").write_text("".join(chr(cp) + "\n" for cp in sources), encoding="utf-8")
        trad = run_opencc("s2t", tmp / "src.txt", tmp / "s2t.txt")
        japanese = run_opencc("t2jp", tmp / "s2t.txt", tmp / "jp.txt")
    if len(trad) < len(sources) or len(japanese) < len(sources):
        raise SystemExit("opencc returned fewer lines than it was given")
    return list(zip(japanese[:len(sources)], trad[:len(sources)]))


def assign_targets(sources, variants, forms):
    """Returns ({source: target}, {source: how}) with how one of 'fixed', 'variant', 'unrelated'."""
    source_set = set(sources)
    target = dict(FIXED_IDEOGRAPHS)
    how = {s: "fixed" for s in target}
    taken = set(target.values())

    # Pass 1: own forms first, so no unrelated pick can take one that a later source needs.
    for cp, (japanese, trad) in zip(sources, forms):
        if cp in target:
            continue
        options = [ord(t) for t in (japanese, trad) if len(t) == 1] + variants.get(cp, [])
        for option in options:
            if is_jis_kanji(option) and option not in taken and option not in source_set:
                target[cp] = option
                how[cp] = "variant"
                taken.add(option)
                break

    # Pass 2: kanji that GB 2312 lacks, so Chinese text never contains them itself; descending
    # Shift-JIS code, so level 2 (rarer in Japanese text) is used up before level 1.
    pool = sorted((cp for cp in jis_kanji() if not in_gb2312(cp) and cp not in taken),
                  key=sjis_code, reverse=True)
    picks = iter(pool)
    for cp in sources:
        if cp in target:
            continue
        pick = next(picks, None)
        if pick is None:
            raise SystemExit("ran out of unrelated kanji")
        target[cp] = pick
        how[cp] = "unrelated"
    return target, how


def check(pairs):
    sources = [s for s, _ in pairs]
    targets = [t for _, t in pairs]
    assert len(pairs) == COUNT
    assert len(set(sources)) == COUNT and len(set(targets)) == COUNT
    assert not set(sources) & set(targets)
    for s, t in pairs:
        assert encode(s, "gbk") is not None and encode(s, "shift_jis") is None, hex(s)
        assert sjis_code(t) is not None, hex(t)


def render(pairs):
    lines = [f'  "{chr(s)}": "{chr(t)}"' for s, t in pairs]
    return ("{\n" + ",\n".join(lines) + "\n}\n").encode("utf-8")


def statistics(pairs, how):
    ideographs = [(s, t) for s, t in pairs if (s, t) not in SYMBOLS]
    levels = [jis_level(t) for _, t in ideographs]
    kinds = [how[s] for s, _ in ideographs]
    fixed_unrelated = {0x4F60, 0x4E0F, 0x9FA2}
    return {
        "sources": len(pairs),
        "sources_in_gb2312": sum(in_gb2312(s) for s, _ in pairs),
        "sources_in_cp932_extensions": sum(encode(s, "cp932") is not None for s, _ in pairs),
        "source_range": f"U+{min(s for s, _ in ideographs):04X}..U+{max(s for s, _ in ideographs):04X}",
        "target_range": f"U+{min(t for _, t in ideographs):04X}..U+{max(t for _, t in ideographs):04X}",
        "targets_level1": levels.count(1),
        "targets_level2": levels.count(2),
        "targets_symbols": len(SYMBOLS),
        "targets_variant_forms": kinds.count("variant") + sum(
            1 for s, _ in FIXED_IDEOGRAPHS if s not in fixed_unrelated),
        "targets_unrelated": kinds.count("unrelated") + len(fixed_unrelated),
    }


def build():
    pinlu, tgh, variants = load_unihan()
    sources = select_sources(ranked_candidates(pinlu, tgh))
    target, how = assign_targets(sources, variants, opencc_forms(sources))
    order = LEADING + [cp for cp in sources if cp not in LEADING]
    pairs = [(s, target[s]) for s in order] + SYMBOLS
    check(pairs)
    return pairs, how


def main(argv):
    args = [a for a in argv if a != "--stats"]
    if len(args) > 1 or any(a.startswith("-") for a in args):
        raise SystemExit(__doc__)
    output = Path(args[0]) if args else DEFAULT_OUTPUT
    pairs, how = build()
    output.write_bytes(render(pairs))
    if "--stats" in argv:
        for name, value in statistics(pairs, how).items():
            print(f"{name}={value}")


if __name__ == "__main__":
    main(sys.argv[1:])
