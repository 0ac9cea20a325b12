MEMORY { R : ORIGIN = (1 << 4) | 0x3 & ~0, LENGTH = 0x80000000 * 2 / 4 % 7 + 10h + 101b + 17o + $10 + 010 }
