// What the imgload and imgdump tests share: shell commands in a sandbox, and
// ELF files built there by real toolchains: a small program with code and
// constants at 10000, data loaded at 18000 but run at 200000, zeroed data
// after it, and a vector table alone at 300000.
#ifndef KEL_TESTS_IMGTOOLS_H
#define KEL_TESTS_IMGTOOLS_H

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace kt {

// Runs cmd with sh in the sandbox's folder; its exit status.
inline int sh(const Sandbox &box, const std::string &cmd) {
  const int status = std::system(("cd '" + box.dir() + "' && " + cmd).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// What cmd prints, or "" when it fails.
inline std::string shOut(const Sandbox &box, const std::string &cmd) {
  if (sh(box, "(" + cmd + ") > .out 2>/dev/null") != 0) return "";
  std::string s = box.read(".out");
  sh(box, "rm -f .out");
  return s;
}

inline bool have(const std::string &tool) {
  return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
}

const char kLinkerScript[] = R"(ENTRY(_start)
MEMORY { ROM (rx) : ORIGIN = 0x10000, LENGTH = 32K  RAM (rw) : ORIGIN = 0x200000, LENGTH = 64K }
SECTIONS {
  .text : { *(.text*) *(.rodata*) } > ROM
  .data : AT(0x18000) { *(.data*) } > RAM
  .bss (NOLOAD) : { *(.bss*) *(COMMON) } > RAM
  .vectors 0x300000 : { KEEP(*(.vectors)) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
)";

const char kProgramC[] = R"(const unsigned int table[4] = {0x11223344, 0x55667788, 1, 2};
unsigned int counter = 0x0badcafe;
unsigned int zeros[16];
__attribute__((section(".vectors"), used)) const unsigned int vectors[2] = {0x10000, 0xdeadbeef};
void _start(void) { for (;;) counter += table[counter & 3] + zeros[counter & 15]; }
)";

const char kProgramS[] = R"(  .text
  .globl _start
_start:
  lis 3, table@ha
  b _start
  .section .rodata
table: .long 0x11223344, 0x55667788
  .data
counter: .long 0x0badcafe
  .bss
zeros: .space 64
  .section .vectors,"a"
  .long 0x10000, 0xdeadbeef
)";

// The inputs of a merge: a boot loader at 0, an application as raw binary
// (for 0x1000), a settings page built for 0 (to move to 0x7f00); four bytes
// that overlap the boot loader's last word with others, a copy of it, and
// two files that enter at different addresses.
const std::pair<const char *, std::string> kMergeInputs[] = {
    {"boot.hex", ":0800000000200020091000009F\n:00000001FF\n"},
    {"app.bin", std::string("\x00\xbf\xfe\xe7", 4)},
    {"set.hex", ":08000000010000002A000000CD\n:00000001FF\n"},
    {"over.hex", ":040004000910FFFFE1\n:00000001FF\n"},
    {"copy.hex", ":0800000000200020091000009F\n:00000001FF\n"},
    {"e1.hex", ":0410000001020304E2\n:0400000500001000E7\n:00000001FF\n"},
    {"e2.hex", ":0420000005060708C2\n:0400000500002000D7\n:00000001FF\n"},
};

// A toolchain that builds the program as a.elf, and the binutils that read it.
struct Toolchain {
  std::string name;
  std::string probe;  // the tool that must be there
  std::string build;  // the commands, run in the sandbox
  std::string objcopy, objdump;
  bool bigEndian;
};

inline std::vector<Toolchain> toolchains() {
  const std::string gcc =
      "gcc -O1 -ffreestanding -fno-pic -fno-asynchronous-unwind-tables -nostdlib -static "
      "-no-pie -Wl,--build-id=none -T a.ld a.c -o a.elf ";
  return {
      {"x86_64", "gcc", gcc + "-m64", "objcopy", "objdump", false},
      {"i386", "gcc", gcc + "-m32", "objcopy", "objdump", false},
      // Big-endian, from Debian's cross binutils.
      {"powerpc", "powerpc-linux-gnu-as",
       "powerpc-linux-gnu-as a.s -o a.o && powerpc-linux-gnu-ld -T a.ld a.o -o a.elf",
       "powerpc-linux-gnu-objcopy", "powerpc-linux-gnu-objdump", true},
  };
}

inline void PrintTo(const Toolchain &t, std::ostream *os) {
  *os << t.name;
}

// Builds a.elf in box; false, with the reason, when the toolchain is missing.
inline bool buildElf(const Sandbox &box, const Toolchain &t, std::string &why) {
  if (!have(t.probe)) {
    why = t.probe + " is not installed (.ci/run installs it)";
    return false;
  }
  box.write("a.ld", kLinkerScript);
  box.write("a.c", kProgramC);
  box.write("a.s", kProgramS);
  if (sh(box, t.build + " 2> build.err") != 0) {
    why = "the " + t.name + " toolchain cannot build here: " + box.read("build.err");
    return false;
  }
  return true;
}

// A section as objdump -h reports it.
struct ElfSection {
  std::string name;
  uint32_t size, vma, lma;
  bool loaded;  // CONTENTS, ALLOC, LOAD
};

inline std::vector<ElfSection> sectionsOf(const Sandbox &box, const Toolchain &t) {
  std::istringstream in(shOut(box, t.objdump + " -h a.elf"));
  std::vector<ElfSection> r;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    unsigned idx;
    std::string name, size, vma, lma;
    if (!(f >> idx >> name >> size >> vma >> lma)) continue;
    std::string flags;
    std::getline(in, flags);
    const bool loaded = flags.find("CONTENTS") != std::string::npos &&
                        flags.find("ALLOC") != std::string::npos &&
                        flags.find("LOAD") != std::string::npos;
    r.push_back({name, static_cast<uint32_t>(std::stoul(size, nullptr, 16)),
                 static_cast<uint32_t>(std::stoul(vma, nullptr, 16)),
                 static_cast<uint32_t>(std::stoul(lma, nullptr, 16)), loaded});
  }
  return r;
}

inline uint32_t entryOf(const Sandbox &box) {
  const std::string h = shOut(box, "readelf -h a.elf | grep 'Entry point'");
  return static_cast<uint32_t>(std::stoul(h.substr(h.find("0x")), nullptr, 16));
}

// Bytes as words, four to a word, the last padded with zeros.
inline std::vector<uint32_t> wordsOf(const std::string &bytes, bool bigEndian) {
  std::vector<uint32_t> w((bytes.size() + 3) / 4, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned shift = bigEndian ? 24 - 8 * (i % 4) : 8 * (i % 4);
    w[i / 4] |= uint32_t{static_cast<unsigned char>(bytes[i])} << shift;
  }
  return w;
}

// A placed run of bytes: what a boot table section holds.
struct Run {
  uint32_t addr;
  std::string bytes;
};

// The boot table of runs that stand apart, as a data file.
inline std::string tableOf(uint32_t entry, std::vector<Run> runs, bool bigEndian) {
  std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.addr < b.addr; });
  std::vector<uint32_t> w = {entry};
  for (const Run &r : runs) {
    const std::vector<uint32_t> payload = wordsOf(r.bytes, bigEndian);
    w.push_back(static_cast<uint32_t>(payload.size() * 4));
    w.push_back(r.addr);
    w.insert(w.end(), payload.begin(), payload.end());
  }
  w.push_back(0);
  return kel(runs.front().addr, w);
}

}  // namespace kt

#endif
