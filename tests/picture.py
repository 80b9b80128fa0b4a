"""Measures of what a screenshot shows: colours, and the contrast between
text and its background as WCAG defines it."""

import collections
import subprocess


def luminance(colour):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = map(channel, colour)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    light, dark = sorted((luminance(a), luminance(b)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


class Picture:
    def __init__(self, path):
        ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                             capture_output=True).stdout
        fields = ppm.split(maxsplit=4)
        self.width, self.height = int(fields[1]), int(fields[2])
        self.data = fields[4]

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def rows_where(self, test, left=0, right=None, top=0, bottom=None):
        """(top, bottom, leftmost x, rightmost x) of each band of rows that hold
        pixels for which `test(pixel, the commonest colour of its row)` holds."""
        right = self.width if right is None else right
        bottom = self.height if bottom is None else bottom
        bands, band = [], None
        for y in range(top, bottom):
            row = [self.pixel(x, y) for x in range(left, right)]
            common = collections.Counter(row).most_common(1)[0][0]
            xs = [left + i for i, p in enumerate(row) if test(p, common)]
            if len(xs) >= 2:
                band = [y, y, min(xs), max(xs)] if band is None else \
                    [band[0], y, min(band[2], min(xs)), max(band[3], max(xs))]
            elif band:
                bands.append(tuple(band))
                band = None
        if band:
            bands.append(tuple(band))
        return bands

    def measure(self, left, right, top, bottom):
        """(text colour, background colour, ratio) in a box: the background is its
        commonest colour, the text the commonest of those that stand out most."""
        pixels = [self.pixel(x, y) for y in range(top, bottom) for x in range(left, right)]
        background = collections.Counter(pixels).most_common(1)[0][0]
        best = max(contrast(p, background) for p in pixels)
        text = collections.Counter(p for p in pixels
                                   if contrast(p, background) >= 0.9 * best).most_common(1)[0][0]
        return text, background, contrast(text, background)
