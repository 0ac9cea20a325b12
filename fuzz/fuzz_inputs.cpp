// imgload's command line of several inputs, each with the options after it,
// and the merge of what they give against a plain reference: a memory of one
// byte per address, filled input by input as -overlap says. The inputs'
// images are made up from the rest of the data, so that the merge is reached
// without files.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kelimage.h"

namespace {

using kel::image::Fault;
using kel::image::Image;
using kel::image::Overlap;
using kel::image::ReadOptions;

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

// A check that fails names itself.
#define check(ok) ((ok) ? void() : fail(#ok, __LINE__))
[[noreturn]] void fail(const char *what, int line) {
  std::fprintf(stderr, "fuzz_inputs.cpp:%d: %s\n", line, what);
  std::abort();
}

const char *const kWords[] = {"-format", "elf",        "ihex",      "srec",     "bin",    "-addr",
                              "-offset", "-entryAddr", "-be",       "-le",      "-vaddr", "-bss",
                              "-only",   "-remove",    "-fill",     "-overlap", "same",   "first",
                              "last",    "error",      "-",         "-infile",  "a",      "b",
                              "0x10",    "-4",         "0xfffffffc"};

// The words of the command line: mostly the options and their values, so
// that the fuzzer finds them, now and then any text.
std::vector<std::string> commandLine(FuzzedDataProvider &in) {
  std::vector<std::string> words = {"imgload"};
  const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 16);
  for (std::size_t k = 0; k < n; ++k) {
    if (in.ConsumeBool()) {
      words.push_back(kWords[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kWords) - 1)]);
    } else {
      words.push_back(in.ConsumeRandomLengthString(10));
    }
  }
  return words;
}

// Reads the command line as imgload does; false where it refuses it.
bool parse(std::vector<std::string> &words, ReadOptions &options, std::size_t &named) {
  std::vector<char *> av;
  for (std::string &w : words) av.push_back(w.data());
  const int ac = static_cast<int>(av.size());
  named = 0;
  for (int i = 1; i < ac; ++i) {
    bool taken;
    if (kel::image::readOption(ac, av.data(), i, options, taken)) return false;
    if (taken) continue;
    const char *input;
    if (words[i] == "-infile") {
      if (++i >= ac) return false;
      input = kel::image::fileArg(av[i]);
    } else if (av[i][0] != '-' || !av[i][1]) {
      input = kel::image::fileArg(av[i]);
    } else {
      continue;  // imgload's own options, and unknown ones
    }
    if (kel::image::addInput(options, input)) {
      check(!input);  // only standard input is refused, and only twice
      return false;
    }
    ++named;
  }
  const char *fname;
  return !kel::image::checkReadOptions(options, fname);
}

// An input's image: a few short runs of bytes in address order, apart, and
// perhaps an entry and a byte order.
Image madeUp(FuzzedDataProvider &in) {
  Image image;
  std::uint64_t next = 0;
  const std::size_t runs = in.ConsumeIntegralInRange<std::size_t>(0, 3);
  for (std::size_t k = 0; k < runs; ++k) {
    // Addresses near the top and near each other, where the cases are.
    std::uint64_t addr = in.ConsumeBool() ? in.ConsumeIntegral<std::uint32_t>()
                                          : in.ConsumeIntegralInRange<std::uint32_t>(0, 64);
    if (addr < next) addr = next;
    const std::size_t size = in.ConsumeIntegralInRange<std::size_t>(1, 12);
    if (addr + size > kAddressSpace) break;
    kel::image::Section s;
    s.addr = static_cast<std::uint32_t>(addr);
    s.bytes = in.ConsumeBytes<unsigned char>(size);
    if (s.bytes.size() < size) s.bytes.resize(size, 0xAB);
    s.names.push_back({"s" + std::to_string(k), s.addr});
    image.sections.push_back(std::move(s));
    next = addr + size + in.ConsumeIntegralInRange<std::uint32_t>(1, 4);
  }
  image.hasEntry = in.ConsumeBool();
  image.entry = in.ConsumeIntegralInRange<std::uint32_t>(0, 2);
  image.hasOrder = in.ConsumeBool();
  image.bigEndian = in.ConsumeBool();
  return image;
}

struct Byte {
  unsigned char value;
  std::size_t input;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::string> words = commandLine(in);
  ReadOptions options;
  std::size_t named;
  if (!parse(words, options, named)) return 0;
  check(options.inputs.size() == (named ? named : 1));

  std::vector<Image> parts;
  for (std::size_t k = 0; k < options.inputs.size(); ++k) parts.push_back(madeUp(in));

  // The reference: the byte order and the entry first, input by input, then
  // the bytes.
  Fault::Kind want = Fault::none;
  bool ordered = false, bigEndian = false, entered = false;
  std::uint32_t entry = 0;
  for (std::size_t k = 0; k < parts.size() && !want; ++k) {
    const Image &p = parts[k];
    if (p.hasOrder && !ordered) {
      ordered = true;
      bigEndian = p.bigEndian;
    } else if (p.hasOrder && p.bigEndian != bigEndian &&
               options.order == kel::image::Order::input) {
      want = Fault::twoOrders;
      break;
    }
    const std::uint32_t moved = p.entry + options.inputs[k].offset;
    if (p.hasEntry && !entered) {
      entered = true;
      entry = moved;
    } else if (p.hasEntry && moved != entry && !options.entryGiven) {
      want = Fault::twoEntries;
    }
  }
  std::map<std::uint32_t, Byte> memory;
  for (std::size_t k = 0; k < parts.size() && !want; ++k) {
    for (const kel::image::Section &s : parts[k].sections) {
      for (std::size_t i = 0; i < s.size(); ++i) {
        const std::uint32_t at = s.addr + static_cast<std::uint32_t>(i) + options.inputs[k].offset;
        const auto [it, fresh] = memory.try_emplace(at, Byte{s.data()[i], k});
        if (fresh || options.overlap == Overlap::first) continue;
        if (options.overlap == Overlap::last) {
          it->second = {s.data()[i], k};
        } else if (options.overlap == Overlap::error) {
          want = Fault::inputsOverlap;
        } else if (it->second.value != s.data()[i]) {
          want = Fault::inputsDiffer;
        }
      }
    }
  }
  if (!want && memory.empty()) want = Fault::noBytes;

  Image merged;
  const char *fname;
  const Fault f = kel::image::merge(std::move(parts), options, merged, fname);
  check(f.kind == want);
  if (f.kind == Fault::inputsOverlap || f.kind == Fault::inputsDiffer) {
    check(f.value <= f.at && f.at <= f.other && f.other < kAddressSpace);
  }
  if (f) return 0;

  // The sections in address order, apart, each byte the reference's.
  std::size_t bytes = 0;
  std::uint64_t after = 0;
  for (const kel::image::Section &s : merged.sections) {
    check(s.addr >= after && s.size() > 0);
    after = kel::image::endOf(s);
    check(after <= kAddressSpace);
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto it = memory.find(s.addr + static_cast<std::uint32_t>(i));
      check(it != memory.end() && it->second.value == s.data()[i] && it->second.input == s.input);
    }
    bytes += s.size();
  }
  check(bytes == memory.size());
  check(merged.hasEntry == entered && (!entered || merged.entry == entry));
  check(merged.hasOrder == ordered && (!ordered || merged.bigEndian == bigEndian));
  return 0;
}
