#!/usr/bin/env python3
"""Writes the sample BBS into a directory: a QuickBBS configuration with a
few areas, a RemoteAccess message-area file, a mail directory whose messages
carry known and new tags, a D'Bridge area list and the files of every output.
The control file is examples/echoforg.ctl (copied with DOS line ends)."""
import argparse
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
KNOWN = ["FIDONEWS", "LOCAL.CHAT", "SYSOPS"]


def counted(text, capacity):
    data = text.encode("ascii")[:capacity]
    return bytes([len(data)]) + data + bytes(capacity - len(data))


def message(first_line, net, node, attribute=0):
    header = bytearray(190)
    header[0:9] = b"All\0" + b"\0" * 5
    struct.pack_into("<h", header, 168, node)
    struct.pack_into("<h", header, 172, net)
    struct.pack_into("<H", header, 186, attribute)
    return bytes(header) + first_line.encode("ascii") + b"\r\rHello from the sample.\r\0"


def main(target):
    os.makedirs(os.path.join(target, "mail"))
    os.makedirs(os.path.join(target, "dbridge"))
    os.makedirs(os.path.join(target, "tosscan"))
    os.makedirs(os.path.join(target, "dut"))

    with open(os.path.join(HERE, "echoforg.ctl"), "rb") as f:
        control = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    with open(os.path.join(target, "echoforg.ctl"), "wb") as f:
        f.write(control)

    # QuickBBS: slots 1 to 3 in use.
    config = bytearray(9711)
    for n in range(1, 201):
        entry = counted(KNOWN[n - 1] if n <= len(KNOWN) else "", 16) + bytes(22)
        config[1911 + 39 * (n - 1):1911 + 39 * n] = entry
    with open(os.path.join(target, "config.bbs"), "wb") as f:
        f.write(config)

    # RemoteAccess: the same three areas.
    ra = bytearray(25600)
    for n, tag in enumerate(KNOWN, start=1):
        ra[128 * (n - 1):128 * (n - 1) + 41] = counted(tag, 40)
    with open(os.path.join(target, "messages.ra"), "wb") as f:
        f.write(ra)

    messages = [
        message("AREA:FIDONEWS", 2500, 1),
        message("AREA:LINUX.BBS", 2500, 17),
        message("\x01AREA:RETRO.COMPUTING", 281, 900),   # one byte in front of the prefix
        message("AREA:linux.bbs ", 2500, 17),           # the same new tag again, as some tossers write it
        message("Hello sysop, a netmail.", 2500, 1),    # no AREA line
        message("AREA:FILES.ONLY", 2500, 1, 0x0010),    # a file attach: skipped
    ]
    for i, data in enumerate(messages, start=1):
        with open(os.path.join(target, "mail", "%d.msg" % i), "wb") as f:
            f.write(data)

    records = b""
    # The first byte says whether the record is in use: 0 is a deleted area.
    for allocated, tag in [(1, "FIDONEWS"), (1, "DBRIDGE.ONLY"), (0, "DELETED.AREA"),
                           (1, " LEADING.BLANK")]:
        records += bytes([allocated]) + counted(tag, 72) + b"\0"
    with open(os.path.join(target, "dbridge", "dbridge.aa1"), "wb") as f:
        f.write(records)

    with open(os.path.join(target, "areas.lst"), "wb") as f:
        for n, tag in enumerate(KNOWN, start=1):
            f.write(b"%3d   %-19s2500/1\r\n" % (n, tag.encode()))
        f.write(b"\x1a")
    with open(os.path.join(target, "dutchie.lst"), "wb") as f:
        f.write(b"")
    with open(os.path.join(target, "folder.fd"), "wb") as f:
        f.write(b"")
    with open(os.path.join(target, "tosscan", "areafile.fd"), "wb") as f:
        f.write(bytes(4))  # the head that Tosscan's readers skip
    with open(os.path.join(target, "tosscan", "areafile.fdx"), "wb") as f:
        f.write(bytes(10))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0].replace("\n", " "))
    parser.add_argument("directory", help="where to write the sample BBS (made when missing)")
    target = parser.parse_args().directory
    if os.path.exists(os.path.join(target, "mail")):
        parser.error("%s holds a sample already" % target)
    main(target)
