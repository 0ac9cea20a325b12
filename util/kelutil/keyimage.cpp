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

// The keyed boot image as the pieces it is written from, the blob's and the
// key's words where they stand: the blob's section, the key's, the words
// behind the key, the closing zero. Returns the number of words laid out.
struct Layout {
  uint32_t head[3], keyHead[2], tail[3];
  kel::Piece pieces[5];
};

int buildImage(Layout &l, const uint32_t *blob, int n, const uint32_t *key) {
  const uint32_t blobBytes = static_cast<uint32_t>(n) * 4;
  l.head[0] = blobStart;
  l.head[1] = blobBytes;
  l.head[2] = blobStart;
  l.keyHead[0] = (kKeyWords + 2) * 4;
  l.keyHead[1] = kKeyAddr;
  l.tail[0] = blobStart;
  l.tail[1] = blobBytes;
  l.tail[2] = 0;
  l.pieces[0] = {l.head, 3};
  l.pieces[1] = {blob, static_cast<std::size_t>(n)};
  l.pieces[2] = {l.keyHead, 2};
  l.pieces[3] = {key, kKeyWords};
  l.pieces[4] = {l.tail, 3};
  std::size_t i = 0;
  for (const kel::Piece &p : l.pieces) i += p.count;
  return static_cast<int>(i);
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
  Layout image;
  const int i = buildImage(image, blobData.get(), blobDataSize32, keyData.get());
  if (i != btblDataSize32) {
    std::fprintf(stderr,
                 "%s warning - generated file size not computed correctly. Expected %d, found "
                 "%d\n",
                 kel::name(), btblDataSize32, i);
  }

  const char kWriteFailed[] = "Error writing output file %s\n";  // opening or writing alike
  return kel::writeData(outName, image.pieces, 5, addr, {kWriteFailed, kWriteFailed});
}
