#!/usr/bin/python3
"""A corpus of short audio files with rich, realistic tag sets, made with the
standard encoders and mutagen, and a full dump of everything a tag holds, so
that a write can be checked against an independent reader.

  tagcorpus.py make DIR APE_BASE   make the corpus in DIR (APE_BASE: an .ape
                                   file whose audio the APE rows reuse);
                                   prints the file names, one a line, and
                                   writes DIR/facts.json: per file its
                                   "rest", "decoded" (ffmpeg's md5 of the
                                   audio) and "beforeApe" (md5 of the bytes
                                   in front of an APE tag, the whole file
                                   without one), or for a file
                                   a writer must refuse, "refused" (why)
  tagcorpus.py dump FILE           print every tag of FILE as JSON: per tag
                                   kind, its entries in stored order
  tagcorpus.py rest FILE           the same without the title and album
                                   entries, entries sorted by key (values
                                   of one key in stored order) and the
                                   padding left out; what changes nothing
                                   a reader sees (the stored order of the
                                   keys, ID3v2 text encodings) under "soft"

Entries are rendered with everything they hold (encodings, languages,
descriptions, data types, picture bytes as digests), so any change shows.
"""

import base64
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import zlib

from mutagen.aiff import AIFF
from mutagen.apev2 import APEv2, APEValue, APENoHeaderError, BINARY, EXTERNAL
from mutagen.asf import (ASF, ASFBoolAttribute, ASFByteArrayAttribute, ASFDWordAttribute, ASFGUIDAttribute,
                         ASFQWordAttribute, ASFUnicodeAttribute, ASFWordAttribute)
from mutagen.flac import FLAC, Picture
from mutagen import id3
from mutagen.id3 import ID3, ID3NoHeaderError
from mutagen.mp4 import AtomDataType, MP4, MP4Cover, MP4FreeForm
from mutagen.oggopus import OggOpus
from mutagen.oggvorbis import OggVorbis
from mutagen.wave import WAVE

QUIET = ["-hide_banner", "-loglevel", "error", "-nostdin", "-y"]

ARTISTS = ["First Artist", "Second Artist feat. Ünïcødé"]
MB = {
    "MusicBrainz Album Id": "9e3a7f52-0c1b-4d6e-8a45-2b7c1d9f0e63",
    "MusicBrainz Artist Id": "5c0d2e81-7a4f-4b39-9e16-3f8a2c6d4b07",
    "MusicBrainz Album Artist Id": "0b6a5f21-3d4c-4e7b-9a82-1c5d7e9f3a40",
    "MusicBrainz Release Group Id": "3f4e5d6c-7b8a-4c9d-8e1f-2a3b4c5d6e7f",
    "MusicBrainz Release Track Id": "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",
    "MusicBrainz Album Status": "official",
    "MusicBrainz Album Type": "album",
    "MusicBrainz Album Release Country": "GB",
    "Acoustid Id": "d7e4b1a2-5c3f-4e8d-9b6a-1f2e3d4c5b6a",
}
RECORDING_ID = "6e7f8a9b-0c1d-4e2f-8a3b-4c5d6e7f8a9b"
GAIN = {"REPLAYGAIN_TRACK_GAIN": "-6.50 dB", "REPLAYGAIN_TRACK_PEAK": "0.988553",
        "REPLAYGAIN_ALBUM_GAIN": "-7.12 dB", "REPLAYGAIN_ALBUM_PEAK": "1.000000"}
CUSTOM = {"CATALOGNUMBER": "CAT-0042", "BARCODE": "5012345678900", "ASIN": "B000002UAL",
          "SCRIPT": "Latn", "ORIGINALYEAR": "1997", "MOOD": "calm", "PRODUCER": "Bob Producer",
          "Engineer": "Eve Engineer", "DJMIXER": "Dee Jay", "my own field": "hand typed ✓"}
LYRICS = "First line\nZweite Zeile — ü\n第三行"


def run(args, **kwargs):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kwargs)


def png(width, height, rgb):
    raw = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def noise_png(size):
    """A picture that does not compress, so that a tag holding it is large."""
    state = 12345
    rows = []
    for _ in range(size):
        row = bytearray()
        for _ in range(size):
            state = (state * 1103515245 + 12345) & 0xffffffff
            row += bytes([state >> 24, (state >> 16) & 255, (state >> 8) & 255])
        rows.append(b"\0" + bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))


class Pictures:
    def __init__(self, folder):
        run(["ffmpeg"] + QUIET + ["-f", "lavfi", "-i", "testsrc=s=64x48", "-frames:v", "1",
                                  os.path.join(folder, "front.jpg")])
        with open(os.path.join(folder, "front.jpg"), "rb") as f:
            self.front = f.read()
        os.remove(os.path.join(folder, "front.jpg"))
        self.back = png(20, 16, (0, 0, 200))
        self.artist = png(12, 12, (200, 100, 0))
        self.other = png(8, 8, (10, 200, 10))


# ---------------------------------------------------------------- ID3v2

def id3_frames(pics, rich=True, totals=True, encoding=3):
    e = encoding
    frames = [
        id3.TIT2(encoding=e, text=["Old Title"]),
        id3.TPE1(encoding=e, text=ARTISTS),
        id3.TALB(encoding=e, text=["Old Album"]),
        id3.TRCK(encoding=e, text=["3/12" if totals else "3"]),
        id3.TPOS(encoding=e, text=["1/2" if totals else "2"]),
        id3.TDRC(encoding=e, text=["2001-05-03"]),
        id3.TCON(encoding=e, text=["Rock", "Indie"]),
    ]
    if not rich:
        return frames
    frames += [
        id3.TPE2(encoding=e, text=["Album Artist"]),
        id3.TCOM(encoding=e, text=["First Composer", "Second Composer"]),
        id3.TSOP(encoding=e, text=["Artist, First"]),
        id3.TSO2(encoding=e, text=["Artist, Album"]),
        id3.TSOC(encoding=e, text=["Composer, First"]),
        id3.TSOA(encoding=e, text=["Old Album, The"]),
        id3.TSOT(encoding=e, text=["Old Title, The"]),
        id3.TCMP(encoding=e, text=["1"]),
        id3.TBPM(encoding=e, text=["120"]),
        id3.TKEY(encoding=e, text=["Am"]),
        id3.TMOO(encoding=e, text=["Calm"]),
        id3.TLAN(encoding=e, text=["eng"]),
        id3.TPUB(encoding=e, text=["A Label"]),
        id3.TCOP(encoding=e, text=["2001 A Label"]),
        id3.TENC(encoding=e, text=["An Encoder"]),
        id3.TSSE(encoding=e, text=["LAME 3.100"]),
        id3.TSRC(encoding=e, text=["GBAYE0601498"]),
        id3.TMED(encoding=e, text=["CD"]),
        id3.TDOR(encoding=e, text=["1997-02-01"]),
        id3.TIT1(encoding=e, text=["A Grouping"]),
        id3.TIT3(encoding=e, text=["A Subtitle"]),
        id3.TPE3(encoding=e, text=["A Conductor"]),
        id3.TPE4(encoding=e, text=["A Remixer"]),
        id3.TEXT(encoding=e, text=["A Lyricist"]),
        id3.TIPL(encoding=e, people=[["producer", "A Producer"], ["engineer", "An Engineer"],
                                     ["mix", "A Mixer"], ["DJ-mix", "Dee Jay"]]),
        id3.TMCL(encoding=e, people=[["guitar", "A Guitarist"], ["vocals", "A Singer"]]),
        id3.UFID(owner="http://musicbrainz.org", data=RECORDING_ID.encode()),
        id3.COMM(encoding=e, lang="eng", desc="", text=["Ripped at home"]),
        id3.COMM(encoding=e, lang="deu", desc="", text=["Zu Hause gerippt"]),
        id3.COMM(encoding=e, lang="fra", desc="note", text=["Copié à la maison"]),
        id3.COMM(encoding=0, lang="eng", desc="iTunNORM", text=[" 0000044E 00000000 00002E2F"]),
        id3.USLT(encoding=e, lang="eng", desc="", text=LYRICS),
        id3.USLT(encoding=e, lang="deu", desc="Deutsch", text="Erste Zeile"),
        id3.SYLT(encoding=e, lang="eng", format=2, type=1, desc="synced", text=[("First", 0), ("line", 1500)]),
        id3.POPM(email="someone@example.org", rating=196, count=7),
        id3.POPM(email="Windows Media Player 9 Series", rating=255, count=0),
        id3.PCNT(count=12),
        id3.PRIV(owner="org.example.player", data=b"\x00\x01\x02private"),
        id3.WXXX(encoding=e, desc="Discogs", url="https://www.discogs.com/release/1"),
        id3.WOAR(url="https://example.org/artist"),
        id3.GEOB(encoding=e, mime="application/octet-stream", filename="blob.bin", desc="a blob",
                 data=b"\x00\xffblob"),
        id3.RVA2(desc="track", channel=1, gain=-6.5, peak=0.98),
        id3.APIC(encoding=e, mime="image/jpeg", type=3, desc="Front", data=pics.front),
        id3.APIC(encoding=e, mime="image/png", type=4, desc="Back", data=pics.back),
        id3.APIC(encoding=e, mime="image/png", type=8, desc="Artist", data=pics.artist),
    ]
    for desc, value in list(MB.items()) + list(GAIN.items()) + list(CUSTOM.items()):
        frames.append(id3.TXXX(encoding=e, desc=desc, text=[value]))
    frames.append(id3.TXXX(encoding=e, desc="Artists", text=ARTISTS))
    if e == 0:
        for frame in frames:
            latin1(frame)
    return frames


def latin1(frame):
    """Texts a Latin-1 frame can hold."""
    def fold(value):
        if isinstance(value, str):
            return value.encode("latin-1", "replace").decode("latin-1")
        if isinstance(value, list):
            return [fold(v) for v in value]
        if isinstance(value, tuple):
            return tuple(fold(v) for v in value)
        return value
    for name in ("text", "desc", "people"):
        if hasattr(frame, name):
            setattr(frame, name, fold(getattr(frame, name)))


def write_id3(path, frames, version=4, padding=None, v1=0):
    tag = ID3()
    for frame in frames:
        tag.add(frame)
    if version == 3:
        tag.update_to_v23()
    kwargs = {"v2_version": version, "v1": v1}
    if padding is not None:
        kwargs["padding"] = lambda info: padding
    tag.save(path, **kwargs)


def chapters():
    return [id3.CTOC(element_id="toc", flags=id3.CTOCFlags.TOP_LEVEL | id3.CTOCFlags.ORDERED,
                     child_element_ids=["ch0", "ch1"], sub_frames=[id3.TIT2(encoding=3, text=["Contents"])]),
            id3.CHAP(element_id="ch0", start_time=0, end_time=100, sub_frames=[id3.TIT2(encoding=3, text=["One"])]),
            id3.CHAP(element_id="ch1", start_time=100, end_time=300,
                     sub_frames=[id3.TIT2(encoding=3, text=["Two"])])]


# ---------------------------------------------------------------- APEv2

def ape_items(pics, rich=True, totals=True):
    items = {"Title": "Old Title", "Artist": "\0".join(ARTISTS), "Album": "Old Album",
             "Track": "3/12" if totals else "03", "Disc": "1/2" if totals else "2", "Year": "2001-05-03",
             "Genre": "Rock\0Indie"}
    if rich:
        items.update({"Album Artist": "Album Artist", "Composer": "First Composer\0Second Composer",
                      "ArtistSort": "Artist, First", "AlbumArtistSort": "Artist, Album",
                      "ComposerSort": "Composer, First", "Compilation": "1", "Comment": "Ripped at home",
                      "Lyrics": LYRICS, "BPM": "120", "Label": "A Label", "Copyright": "2001 A Label",
                      "ISRC": "GBAYE0601498", "Media": "CD", "Conductor": "A Conductor",
                      "MUSICBRAINZ_TRACKID": RECORDING_ID, "MUSICBRAINZ_ALBUMID": MB["MusicBrainz Album Id"],
                      "MUSICBRAINZ_ARTISTID": MB["MusicBrainz Artist Id"], "Rating": "80"})
        items.update(GAIN)
        items.update(CUSTOM)
    return items


def write_ape(path, pics, items, pictures=True):
    try:
        tag = APEv2(path)
    except APENoHeaderError:
        tag = APEv2()
    for key, value in items.items():
        tag[key] = value
    if pictures:
        tag["Cover Art (Front)"] = APEValue(b"front.jpg\0" + pics.front, BINARY)
        tag["Cover Art (Back)"] = APEValue(b"back.png\0" + pics.back, BINARY)
        tag["Notes"] = APEValue(b"\x00\x01\x02binary", BINARY)
        tag["Related"] = APEValue("https://example.org/related", EXTERNAL)
    tag.save(path)


def append_id3v1(path, title="Old Title", artist="First Artist", album="Old Album", year="2001", track=3,
                 genre=17, pad=b"\0", long_comment=None):
    """An ID3v1.1 tag, or with long_comment an ID3v1.0 one (a comment of 30
    characters, no track); pad fills the fields."""
    def field(text, size):
        return text.encode("latin-1")[:size].ljust(size, pad)
    comment = field(long_comment, 30) if long_comment else field("v1 comment", 28) + b"\0" + bytes([track])
    raw = (b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + comment +
           bytes([genre]))
    with open(path, "ab") as f:
        f.write(raw)


# ---------------------------------------------------------------- Xiph

def xiph_fields(rich=True, totals=True):
    fields = [("TITLE", "Old Title")] + [("ARTIST", a) for a in ARTISTS] + [
        ("ALBUM", "Old Album"), ("DATE", "2001-05-03"), ("GENRE", "Rock"), ("GENRE", "Indie")]
    fields += [("TRACKNUMBER", "3"), ("TRACKTOTAL", "12"), ("DISCNUMBER", "1"), ("DISCTOTAL", "2")] if totals \
        else [("TRACKNUMBER", "03"), ("DISCNUMBER", "2")]
    if rich:
        fields += [("ALBUMARTIST", "Album Artist"), ("COMPOSER", "First Composer"),
                   ("COMPOSER", "Second Composer"), ("ARTISTSORT", "Artist, First"),
                   ("ALBUMARTISTSORT", "Artist, Album"), ("COMPOSERSORT", "Composer, First"),
                   ("ALBUMSORT", "Old Album, The"), ("COMPILATION", "1"), ("BPM", "120"),
                   ("COMMENT", "Ripped at home"), ("DESCRIPTION", "A description"), ("LYRICS", LYRICS),
                   ("LABEL", "A Label"), ("COPYRIGHT", "2001 A Label"), ("ISRC", "GBAYE0601498"),
                   ("MEDIA", "CD"), ("ORIGINALDATE", "1997-02-01"), ("PERFORMER", "A Guitarist (guitar)"),
                   ("PERFORMER", "A Singer (vocals)"), ("CONDUCTOR", "A Conductor"), ("RATING", "80"),
                   ("MUSICBRAINZ_TRACKID", RECORDING_ID), ("MUSICBRAINZ_ALBUMID", MB["MusicBrainz Album Id"]),
                   ("MUSICBRAINZ_ARTISTID", MB["MusicBrainz Artist Id"]),
                   ("MUSICBRAINZ_RELEASEGROUPID", MB["MusicBrainz Release Group Id"]),
                   ("ACOUSTID_ID", MB["Acoustid Id"]), ("R128_TRACK_GAIN", "-512"),
                   ("encoder", "lower-case key"), ("Mixed Case", "mixed-case key")]
        fields += list(GAIN.items())
        fields += [(k.upper(), v) for k, v in CUSTOM.items()]
    return fields


def flac_picture(ptype, mime, desc, data, width=0, height=0):
    pic = Picture()
    pic.type = ptype
    pic.mime = mime
    pic.desc = desc
    pic.data = data
    pic.width = width
    pic.height = height
    pic.depth = 24 if width else 0
    return pic


def xiph_pictures(pics):
    return [flac_picture(3, "image/jpeg", "Front", pics.front, 64, 48),
            flac_picture(4, "image/png", "Back", pics.back, 20, 16),
            flac_picture(8, "image/png", "Artist", pics.artist, 12, 12)]


def write_xiph(audio, fields, padding=None):
    if audio.tags is None:
        audio.add_tags()
    audio.tags.clear()
    for key, value in fields:
        audio.tags.append((key, value))
    if padding is None:
        audio.save()
    else:
        audio.save(padding=lambda info: padding)


# ---------------------------------------------------------------- MP4

def write_mp4(path, pics, rich=True, totals=True):
    audio = MP4(path)
    if audio.tags is None:
        audio.add_tags()
    t = audio.tags
    t.clear()
    t["\xa9nam"] = ["Old Title"]
    t["\xa9ART"] = ARTISTS
    t["\xa9alb"] = ["Old Album"]
    t["\xa9day"] = ["2001-05-03"]
    t["\xa9gen"] = ["Rock"]
    t["trkn"] = [(3, 12) if totals else (3, 0)]
    t["disk"] = [(1, 2) if totals else (2, 0)]
    if rich:
        t["aART"] = ["Album Artist"]
        t["\xa9wrt"] = ["First Composer", "Second Composer"]
        t["soar"] = ["Artist, First"]
        t["soaa"] = ["Artist, Album"]
        t["soco"] = ["Composer, First"]
        t["soal"] = ["Old Album, The"]
        t["sonm"] = ["Old Title, The"]
        t["cpil"] = True
        t["pgap"] = False
        t["tmpo"] = [120]
        t["\xa9grp"] = ["A Grouping"]
        t["\xa9lyr"] = [LYRICS]
        t["\xa9cmt"] = ["Ripped at home"]
        t["desc"] = ["A description"]
        t["cprt"] = ["2001 A Label"]
        t["\xa9too"] = ["An Encoder"]
        t["stik"] = [1]
        t["rtng"] = [2]
        t["tvsn"] = [3]
        t["purd"] = ["2002-01-01 10:00:00"]
        t["covr"] = [MP4Cover(pics.front, MP4Cover.FORMAT_JPEG), MP4Cover(pics.back, MP4Cover.FORMAT_PNG)]
        for key, value in list(MB.items()) + list(GAIN.items()) + list(CUSTOM.items()):
            t["----:com.apple.iTunes:" + key] = [MP4FreeForm(value.encode())]
        t["----:com.apple.iTunes:MusicBrainz Track Id"] = [MP4FreeForm(RECORDING_ID.encode())]
        t["----:com.apple.iTunes:ARTISTS"] = [MP4FreeForm(a.encode()) for a in ARTISTS]
        t["----:com.apple.iTunes:iTunNORM"] = [MP4FreeForm(b" 0000044E 00000000 00002E2F")]
        t["----:com.apple.iTunes:iTunSMPB"] = [MP4FreeForm(b" 00000000 00000840 000001C0 0000000000006540")]
        t["----:com.apple.iTunes:Private"] = [MP4FreeForm(b"\x00\x01\x02", dataformat=AtomDataType.IMPLICIT)]
        t["----:org.example:custom"] = [MP4FreeForm(b"another mean")]
    audio.save()


# ---------------------------------------------------------------- ASF

def asf_picture(ptype, mime, desc, data):
    return ASFByteArrayAttribute(struct.pack("<bi", ptype, len(data)) + mime.encode("utf-16-le") + b"\0\0" +
                                 desc.encode("utf-16-le") + b"\0\0" + data)


def write_asf(path, pics, rich=True, numeric_track=False):
    audio = ASF(path)
    t = audio.tags
    t.clear()
    t["Title"] = ["Old Title"]
    t["Author"] = ARTISTS
    t["WM/AlbumTitle"] = ["Old Album"]
    t["WM/Year"] = ["2001"]
    t["WM/Genre"] = ["Rock", "Indie"]
    t["WM/TrackNumber"] = [ASFDWordAttribute(3)] if numeric_track else ["3/12"]
    t["WM/PartOfSet"] = ["1/2"]
    if rich:
        t["WM/AlbumArtist"] = ["Album Artist"]
        t["WM/Composer"] = ["First Composer", "Second Composer"]
        t["WM/ArtistSortOrder"] = ["Artist, First"]
        t["WM/AlbumArtistSortOrder"] = ["Artist, Album"]
        t["WM/ComposerSortOrder"] = ["Composer, First"]
        t["WM/AlbumSortOrder"] = ["Old Album, The"]
        t["WM/Lyrics"] = [LYRICS]
        t["WM/IsCompilation"] = [ASFBoolAttribute(True)]
        t["WM/BeatsPerMinute"] = [ASFDWordAttribute(120)]
        t["WM/SharedUserRating"] = [ASFDWordAttribute(99)]
        t["WM/EncodingTime"] = [ASFQWordAttribute(132000000000000000)]
        t["WM/Track"] = [ASFDWordAttribute(2)]
        t["WM/Publisher"] = ["A Label"]
        t["WM/Conductor"] = ["A Conductor"]
        t["WM/InitialKey"] = ["Am"]
        t["WM/Mood"] = ["Calm", "Warm"]
        t["WM/ISRC"] = ["GBAYE0601498"]
        t["WM/OriginalReleaseYear"] = ["1997"]
        t["WM/MediaPrimaryClassID"] = [ASFGUIDAttribute(
            b"\xbc\x7d\x60\xd1\x23\xe3\xe2\x4b\x86\xa1\x48\xa4\x2a\x28\x44\x1e")]
        t["WM/Priority"] = [ASFWordAttribute(2)]
        t["Description"] = ["Ripped at home"]
        t["Copyright"] = ["2001 A Label"]
        t["Rating"] = ["Good"]
        t["MusicBrainz/Track Id"] = [RECORDING_ID]
        for key, value in MB.items():
            t[key.replace("MusicBrainz ", "MusicBrainz/")] = [value]
        for key, value in list(GAIN.items()) + list(CUSTOM.items()):
            t[key] = [value]
        t["WM/Picture"] = [asf_picture(3, "image/jpeg", "Front", pics.front),
                           asf_picture(4, "image/png", "Back", pics.back)]
    audio.save()


# ---------------------------------------------------------------- RIFF

def riff_info(fields):
    body = b"INFO"
    for key, value in fields:
        data = value.encode("utf-8") + b"\0"
        body += key + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")
    return b"LIST" + struct.pack("<I", len(body)) + body


def add_wav_info(path, fields):
    with open(path, "rb") as f:
        data = f.read()
    data += riff_info(fields)
    data = data[:4] + struct.pack("<I", len(data) - 8) + data[8:]
    with open(path, "wb") as f:
        f.write(data)


def add_riff_chunks(path, chunks, big_endian):
    with open(path, "rb") as f:
        data = f.read()
    fmt = ">I" if big_endian else "<I"
    for name, body in chunks:
        data += name + struct.pack(fmt, len(body)) + body + (b"\0" if len(body) % 2 else b"")
    data = data[:4] + struct.pack(fmt, len(data) - 8) + data[8:]
    with open(path, "wb") as f:
        f.write(data)


def add_flac_blocks(path):
    """An APPLICATION block right after the stream info."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"fLaC" and data[4] & 0x7f == 0
    end = 8 + int.from_bytes(data[5:8], "big")
    application = b"test" + b"application data"
    blocks = b""
    for kind, body in ((2, application),):
        blocks += bytes([kind]) + len(body).to_bytes(3, "big") + body
    streaminfo = bytes([data[4] & 0x7f]) + data[5:end]
    rest = data[end:]
    with open(path, "wb") as f:
        f.write(b"fLaC" + streaminfo + blocks + rest)


INFO_FIELDS = [(b"INAM", "Old Title"), (b"IART", "First Artist"), (b"IPRD", "Old Album"),
               (b"ICRD", "2001"), (b"IGNR", "Rock"), (b"ICMT", "Ripped at home"), (b"ITRK", "3"),
               (b"ICOP", "2001 A Label"), (b"ISFT", "An Encoder"), (b"IENG", "An Engineer")]


# ---------------------------------------------------------------- the corpus

def make(folder, ape_base):
    os.makedirs(folder, exist_ok=True)
    pics = Pictures(folder)
    tone = os.path.join(folder, "tone.wav")
    run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "0.4", "sine", "440", "gain", "-6"])
    made = []

    def path(name):
        made.append(name)
        return os.path.join(folder, name)

    def encode(kind, target):
        if kind == "mp3":
            run(["lame", "--quiet", "-t", tone, target])
        elif kind == "flac":
            run(["flac", "--silent", "--force", "-o", target, tone])
        elif kind == "ogg":
            run(["oggenc", "--quiet", "-o", target, tone])
        elif kind == "opus":
            run(["opusenc", "--quiet", tone, target])
        elif kind == "m4a-aac":
            run(["ffmpeg"] + QUIET + ["-i", tone, "-c:a", "aac", "-b:a", "64k", target])
        elif kind == "m4a-alac":
            run(["ffmpeg"] + QUIET + ["-i", tone, "-c:a", "alac", target])
        elif kind == "wma":
            run(["ffmpeg"] + QUIET + ["-i", tone, "-c:a", "wmav2", "-b:a", "64k", "-map_metadata", "-1", target])
        elif kind == "mpc":
            run(["mpcenc", "--silent", "--overwrite", tone, target], stderr=subprocess.DEVNULL)
        elif kind == "wv":
            run(["wavpack", "-q", "-y", tone, "-o", target])
        elif kind == "tta":
            run(["ffmpeg"] + QUIET + ["-i", tone, "-map_metadata", "-1", "-c:a", "tta", "-f", "tta", target])
        elif kind == "ape":
            shutil.copyfile(ape_base, target)
            try:
                APEv2(target).delete(target)
            except APENoHeaderError:
                pass
        elif kind == "wav":
            run(["ffmpeg"] + QUIET + ["-i", tone, "-map_metadata", "-1", "-fflags", "+bitexact", target])
        elif kind == "aiff":
            run(["ffmpeg"] + QUIET + ["-i", tone, "-map_metadata", "-1", "-fflags", "+bitexact", target])
        return target

    # MP3: ID3v2.4 and 2.3, rich and plain, padding, encodings, ID3v1, APE beside.
    write_id3(encode("mp3", path("mp3-v24-rich.mp3")), id3_frames(pics))
    write_id3(encode("mp3", path("mp3-v23-rich.mp3")), id3_frames(pics), version=3)
    write_id3(encode("mp3", path("mp3-v24-utf16.mp3")), id3_frames(pics, encoding=1))
    write_id3(encode("mp3", path("mp3-v23-latin1.mp3")), id3_frames(pics, encoding=0), version=3)
    write_id3(encode("mp3", path("mp3-v24-no-totals.mp3")), id3_frames(pics, rich=False, totals=False))
    write_id3(encode("mp3", path("mp3-v24-no-padding.mp3")), id3_frames(pics), padding=0)
    write_id3(encode("mp3", path("mp3-v24-big-padding.mp3")), id3_frames(pics), padding=40000)
    write_id3(encode("mp3", path("mp3-v23-no-padding.mp3")), id3_frames(pics, rich=False), version=3, padding=0)
    write_id3(encode("mp3", path("mp3-v24-chapters.mp3")), id3_frames(pics, rich=False) + chapters())
    write_id3(encode("mp3", path("mp3-v24-id3v1.mp3")), id3_frames(pics), v1=2)
    write_id3(encode("mp3", path("mp3-v23-id3v1.mp3")), id3_frames(pics, rich=False), version=3, v1=2)
    p = encode("mp3", path("mp3-id3v1-only.mp3"))
    append_id3v1(p)
    p = encode("mp3", path("mp3-v24-ape.mp3"))
    write_id3(p, id3_frames(pics, rich=False))
    write_ape(p, pics, ape_items(pics, rich=False), pictures=False)
    p = encode("mp3", path("mp3-v24-ape-id3v1.mp3"))
    write_id3(p, id3_frames(pics, rich=False), v1=2)
    write_ape(p, pics, ape_items(pics, rich=False), pictures=False)

    # Genres as older taggers stored them: ID3v1 numbers in parentheses, a
    # bare number, refinements, several in one text.
    for version, genres in ((3, ["(17)"]), (3, ["(17)Rock"]), (3, ["(RX)(CR)"]), (3, ["17"]),
                            (4, ["17", "Indie"]), (4, ["Rock;Indie"])):
        name = "mp3-v2%d-genre-%s.mp3" % (version, "".join(c for c in "-".join(genres) if c.isalnum()))
        frames = [f for f in id3_frames(pics, rich=False) if f.FrameID != "TCON"]
        frames.append(id3.TCON(encoding=0 if version == 3 else 3, text=genres))
        write_id3(encode("mp3", path(name)), frames, version=version)

    # FLAC: rich comments and picture blocks, without padding, with ID3v2.
    p = encode("flac", path("flac-rich.flac"))
    audio = FLAC(p)
    for pic in xiph_pictures(pics):
        audio.add_picture(pic)
    write_xiph(audio, xiph_fields())
    p = encode("flac", path("flac-no-totals-no-padding.flac"))
    write_xiph(FLAC(p), xiph_fields(rich=False, totals=False), padding=0)
    p = encode("flac", path("flac-big-padding.flac"))
    write_xiph(FLAC(p), xiph_fields(), padding=50000)
    # An application block beside the comment, and fields
    # with an empty value or an equals sign in the value.
    p = encode("flac", path("flac-blocks.flac"))
    write_xiph(FLAC(p), xiph_fields(rich=False) + [("EMPTY", ""), ("EQUATION", "a=b"), ("NOTE", "x" * 70000)])
    add_flac_blocks(p)
    p = encode("flac", path("flac-empty-no-padding.flac"))
    write_xiph(FLAC(p), xiph_fields(rich=False, totals=False) + [("DISCTOTAL", "")], padding=0)
    p = encode("flac", path("flac-id3v2.flac"))
    write_xiph(FLAC(p), xiph_fields(rich=False))
    write_id3(p, id3_frames(pics, rich=False))
    p = encode("flac", path("flac-id3v2-only.flac"))
    write_id3(p, id3_frames(pics))

    # A comment packet over several pages.
    for kind, cls, suffix in (("ogg", OggVorbis, "ogg"), ("opus", OggOpus, "opus")):
        p = encode(kind, path("%s-big-picture.%s" % (kind, suffix)))
        big = flac_picture(3, "image/png", "Front", noise_png(200), 200, 200)
        write_xiph(cls(p), xiph_fields(rich=False) +
                   [("METADATA_BLOCK_PICTURE", base64.b64encode(big.write()).decode("ascii"))])

    # Ogg Vorbis and Opus: pictures inside the comment.
    for kind, cls in (("ogg", OggVorbis), ("opus", OggOpus)):
        suffix = "ogg" if kind == "ogg" else "opus"
        p = encode(kind, path("%s-rich.%s" % (kind, suffix)))
        fields = xiph_fields() + [("METADATA_BLOCK_PICTURE", base64.b64encode(pic.write()).decode("ascii"))
                                  for pic in xiph_pictures(pics)]
        write_xiph(cls(p), fields)
        p = encode(kind, path("%s-no-totals.%s" % (kind, suffix)))
        write_xiph(cls(p), xiph_fields(rich=False, totals=False) + [("DISCTOTAL", ""), ("COMMENT", "")])

    # MP4: AAC and ALAC; the moov atom before the media data too.
    for kind in ("m4a-aac", "m4a-alac"):
        write_mp4(encode(kind, path(kind + "-rich.m4a")), pics)
        write_mp4(encode(kind, path(kind + "-no-totals.m4a")), pics, rich=False, totals=False)
    p = encode("m4a-aac", path("m4a-aac-moov-first.m4a"))
    moved = p + ".tmp.m4a"
    run(["ffmpeg"] + QUIET + ["-i", p, "-c", "copy", "-movflags", "+faststart", moved])
    os.replace(moved, p)
    write_mp4(p, pics)


    # ASF; values too large for the extended content description, and
    # values with a language or a stream, live in the metadata library.
    write_asf(encode("wma", path("wma-rich.wma")), pics)
    p = encode("wma", path("wma-metadata-library.wma"))
    write_asf(p, pics, rich=False)
    audio = ASF(p)
    audio.tags["WM/Lyrics"] = ["la " * 40000]
    audio.tags["WM/Comments"] = [ASFUnicodeAttribute("Kommentar", language=1)]
    audio.tags["WM/Text"] = [ASFUnicodeAttribute("stream text", stream=1)]
    audio.tags["WM/Picture"] = [asf_picture(3, "image/png", "Front", noise_png(200))]
    audio.save()
    write_asf(encode("wma", path("wma-numeric-track.wma")), pics, rich=False, numeric_track=True)

    # APEv2 families, with and without ID3v1 beside.
    for kind in ("ape", "mpc", "wv"):
        p = encode(kind, path("%s-rich.%s" % (kind, kind)))
        write_ape(p, pics, ape_items(pics))
        p = encode(kind, path("%s-no-totals.%s" % (kind, kind)))
        write_ape(p, pics, ape_items(pics, rich=False, totals=False), pictures=False)
        p = encode(kind, path("%s-id3v1.%s" % (kind, kind)))
        write_ape(p, pics, ape_items(pics, rich=False))
        append_id3v1(p)

    # TrueAudio with ID3v2 (and ID3v1).
    write_id3(encode("tta", path("tta-rich.tta")), id3_frames(pics))
    write_id3(encode("tta", path("tta-id3v1.tta")), id3_frames(pics, rich=False), version=3, v1=2)

    # RIFF: WAV with an INFO list, with an ID3v2 chunk, with both; AIFF with ID3v2.
    p = encode("wav", path("wav-info.wav"))
    add_wav_info(p, INFO_FIELDS)
    p = encode("wav", path("wav-id3v2.wav"))
    audio = WAVE(p)
    audio.add_tags()
    for frame in id3_frames(pics):
        audio.tags.add(frame)
    audio.save()
    p = encode("wav", path("wav-info-id3v2.wav"))
    add_wav_info(p, INFO_FIELDS)
    audio = WAVE(p)
    audio.add_tags()
    for frame in id3_frames(pics, rich=False):
        audio.tags.add(frame)
    audio.save()
    p = encode("wav", path("wav-chunks.wav"))
    add_wav_info(p, INFO_FIELDS)
    add_riff_chunks(p, [(b"bext", b"A description".ljust(256, b"\0") + bytes(346)),
                        (b"cue ", struct.pack("<I", 1) + struct.pack("<II4sIII", 1, 0, b"data", 0, 0, 100))], False)
    p = encode("aiff", path("aiff-text-chunks.aiff"))
    add_riff_chunks(p, [(b"NAME", b"Old Title"), (b"AUTH", b"First Artist"), (b"ANNO", b"An annotation"),
                        (b"(c) ", b"2001 A Label")], True)
    audio = AIFF(p)
    audio.add_tags()
    for frame in id3_frames(pics, rich=False):
        audio.tags.add(frame)
    audio.save()
    for kind, cls in (("wav", WAVE), ("aiff", AIFF)):
        p = encode(kind, path("%s-id3v23.%s" % (kind, kind)))
        audio = cls(p)
        audio.add_tags()
        for frame in id3_frames(pics, rich=False):
            audio.tags.add(frame)
        audio.save(v2_version=3)
    p = encode("flac", path("flac-id3v1.flac"))
    write_xiph(FLAC(p), xiph_fields(rich=False))
    append_id3v1(p)
    p = encode("mp3", path("mp3-v23-ape-id3v1.mp3"))
    write_id3(p, id3_frames(pics, rich=False), version=3, v1=2)
    write_ape(p, pics, ape_items(pics, rich=False), pictures=False)
    p = encode("aiff", path("aiff-id3v2.aiff"))
    audio = AIFF(p)
    audio.add_tags()
    for frame in id3_frames(pics):
        audio.tags.add(frame)
    audio.save()

    # Shapes real collections hold that a writer must refuse or get right:
    # an Ogg file with more than one logical stream (multiplexed, chained).
    p = path("spx-multiplexed.spx")
    run(["ffmpeg"] + QUIET + ["-i", tone, "-i", tone, "-map", "0:a", "-map", "1:a", "-c:a:0", "libspeex",
                              "-ar:a:0", "16000", "-ac:a:0", "1", "-c:a:1", "libvorbis", "-metadata",
                              "title=Old Title", p])
    p = encode("ogg", path("ogg-chained.ogg"))
    second = encode("ogg", os.path.join(folder, "second.ogg"))
    with open(p, "ab") as f, open(second, "rb") as g:
        f.write(g.read())
    os.remove(second)
    # Damaged APE tags: an item whose size runs past the tag, an item count
    # far beyond what the tag can hold.
    for kind, damage in (("wv", "item"), ("mpc", "item"), ("ape", "count")):
        p = encode(kind, path("%s-damaged-ape-%s.%s" % (kind, damage, kind)))
        write_ape(p, pics, ape_items(pics, rich=False))
        damage_ape(p, damage)
    # The APE family without any tag.
    for kind in ("ape", "mpc", "wv"):
        encode(kind, path("%s-untagged.%s" % (kind, kind)))
    # MP4 with a numeric genre (an ID3v1 number), as older iTunes wrote it.
    p = encode("m4a-aac", path("m4a-aac-numeric-genre.m4a"))
    write_mp4(p, pics)
    numeric_genre(p, 18)
    # ID3v2.3 with UTF-16 texts, the genre as a number and its name.
    frames = [f for f in id3_frames(pics, rich=False, encoding=1) if f.FrameID != "TCON"]
    frames.append(id3.TCON(encoding=1, text=["(3)Dance"]))
    write_id3(encode("mp3", path("mp3-v23-utf16-genre.mp3")), frames, version=3)
    p = encode("wav", path("wav-id3v23-utf16-genre.wav"))
    audio = WAVE(p)
    audio.add_tags()
    for frame in frames:
        audio.tags.add(frame)
    audio.save(v2_version=3)

    # An ID3v2.4 year of "0000" beside an APE tag's year.
    p = encode("mp3", path("mp3-v24-year-0000-ape.mp3"))
    frames = [f for f in id3_frames(pics, rich=False) if f.FrameID != "TDRC"]
    frames.append(id3.TDRC(encoding=3, text=["0000"]))
    write_id3(p, frames)
    write_ape(p, pics, ape_items(pics, rich=False), pictures=False)
    # MP4 video: a video track beside the audio.
    p = path("m4v-video.m4v")
    run(["ffmpeg"] + QUIET + ["-f", "lavfi", "-i", "testsrc=s=64x48:d=0.4", "-i", tone, "-map", "0:v",
                              "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac", "-b:a", "64k", "-shortest",
                              "-f", "mp4", p])
    write_mp4(p, pics)

    # A year of "0000" in an ID3v1 tag beside ID3v2 and APE tags without one.
    p = encode("mp3", path("mp3-v24-ape-id3v1-year-0000.mp3"))
    write_id3(p, [f for f in id3_frames(pics, rich=False) if f.FrameID != "TDRC"])
    write_ape(p, pics, {k: v for k, v in ape_items(pics, rich=False).items() if k != "Year"}, pictures=False)
    append_id3v1(p, year="0000")
    # An ID3v1.0 tag as older taggers wrote it: fields padded with spaces, a
    # comment of 30 characters.
    p = encode("mp3", path("mp3-v24-id3v1-space-padded.mp3"))
    write_id3(p, id3_frames(pics, rich=False))
    append_id3v1(p, pad=b" ", long_comment="A comment of thirty characters")
    # A WAV file's INFO date and track with more than TagLib's fields hold.
    p = encode("wav", path("wav-info-full-date.wav"))
    add_wav_info(p, [(b"INAM", "Old Title"), (b"IPRD", "Old Album"), (b"ICRD", "2001-05-03"),
                     (b"ITRK", "3/12"), (b"IGNR", "Rock")])
    # The ID3v2.2 tag iTunes writes: three-letter frames, its compilation
    # flag, normalisation comments and a picture.
    p = encode("mp3", path("mp3-v22-itunes.mp3"))
    prepend_id3v22(p, itunes_id3v22_frames(pics))
    # An H.264 video with chapters (a text track and a Nero chapter list),
    # its moov in front of the media data, so chunk offsets move.
    chapters_file = os.path.join(folder, "chapters.txt")
    with open(chapters_file, "w") as f:
        f.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=200\ntitle=One\n"
                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=200\nEND=400\ntitle=Two\n")
    p = path("m4v-h264-chapters-moov-first.m4v")
    run(["ffmpeg"] + QUIET + ["-f", "lavfi", "-i", "testsrc=s=64x48:d=0.4", "-i", tone, "-i", chapters_file,
                              "-map", "0:v", "-map", "1:a", "-map_chapters", "2", "-c:v", "libx264", "-c:a", "aac",
                              "-b:a", "64k", "-shortest", "-movflags", "+faststart", "-f", "mp4", p])
    os.remove(chapters_file)
    write_mp4(p, pics)
    # MP4 items stored twice under one name.
    p = encode("m4a-aac", path("m4a-aac-duplicate-items.m4a"))
    write_mp4(p, pics)
    duplicate_mp4_items(p, [b"desc", b"\xa9cmt"])
    p = encode("m4a-aac", path("m4a-aac-odd-freeform-names.m4a"))
    write_mp4(p, pics, rich=False)
    odd_freeform_items(p)

    os.remove(tone)
    facts = {}
    for name in made:
        p = os.path.join(folder, name)
        if name in REFUSED:
            facts[name] = {"refused": REFUSED[name]}
        else:
            facts[name] = {"rest": tags_of(p, True), "decoded": decoded_md5(p), "beforeApe": before_ape_md5(p)}
    with open(os.path.join(folder, "facts.json"), "w", encoding="utf-8") as f:
        json.dump(facts, f, ensure_ascii=False, sort_keys=True)
    for name in made:
        print(name)


# What the write of each of these files is refused for.
REFUSED = {
    "spx-multiplexed.spx": "the Ogg file holds more than one logical stream",
    "ogg-chained.ogg": "the Ogg file holds more than one logical stream",
    "wv-damaged-ape-item.wv": "an item of the APE tag runs past the tag",
    "mpc-damaged-ape-item.mpc": "an item of the APE tag runs past the tag",
    "ape-damaged-ape-count.ape": "the APE tag declares more items than it can hold",
}


def damage_ape(path, damage):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    end = len(data) - 128 if data[-128:-125] == b"TAG" else len(data)
    footer = end - 32
    assert data[footer:footer + 8] == b"APETAGEX"
    size = struct.unpack("<I", data[footer + 12:footer + 16])[0]
    items = end - size
    if damage == "item":
        data[items:items + 4] = struct.pack("<I", size)
    else:
        for at in (footer, items - 32):
            if data[at:at + 8] == b"APETAGEX":
                data[at + 16:at + 20] = struct.pack("<I", 1000000)
    with open(path, "wb") as f:
        f.write(data)


def numeric_genre(path, number):
    """The text genre made an ID3v1 number in an atom of the same size."""
    audio = MP4(path)
    audio.tags["\xa9gen"] = ["Ro"]
    audio.save()
    with open(path, "rb") as f:
        data = f.read()
    i = data.index(b"\xa9gen")
    assert data[i + 8:i + 16] == b"data\0\0\0\1"
    data = data[:i] + b"gnre" + data[i + 4:i + 12] + bytes(4) + data[i + 16:i + 20] + \
        struct.pack(">H", number) + data[i + 22:]
    with open(path, "wb") as f:
        f.write(data)


def id3v22_frame(name, data):
    return name + struct.pack(">I", len(data))[1:] + data


def id3v22_text(name, text):
    return id3v22_frame(name, b"\1\xff\xfe" + text.encode("utf-16-le"))


def id3v22_comment(desc, text):
    return id3v22_frame(b"COM", b"\0eng" + desc.encode("latin-1") + b"\0" + text.encode("latin-1"))


def itunes_id3v22_frames(pics):
    return [id3v22_text(b"TT2", "Old Title"), id3v22_text(b"TP1", "First Artist"),
            id3v22_text(b"TP2", "Album Artist"), id3v22_text(b"TAL", "Old Album"),
            id3v22_text(b"TCM", "First Composer"), id3v22_text(b"TCO", "Rock"), id3v22_text(b"TYE", "2001"),
            id3v22_text(b"TRK", "3/12"), id3v22_text(b"TPA", "1/1"), id3v22_text(b"TCP", "1"),
            id3v22_text(b"TEN", "iTunes 10.0.1.22"),
            id3v22_comment("iTunNORM", " 000001A4 000001B0 00001E3A 00001F2C 0000C350 0000C350 00007D70"),
            id3v22_comment("iTunSMPB", " 00000000 00000210 00000A54 00000000000044AC 00000000 00000000"),
            id3v22_comment("iTunPGAP", "0"), id3v22_comment("", "Ripped at home"),
            id3v22_frame(b"PIC", b"\0JPG\x03\0" + pics.front)]


def prepend_id3v22(path, frames, padding=2048):
    body = b"".join(frames) + bytes(padding)
    size = bytes((len(body) >> shift) & 0x7f for shift in (21, 14, 7, 0))
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(b"ID3\x02\x00\x00" + size + body + data)


def insert_into_ilst(path, insertions):
    """Atoms put into the ilst atom of a file whose moov follows the media
    data (so no chunk offset moves): insertions(items) gives, for positions
    among the items (offsets in the file), the bytes to put there."""
    with open(path, "rb") as f:
        data = f.read()

    def children(start, end):
        at = start
        while at + 8 <= end:
            size = struct.unpack(">I", data[at:at + 4])[0]
            yield at, size, data[at + 4:at + 8]
            at += size

    parents = []
    start, end = 0, len(data)
    for name, skip in ((b"moov", 0), (b"udta", 0), (b"meta", 4), (b"ilst", 0)):
        at, size = next((a, s) for a, s, n in children(start, end) if n == name)
        parents.append(at)
        start, end = at + 8 + skip, at + size
    assert data.index(b"mdat") < parents[0]
    added = insertions([(at, size, name, data[at:at + size]) for at, size, name in children(start, end)], end)
    grown = sum(len(a) for a in added.values())
    out = bytearray()
    last = 0
    for at in sorted(added):
        out += data[last:at] + added[at]
        last = at
    out += data[last:]
    for at in parents:
        out[at:at + 4] = struct.pack(">I", struct.unpack(">I", data[at:at + 4])[0] + grown)
    with open(path, "wb") as f:
        f.write(out)


def mp4_atom(name, payload):
    return struct.pack(">I", 8 + len(payload)) + name + payload


def duplicate_mp4_items(path, names):
    """A second atom after each named item, with another text."""
    def again(items, end):
        added = {}
        for at, size, name, item in items:
            if name in names:
                assert item[12:16] == b"data"
                added[at + size] = mp4_atom(name, mp4_atom(b"data", item[16:24] + item[24:] + b" (again)"))
        return added
    insert_into_ilst(path, again)


def odd_freeform_items(path):
    """Freeform items whose mean and name end in a NUL byte or are not UTF-8."""
    def freeform(mean, name, text):
        return mp4_atom(b"----", mp4_atom(b"mean", bytes(4) + mean) + mp4_atom(b"name", bytes(4) + name) +
                        mp4_atom(b"data", struct.pack(">II", 1, 0) + text))
    insert_into_ilst(path, lambda items, end: {end: freeform(b"com.apple.iTunes\0", b"iTunPGAP\0", b"0") +
                                               freeform(b"com.apple.iTunes", b"Caf\xe9", b"Latin-1 name")})


def decoded_md5(path):
    out = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-f", "md5", "-"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return out.stdout.decode().strip() if out.returncode == 0 else ""


def before_ape_md5(path):
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(b"APETAGEX")
    return hashlib.md5(data[:at] if at >= 0 else data).hexdigest()


# ---------------------------------------------------------------- dump

def digest(data):
    return "md5:%s:%d" % (hashlib.md5(data).hexdigest(), len(data))


def render(value):
    """Everything a mutagen value holds, bytes as digests."""
    if isinstance(value, (bytes, bytearray)):
        return digest(bytes(value))
    if isinstance(value, (list, tuple)):
        return [render(v) for v in value]
    if isinstance(value, dict):
        return {str(k): render(v) for k, v in value.items()}
    if isinstance(value, (int, float, bool)) or value is None:
        return value
    return str(value)


def id3_entries(tag):
    entries = []
    for frame in tag.values():
        fields = {}
        for member in frame._framespec + getattr(frame, "_optionalspec", []):
            if hasattr(frame, member.name):
                fields[member.name] = render(getattr(frame, member.name))
        if hasattr(frame, "sub_frames"):
            fields["sub_frames"] = id3_entries(frame.sub_frames)
        entries.append([frame.HashKey, fields])
    return entries


def riff_chunks(data, start, end, big_endian):
    fmt = ">I" if big_endian else "<I"
    chunks = []
    pos = start
    while pos + 8 <= end:
        name = data[pos:pos + 4]
        size = struct.unpack(fmt, data[pos + 4:pos + 8])[0]
        chunks.append((name, data[pos + 8:pos + 8 + size]))
        pos += 8 + size + (size & 1)
    return chunks


def riff(path, out):
    with open(path, "rb") as f:
        data = f.read()
    big = data[:4] == b"FORM"
    if data[:4] not in (b"RIFF", b"FORM"):
        return
    chunks = []
    for name, body in riff_chunks(data, 12, len(data), big):
        key = name.decode("latin-1")
        if name == b"LIST" and body[:4] == b"INFO":
            info = [[n.decode("latin-1"), v.rstrip(b"\0").decode("utf-8", "replace")]
                    for n, v in riff_chunks(body, 4, len(body), big)]
            out["info"] = info
            chunks.append("LIST-INFO")
        elif name.lower().strip() == b"id3":
            chunks.append("ID3")
            out["layout"]["id3 chunk"] = key
        else:
            chunks.append([key, digest(body)])
    out["chunks"] = chunks


def flac_blocks(path, out):
    with open(path, "rb") as f:
        data = f.read()
    start = 0
    if data[:3] == b"ID3":
        size = 0
        for b in data[6:10]:
            size = (size << 7) | (b & 0x7f)
        start = 10 + size + (10 if data[5] & 0x10 else 0)
    if data[start:start + 4] != b"fLaC":
        return
    pos = start + 4
    blocks = []
    while True:
        header = data[pos]
        size = int.from_bytes(data[pos + 1:pos + 4], "big")
        kind = header & 0x7f
        names = {0: "STREAMINFO", 1: "PADDING", 2: "APPLICATION", 3: "SEEKTABLE", 4: "VORBIS_COMMENT",
                 5: "CUESHEET", 6: "PICTURE"}
        name = names.get(kind, str(kind))
        if kind == 1:
            out["layout"]["padding"] = out["layout"].get("padding", 0) + size
        elif kind in (4, 6):
            blocks.append(name)
        else:
            blocks.append([name, digest(data[pos + 4:pos + 4 + size])])
        pos += 4 + size
        if header & 0x80:
            break
    out["blocks"] = blocks
    out["layout"]["audio"] = digest(data[pos:])


def id3v1(path):
    with open(path, "rb") as f:
        f.seek(0, 2)
        if f.tell() < 128:
            return None
        f.seek(-128, 2)
        raw = f.read(128)
    return raw.hex() if raw[:3] == b"TAG" else None


def dump(path, rest=False):
    json.dump(tags_of(path, rest), sys.stdout, ensure_ascii=False, sort_keys=True)
    sys.stdout.write("\n")


def tags_of(path, rest=False):
    out = {"layout": {}}
    try:
        tag = ID3(path, load_v1=False)
        if tag.version[0] < 2:  # mutagen's view of an ID3v1 tag, which is dumped below
            raise ID3NoHeaderError()
        out["id3v2"] = {"version": list(tag.version), "frames": id3_entries(tag)}
    except ID3NoHeaderError:
        pass
    except Exception as error:  # an ID3 chunk of a RIFF file, say
        out["id3v2-error"] = str(error)
    if "id3v2" not in out and path.lower().endswith((".wav", ".aiff", ".aif")):
        audio = WAVE(path) if path.lower().endswith(".wav") else AIFF(path)
        if audio.tags is not None:
            out["id3v2"] = {"version": list(audio.tags.version), "frames": id3_entries(audio.tags)}
    try:
        ape = APEv2(path)
        out["ape"] = [[key, {BINARY: "binary", EXTERNAL: "external"}.get(value.kind, "text"),
                       digest(bytes(value)) if value.kind == BINARY else str(value)]
                      for key, value in ape.items()]
    except APENoHeaderError:
        pass
    out["mpeg"] = path.lower().endswith(".mp3")
    v1 = id3v1(path)
    if v1:
        out["id3v1"] = v1
    lower = path.lower()
    if lower.endswith(".flac"):
        audio = FLAC(path)
        if audio.tags is not None:
            out["xiph"] = {"vendor": audio.tags.vendor, "fields": [[k, v] for k, v in audio.tags]}
        out["pictures"] = [[p.type, p.mime, p.desc, p.width, p.height, p.depth, p.colors, digest(p.data)]
                           for p in audio.pictures]
        flac_blocks(path, out)
    elif lower.endswith((".ogg", ".opus", ".oga")):
        audio = OggOpus(path) if lower.endswith(".opus") else OggVorbis(path)
        out["xiph"] = {"vendor": audio.tags.vendor,
                       "fields": [[k, digest(v.encode()) if k.upper() == "METADATA_BLOCK_PICTURE" else v]
                                  for k, v in audio.tags]}
    elif lower.endswith((".m4a", ".mp4", ".m4v")):
        audio = MP4(path)
        items = []
        for key, value in (audio.tags.items() if audio.tags is not None else []):
            rendered = []
            for v in value if isinstance(value, list) else [value]:
                if isinstance(v, MP4Cover):
                    rendered.append(["cover", v.imageformat, digest(bytes(v))])
                elif isinstance(v, MP4FreeForm):
                    rendered.append(["freeform", v.dataformat, bytes(v).decode("utf-8", "replace")])
                else:
                    rendered.append(render(v))
            items.append([key, rendered])
        out["mp4"] = items
    elif lower.endswith(".wma"):
        audio = ASF(path)
        out["asf"] = [[key, type(v).__name__, getattr(v, "language", None), getattr(v, "stream", None),
                       render(v.value)] for key, values in audio.tags.items() for v in values]
    if lower.endswith((".wav", ".aiff", ".aif")):
        riff(path, out)
    if rest:
        out = without_title_and_album(out)
    return out


TITLE_AND_ALBUM = {"id3v2": {"TIT2", "TALB"}, "ape": {"TITLE", "ALBUM"}, "xiph": {"TITLE", "ALBUM"},
                   "mp4": {"\xa9nam", "\xa9alb"}, "asf": {"Title", "WM/AlbumTitle"}, "info": {"INAM", "IPRD"}}


def without_title_and_album(out):
    order = {}

    def keep(section, entries, key_of):
        names = TITLE_AND_ALBUM[section]
        kept = [e for e in entries if key_of(e) not in names]
        order[section] = [key_of(e) if isinstance(key_of(e), str) else str(key_of(e)) for e in kept]
        return sorted(kept, key=lambda e: str(key_of(e)))

    encodings = {}
    version = None
    if "id3v2" in out:
        # No writer saves ID3v2.2: such a tag comes back as ID3v2.4.
        version = out["id3v2"]["version"]
        if version[1] == 2:
            out["id3v2"]["version"] = [2, 4, 0]
        out["id3v2"]["frames"] = keep("id3v2", out["id3v2"]["frames"], lambda e: e[0])
        # An MPEG file without ID3v2 tag gets one for the title and album.
        if not out["id3v2"]["frames"] and "id3v1" in out and out["mpeg"]:
            del out["id3v2"]
        for key, fields in out.get("id3v2", {}).get("frames", []):
            if "encoding" in fields:
                encodings.setdefault(key, []).append(fields.pop("encoding"))
    if "ape" in out:
        out["ape"] = keep("ape", out["ape"], lambda e: e[0].upper())
        # A file without APE tag gets one for the title and album.
        if not out["ape"]:
            del out["ape"]
    if "xiph" in out:
        out["xiph"]["fields"] = keep("xiph", out["xiph"]["fields"], lambda e: e[0].upper())
    if "mp4" in out:
        out["mp4"] = keep("mp4", out["mp4"], lambda e: e[0])
    objects = []
    if "asf" in out:
        out["asf"] = keep("asf", out["asf"], lambda e: e[0])
        # Whether a value sits in the extended content description or the
        # metadata library (language and stream 0) is no part of it.
        for entry in out["asf"]:
            objects.append([entry[0], entry[2], entry[3]])
            entry[2] = entry[2] or 0
            entry[3] = entry[3] or 0
    if "info" in out:
        out["info"] = keep("info", out["info"], lambda e: e[0])
    if "id3v1" in out:
        raw = bytearray.fromhex(out["id3v1"])
        raw[3:33] = bytes(30)
        raw[63:93] = bytes(30)
        out["id3v1"] = raw.hex()
    out["layout"].pop("padding", None)
    chunks = out.get("chunks")
    if chunks:
        out["chunks"] = sorted(chunks, key=str)
    # What a write may change without losing anything: the order of entries
    # of different keys, the text encodings, the spelling of a name.
    out["soft"] = {"order": order, "encodings": encodings, "id3 version": version,
                   "id3 chunk": out["layout"].pop("id3 chunk", None),
                   "chunks": chunks, "asf objects": objects}
    return out


def main(argv):
    if len(argv) == 4 and argv[1] == "make":
        make(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] in ("dump", "rest"):
        dump(argv[2], argv[1] == "rest")
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
