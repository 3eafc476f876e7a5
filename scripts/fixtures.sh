#!/usr/bin/env bash
# Makes the media fixtures of the tests and the demo (never committed): H.264 Annex-B clips,
# G.711 A-law, G.726 and PCM audio, spoken text. Skips files that already exist.
set -euo pipefail
OUT=${1:?usage: fixtures.sh OUTDIR}
mkdir -p "$OUT"
cd "$OUT"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

h264() {  # name size rate seconds profile gop
  [ -s "$1" ] || ff -f lavfi -i "testsrc2=size=$2:rate=$3" -t "$4" -c:v libx264 -profile:v "$5" \
      -pix_fmt yuv420p -g "$6" -bf 0 -x264-params "repeat-headers=1" -f h264 "$1"
}
h264 h264_320x240_3byte.h264 320x240 25 4 baseline 25
h264 h264_640x480_main.h264 640x480 25 4 main 25
h264 h264_1280x720.h264 1280x720 25 4 high 50
h264 h264_1920x1080.h264 1920x1080 25 4 high 50
# Odd size: the encoder crops, which the header parser must honour.
h264 h264_350x202_crop.h264 350x202 15 3 high 15

# Cameras whose pictures are not 8-bit 4:2:0 with video range: full range, 4:2:2, 10 bits.
h264fmt() {  # name pix_fmt profile
  [ -s "$1" ] || ff -f lavfi -i "testsrc2=size=176x144:rate=25" -t 2 -c:v libx264 -profile:v "$3" \
      -pix_fmt "$2" -g 25 -bf 0 -x264-params "repeat-headers=1" -f h264 "$1"
}
h264fmt h264_176x144_yuvj420p.h264 yuvj420p high
h264fmt h264_176x144_yuv422p.h264 yuv422p high422
h264fmt h264_176x144_yuv420p10.h264 yuv420p10le high10

# The same 640x480 stream with every start code written in its 4-byte form.
if [ ! -s h264_640x480_4byte.h264 ]; then
  python3 - <<'PY'
data = open("h264_640x480_main.h264", "rb").read()
out = bytearray()
i = 0
n = len(data)
while i < n:
    if data[i:i+3] == b"\x00\x00\x01" and not (i > 0 and data[i-1] == 0):
        out += b"\x00\x00\x00\x01"
        i += 3
    else:
        out.append(data[i])
        i += 1
open("h264_640x480_4byte.h264", "wb").write(out)
PY
fi

[ -s tone_8k.s16 ] || ff -f lavfi -i "sine=frequency=1000:sample_rate=8000" -t 4 -f s16le -ac 1 tone_8k.s16
if [ ! -s speech_8k.s16 ]; then
  espeak-ng -w speech.wav "The camera on the front door is online. Recording starts at the next key frame." >/dev/null 2>&1
  ff -i speech.wav -ar 8000 -ac 1 -f s16le speech_8k.s16
  rm -f speech.wav
fi
[ -s audio_8k.alaw ] || ff -f s16le -ar 8000 -ac 1 -i speech_8k.s16 -c:a pcm_alaw -f alaw audio_8k.alaw
[ -s audio_8k.ulaw ] || ff -f s16le -ar 8000 -ac 1 -i speech_8k.s16 -c:a pcm_mulaw -f mulaw audio_8k.ulaw
[ -s audio_8k_g726_32.g726 ] || ff -f s16le -ar 8000 -ac 1 -i speech_8k.s16 -c:a g726 -b:a 32k -f g726 audio_8k_g726_32.g726
[ -s audio_8k_g726_16.g726 ] || ff -f s16le -ar 8000 -ac 1 -i speech_8k.s16 -c:a g726 -b:a 16k -f g726 audio_8k_g726_16.g726
exit 0
