/* Copies a data file through the library: kelcopy in out */
#include <stdlib.h>

#include "kelutil.h"

int main(int argc, char **argv) {
  int n;
  uint32_t addr;
  uint32_t *words;
  if (argc != 3) return 2;
  words = openReadCloseKelFile(argv[1], &n, &addr);
  if (!words) return 1;
  kelEndianSwap(words, n);
  kelEndianSwap(words, n);
  if (openWriteCloseKelFile(argv[2], words, n, addr) != 0) return 1;
  free(words);
  return 0;
}
