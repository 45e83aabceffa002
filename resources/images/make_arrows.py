#!/usr/bin/env python3
"""Writes the wizard's four arrows, arrow_bottom_left.svg ... arrow_top_right.svg.

An arrow is named after where it sits beside the control it points at, so it points
the other way: the bottom-left arrow sits below and left of its control and points up
and to the right at it. One curved arrow is drawn for that case and mirrored for the
other three. Run it from this folder after changing the look.
"""
import math

SIZE = 40
# The shaft, from its tail near the bottom-left corner to its tip near the top-right
# one (SVG coordinates, y down).
TAIL = (9.0, 33.0)
C1 = (9.0, 23.0)
C2 = (17.0, 15.0)
TIP = (31.0, 9.0)
HEAD = 8.5  # length of each side of the head
SPREAD = math.radians(38)


def head_points() -> str:
    dx, dy = TIP[0] - C2[0], TIP[1] - C2[1]
    back = math.atan2(-dy, -dx)  # from the tip back along the shaft
    wings = []
    for turn in (-SPREAD, SPREAD):
        a = back + turn
        wings.append((TIP[0] + HEAD * math.cos(a), TIP[1] + HEAD * math.sin(a)))
    (x1, y1), (x2, y2) = wings
    return f"M{x1:.2f} {y1:.2f} L{TIP[0]:.2f} {TIP[1]:.2f} L{x2:.2f} {y2:.2f}"


def arrow(transform: str) -> str:
    shaft = f"M{TAIL[0]} {TAIL[1]} C{C1[0]} {C1[1]} {C2[0]} {C2[1]} {TIP[0]} {TIP[1]}"
    head = head_points()
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" viewBox="0 0 {SIZE} {SIZE}">
  <g transform="{transform}">
    <path d="{shaft}" fill="none" stroke="#0B4F5E" stroke-opacity="0.3" stroke-width="5" stroke-linecap="round"/>
    <path d="{head}" fill="none" stroke="#0B4F5E" stroke-opacity="0.3" stroke-width="5" stroke-linecap="round" stroke-linejoin="round"/>
    <path d="{shaft}" fill="none" stroke="#FFF2AB" stroke-width="3.2" stroke-linecap="round"/>
    <path d="{head}" fill="none" stroke="#FFF2AB" stroke-width="3.2" stroke-linecap="round" stroke-linejoin="round"/>
  </g>
</svg>
"""


def main() -> None:
    variants = {
        "arrow_bottom_left": "",  # points up and right
        "arrow_bottom_right": f"translate({SIZE} 0) scale(-1 1)",  # up and left
        "arrow_top_left": f"translate(0 {SIZE}) scale(1 -1)",  # down and right
        "arrow_top_right": f"translate({SIZE} {SIZE}) scale(-1 -1)",  # down and left
    }
    for name, transform in variants.items():
        with open(f"{name}.svg", "w") as f:
            f.write(arrow(transform))


if __name__ == "__main__":
    main()
