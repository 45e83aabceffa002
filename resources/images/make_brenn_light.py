#!/usr/bin/env python3
"""Writes the switch thumb's 30 light frames, BrennLight_0.svg ... BrennLight_29.svg.

One second at thirty frames: a bright core flares up over the first frames, and a ring
spreads from the thumb's middle to its edge while it fades, so the thumb seems to light
up as processing turns on. Run it from this folder after changing the look.
"""
import math
import os

FRAMES = 30
SIZE = 40  # points; the thumb is as tall as the switch and its layer scales the frames


def frame(i: int) -> str:
    t = i / (FRAMES - 1)
    ease = 1 - (1 - t) ** 3
    core = math.sin(min(1.0, t * 2.5) * math.pi / 2) * (1 - t) ** 1.5
    ring_r = 6 + 12.5 * ease
    ring_alpha = 0.9 * (1 - t) ** 1.2
    ring_width = 3.2 * (1 - 0.6 * t)
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" viewBox="0 0 {SIZE} {SIZE}">
  <defs>
    <radialGradient id="core" cx="0.5" cy="0.5" r="0.5">
      <stop offset="0" stop-color="#FFFFFF" stop-opacity="{core:.3f}"/>
      <stop offset="0.45" stop-color="#7CC8FF" stop-opacity="{0.75 * core:.3f}"/>
      <stop offset="1" stop-color="#2896F5" stop-opacity="0"/>
    </radialGradient>
  </defs>
  <circle cx="20" cy="20" r="15" fill="url(#core)"/>
  <circle cx="20" cy="20" r="{ring_r:.2f}" fill="none" stroke="#2896F5" stroke-opacity="{ring_alpha:.3f}" stroke-width="{ring_width:.2f}"/>
</svg>
"""


def main() -> None:
    here = os.path.dirname(os.path.abspath(__file__))
    for i in range(FRAMES):
        with open(os.path.join(here, f"BrennLight_{i}.svg"), "w", encoding="utf-8") as out:
            out.write(frame(i))


if __name__ == "__main__":
    main()
