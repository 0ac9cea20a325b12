// The library's in-place transforms and its wrappers that open and close a
// named file; the reader is in kelread.cpp, the writers in kelwrite.cpp.
#include "kelutil.h"

#include "kelio.h"
#include "kelread.h"

extern "C" {

void kelEndianSwap(uint32_t *data, int nwords) {
  for (int i = 0; i < nwords; ++i) {
    uint32_t w = data[i];
    data[i] = (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
  }
}

void kelHalfrot(uint32_t *data, int nwords) {
  for (int i = 0; i < nwords; ++i) data[i] = (data[i] << 16) | (data[i] >> 16);
}

uint32_t *openReadCloseKelFile(const char *fname, int *size, uint32_t *addr) {
  kel::Input in;
  if (!in.open(fname)) {
    *size = -1;
    return nullptr;
  }
  return kel::readKelFile(in, size, addr);
}

int openWriteCloseKelFile(const char *fname, const uint32_t *data, int nwords, uint32_t addr) {
  kel::Output out;
  if (!out.open(fname)) return -1;
  if (writeKelFile(out.get(), data, nwords, addr) != 0) return -1;
  return out.commit() ? 0 : -1;
}

}  // extern "C"
