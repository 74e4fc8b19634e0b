#!/usr/bin/python3
"""Writes the example firmware files examples/RAX.HEX .. examples/ZUN.HEX.

Each file is a small, made-up firmware image in the 16-bit segmented Intel HEX
form the downloader reads: extended segment address records (type 02), data
records of 16 bytes, a start segment address record (type 03) and the end
record, with CR LF line ends as DOS-era tools write them. Every byte lies in
the download window 0x80000..0xEFFEF, and each file has gaps between its
blocks. The content is deterministic, so running the script again gives the
same files.

Run from the project directory:  /usr/bin/python3 scripts/make-examples.py
(--out DIR writes the files into DIR instead of examples/).
"""

import os
import random
import sys

WINDOW_START = 0x80000
WINDOW_END = 0xEFFF0  # first address that may not be downloaded

# unit: (version text, start CS, start IP, [(linear address, length), ...])
UNITS = {
    "RAX": ("RAX main controller 4.12", 0x8000, 0x0100,
            [(0x80000, 4096), (0x81800, 1536), (0x90000, 512)]),
    "SEV": ("SEV servo drive 2.07", 0x8000, 0x0040,
            [(0x80000, 2048), (0x80C00, 384)]),
    "TOL": ("TOL tool changer 3.30", 0x8000, 0x0200,
            [(0x80000, 5120), (0x82000, 640), (0xA0000, 1024)]),
    "VIK": ("VIK valve island 1.05", 0x8000, 0x0000,
            [(0x80000, 800), (0x80400, 400)]),
    "ZUN": ("ZUN zone heater 2.51", 0x8000, 0x0080,
            [(0x80000, 1000), (0x80400, 2600), (0xC8000, 256)]),
}


def record(rectype, offset, data):
    body = bytes([len(data), offset >> 8, offset & 0xFF, rectype]) + bytes(data)
    checksum = (-sum(body)) & 0xFF
    return ":" + body.hex().upper() + "%02X" % checksum + "\r\n"


def block_content(rng, unit, text, address, length):
    """Code-like bytes: a banner at the image start, pseudo-random code and
    tables elsewhere, 0xFF padding at the end of each block."""
    content = bytearray(rng.randrange(256) for _ in range(length))
    if address == WINDOW_START:
        banner = ("%s (C) Velmora\0" % text).encode("ascii")
        content[16:16 + len(banner)] = banner
        content[0:5] = bytes([0xEA, 0x00, 0x01, 0x00, 0x80])  # far jump to 8000:0100
    pad = min(32, length // 8)
    content[length - pad:] = b"\xFF" * pad
    return content


def hex_text(unit, text, cs, ip, blocks):
    rng = random.Random("tervak-example-" + unit)
    lines = []
    segment = None
    for address, length in blocks:
        assert WINDOW_START <= address and address + length <= WINDOW_END, unit
        content = block_content(rng, unit, text, address, length)
        for pos in range(0, length, 16):
            linear = address + pos
            chunk = content[pos:pos + 16]
            # A new segment whenever the 16-bit offset would not reach.
            if segment is None or not (segment * 16 <= linear and
                                       linear + len(chunk) <= segment * 16 + 0x10000):
                segment = linear >> 4 & 0xF000
                lines.append(record(0x02, 0, [segment >> 8, segment & 0xFF]))
            lines.append(record(0x00, linear - segment * 16, chunk))
    lines.append(record(0x03, 0, [cs >> 8, cs & 0xFF, ip >> 8, ip & 0xFF]))
    lines.append(record(0x01, 0, []))
    return "".join(lines)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, "examples")
    if len(sys.argv) == 3 and sys.argv[1] == "--out":
        out = sys.argv[2]
    elif len(sys.argv) != 1:
        print("usage: make-examples.py [--out DIR]", file=sys.stderr)
        return 64
    os.makedirs(out, exist_ok=True)
    for unit, (text, cs, ip, blocks) in UNITS.items():
        path = os.path.join(out, unit + ".HEX")
        with open(path, "w", newline="") as f:
            f.write(hex_text(unit, text, cs, ip, blocks))
        size = sum(length for _, length in blocks)
        print("%s: %d data bytes in %d blocks" % (os.path.relpath(path), size, len(blocks)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
