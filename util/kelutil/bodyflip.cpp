// bodyflip: reverse the byte order of every payload word of every section of
// a boot table; the entry word, the section headers, the closing zero word
// and whatever follows it are written back unchanged.
#include "bodyflip.h"
#include "kelcli.h"

namespace {

const char kUsage[] = "usage: %s infile outfile\n";
const kel::Help kHelp = {
    "bodyflip",
    kUsage,
    "byte-reverse the payload words of a boot table's sections",
    {{"infile", "input data file, a boot table"}, {"outfile", "output data file"}}};

const char *inname = nullptr;
const char *outname = nullptr;

class FlipBodies : public kel::Rewrite {
  bool change(uint32_t *data, std::size_t n, uint64_t at) override {
    walk.run(data, n, at);
    return true;
  }
  bodyflip::Walk walk;
};

int parseit(int ac, char **av) {
  if (ac != 3) return kel::usage(kUsage);
  inname = av[1];
  outname = av[2];
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;
  FlipBodies flip;
  return kel::rewrite(inname, outname, flip);
}
