#!/usr/bin/python3
"""Seeds and dumps audio tags with mutagen, a tag library that shares no code
with TagLib, so that the writing tests do not check TagLib with TagLib.

  tagprobe.py seed FILE FRONT BACK   add the fields Corvalen must keep
  tagprobe.py dump FILE              print the tags as JSON
  tagprobe.py strip FILE             remove every tag
  tagprobe.py id3v1 FILE TITLE ARTIST ALBUM YEAR TRACK
                                     append an ID3v1.1 tag
"""

import base64
import hashlib
import json
import sys

import mutagen
from mutagen.apev2 import APEv2, APEValue, BINARY, EXTERNAL, APENoHeaderError
from mutagen.asf import (ASF, ASFBoolAttribute, ASFByteArrayAttribute, ASFDWordAttribute, ASFGUIDAttribute,
                         ASFQWordAttribute)
from mutagen.flac import FLAC, Picture
from mutagen.id3 import APIC, COMM, ID3, POPM, PRIV, TBPM, TDRC, TIPL, TPE1, TSRC, TXXX, UFID
from mutagen.monkeysaudio import MonkeysAudio
from mutagen.mp3 import MP3
from mutagen.mp4 import AtomDataType, MP4, MP4Cover, MP4FreeForm
from mutagen.musepack import Musepack
from mutagen.oggflac import OggFLAC
from mutagen.oggopus import OggOpus
from mutagen.oggvorbis import OggVorbis
from mutagen.trueaudio import TrueAudio
from mutagen.wavpack import WavPack

ARTISTS = ["First Artist", "Second Artist"]
DATE = "2001-05-03"
GAIN = "-6.50 dB"
ALBUM_ID = "9e3a7f52-0c1b-4d6e-8a45-2b7c1d9f0e63"
TRACK_ID = "5c0d2e81-7a4f-4b39-9e16-3f8a2c6d4b07"
COMMENT = "Ripped at home"
BPM = "120"
PERFORMERS = ["First Player", "Second Player"]
ISRC = "GBAYE0601498"


def sniff(data):
    if data[:3] == b"\xff\xd8\xff":
        return "image/jpeg"
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return "image/png"
    return "application/octet-stream"


def md5(data):
    return hashlib.md5(data).hexdigest()


def picture_entry(ptype, mime, desc, data, **extra):
    entry = {"type": ptype, "mime": mime, "desc": desc, "md5": md5(data), "sniffed": sniff(data),
             "size": len(data)}
    entry.update(extra)
    return entry


def flac_block(ptype, mime, desc, data):
    pic = Picture()
    pic.type = ptype
    pic.mime = mime
    pic.desc = desc
    pic.data = data
    return pic


def family(audio):
    if isinstance(audio, (MP3, TrueAudio)):
        return "id3"
    if isinstance(audio, FLAC):
        return "flac"
    if isinstance(audio, (OggVorbis, OggOpus, OggFLAC)):
        return "ogg"
    if isinstance(audio, MP4):
        return "mp4"
    if isinstance(audio, (MonkeysAudio, WavPack, Musepack)):
        return "ape"
    if isinstance(audio, ASF):
        return "asf"
    raise SystemExit("unsupported file: %r" % type(audio))


def open_file(path):
    audio = mutagen.File(path)
    if audio is None:
        raise SystemExit("mutagen cannot open " + path)
    return audio


# ---------------------------------------------------------------- seed

def seed(path, front_path, back_path):
    with open(front_path, "rb") as f:
        front = f.read()
    with open(back_path, "rb") as f:
        back = f.read()
    audio = open_file(path)
    kind = family(audio)
    if kind == "id3":
        if audio.tags is None:
            audio.add_tags()
        t = audio.tags
        t.add(TPE1(encoding=3, text=ARTISTS))
        t.add(TDRC(encoding=3, text=[DATE]))
        t.add(TBPM(encoding=3, text=[BPM]))
        t.add(TXXX(encoding=3, desc="REPLAYGAIN_TRACK_GAIN", text=[GAIN]))
        t.add(TXXX(encoding=3, desc="MusicBrainz Album Id", text=[ALBUM_ID]))
        t.add(UFID(owner="http://musicbrainz.org", data=TRACK_ID.encode()))
        t.add(COMM(encoding=3, lang="eng", desc="", text=[COMMENT]))
        # Frames Corvalen knows nothing of, some of them with no text form at all.
        t.add(TXXX(encoding=3, desc="PERFORMERS", text=PERFORMERS))
        t.add(COMM(encoding=3, lang="eng", desc="iTunNORM", text=[" 0000044E 00000000"]))
        t.add(TIPL(encoding=3, people=[["producer", "A Producer"], ["engineer", "An Engineer"]]))
        t.add(TSRC(encoding=3, text=[ISRC]))
        t.add(POPM(email="someone@example.org", rating=196, count=7))
        t.add(PRIV(owner="org.example.player", data=b"\x00\x01\x02private"))
        t.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="old front", data=front))
        t.add(APIC(encoding=3, mime="image/png", type=4, desc="back", data=back))
        # ID3v2.4, the version that holds a real list of artists.
        audio.save(v2_version=4)
    elif kind in ("flac", "ogg"):
        if audio.tags is None:
            audio.add_tags()
        t = audio.tags
        t["ARTIST"] = ARTISTS
        t["DATE"] = [DATE]
        t["BPM"] = [BPM]
        t["REPLAYGAIN_TRACK_GAIN"] = [GAIN]
        t["MUSICBRAINZ_ALBUMID"] = [ALBUM_ID]
        t["MUSICBRAINZ_TRACKID"] = [TRACK_ID]
        t["COMMENT"] = [COMMENT]
        t["PERFORMER"] = PERFORMERS
        t["ISRC"] = [ISRC]
        blocks = [flac_block(3, "image/jpeg", "old front", front), flac_block(4, "image/png", "back", back)]
        if kind == "flac":
            audio.clear_pictures()
            for block in blocks:
                audio.add_picture(block)
        else:
            t["METADATA_BLOCK_PICTURE"] = [base64.b64encode(b.write()).decode("ascii") for b in blocks]
        audio.save()
    elif kind == "mp4":
        if audio.tags is None:
            audio.add_tags()
        t = audio.tags
        t["\xa9ART"] = ARTISTS
        t["\xa9day"] = [DATE]
        t["tmpo"] = [int(BPM)]
        t["\xa9cmt"] = [COMMENT]
        t["----:com.apple.iTunes:replaygain_track_gain"] = [MP4FreeForm(GAIN.encode())]
        t["----:com.apple.iTunes:MusicBrainz Album Id"] = [MP4FreeForm(ALBUM_ID.encode())]
        # Items of other kinds than text, which a text round trip would spoil.
        t["----:com.apple.iTunes:PERFORMERS"] = [MP4FreeForm(p.encode()) for p in PERFORMERS]
        t["----:com.apple.iTunes:Private"] = [MP4FreeForm(b"\x00\x01\x02", dataformat=AtomDataType.IMPLICIT)]
        t["\xa9grp"] = ["A Grouping"]
        t["stik"] = [1]
        t["rtng"] = [2]
        t["tvsn"] = [3]
        t["pgap"] = True
        t["pcst"] = True
        # MP4 has no picture types: the second entry stands for the back cover.
        t["covr"] = [MP4Cover(front, MP4Cover.FORMAT_JPEG), MP4Cover(back, MP4Cover.FORMAT_PNG)]
        audio.save()
    elif kind == "ape":
        try:
            t = APEv2(path)
        except APENoHeaderError:
            t = APEv2()
        t["Artist"] = "\0".join(ARTISTS)
        t["Year"] = DATE
        t["BPM"] = BPM
        t["Comment"] = COMMENT
        t["REPLAYGAIN_TRACK_GAIN"] = GAIN
        t["MUSICBRAINZ_ALBUMID"] = ALBUM_ID
        t["Performer"] = "\0".join(PERFORMERS)
        t["ISRC"] = ISRC
        t["Notes"] = APEValue(b"\x00\x01\x02binary", BINARY)
        t["Related"] = APEValue("https://example.org/related", EXTERNAL)
        t["Cover Art (Front)"] = APEValue(b"old front.jpg\0" + front, BINARY)
        t["Cover Art (Back)"] = APEValue(b"back.png\0" + back, BINARY)
        t.save(path)
    elif kind == "asf":
        t = audio.tags
        t["Author"] = ARTISTS
        t["WM/Year"] = [DATE]
        # A number, not a text: TagLib's ASF property map has no room for it.
        t["WM/BeatsPerMinute"] = [ASFDWordAttribute(int(BPM))]
        t["Description"] = [COMMENT]
        t["REPLAYGAIN_TRACK_GAIN"] = [GAIN]
        t["MusicBrainz/Album Id"] = [ALBUM_ID]
        t["WM/Mood"] = PERFORMERS
        t["WM/ISRC"] = [ISRC]
        t["WM/SharedUserRating"] = [ASFDWordAttribute(99)]
        t["WM/EncodingTime"] = [ASFQWordAttribute(132000000000000000)]
        t["WM/IsVBR2"] = [ASFBoolAttribute(True)]
        t["WM/MediaPrimaryClassID"] = [ASFGUIDAttribute(b"\xbc\x7d\x60\xd1\x23\xe3\xe2\x4b\x86\xa1\x48\xa4\x2a\x28\x44\x1e")]
        t["WM/Picture"] = [ASFByteArrayAttribute(asf_picture(3, "image/jpeg", "old front", front)),
                           ASFByteArrayAttribute(asf_picture(4, "image/png", "back", back))]
        audio.save()


def asf_picture(ptype, mime, desc, data):
    out = bytes([ptype]) + len(data).to_bytes(4, "little")
    out += mime.encode("utf-16-le") + b"\0\0" + desc.encode("utf-16-le") + b"\0\0"
    return out + data


def parse_asf_picture(raw):
    ptype = raw[0]
    size = int.from_bytes(raw[1:5], "little")
    pos = 5
    texts = []
    for _ in range(2):
        end = pos
        while raw[end:end + 2] != b"\0\0":
            end += 2
        texts.append(raw[pos:end].decode("utf-16-le"))
        pos = end + 2
    return picture_entry(ptype, texts[0], texts[1], raw[pos:pos + size])


def add_id3v1(path, title, artist, album, year, track):
    def field(text, size):
        return text.encode("latin-1")[:size].ljust(size, b"\0")
    raw = (b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
           field("", 28) + b"\0" + bytes([int(track)]) + bytes([255]))
    with open(path, "ab") as f:
        f.write(raw)


# ---------------------------------------------------------------- dump

def id3v1(path):
    with open(path, "rb") as f:
        f.seek(0, 2)
        if f.tell() < 128:
            return None
        f.seek(-128, 2)
        raw = f.read(128)
    if raw[:3] != b"TAG":
        return None

    def text(b):
        return b.split(b"\0")[0].decode("latin-1").rstrip()
    track = raw[126] if raw[125] == 0 else 0
    return {"title": text(raw[3:33]), "artist": text(raw[33:63]), "album": text(raw[63:93]),
            "year": text(raw[93:97]), "track": track}


def dump(path):
    audio = open_file(path)
    kind = family(audio)
    tags = {}
    types = {}
    pictures = []
    out = {"kind": kind}
    if kind == "id3":
        t = audio.tags
        out["id3version"] = list(t.version) if t is not None else None
        for frame in (t.values() if t is not None else []):
            key = frame.HashKey
            if frame.FrameID == "APIC":
                pictures.append(picture_entry(int(frame.type), frame.mime, frame.desc, frame.data))
            elif frame.FrameID == "UFID":
                tags[key] = [frame.data.decode("utf-8", "replace")]
            elif frame.FrameID == "USLT":
                tags[key] = [frame.text]
            elif hasattr(frame, "text"):
                tags[key] = [str(x) for x in frame.text]
            else:
                tags[key] = [repr(frame)]
            types[key] = type(frame).__name__
    elif kind in ("flac", "ogg"):
        t = audio.tags
        # Names as stored: they are case-insensitive, but a writer keeps their spelling.
        for key, value in (t if t is not None else []):
            if key.upper() == "METADATA_BLOCK_PICTURE":
                pic = Picture(base64.b64decode(value))
                pictures.append(picture_entry(pic.type, pic.mime, pic.desc, pic.data, source="comment"))
                continue
            tags.setdefault(key, []).append(value)
        if kind == "flac":
            for pic in audio.pictures:
                pictures.append(picture_entry(pic.type, pic.mime, pic.desc, pic.data, source="block"))
    elif kind == "mp4":
        t = audio.tags
        for key, value in (t.items() if t is not None else []):
            types[key] = type(value[0]).__name__ if isinstance(value, list) and value else type(value).__name__
            if isinstance(value, list) and value and isinstance(value[0], MP4FreeForm):
                types[key] += ":%d" % value[0].dataformat
            if key == "covr":
                for cover in value:
                    mime = {MP4Cover.FORMAT_JPEG: "image/jpeg", MP4Cover.FORMAT_PNG: "image/png"}.get(
                        cover.imageformat, "other")
                    pictures.append(picture_entry(None, mime, "", bytes(cover)))
            elif key in ("trkn", "disk"):
                tags[key] = ["%d/%d" % tuple(v) for v in value]
            elif isinstance(value, bool):
                tags[key] = ["true" if value else "false"]
            elif isinstance(value, list):
                tags[key] = [v.decode("utf-8", "replace") if isinstance(v, bytes) else
                             ("true" if v is True else "false" if v is False else str(v)) for v in value]
            else:
                tags[key] = [str(value)]
    elif kind == "ape":
        try:
            t = APEv2(path)
        except APENoHeaderError:
            t = None
        for key, value in (t.items() if t is not None else []):
            if value.kind == BINARY:
                raw = bytes(value)
                name, _, data = raw.partition(b"\0")
                pictures.append(picture_entry(None, sniff(data), "", data, key=key,
                                              name=name.decode("utf-8", "replace"),
                                              rawmd5=md5(raw)))
            elif value.kind == EXTERNAL:
                tags[key] = [str(value)]
            else:
                tags[key] = list(value)
            types[key] = {BINARY: "binary", EXTERNAL: "external"}.get(value.kind, "text")
    elif kind == "asf":
        for key, values in audio.tags.items():
            types[key] = type(values[0]).__name__ if values else ""
            if key == "WM/Picture":
                for value in values:
                    pictures.append(parse_asf_picture(value.value))
            else:
                tags[key] = [("true" if v.value else "false") if type(v).__name__ == "ASFBoolAttribute"
                             else str(v.value) for v in values]
    if kind in ("id3", "ape"):
        out["id3v1"] = id3v1(path)
    out["tags"] = tags
    out["types"] = types
    out["pictures"] = pictures
    json.dump(out, sys.stdout, ensure_ascii=False, indent=1, sort_keys=True)
    sys.stdout.write("\n")


def main(argv):
    if len(argv) == 5 and argv[1] == "seed":
        seed(argv[2], argv[3], argv[4])
    elif len(argv) == 3 and argv[1] == "dump":
        dump(argv[2])
    elif len(argv) == 8 and argv[1] == "id3v1":
        add_id3v1(*argv[2:])
    elif len(argv) == 3 and argv[1] == "strip":
        open_file(argv[2]).delete()
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
