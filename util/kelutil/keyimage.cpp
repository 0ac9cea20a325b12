// keyimage: build the keyed boot image, a boot table of two sections: the blob
// at its start address, then the 130-word signed key at the key section's fixed
// address, followed by the blob's start address and byte count.
#include <algorithm>
#include <cstring>

#include "kelcli.h"
#include "kelutil.h"

namespace {

const char kUsage[] =
    "usage: %s blobFile.kel -bstart startAddr [-key signedKeyFile.kel] [-out outfile]\n";
const kel::Help kHelp = {
    "keyimage",
    kUsage,
    "build a keyed boot image from a blob and a signed key",
    {{"blobFile.kel", "the blob, the image's data file"},
     {"-bstart startAddr", "the blob's start address and entry word; not 0"},
     {"-key signedKeyFile.kel", "the 130-word signed key; 130 zero words without it"},
     {"-out outfile", "output data file; standard output when left out"}}};

constexpr int kKeyWords = 130;
constexpr uint32_t kKeyAddr = 0x108EFD80;
// Entry word, two section headers, the two words behind the key, closing zero.
constexpr int kFrameWords = 8;

const char *blobName = nullptr;
const char *keyName = nullptr;
const char *outName = nullptr;
uint32_t blobStart = 0;  // 0: not provided

// Text with no number in it, or out of range, reads as 0 and so is refused.
uint32_t readInt(const char *s) {
  uint32_t ret = 0;
  return s && kel::scanNumber(s, ret) ? ret : 0;
}

int parseit(int ac, char **av) {
  if (ac == 1) return kel::usage(kUsage);
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-bstart")) {
      blobStart = readInt(kel::optionValue(ac, av, i));
    } else if (!std::strcmp(av[i], "-key")) {
      keyName = kel::optionValue(ac, av, i);
    } else if (!std::strcmp(av[i], "-out")) {
      outName = kel::optionValue(ac, av, i);
    } else if (!blobName) {
      blobName = av[i];
    } else {
      return kel::fail("Unkown argument: %s\n", av[i]);
    }
  }
  if (!blobName) return kel::fail("Blob input file (kel format) not specified\n");
  if (blobStart == 0) return kel::fail("no or invalid blob start address provided\n");
  return 0;
}

// Lays out the keyed boot image in btbl, which holds n + 138 words; returns the
// number of words filled.
int buildImage(uint32_t *btbl, const uint32_t *blob, int n, const uint32_t *key) {
  const uint32_t blobBytes = static_cast<uint32_t>(n) * 4;
  int i = 0;
  btbl[i++] = blobStart;
  btbl[i++] = blobBytes;
  btbl[i++] = blobStart;
  std::memcpy(&btbl[i], blob, static_cast<std::size_t>(n) * 4);
  i += n;
  btbl[i++] = (kKeyWords + 2) * 4;
  btbl[i++] = kKeyAddr;
  std::memcpy(&btbl[i], key, kKeyWords * 4);
  i += kKeyWords;
  btbl[i++] = blobStart;
  btbl[i++] = blobBytes;
  btbl[i++] = 0;
  return i;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  int blobDataSize32;
  uint32_t addr;
  kel::Words blobData =
      kel::readData(blobName, blobDataSize32, addr, "Failed to read input file %s\n");
  if (!blobData) return kel::kFailure;

  int keyDataSize32 = kKeyWords;
  kel::Words keyData;
  if (keyName) {
    uint32_t junk;
    keyData = kel::readData(keyName, keyDataSize32, junk, "Failed to read key file %s\n");
    if (!keyData) return kel::kFailure;
    if (keyDataSize32 != kKeyWords) {
      return kel::fail("error - key file must have exactly 130 32-bit words\n");
    }
  } else {
    // Without a key file the key section carries zeros.
    keyData = kel::allocWords(kKeyWords);
    if (!keyData) return kel::fail("malloc failure on %d unsigned ints\n", kKeyWords);
    std::fill_n(keyData.get(), kKeyWords, 0u);
  }

  // The blob's byte count must fit its word, and so then does the image's size.
  if (blobDataSize32 > 0x3FFFFFFF) {
    return kel::fail("%d blob words are too many for one section\n", blobDataSize32);
  }
  const int btblDataSize32 = blobDataSize32 + keyDataSize32 + kFrameWords;
  kel::Words btblData = kel::allocWords(btblDataSize32);
  if (!btblData) return kel::fail("malloc failed on %d unsigned ints\n", btblDataSize32);
  const int i = buildImage(btblData.get(), blobData.get(), blobDataSize32, keyData.get());
  if (i != btblDataSize32) {
    std::fprintf(stderr,
                 "%s warning - generated file size not computed correctly. Expected %d, found "
                 "%d\n",
                 kel::name(), btblDataSize32, i);
  }
  blobData.reset();
  keyData.reset();

  const char kWriteFailed[] = "Error writing output file %s\n";  // opening or writing alike
  return kel::writeData(outName, btblData.get(), btblDataSize32, addr,
                        {kWriteFailed, kWriteFailed});
}
