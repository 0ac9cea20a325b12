// keyimage: build the keyed boot image, a boot table of two sections. The
// first holds the blob at its start address. The second, at a fixed address,
// holds the 130-word signed key followed by the blob's start address and byte
// count.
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
// The entry word, two section headers, the two words after the key, and the
// closing zero.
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

// The keyed boot image around the blob's words, which pass through as they
// come. Before them go the entry word and the blob's section header; after
// them the key's section and the closing zero. The key is read first, but a
// fault in it is reported only once the blob has been read, whether the blob
// streams or is read whole: a run with both files bad reports the blob.
class KeyedImage : public kel::Rewrite {
 public:
  KeyedImage() { std::fill_n(key_, kKeyWords, 0u); }

  // Reads the key file and notes what is wrong with it, for refuse() to say:
  // it cannot be read, or does not hold 130 words.
  void readKey(const char *name) {
    kel::Input in;
    int n = 0;
    uint32_t junk;
    kel::Words words;
    if (in.open(name)) words.reset(kel::readKelFile(in, &n, &junk));
    unread_ = !words;
    if (!unread_ && n != kKeyWords) wrongSize_ = true;
    if (!unread_ && !wrongSize_) std::copy_n(words.get(), kKeyWords, key_);
  }

  bool plan(uint32_t &, uint32_t &count) override {
    blobWords_ = static_cast<int>(count);
    // The blob's byte count must fit its word; the image's count then fits too.
    if (unread_ || wrongSize_ || blobWords_ > 0x3FFFFFFF) return false;
    count += kKeyWords + kFrameWords;
    return true;
  }
  void begin(kel::WordSink &out) override {
    out.put(blobStart);
    out.put(blobBytes());
    out.put(blobStart);
  }
  void end(kel::WordSink &out) override {
    out.put((kKeyWords + 2) * 4);
    out.put(kKeyAddr);
    out.put(key_, kKeyWords);
    out.put(blobStart);
    out.put(blobBytes());
    out.put(0);
  }
  int refuse() override {
    if (unread_) return kel::readError(keyName, "Failed to read key file %s\n");
    if (wrongSize_) return kel::fail("error - key file must have exactly 130 32-bit words\n");
    return kel::fail("%d blob words are too many for one section\n", blobWords_);
  }

 private:
  uint32_t blobBytes() const { return static_cast<uint32_t>(blobWords_) * 4; }

  uint32_t key_[kKeyWords];
  int blobWords_ = 0;
  bool unread_ = false, wrongSize_ = false;
};

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  // Without a key file the key section carries zeros.
  KeyedImage image;
  if (keyName) image.readKey(keyName);
  const char kWriteFailed[] = "Error writing output file %s\n";  // opening or writing alike
  return kel::rewrite(blobName, outName, image, {"Failed to read input file %s\n"},
                      {kWriteFailed, kWriteFailed});
}
