#!/usr/bin/env python3
"""Writes particle.svg, the sparkle the halo mark emits.

A white four-pointed glint over a soft glow; the emitter tints it in the halo's colour,
so it is drawn white. Run it from this folder after changing the look.
"""
import math

SIZE = 16  # points; the emitter scales it per particle


def star(cx: float, cy: float, outer: float, inner: float) -> str:
    points = []
    for i in range(8):
        r = outer if i % 2 == 0 else inner
        a = math.pi / 2 + i * math.pi / 4
        points.append(f"{cx + r * math.cos(a):.2f},{cy - r * math.sin(a):.2f}")
    return " ".join(points)


def main() -> None:
    c = SIZE / 2
    svg = f"""<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" viewBox="0 0 {SIZE} {SIZE}">
  <defs>
    <radialGradient id="glow" cx="0.5" cy="0.5" r="0.5">
      <stop offset="0" stop-color="#FFFFFF" stop-opacity="1"/>
      <stop offset="0.4" stop-color="#FFFFFF" stop-opacity="0.5"/>
      <stop offset="1" stop-color="#FFFFFF" stop-opacity="0"/>
    </radialGradient>
  </defs>
  <circle cx="{c}" cy="{c}" r="{c}" fill="url(#glow)"/>
  <polygon points="{star(c, c, c - 0.5, 1.6)}" fill="#FFFFFF"/>
</svg>
"""
    with open("particle.svg", "w") as f:
        f.write(svg)


if __name__ == "__main__":
    main()
