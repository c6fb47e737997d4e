#!/usr/bin/env python3
"""Prints what a screenshot holds: "WIDTH HEIGHT DARK_FRACTION COLOURS".

DARK_FRACTION is the share of pixels darker than mid grey, COLOURS the number
of distinct colours (at most 1000 counted). Read with PIL, which is
independent of the browser that wrote the PNG.
"""
import sys

from PIL import Image

image = Image.open(sys.argv[1]).convert("RGB")
w, h = image.size
pixels = list(image.getdata())
dark = sum(1 for r, g, b in pixels if r + g + b < 384)
colours = len(set(pixels[:: max(1, len(pixels) // 200000)]))
print(w, h, "%.4f" % (dark / len(pixels)), min(colours, 1000))
