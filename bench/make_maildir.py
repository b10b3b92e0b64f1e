#!/usr/bin/env python3
"""A deterministic bad-mail directory: N stored messages (FTS-0001) of 400 to
3000 bytes over K area tags; about one in twenty is netmail without an AREA
line and one in fifty carries a file attach. Also writes two QuickBBS tables,
config.bbs.new with the first half of the tags defined (a run makes the
other half) and config.bbs.full with every tag defined (a run finds nothing
new), and a control file.
   make_maildir.py DIR N [K]"""
import os
import random
import struct
import sys


def table(tags):
    image = bytearray(9711)
    for slot, tag in enumerate(tags, start=1):
        at = 1911 + 39 * (slot - 1)
        image[at] = len(tag)
        image[at + 1:at + 1 + len(tag)] = tag.encode()
    return bytes(image)


def main(target, n, k):
    rng = random.Random(n * 7919 + k)
    mail = os.path.join(target, "mail")
    os.makedirs(mail)
    tags = ["BENCH.ECHO.%03d" % i for i in range(k)]
    # The bodies are slices of one block of text: a million messages are
    # written in minutes, not hours, and still differ from each other.
    text_pool = bytes(rng.choice(b"abcdefghij klmnop\r") for _ in range(1 << 16))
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
        length = max(0, size - 190 - len(text) - 1)
        at = rng.randrange(len(text_pool) - length)
        struct.pack_into("<H", header, 186, attribute)
        with open(os.path.join(mail, "%d.msg" % (i + 1)), "wb") as f:
            f.write(bytes(header) + text + text_pool[at:at + length] + b"\0")
    for suffix, defined in (("new", tags[: k // 2]), ("full", tags)):
        with open(os.path.join(target, "config.bbs." + suffix), "wb") as f:
            f.write(table(defined))
    with open(os.path.join(target, "echoforg.ctl"), "wb") as f:
        f.write(b"Mail: mail/\r\nQbbs: config.bbs\r\n")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 60)
