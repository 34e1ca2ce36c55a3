#!/usr/bin/env python3
"""scrambled.py <password> <start key> <multiplier> <addend>

Prints the password as Vanteo.ini keeps it, worked out from the scrambler's definition on its
own (not with the programs' code): each character's low eight bits XOR the running key's high
byte, the key advancing with the scrambled character, as two upper-case hexadecimal digits.
"""
import sys

password = sys.argv[1]
key, multiplier, addend = (int(a) for a in sys.argv[2:5])
out = ""
for character in password:
    code = (ord(character) & 0xFF) ^ (key >> 8)
    key = ((key + code) * multiplier + addend) & 0xFFFF
    out += "%02X" % code
print(out)
