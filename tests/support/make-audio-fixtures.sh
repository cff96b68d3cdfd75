#!/bin/sh
# Builds the tagged audio fixtures with the standard encoders and tagging
# tools, so that our reader and writer are checked against files they did not
# make. Usage: make-audio-fixtures.sh <output folder>
# The expected values live in tests/support/audiofixtures.cpp; keep them in step.
set -eu

out=$1
mkdir -p "$out"
cd "$out"

quiet="-hide_banner -loglevel error -nostdin -y"
# mutagen (python3-mutagen, which also brings mid3v2) writes what the
# encoders cannot: MP4 sort names, ASF pictures and flags, Musepack covers.
py=/usr/bin/python3
[ -x "$py" ] || py=python3

# Three seconds of a tone, and two small pictures.
sox -n -r 44100 -c 2 -b 16 tone.wav synth 3 sine 440 gain -6
ffmpeg $quiet -f lavfi -i color=c=red:s=48x48 -frames:v 1 front.jpg
ffmpeg $quiet -f lavfi -i color=c=blue:s=40x40 -frames:v 1 -f image2 -c:v png back.png

# MPEG with ID3v2: lame writes the text frames, mid3v2 the pictures (back
# first, so the front cover must be picked by type) and the lyrics.
lame --quiet --id3v2-only --tt "Fixture Title" --ta "Fixture Artist" --tl "Fixture Album" \
    --ty 2001 --tn 3/12 --tg Rock --tc "A comment" \
    --tv "TPE2=Album Artist" --tv TPOS=1/2 --tv "TCOM=Some Composer" \
    --tv "TSOP=Artist, Fixture" --tv "TSO2=Artist, Album" --tv "TSOC=Composer, Some" --tv TCMP=1 \
    --tv "TXXX=REPLAYGAIN_TRACK_GAIN=-6.50 dB" \
    tone.wav mp3.mp3
mid3v2 -p "back.png:Back:4:image/png" -p "front.jpg:Front:3:image/jpeg" \
    --USLT "LYRICS:La la la:eng" mp3.mp3

# MPEG with only an ID3v1 tag.
lame --quiet --id3v1-only --tt "Old Title" --ta "Old Artist" --tl "Old Album" --ty 1999 --tn 5 \
    --tg Jazz --tc "Old comment" tone.wav mp3-id3v1.mp3

# FLAC: everything a writer must keep (full date, two artists, replay gain,
# MusicBrainz ids, a back cover beside the front cover) plus non-BMP text.
flac --silent --force -o flac.flac tone.wav
metaflac --remove-all-tags \
    --set-tag="TITLE=Fixture Title 🎵" --set-tag="ARTIST=First Artist" --set-tag="ARTIST=Second Artist" \
    --set-tag="ALBUM=Fixture Album" --set-tag="ALBUMARTIST=Album Artist" \
    --set-tag="ARTISTSORT=Artist, First" --set-tag="ALBUMARTISTSORT=Artist, Album" \
    --set-tag="COMPOSER=Some Composer" --set-tag="COMPOSERSORT=Composer, Some" \
    --set-tag="GENRE=Rock" --set-tag="DATE=2001-05-03" \
    --set-tag="TRACKNUMBER=3" --set-tag="TRACKTOTAL=12" --set-tag="DISCNUMBER=2" --set-tag="DISCTOTAL=3" \
    --set-tag="COMPILATION=1" --set-tag="LYRICS=La la la" --set-tag="COMMENT=A comment" \
    --set-tag="REPLAYGAIN_TRACK_GAIN=-6.50 dB" --set-tag="REPLAYGAIN_TRACK_PEAK=0.50000000" \
    --set-tag="MUSICBRAINZ_TRACKID=8f1c7f8e-0000-4000-8000-000000000001" \
    --set-tag="MUSICBRAINZ_ALBUMID=8f1c7f8e-0000-4000-8000-000000000002" \
    --import-picture-from="4|image/png|Back||back.png" \
    --import-picture-from="3|image/jpeg|Front||front.jpg" \
    flac.flac

# Ogg Vorbis, with the older COVERART field (bare Base64 image) and both
# spellings of the album artist.
oggenc --quiet -o ogg.ogg -t "Vorbis Title" -a "Vorbis Artist" -l "Vorbis Album" -d 2005 -N 7 \
    -G Pop -c "TRACKTOTAL=9" -c "DISCNUMBER=2" -c "DISCTOTAL=3" -c "ALBUM ARTIST=Spaced Artist" \
    -c "ALBUMARTIST=Joined Artist" -c "COMMENT=Vorbis comment" -c "COMPOSER=Vorbis Composer" \
    -c "ARTISTSORT=Artist, Vorbis" -c "ALBUMARTISTSORT=Joined, Artist" -c "COMPOSERSORT=Composer, Vorbis" \
    -c "LYRICS=Vorbis lyrics" -c "COMPILATION=1" tone.wav
vorbiscomment -a -t "COVERART=$(base64 -w0 front.jpg)" ogg.ogg

# Ogg Opus, picture as METADATA_BLOCK_PICTURE.
opusenc --quiet --title "Opus Title" --artist "Opus Artist" --album "Opus Album" --date 2010 \
    --genre Electronic --comment TRACKNUMBER=4/10 --comment DISCNUMBER=1/2 \
    --comment "ARTISTSORT=Artist, Opus" --comment "LYRICS=Opus lyrics ✓" \
    --comment "ALBUMARTIST=Opus Album Artist" --comment "ALBUMARTISTSORT=Album Artist, Opus" \
    --comment "COMPOSER=Opus Composer" --comment "COMPOSERSORT=Composer, Opus" \
    --comment "COMMENT=Opus comment" --comment "COMPILATION=1" \
    --picture "3|image/jpeg|Front||front.jpg" tone.wav opus.opus

# Ogg FLAC, the cover as a picture metadata block.
flac --silent --force --ogg -T "TITLE=Ogg FLAC Title" -T "ARTIST=Ogg FLAC Artist" -T "ALBUM=Ogg FLAC Album" \
    -T "DATE=2012" -T "TRACKNUMBER=2" -T "TRACKTOTAL=5" -T "GENRE=Folk" \
    -T "ALBUMARTIST=Ogg FLAC Album Artist" -T "ARTISTSORT=Artist, Ogg FLAC" \
    -T "ALBUMARTISTSORT=Album Artist, Ogg FLAC" -T "COMPOSER=Ogg FLAC Composer" \
    -T "COMPOSERSORT=Composer, Ogg FLAC" -T "LYRICS=Ogg FLAC lyrics" -T "COMMENT=Ogg FLAC comment" \
    -T "DISCNUMBER=1" -T "DISCTOTAL=2" -T "COMPILATION=1" \
    --picture="3|image/jpeg|Front||front.jpg" -o oga.oga tone.wav

# MP4 (AAC) with a cover.
ffmpeg $quiet -i tone.wav -i front.jpg -map 0 -map 1 -c:a aac -b:a 64k -c:v copy -disposition:v attached_pic \
    -metadata title="MP4 Title" -metadata artist="MP4 Artist" -metadata album="MP4 Album" \
    -metadata album_artist="MP4 Album Artist" -metadata composer="MP4 Composer" -metadata genre=Blues \
    -metadata date=2003 -metadata track=6/11 -metadata disc=1/1 -metadata compilation=1 \
    -metadata sort_artist="Artist, MP4" -metadata sort_album_artist="Album Artist, MP4" \
    -metadata sort_composer="Composer, MP4" -metadata lyrics="MP4 lyrics" -metadata comment="MP4 comment" \
    m4a.m4a
"$py" - m4a.m4a <<'EOF'
import sys
from mutagen.mp4 import MP4
f = MP4(sys.argv[1])
f["soar"] = ["Artist, MP4"]
f["soaa"] = ["Album Artist, MP4"]
f["soco"] = ["Composer, MP4"]
f["disk"] = [(2, 3)]
f.save()
EOF

# Musepack (APEv2 tag).
mpcenc --silent --overwrite --artist "MPC Artist" --album "MPC Album" --title "MPC Title" --track 8 \
    --genre Ambient --year 1998 --comment "MPC comment" --tag "Track=8/14" --tag "Disc=2/3" \
    --tag "Album Artist=MPC Album Artist" --tag "Composer=MPC Composer" --tag "Compilation=0" \
    --tag "ArtistSort=Artist, MPC" --tag "AlbumArtistSort=Album Artist, MPC" \
    --tag "ComposerSort=Composer, MPC" --tag "Lyrics=MPC lyrics" \
    tone.wav mpc.mpc
"$py" - mpc.mpc front.jpg <<'EOF'
import sys
from mutagen.apev2 import APEv2, APEValue, BINARY
tag = APEv2(sys.argv[1])
with open(sys.argv[2], "rb") as f:
    tag["Cover Art (Front)"] = APEValue(b"front.jpg\0" + f.read(), BINARY)
tag.save(sys.argv[1])
EOF

# WavPack (APEv2 tag, cover in the common file-name layout).
wavpack -q -y -w "Title=WavPack Title" -w "Artist=WavPack Artist" -w "Album=WavPack Album" \
    -w "Year=2015" -w "Track=9/10" -w "Disc=2/2" -w "Genre=Metal" -w "Composer=WavPack Composer" \
    -w "ArtistSort=Artist, WavPack" -w "Album Artist=WavPack Album Artist" -w "Compilation=1" \
    -w "AlbumArtistSort=Album Artist, WavPack" -w "ComposerSort=Composer, WavPack" \
    -w "Lyrics=WavPack lyrics" -w "Comment=WavPack comment" \
    --write-binary-tag "Cover Art (Front)=@front.jpg" tone.wav -o wv.wv

# TrueAudio with an ID3v2 tag.
ffmpeg $quiet -i tone.wav -map_metadata -1 -fflags +bitexact -c:a tta -f tta tta.tta
mid3v2 -t "TTA Title" -a "TTA Artist" -A "TTA Album" -y 2007 -T 1/3 -g Soul \
    --TPE2 "TTA Album Artist" --TPOS 2/3 -p "front.jpg:Front:3:image/jpeg" tta.tta
mid3v2 --TSOP "Artist, TTA" --TSO2 "Album Artist, TTA" --TCOM "TTA Composer" --TSOC "Composer, TTA" \
    --TCMP 1 --USLT "LYRICS:TTA lyrics:eng" -c "TTA comment" tta.tta

# ASF (WMA).
ffmpeg $quiet -i tone.wav -c:a wmav2 -b:a 64k \
    -metadata title="WMA Title" -metadata artist="WMA Artist" -metadata album="WMA Album" \
    -metadata album_artist="WMA Album Artist" -metadata composer="WMA Composer" -metadata genre=Reggae \
    -metadata WM/Year=2009 -metadata track=10/13 -metadata disc=2/4 -metadata comment="WMA comment" \
    -metadata WM/ArtistSortOrder="Artist, WMA" -metadata WM/Lyrics="WMA lyrics" \
    -metadata WM/AlbumArtistSortOrder="Album Artist, WMA" -metadata WM/ComposerSortOrder="Composer, WMA" \
    wma.wma
# ffmpeg puts the comment where TagLib does not look and writes no pictures or
# flags; mutagen moves "Description" into the content description on saving.
"$py" - wma.wma back.png front.jpg <<'EOF'
import struct, sys
from mutagen.asf import ASF, ASFBoolAttribute, ASFByteArrayAttribute

def picture(kind, mime, description, data):
    return (struct.pack("<bi", kind, len(data)) + mime.encode("utf-16-le") + b"\0\0"
            + description.encode("utf-16-le") + b"\0\0" + data)

f = ASF(sys.argv[1])
with open(sys.argv[2], "rb") as back, open(sys.argv[3], "rb") as front:
    f["WM/Picture"] = [ASFByteArrayAttribute(picture(4, "image/png", "Back", back.read())),
                       ASFByteArrayAttribute(picture(3, "image/jpeg", "Front", front.read()))]
f["WM/IsCompilation"] = [ASFBoolAttribute(True)]
f["Description"] = ["WMA comment"]
f.save()
EOF

rm -f tone.wav
