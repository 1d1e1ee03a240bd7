#!/usr/bin/python3
"""Lists what mutagen, an outside reader, finds in a music file: one element
a line, its key, a tab, then its content. ID3 frames (in a file's ID3v2 tag
or a WAV file's id3 chunk) with every value but the text encoding, binary
values as their bytes; Vorbis comments of an Ogg file and of a FLAC file's
first comment block; every other FLAC block and every RIFF chunk as a digest
of its bytes. Tag-save tests compare the lists before and after a save:
all but the changed element must stay the same.

Usage: outside-reading.py FILE
       outside-reading.py --serve   (file names on the input, one a line)
"""
import hashlib
import io
import sys

from mutagen.flac import FLAC, Padding, VCFLACDict
from mutagen.id3 import ID3
from mutagen.oggvorbis import OggVorbis
from mutagen._riff import RiffFile

# Ends a reading in --serve mode: a separator character, which no reading
# holds unescaped.
END = "\x1e"


def digest(data):
    return hashlib.sha1(data).hexdigest()


def shown(value):
    if isinstance(value, bytes):
        return value.hex()
    return repr(value).replace("\n", "\\n")


def id3_lines(tags):
    lines = ["id3-version\t2.%d" % tags.version[1]]
    for frame in tags.values():
        values = sorted((k, shown(v)) for k, v in vars(frame).items() if k != "encoding")
        lines.append("%s\t%s" % (frame.HashKey, values))
    for raw in tags.unknown_frames:
        lines.append("unknown\t%s" % raw.hex())
    return lines


def comment_lines(comments):
    return ["comment:%s\t%s" % (key.upper(), shown(value)) for key, value in comments]


def flac_lines(path):
    f = FLAC(path)
    lines = []
    first = True
    for block in f.metadata_blocks:
        if isinstance(block, Padding):
            continue
        if isinstance(block, VCFLACDict) and first:
            first = False
            lines.append("vendor\t" + shown(block.vendor))
            lines += comment_lines(list(block))
            continue
        lines.append("block:%d\t%s" % (block.code, digest(block.write())))
    return lines


def wave_lines(path):
    lines = []
    with open(path, "rb") as f:
        riff = RiffFile(f)
        lines.append("riff-size\t%d" % riff.root.data_size)
        for chunk in riff.root.subchunks():
            data = chunk.read()
            if chunk.id.strip().lower() == "id3":
                # mutagen reads an extended header, then the whole tag size
                # after it: zeros after the chunk's tag let it.
                lines += id3_lines(ID3(fileobj=io.BytesIO(data + bytes(64)), translate=False))
                continue
            lines.append("chunk:%s\t%d %s" % (chunk.id, chunk.data_size, digest(data)))
    return lines


def lines_of(path):
    name = path.lower()
    if name.endswith(".flac"):
        return flac_lines(path)
    if name.endswith(".ogg"):
        tags = OggVorbis(path).tags
        return ["vendor\t" + shown(tags.vendor)] + comment_lines(list(tags))
    if name.endswith(".wav") or name.endswith(".wave"):
        return wave_lines(path)
    return id3_lines(ID3(path, translate=False, load_v1=False))


def print_reading(path):
    try:
        print("\n".join(lines_of(path)))
    except Exception as error:
        print("unreadable\t%s: %s" % (type(error).__name__, error))


if __name__ == "__main__":
    if sys.argv[1:] == ["--serve"]:
        # Each line of the input names a file; its reading follows, with
        # whatever went to the error stream, and then a line of END alone.
        sys.stderr = sys.stdout
        for line in sys.stdin:
            print_reading(line[:-1] if line.endswith("\n") else line)
            print(END)
            sys.stdout.flush()
    else:
        print_reading(sys.argv[1])
