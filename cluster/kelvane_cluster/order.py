"""The order of the lines of runs, as one Kelvane run orders them: ascending
values, -0 before 0. Values compared as floats take -0 and 0 as equal, so
the samples, splitters and cuts compare order keys instead: integers in the
order of the values, -0 and 0 apart (the IEEE total order; a run holds no
NaN).

A run's line is a text of six significant digits, which nearly always reads
back as a double that prints the same text again. Near 1e-318, where the
doubles are 4.9e-324 apart, "9.99999e-319" is the text of one double and
"1e-318" that of the next, yet "1e-318" reads back as the first: a merge
that reads the texts takes the two as equal values and would interleave
them by run, where one Kelvane run writes every "9.99999e-319" before every
"1e-318". Such a text is given the key of the double it was written from
(text_key), and the merge of a partition is cut at a boundary between the
two texts (MERGE_BOUNDARIES), so that no merge reads both."""

import struct

import numpy

# Flips the magnitude bits of a negative value's pattern, so that a larger
# magnitude gives a smaller key; -0 becomes -1, just below 0's 0.
MAGNITUDE = 0x7FFF_FFFF_FFFF_FFFF
# Above these decades six digits are far coarser than the doubles' spacing:
# every text reads back as a double that prints it again.
SUBNORMAL_DECADES = range(-324, -306)
NEAR = 64  # doubles on either side of each power of ten


def order_key(value):
    """The key of one float."""
    bits = struct.unpack("<q", struct.pack("<d", value))[0]
    return bits ^ MAGNITUDE if bits < 0 else bits


def order_keys(values):
    """The keys of a float64 array, as an int64 array."""
    bits = numpy.ascontiguousarray(values, dtype=numpy.float64).view(numpy.int64)
    return numpy.where(bits < 0, bits ^ MAGNITUDE, bits)


def six_digits(value):
    """The text Kelvane writes for value by default (C's %g)."""
    return b"%g" % value


def _texts_read_as_others():
    """{text: key of the first double written as text} for each six-digit
    text that reads back as a double written otherwise; and the keys that
    part each such text from the one its read-back double is written as."""
    adjusted, boundaries = {}, set()
    for decade in SUBNORMAL_DECADES:
        centre = struct.unpack("<q", struct.pack("<d", float(f"1e{decade}")))[0]
        for bits in range(max(1, centre - NEAR), centre + NEAR + 1):
            written = struct.unpack("<d", struct.pack("<q", bits))[0]
            for value in (written, -written):
                text = six_digits(value)
                read = float(text)
                if six_digits(read) != text and text not in adjusted:
                    adjusted[text] = order_key(value)
                    boundaries.add(max(order_key(read), order_key(value)))
    return adjusted, sorted(boundaries)


ADJUSTED, MERGE_BOUNDARIES = _texts_read_as_others()


def text_key(text):
    """The order key of a run's line (its text, without the line end): that
    of the double it was written from, or one of them."""
    key = ADJUSTED.get(text)
    return order_key(float(text)) if key is None else key
