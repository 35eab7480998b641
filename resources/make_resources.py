#!/usr/bin/python3
"""Writes the binary resources that Resources.rc includes.

windres cannot say some of these bytes (the static class as an ordinal, a
string value of length 0, single bytes inside raw data), so they are laid out
here from one table per resource. The name, version, description and
credits come from the build (CMakeLists.txt is their one source), the
resource numbers from the header the code loads them with. Usage:
make_resources.py OUTPUT_DIR wx86|8664 IDS_HEADER NAME VERSION DESCRIPTION COPYRIGHT CATEGORY [MODES [ENTRY]]
"""
import os
import re
import struct
import sys


def u8(v):
    return struct.pack("<B", v)


def u16(v):
    return struct.pack("<H", v)


def i16(v):
    return struct.pack("<h", v)


def u32(v):
    return struct.pack("<I", v)


def wz(text):
    """UTF-16LE text with its terminating zero."""
    return (text + "\0").encode("utf-16-le")


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def resource_ids(header):
    """The header's "#define MF_..._ID number" lines, by name."""
    with open(header, encoding="utf-8") as f:
        found = re.findall(r"^#define (MF_\w+_ID) (\d+)\b", f.read(), re.MULTILINE)
    return {name: int(number) for name, number in found}


# ---------------------------------------------------------------------------
# The About box's DIALOG, extended template (DLGTEMPLATEEX).

ABOUT_DIALOG = [
    # (field, bytes)
    ("dlgVer", u16(1)),
    ("signature", u16(0xFFFF)),
    ("helpID", u32(0)),
    ("exStyle", u32(0)),
    ("style", u32(0x800000C0)),  # WS_POPUP | DS_MODALFRAME | DS_SETFONT
    ("cDlgItems", u16(1)),
    ("x", i16(0)),
    ("y", i16(0)),
    ("cx", i16(162)),
    ("cy", i16(100)),
    ("menu", u16(0)),  # none
    ("windowClass", u16(0)),  # the standard dialog class
    ("title", u16(0)),  # empty
    ("pointsize", u16(9)),
    ("weight", u16(0)),
    ("italic", u8(0)),
    ("charset", u8(1)),  # DEFAULT_CHARSET
    ("typeface", wz("\uFF2D\uFF33\u0020\uFF30\u30B4\u30B7\u30C3\u30AF")),
]

def about_text_item(ids):
    return [
        ("helpID", u32(0)),
        ("exStyle", u32(0x00000010)),  # WS_EX_ACCEPTFILES
        ("style", u32(0x50020001)),  # WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER
        ("x", i16(7)),
        ("y", i16(7)),
        ("cx", i16(148)),
        ("cy", i16(86)),
        ("id", u32(ids["MF_ABOUT_TEXT_ID"])),
        ("windowClass", u16(0xFFFF) + u16(0x0082)),  # the predefined static class
        ("title", u16(0)),  # empty; the text is set when the box opens
        ("extraCount", u16(0)),  # no creation data
    ]


def join(fields):
    return b"".join(data for _, data in fields)


def about_dialog(ids):
    # Items start on a 32-bit boundary.
    return pad4(join(ABOUT_DIALOG)) + join(about_text_item(ids))


def code(text):
    """A four-character code: a little-endian 32-bit integer that spells the
    code most significant byte first, so its characters are stored reversed."""
    assert len(text) == 4
    return text.encode("ascii")[::-1]


def pstr(text):
    """Length-prefixed text."""
    return u8(len(text)) + text.encode("ascii")


# ---------------------------------------------------------------------------
# PIPL 16000: the property list by which a host finds, names and enables the
# filter.

# Our scripting class and event: printable letters and digits only.
HSTM_CLASS_ID = "Mtfg"
HSTM_EVENT_ID = "mtMk"

# Image modes by the host's mode numbers; the flag word is big-endian with
# mode 0 in its top bit.
MODE_GRAYSCALE = 1
MODE_RGB = 3

# Per filter case: input handling, output handling, two flag bytes. Handling 1
# hands pixels over unmatted. Flag bit 0: no copy to the destination first;
# bit 1: also filter areas that are wholly transparent.
FILTER_CASES = [
    (1, 1, 1, 0),  # flat image, no selection
    (1, 1, 1, 0),  # flat image, selection
    (1, 1, 1, 0),  # floating selection
    (1, 1, 3, 0),  # editable transparency, no selection
    (1, 1, 3, 0),  # editable transparency, selection
    (1, 1, 3, 0),  # protected transparency, no selection
    (1, 1, 3, 0),  # protected transparency, selection
]

# The picture kinds the filter takes, by their names in the enabling
# condition and their mode numbers; the flag word names the 8-bit ones.
TAKEN_MODES = ("GrayScale", "RGB", "Gray16", "RGB48")
MODE_NUMBERS = {"GrayScale": MODE_GRAYSCALE, "RGB": MODE_RGB, "Gray16": 10, "RGB48": 11}


def enable_condition(modes):
    return "in (PSHOP_ImageMode, " + ", ".join(m + "Mode" for m in modes) + ")"


def mode_flags(modes):
    flags = 0
    for m in modes:
        if MODE_NUMBERS[m] < 10:
            flags |= 0x8000 >> MODE_NUMBERS[m]
    return struct.pack(">H", flags)

# The code property names the entry point for the DLL's processor: wx86 for
# 32-bit Windows, 8664 for x86-64. Same length, every other byte the same.
CODE_KEYS = ("wx86", "8664")
CODE_PLACEHOLDER = "code"

def properties(product):
    """(key, stored length, content); the content is padded with zeros. The
    lengths of name and enbl carry four zero bytes more than they need."""
    return [
        ("kind", 4, code("8BFM")),
        ("name", 16, pstr(product["name"])),
        ("catg", 12, pstr(product["category"])),
        ("vers", 4, u32(4 << 16 | 0)),  # interface version 4.0
        (CODE_PLACEHOLDER, 12, product["entry"].encode("ascii")),
        ("hstm", 36, u32(0) + code(HSTM_CLASS_ID) + code(HSTM_EVENT_ID)
            + u16(16000) + b"kestra " + product["name"].encode("ascii") + b"\0"),
        ("mode", 4, mode_flags(product["modes"])),
        ("enbl", 72, enable_condition(product["modes"]).encode("ascii")),
        ("fici", 28, b"".join(bytes(case) for case in FILTER_CASES)),
    ]


def pipl(code_key, product):
    table = properties(product)
    data = u16(1) + u32(0) + u32(len(table))
    for key, length, content in table:
        key = code_key if key == CODE_PLACEHOLDER else key
        assert length % 4 == 0 and len(content) <= length, key
        data += code("8BIM") + code(key) + u32(0) + u32(length)
        data += content + b"\0" * (length - len(content))
    return data


# ---------------------------------------------------------------------------
# VERSIONINFO 1.

LANGUAGE, CODE_PAGE = 0x0411, 1200


def version_strings(product):
    """The string table, from the project's name, version text ("1.0.1"),
    description and credits."""
    return [
        # CompanyName is empty: value length 0, not even a terminating zero.
        ("CompanyName", None),
        ("FileDescription", product["description"]),
        ("FileVersion", product["version"]),
        ("InternalName", product["name"]),
        ("LegalCopyright", product["copyright"]),
        ("OriginalFilename", product["name"] + ".8bf"),
        ("ProductName", product["name"]),
        ("ProductVersion", product["version"]),
    ]


def file_version(text):
    """"1.0.1" as the four numbers of the fixed file information."""
    parts = [int(p) for p in text.split(".")]
    return tuple((parts + [0, 0, 0, 0])[:4])


def version_halves(a, b, c, d):
    return u32(a << 16 | b) + u32(c << 16 | d)


def fixed_file_info(version):
    return (u32(0xFEEF04BD)  # signature
            + u32(0x00010000)  # structure version
            + version_halves(*version)  # file version
            + version_halves(*version)  # product version
            + u32(0x3F)  # flags mask
            + u32(0)  # flags
            + u32(4)  # VOS__WINDOWS32
            + u32(2)  # VFT_DLL
            + u32(0)  # subtype
            + u32(0) + u32(0))  # date


def block(key, value=b"", value_length=0, text=False, children=()):
    """One version block: length, value length, type, key, value, children,
    each part on a 32-bit boundary. The length leaves out trailing padding."""
    body = pad4(u16(0) * 3 + wz(key)) + value
    for child in children:
        body = pad4(body) + child
    return u16(len(body)) + u16(value_length) + u16(1 if text else 0) + body[6:]


def version_info(product):
    strings = []
    for name, value in version_strings(product):
        if value is None:
            strings.append(block(name, text=True))
        else:  # the value length counts characters with the terminating zero
            strings.append(block(name, wz(value), len(value) + 1, text=True))
    table = block(f"{LANGUAGE:04x}{CODE_PAGE:04x}", text=True, children=strings)
    translation = block("Translation", u16(LANGUAGE) + u16(CODE_PAGE), 4)
    info = fixed_file_info(file_version(product["version"]))
    return block("VS_VERSION_INFO", info, len(info), children=[
        block("StringFileInfo", text=True, children=[table]),
        block("VarFileInfo", text=True, children=[translation]),
    ])


def main():
    usage = ("usage: make_resources.py OUTPUT_DIR wx86|8664 IDS_HEADER NAME VERSION DESCRIPTION COPYRIGHT CATEGORY"
             " [MODES [ENTRY]]\n  MODES: the kinds taken, comma-separated from " + ",".join(TAKEN_MODES) + " (default all)"
             "\n  ENTRY: the entry point's name, at most 11 characters (default PluginMain)")
    if len(sys.argv) not in (9, 10, 11) or sys.argv[2] not in CODE_KEYS:
        sys.exit(usage)
    modes = sys.argv[9].split(",") if len(sys.argv) >= 10 else list(TAKEN_MODES)
    entry = sys.argv[10] if len(sys.argv) == 11 else "PluginMain"
    if not entry.isidentifier() or len(entry) > 11:
        sys.exit(usage)
    if not modes or any(m not in TAKEN_MODES for m in modes):
        sys.exit(usage)
    out, code_key = sys.argv[1], sys.argv[2]
    ids = resource_ids(sys.argv[3])
    if "MF_ABOUT_TEXT_ID" not in ids:
        sys.exit(f"{sys.argv[3]}: no MF_ABOUT_TEXT_ID")
    product = dict(zip(("name", "version", "description", "copyright", "category"), sys.argv[4:9]))
    product["modes"] = modes
    product["entry"] = entry
    outputs = {
        "pipl.bin": (lambda: pipl(code_key, product), 342),
        "about-dialog.bin": (lambda: about_dialog(ids), 88),
        "version.bin": (lambda: version_info(product), None),
    }
    os.makedirs(out, exist_ok=True)
    for name, (build, size) in outputs.items():
        data = build()
        if size is not None and len(data) != size:
            sys.exit(f"{name}: {len(data)} bytes, expected {size}")
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
