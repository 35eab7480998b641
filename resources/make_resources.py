#!/usr/bin/python3
"""Writes the binary resources that Matteforger.rc includes.

windres cannot say some of these bytes (the static class as an ordinal, a
string value of length 0, single bytes inside raw data), so they are laid out
here from one table per resource. Usage: make_resources.py OUTPUT_DIR
"""
import os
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


# ---------------------------------------------------------------------------
# DIALOG 101: the About box, extended template (DLGTEMPLATEEX).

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

ABOUT_TEXT_ITEM = [
    ("helpID", u32(0)),
    ("exStyle", u32(0x00000010)),  # WS_EX_ACCEPTFILES
    ("style", u32(0x50020001)),  # WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER
    ("x", i16(7)),
    ("y", i16(7)),
    ("cx", i16(148)),
    ("cy", i16(86)),
    ("id", u32(1001)),
    ("windowClass", u16(0xFFFF) + u16(0x0082)),  # the predefined static class
    ("title", u16(0)),  # empty; the text is set when the box opens
    ("extraCount", u16(0)),  # no creation data
]


def join(fields):
    return b"".join(data for _, data in fields)


def about_dialog():
    # Items start on a 32-bit boundary.
    return pad4(join(ABOUT_DIALOG)) + join(ABOUT_TEXT_ITEM)


OUTPUTS = {
    "dialog101.bin": (about_dialog, 88),
}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_resources.py OUTPUT_DIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (build, size) in OUTPUTS.items():
        data = build()
        if len(data) != size:
            sys.exit(f"{name}: {len(data)} bytes, expected {size}")
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
