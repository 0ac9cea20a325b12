// entryprefix: turn a section stream back into a boot table by putting an
// entry word in front of its words, which are copied unchanged.
#include <cstring>

#include "kelcli.h"
#include "kelutil.h"

namespace {

const char kUsage[] = "usage: %s [-entry entryAddr] infile outfile\n";
const kel::Help kHelp = {"entryprefix",
                         kUsage,
                         "put an entry word in front of a section stream",
                         {{"-entry entryAddr", "the entry word; default the input's load address"},
                          {"infile", "the section stream; standard input when left out"},
                          {"outfile", "the boot table; standard output when left out"}}};

const char *infile = nullptr;
const char *outfile = nullptr;
uint32_t entry = 0xFFFFFFFF;  // FFFFFFFF: not given, take the input's load address

bool parseInt(const char *s, const char *option, uint32_t &value) {
  return kel::numberArg(s, option, value);
}

int parseit(int ac, char **av) {
  if (ac <= 2) return kel::usage(kUsage);
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-entry")) {
      const char *option = av[i];
      if (!parseInt(kel::optionValue(ac, av, i), option, entry)) return kel::kFailure;
    } else if (!infile) {
      infile = av[i];
    } else if (!outfile) {
      outfile = av[i];
    } else {
      return kel::fail("uknown command line argument %s\n", av[i]);
    }
  }
  return 0;
}

// The entry word, then the stream's words.
class EntryFirst : public kel::Rewrite {
  bool plan(uint32_t &addr, uint32_t &count) override {
    if (entry == 0xFFFFFFFF) entry = addr;
    size = static_cast<int>(count);
    // The reader refuses counts of 0x80000000 and more, so the count written
    // must stay below that.
    if (size >= 0x7FFFFFFF) return false;
    ++count;
    return true;
  }
  void begin(kel::WordSink &out) override { out.put(entry); }
  int refuse() override { return kel::fail("%d words and the entry word are too many\n", size); }

  int size = 0;
};

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  EntryFirst prefixed;
  return kel::rewrite(infile, outfile, prefixed, "Failed to open input file %s\n");
}
