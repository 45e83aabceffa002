#!/usr/bin/env bash
# Makes test_audio.flac, the wizard's looping test sound: clear speech in a lower and a
# higher voice, then a short plucked melody over a soft chord, so that every tuning
# slider has something to change. Run by hand (needs espeak-ng and sox, listed in
# scripts/install-deps); the FLAC it writes is committed.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

rate=22050

espeak-ng -v en-us -s 165 -p 40 -w "$work/voice1.wav" \
  "Please listen carefully. She sells sea shells by the sea shore, and the shells she sells are surely sea shells."
espeak-ng -v en-us+f3 -s 165 -p 60 -w "$work/voice2.wav" \
  "Six thick thistle sticks. Can you hear the difference between fifty and sixty, and between cat and cap?"

for v in voice1 voice2; do
  sox "$work/$v.wav" -r "$rate" -c 1 -b 16 "$work/$v-n.wav" norm -3 pad 0 0.4
done

# Plucked notes of a short phrase, each 0.35 s, over a chord held underneath.
notes=(C4 E4 G4 C5 B4 G4 E4 D4 C4)
parts=()
for i in "${!notes[@]}"; do
  sox -n -r "$rate" -c 1 -b 16 "$work/note$i.wav" synth 0.35 pluck "${notes[$i]}" fade 0 0.35 0.2 gain -6
  parts+=("$work/note$i.wav")
done
sox "${parts[@]}" "$work/melody.wav"
sox -n -r "$rate" -c 1 -b 16 "$work/chord.wav" synth 3.15 sine C3 sine E3 sine G3 fade q 0.4 3.15 0.8 gain -18
sox -m "$work/melody.wav" "$work/chord.wav" "$work/music.wav" norm -4 pad 0 0.5

sox "$work/voice1-n.wav" "$work/voice2-n.wav" "$work/music.wav" -C 8 "$here/test_audio.flac"
soxi "$here/test_audio.flac"
