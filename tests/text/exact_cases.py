#!/usr/bin/env python3
"""Writes exact_cases.inc, the table of to_double_test's exact cases.

Each case is a number text, given as pieces (a text repeated a number of
times) so that texts of a million digits stay small here, with the double that
the text's exact decimal value rounds to (to nearest, ties to even), or none
when that value is out of range: when it rounds to infinity.

The reference is exact rational arithmetic (fractions.Fraction); CPython's
int / int true division rounds correctly, subnormals included. Texts whose
leading digit stands beyond 10^400 or below 10^-400 are decided without
building the power: the first are out of range (at least 10^400), the second
round to zero (less than 10^-399, far below half the least subnormal).

    python3 tests/text/exact_cases.py > tests/text/exact_cases.inc
"""

import re
import struct
import sys
from decimal import Decimal, getcontext
from fractions import Fraction

NUMBER = re.compile(r"[ \t\n\v\f\r]*([+-]?)([0-9]*)(?:\.([0-9]*))?(?:[eE]([+-]?[0-9]+))?")


def digits_to_int(digits):
    """int(digits), in halves: int() of a million digits is quadratic."""
    if len(digits) <= 2000:
        return int(digits)
    half = len(digits) // 2
    return digits_to_int(digits[:half]) * 10 ** (len(digits) - half) + digits_to_int(digits[half:])


def exact_double(text):
    """The double the text rounds to, or None when it is out of range."""
    match = NUMBER.fullmatch(text)
    assert match and (match.group(2) or match.group(3)), text
    sign, integer, fraction, exponent = match.group(1), match.group(2), match.group(3) or "", match.group(4)
    negative = sign == "-"
    exponent = int(exponent) if exponent else 0
    digits = (integer + fraction).lstrip("0")
    if not digits:
        return -0.0 if negative else 0.0
    trailing_zeros = len(digits) - len(digits.rstrip("0"))
    digits = digits.rstrip("0")
    # The value is int(digits) * 10^q.
    q = exponent - len(fraction) + trailing_zeros
    leading = q + len(digits) - 1
    if leading > 400:
        return None
    if leading < -400:
        return -0.0 if negative else 0.0
    value = Fraction(digits_to_int(digits)) * Fraction(10) ** q
    try:
        result = float(value)
    except OverflowError:
        return None
    return -result if negative else result


def exact_decimal(value):
    """The exact decimal expansion of a Fraction whose denominator is a power of two."""
    getcontext().prec = 2000
    text = format(Decimal(value.numerator) / Decimal(value.denominator), "f")
    return text.rstrip("0").rstrip(".") if "." in text else text


M = 1_000_000
# Midpoints between neighbouring doubles, exactly: ties go to the even one,
# and one nonzero digit a million places further on tips them up.
half_least_subnormal = exact_decimal(Fraction(1, 2**1075))
one_and_half_ulp = exact_decimal(Fraction(1) + Fraction(1, 2**53))
above_largest = 2**1024 - 2**970  # halfway from the largest double to 2^1024

CASES = [
    # Zeros after the point against a large exponent.
    [("0.", 1), ("0", 99995), ("5e1000000", 1)],
    [("0.", 1), ("0", 99999), ("7e1000005", 1)],
    [("0.", 1), ("0", M - 1), ("5e1000000", 1)],
    [("0.", 1), ("0", M), ("1e1000309", 1)],
    [("0.", 1), ("0", M), ("1e1000310", 1)],
    [("0.", 1), ("0", M), ("17976931348623157e1000309", 1)],
    [("0.", 1), ("0", M), ("17976931348623159e1000309", 1)],
    [("-0.", 1), ("0", M), ("e99999999999", 1)],
    [("0.", 1), ("0", M), ("1e2147483647", 1)],
    [("0.", 1), ("0", M), ("1e-2147483648", 1)],
    # Zeros before the point against a small exponent.
    [("1", 1), ("0", M), ("e-1000000", 1)],
    [("1", 1), ("0", M), ("e-999692", 1)],
    [("1", 1), ("0", M), ("e-999691", 1)],
    [("1", 1), ("0", M), ("e-1000308", 1)],
    [("-25", 1), ("0", M), ("e-1000324", 1)],
    [("1", 1), ("0", M), ("e2147483647", 1)],
    [("1", 1), ("0", M), ("e-2147483648", 1)],
    [("0", M), ("1.5", 1)],
    [("0", M), (".", 1), ("0", M), ("1e1000001", 1)],
    [("0", M), (".", 1), ("0", M), ("1e2000001", 1)],
    # A million significant digits.
    [("0.", 1), ("123456789", 111112), ("e-5", 1)],
    [("-", 1), ("123456789", 111112), ("e-999700", 1)],
    [("9", M)],
    [("9", M), ("e-999692", 1)],
    [("9", M), ("e-999693", 1)],
    [("0.", 1), ("9", M), ("e-307", 1)],
    # Exact midpoints, alone and with a far nonzero digit.
    [(half_least_subnormal, 1)],
    [(half_least_subnormal, 1), ("0", M), ("1", 1)],
    [(one_and_half_ulp, 1)],
    [(one_and_half_ulp, 1), ("0", M), ("1", 1)],
    [("-", 1), (one_and_half_ulp, 1), ("0", M), ("1e0", 1)],
    [(str(above_largest), 1)],
    [(str(above_largest - 1), 1), (".", 1), ("9", M)],
    [(str(above_largest), 1), (".", 1), ("0", M), ("1", 1)],
    # The same midpoints behind 200000 zeros and an exponent that makes up
    # for them: too large an exponent to reach fast_float as it stands.
    [("0.", 1), ("0", 200000), (one_and_half_ulp.replace(".", ""), 1), ("e200001", 1)],
    [("0.", 1), ("0", 200000), (one_and_half_ulp.replace(".", ""), 1), ("0", M), ("1e200001", 1)],
    [("0.", 1), ("0", 200000), (half_least_subnormal[2:], 1), ("e200000", 1)],
    [("0.", 1), ("0", 200000), (half_least_subnormal[2:], 1), ("0", M), ("1e200000", 1)],
    [("-0.", 1), ("0", 200000), (half_least_subnormal[2:], 1), ("1e200000", 1)],
    # Exponents near and beyond the limits of 32- and 64-bit integers.
    [("1e2147483647", 1)],
    [("1e2147483648", 1)],
    [("1e-2147483648", 1)],
    [("1e-2147483649", 1)],
    [("1e4294967297", 1)],
    [("1e-4294967297", 1)],
    [("1e9223372036854775807", 1)],
    [("1e9223372036854775808", 1)],
    [("-1e-9223372036854775808", 1)],
    [("1e18446744073709551617", 1)],
    [("1e", 1), ("9", 100)],
    [("1e-", 1), ("9", 100)],
    [("0e2147483648", 1)],
    [("-0e9223372036854775808", 1)],
    # Leading zeros of the exponent grow nothing.
    [("1e", 1), ("0", M), ("300", 1)],
    [("1e-", 1), ("0", M), ("5", 1)],
    [("2.5e+", 1), ("0", M), ("308", 1)],
]


def cpp_text(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    sys.set_int_max_str_digits(0)
    print("// Made by exact_cases.py from exact rational arithmetic; do not edit.")
    for pieces in CASES:
        value = exact_double("".join(text * count for text, count in pieces))
        listed = ", ".join("{%s, %d}" % (cpp_text(text), count) for text, count in pieces)
        if value is None:
            print("{{%s}, false, 0}," % listed)
        else:
            bits = struct.unpack("<Q", struct.pack("<d", value))[0]
            print("{{%s}, true, 0x%016x},  // %r" % (listed, bits, value))


if __name__ == "__main__":
    main()
