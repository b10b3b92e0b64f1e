#!/usr/bin/env python3
"""A deterministic bad-mail directory: N stored messages (FTS-0001) of 400 to
3000 bytes over K area tags; about one in twenty is netmail without an AREA
line and one in fifty carries a file attach. Also writes a QuickBBS table
with the first half of the tags defined and a control file.
   make_maildir.py DIR N [K]"""
import os
import random
import struct
import sys


def main(target, n, k):
    rng = random.Random(n * 7919 + k)
    mail = os.path.join(target, "mail")
    os.makedirs(mail)
    tags = ["BENCH.ECHO.%03d" % i for i in range(k)]
    for i in range(n):
        header = bytearray(190)
        header[0:4] = b"All\0"
        struct.pack_into("<h", header, 168, rng.randrange(1, 500))   # origNode
        struct.pack_into("<h", header, 172, rng.randrange(1, 5000))  # origNet
        attribute = 0x0100
        roll = rng.randrange(100)
        if roll < 2:
            attribute |= 0x0010
        text = b"" if roll < 7 and roll >= 2 else b"AREA:" + rng.choice(tags).encode() + b"\r"
        text += b"\x01MSGID: 2:280/1 %08x\r" % i
        size = rng.randrange(400, 3001)
        body = bytes(rng.choice(b"abcdefghij klmnop\r") for _ in range(max(0, size - 190 - len(text) - 1)))
        struct.pack_into("<H", header, 186, attribute)
        with open(os.path.join(mail, "%d.msg" % (i + 1)), "wb") as f:
            f.write(bytes(header) + text + body + b"\0")
    table = bytearray(9711)
    for slot, tag in enumerate(tags[: k // 2], start=1):
        at = 1911 + 39 * (slot - 1)
        table[at] = len(tag)
        table[at + 1:at + 1 + len(tag)] = tag.encode()
    with open(os.path.join(target, "config.bbs"), "wb") as f:
        f.write(table)
    with open(os.path.join(target, "echoforg.ctl"), "wb") as f:
        f.write(b"Mail: mail/\r\nQbbs: config.bbs\r\n")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 60)
