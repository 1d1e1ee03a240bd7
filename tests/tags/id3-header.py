#!/usr/bin/python3
"""Tells whether the header fields of a file's ID3v2 tag describe the tag as
it stands, read here from the bytes alone: the tag size (the audio follows
it in an MP3 file; in a WAV file it fills its id3 chunk), the footer, and
an extended header's padding size and CRC, recomputed
over the frames as ID3v2.3 defines it (between the extended header and the
padding) or over everything after it as ID3v2.4 does. One fact a line: its
name, a tab, "true" or what was found instead.

Usage: id3-header.py FILE
"""
import struct
import sys
import zlib


def syncsafe(b):
    return b[0] << 21 | b[1] << 14 | b[2] << 7 | b[3]


def frames_end(body, start, version):
    """Where the frame walk stops: at padding, or at the end of the body."""
    at = start
    while at + 10 <= len(body) and body[at] != 0:
        size = syncsafe(body[at + 4:at + 8]) if version == 4 else struct.unpack(">I", body[at + 4:at + 8])[0]
        at += 10 + size
    return at


def truth(stored, actual, what):
    return "true" if stored == actual else "stored %s, %s %s" % (stored, what, actual)


def wav_tag(data):
    """The body of a RIFF file's id3 chunk, and its size field."""
    at = 12
    while at + 8 <= len(data):
        ident, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if ident.strip().lower() == b"id3":
            return data[at + 8:at + 8 + size], size
        at += 8 + size + size % 2
    raise AssertionError("no id3 chunk")


def facts(data):
    lines = []
    chunk_size = None
    if data[:4] == b"RIFF":
        data, chunk_size = wav_tag(data)
    assert data[:3] == b"ID3", "no tag"
    version, flags, size = data[3], data[5], syncsafe(data[6:10])
    body = data[10:10 + size]
    lines.append("version\t2.%d" % version)
    end = 10 + size
    if flags & 0x10:
        lines.append("footer\t" + truth(data[end:end + 10], b"3DI" + data[3:10], "the header gives"))
        end += 10
    else:
        lines.append("footer\tnone")
    if chunk_size is None:
        # MPEG frames follow the tag at once.
        lines.append("audio-after-tag\t" + truth(data[end] == 0xFF and data[end + 1] & 0xE0 == 0xE0, True, "audio"))
    else:
        lines.append("chunk-size\t" + truth(chunk_size, end, "the tag takes"))
    if not flags & 0x40:
        lines.append("extended\tnone")
        return lines
    if version == 3:
        ext_size, ext_flags, padding = struct.unpack(">IHI", body[:10])
        start = 4 + ext_size
        end_of_frames = frames_end(body, start, 3)
        lines.append("extended\tv2.3%s" % (" crc" if ext_flags & 0x8000 else ""))
        lines.append("padding\t" + truth(padding, size - end_of_frames, "the tag holds"))
        lines.append("padding-zero\t" + truth(body[end_of_frames:], bytes(size - end_of_frames), "zeros"))
        if ext_flags & 0x8000:
            stored = struct.unpack(">I", body[10:14])[0]
            lines.append("crc\t" + truth("%08x" % stored, "%08x" % zlib.crc32(body[start:end_of_frames]), "the frames give"))
        return lines
    ext_size, ext_flags = syncsafe(body[:4]), body[5]
    at, names, checks = 6, [], []
    if ext_flags & 0x40:
        names.append("update")
        at += 1
    if ext_flags & 0x20:
        names.append("crc")
        c = body[at + 1:at + 6]
        stored = c[0] << 28 | c[1] << 21 | c[2] << 14 | c[3] << 7 | c[4]
        checks.append("crc\t" + truth("%08x" % stored, "%08x" % zlib.crc32(body[ext_size:]), "the body gives"))
        at += 6
    if ext_flags & 0x10:
        names.append("restrictions %02x" % body[at + 1])
        at += 2
    lines.append("extended\tv2.4 " + " ".join(names))
    lines.append("extended-size\t" + truth(ext_size, at, "its fields take"))
    return lines + checks

if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        print("\n".join(facts(f.read())))
