#!/usr/bin/env python3
# Writes the tiny zips the archive tests read. Each is made byte by byte, so a zip may lie
# about its sizes or carry names no zip tool would write.
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
UTF8_FLAG = 0x0800


def file(name, data, mode=0o644, declared=None):
    return dict(name=name, data=data, mode=0o100000 | mode, declared=declared)


def folder(name):
    return dict(name=name, data=b"", mode=0o040755, declared=None)


def link(name, target):
    return dict(name=name, data=target, mode=0o120777, declared=None)


def write(name, entries):
    body = b""
    central = b""
    for entry in entries:
        raw = entry["name"]
        raw = raw if isinstance(raw, bytes) else raw.encode()
        data = entry["data"]
        data = data if isinstance(data, bytes) else data.encode()
        crc = zlib.crc32(data)
        size = len(data) if entry["declared"] is None else entry["declared"]
        # Stored, dated 2023-11-14, made on Unix so the mode in the external attributes counts.
        fields = struct.pack("<HHHHHIII", 20, UTF8_FLAG, 0, 0x6000, 0x576E, crc, len(data), size)
        local = b"PK\x03\x04" + fields + struct.pack("<HH", len(raw), 0) + raw
        central += (b"PK\x01\x02" + struct.pack("<H", 0x0314) + fields
                    + struct.pack("<HHHHHI", len(raw), 0, 0, 0, 0, entry["mode"] << 16)
                    + struct.pack("<I", len(body)) + raw)
        body += local + data
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries),
                                      len(central), len(body), 0)
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(body + central + end)


write("runtime.zip", [
    folder("bin/"), file("bin/java", "#!/bin/sh\n", 0o755), folder("lib/"),
    file("lib/modules", "modules"), link("lib/current", "modules"),
    link("bin/modules", "../lib/current"), file("release", ""),
])
write("dot-link.zip", [file("bin/java", "j", 0o755), link("a/.", "..")])
write("dot-segment.zip", [file("bin/java", "j", 0o755), file("a/./b.txt", "b")])
write("empty-segment.zip", [file("bin/java", "j", 0o755), file("a//b.txt", "b")])
write("link-target-not-utf8.zip", [file("bin/java", "j", 0o755), link("l", b"\xff\xfe")])
write("name-not-utf8.zip", [file("bin/java", "j", 0o755), file(b"bad\xff.txt", "b")])
write("name-windows-cannot-hold.zip", [file("bin/java", "j", 0o755), file("bin/java:x", "x")])
write("declares-more-than-it-holds.zip", [file("bin/java", "j", 0o755),
                                          file("lib/modules", "", declared=4096)])
write("holds-more-than-it-declares.zip", [file("bin/java", "j", 0o755),
                                          file("lib/modules", "hello world", declared=0)])
write("chain-of-links-leading-out.zip", [
    file("bin/java", "j", 0o755), link("new/a/b/l1", "../../.."),
    link("new/esc", "a/b/l1/../outside"),
])
write("entry-through-link.zip", [
    file("bin/java", "j", 0o755), folder("real/"), link("lib", "real"), file("lib/x", "x"),
])
write("file-then-folder.zip", [file("bin/java", "j", 0o755), file("a", "a"), file("a/b", "b")])
write("link-and-folder-in-other-case.zip", [
    file("bin/java", "j", 0o755), folder("real/"), link("Lib", "real"), file("lib/x", "x"),
])
write("same-file-twice.zip", [file("bin/java", "j", 0o755), file("x", "one"), file("x", "two")])
