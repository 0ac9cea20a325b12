// The ELF reader, the library's one file that uses libelf: each allocated
// section at its load address (or its run address), its bytes left in place
// in the file.
#include <fnmatch.h>
#include <gelf.h>
#include <libelf.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"

namespace kel {
namespace image {

namespace {

Fault elfFault(Fault::Kind kind, const std::string &section = "") {
  Fault f = fault(kind);
  f.section = section;
  if (kind == Fault::badElf) {
    const char *why = elf_errmsg(-1);
    f.detail = why ? why : "libelf cannot read it";
  }
  return f;
}

Fault malformed(const std::string &why) {
  Fault f = fault(Fault::badElf);
  f.detail = why;
  return f;
}

// libelf trusts the identification bytes, and reads a file too short for its
// header as having none. Both are checked here, so that the fault says what
// is wrong.
Fault checkIdent(const unsigned char *data, std::size_t size) {
  if (size < EI_NIDENT) {
    return malformed("the file is " + std::to_string(size) + " bytes, shorter than its " +
                     std::to_string(EI_NIDENT) + "-byte identification");
  }
  const struct {
    int at;
    const char *what, *allowed;
    unsigned char low, high;
  } kBytes[] = {
      {EI_CLASS, "class", "1 (32-bit) or 2 (64-bit)", ELFCLASS32, ELFCLASS64},
      {EI_DATA, "byte order", "1 (least significant byte first) or 2 (most)", ELFDATA2LSB,
       ELFDATA2MSB},
      {EI_VERSION, "version", "1", EV_CURRENT, EV_CURRENT},
  };
  for (const auto &b : kBytes) {
    if (data[b.at] < b.low || data[b.at] > b.high) {
      return malformed("identification byte " + std::to_string(b.at) + " (the " + b.what + ") is " +
                       std::to_string(data[b.at]) + ", not " + b.allowed);
    }
  }
  const std::size_t header = data[EI_CLASS] == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  if (size < header) {
    return malformed("the file is " + std::to_string(size) + " bytes, shorter than its " +
                     std::to_string(header) + "-byte header");
  }
  return {};
}

// Checks that a table of n entries of `size` bytes at offset lies inside the
// file; the fault names the table that runs past the end.
Fault tableInFile(const char *what, std::uint64_t offset, std::uint64_t n, std::uint64_t size,
                  std::size_t fileSize) {
  if (n == 0 || (offset <= fileSize && n * size <= fileSize - offset)) return {};
  return malformed("the file ends at byte " + std::to_string(fileSize) + ", inside its " + what +
                   " (bytes " + std::to_string(offset) + " to " +
                   std::to_string(offset + n * size) + ")");
}

struct ElfCloser {
  void operator()(Elf *e) const { elf_end(e); }
};

// An address as 32 bits: an ELF64 address whose upper 33 bits are all ones
// is a 32-bit one sign-extended, as MIPS and RISC-V code models make them.
bool address32(std::uint64_t v, bool elf64, std::uint64_t &out) {
  if (v < kAddressSpace) {
    out = v;
    return true;
  }
  if (elf64 && v >> 31 == 0x1FFFFFFFFu) {
    out = v & 0xFFFFFFFFu;
    return true;
  }
  out = v;
  return false;
}

// Where the bytes of a section with contents are loaded. A segment that
// holds the section by both its run address and its bytes in the file
// places it as objcopy does: the segment's physical address plus the
// section's offset into it. Where none does, the loadable segment whose file
// bytes hold the section's places it the same way, unless bySections: a
// linker that stores a section's initial bytes apart from where it runs (RW
// data in flash, as armlink and some IAR layouts do) may give that segment
// the storing address as its run address too, where objcopy's placement
// does not look. Elsewhere, the section's run address.
std::uint64_t loadAddress(const GElf_Shdr &sh, const std::vector<GElf_Phdr> &segments,
                          bool bySections) {
  const GElf_Phdr *holder = nullptr;
  for (const GElf_Phdr &ph : segments) {
    const bool inFile = sh.sh_offset >= ph.p_offset && sh.sh_offset - ph.p_offset <= ph.p_filesz &&
                        sh.sh_size <= ph.p_filesz - (sh.sh_offset - ph.p_offset);
    if (!inFile) continue;
    const bool kind = (ph.p_type == PT_LOAD && !(sh.sh_flags & SHF_TLS)) || ph.p_type == PT_TLS;
    const bool inMemory = sh.sh_addr >= ph.p_vaddr && sh.sh_addr - ph.p_vaddr <= ph.p_memsz &&
                          sh.sh_size <= ph.p_memsz - (sh.sh_addr - ph.p_vaddr);
    if (kind && inMemory) return ph.p_paddr + (sh.sh_offset - ph.p_offset);
    if (!holder && !bySections && ph.p_type == PT_LOAD) holder = &ph;
  }
  return holder ? holder->p_paddr + (sh.sh_offset - holder->p_offset) : sh.sh_addr;
}

// Reads the file header, refuses anything but an executable or a shared
// object, and gives the image its byte order and entry address.
Fault readHeader(Elf *elf, GElf_Ehdr &eh, Image &image) {
  if (!elf || elf_kind(elf) != ELF_K_ELF || !gelf_getehdr(elf, &eh)) {
    return elfFault(Fault::badElf);
  }
  if (eh.e_type == ET_REL) return fault(Fault::relocatable);
  if (eh.e_type != ET_EXEC && eh.e_type != ET_DYN) {
    Fault f = fault(Fault::notExecutable);
    f.value = eh.e_type;
    return f;
  }
  image.hasOrder = true;
  image.bigEndian = eh.e_ident[EI_DATA] == ELFDATA2MSB;
  std::uint64_t entry;
  if (!address32(eh.e_entry, eh.e_ident[EI_CLASS] == ELFCLASS64, entry)) {
    Fault f = fault(Fault::entryPast);
    f.value = eh.e_entry;
    return f;
  }
  image.hasEntry = true;
  image.entry = static_cast<std::uint32_t>(entry);
  return {};
}

// Reads the program headers, their addresses made 32-bit where they fit,
// and the index of the section that holds the section names.
Fault readSegments(Elf *elf, const GElf_Ehdr &eh, std::size_t size,
                   std::vector<GElf_Phdr> &segments, std::size_t &strndx) {
  // The header's own counts are checked first: libelf reads a count as 0
  // when the file ends inside its table. PN_XNUM, or 0 section headers at a
  // nonzero offset, means the count stands in the first section header, so
  // at least one entry must be in the file.
  const std::uint64_t phnum = eh.e_phnum == PN_XNUM ? 1 : eh.e_phnum;
  const std::uint64_t shnum = eh.e_shoff && eh.e_shnum == 0 ? 1 : eh.e_shnum;
  if (Fault f = tableInFile("program headers", eh.e_phoff, phnum, eh.e_phentsize, size)) return f;
  if (Fault f = tableInFile("section headers", eh.e_shoff, shnum, eh.e_shentsize, size)) return f;
  std::size_t nseg, nsec;
  if (elf_getphdrnum(elf, &nseg) != 0 || elf_getshdrnum(elf, &nsec) != 0 ||
      elf_getshdrstrndx(elf, &strndx) != 0) {
    return elfFault(Fault::badElf);
  }
  if (Fault f = tableInFile("program headers", eh.e_phoff, nseg, eh.e_phentsize, size)) return f;
  if (Fault f = tableInFile("section headers", eh.e_shoff, nsec, eh.e_shentsize, size)) return f;
  const bool elf64 = eh.e_ident[EI_CLASS] == ELFCLASS64;
  segments.resize(nseg);
  for (std::size_t i = 0; i < nseg; ++i) {
    GElf_Phdr &ph = segments[i];
    if (!gelf_getphdr(elf, static_cast<int>(i), &ph)) return elfFault(Fault::badElf);
    // Each address as 32 bits where it fits, and as it is where it does not,
    // so that a section in the segment that would load there is refused:
    // narrowing both or neither would find a sign-extended run address
    // outside its segment and load the section there.
    std::uint64_t v, p;
    if (address32(ph.p_vaddr, elf64, v)) ph.p_vaddr = v;
    if (address32(ph.p_paddr, elf64, p)) ph.p_paddr = p;
  }
  return {};
}

bool matches(const std::vector<std::string> &patterns, const char *name) {
  for (const std::string &p : patterns) {
    if (fnmatch(p.c_str(), name, 0) == 0) return true;
  }
  return false;
}

// The allocated sections that -only and -remove choose. One with contents
// refers to its bytes in place in the file. One without contents becomes a
// count of zeros under -bss, unless it is thread-local: those take no
// address space of their own.
Fault readSections(Elf *elf, unsigned char *data, std::size_t size, const LoadOptions &options,
                   bool elf64, const std::vector<GElf_Phdr> &segments, std::size_t strndx,
                   std::vector<Loaded> &loaded) {
  for (Elf_Scn *scn = nullptr; (scn = elf_nextscn(elf, scn));) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh)) return elfFault(Fault::badElf);
    if (!(sh.sh_flags & SHF_ALLOC) || sh.sh_size == 0) continue;
    const bool contents = sh.sh_type != SHT_NOBITS;
    if (!contents && (!options.bss || (sh.sh_flags & SHF_TLS))) continue;
    const char *n = elf_strptr(elf, strndx, sh.sh_name);
    Loaded l;
    l.name = n ? n : "[" + std::to_string(elf_ndxscn(scn)) + "]";
    if (!options.only.empty() && !matches(options.only, l.name.c_str())) continue;
    if (matches(options.remove, l.name.c_str())) continue;
    if (contents && (sh.sh_offset > size || sh.sh_size > size - sh.sh_offset)) {
      return elfFault(Fault::pastFile, l.name);
    }
    // Compressed bytes in the file are not the bytes loaded.
    if (sh.sh_flags & SHF_COMPRESSED) return elfFault(Fault::compressed, l.name);
    std::uint64_t runAddr;
    if (!address32(sh.sh_addr, elf64, runAddr)) {
      Fault f = elfFault(Fault::addressPast, l.name);
      f.value = sh.sh_addr;
      return f;
    }
    sh.sh_addr = runAddr;
    const std::uint64_t addr =
        contents && !options.vaddr ? loadAddress(sh, segments, options.sections) : runAddr;
    if (addr >= kAddressSpace) {
      Fault f = elfFault(Fault::addressPast, l.name);
      f.value = addr;
      return f;
    }
    if (sh.sh_size > kAddressSpace - addr) {
      Fault f = elfFault(Fault::pastAddress, l.name);
      f.value = addr;
      return f;
    }
    l.section.addr = static_cast<std::uint32_t>(addr);
    l.section.names.push_back({l.name, l.section.addr});
    if (contents) {
      l.section.from = data + sh.sh_offset;
      l.section.length = static_cast<std::size_t>(sh.sh_size);
    } else {
      l.zeros = static_cast<std::size_t>(sh.sh_size);
    }
    loaded.push_back(std::move(l));
  }
  return {};
}

// Gives the runs of zeros memory once they are known not to overlap: one
// calloc block, which the system clears, so that it takes no memory until
// it is read.
Fault giveZeros(Image &image) {
  std::uint64_t total = 0;
  for (const Section &s : image.sections) {
    if (!s.from) total += s.length;
  }
  if (!total) return {};
  auto *zeros = static_cast<unsigned char *>(std::calloc(static_cast<std::size_t>(total), 1));
  if (!zeros) return fault(Fault::outOfMemory);
  image.zeros = Buffer(zeros, static_cast<std::size_t>(total), Buffer::Held::heap);
  for (Section &s : image.sections) {
    if (s.from) continue;
    s.from = zeros;
    zeros += s.length;
  }
  return {};
}

}  // namespace

Fault parseElf(unsigned char *data, std::size_t size, const LoadOptions &options, Image &image) {
  if (!isElf(data, size)) return fault(Fault::notElf);
  if (Fault f = checkIdent(data, size)) return f;
  elf_version(EV_CURRENT);
  std::unique_ptr<Elf, ElfCloser> elf(elf_memory(reinterpret_cast<char *>(data), size));
  GElf_Ehdr eh;
  if (Fault f = readHeader(elf.get(), eh, image)) return f;
  std::vector<GElf_Phdr> segments;
  std::size_t strndx;
  if (Fault f = readSegments(elf.get(), eh, size, segments, strndx)) return f;
  std::vector<Loaded> loaded;
  const bool elf64 = eh.e_ident[EI_CLASS] == ELFCLASS64;
  if (Fault f = readSections(elf.get(), data, size, options, elf64, segments, strndx, loaded)) {
    return f;
  }
  Clash c;
  bool overlapped;
  if (!join(loaded, false, image.sections, c, overlapped)) {
    Fault f = elfFault(Fault::overlap, loaded[c.first].name);
    f.detail = loaded[c.second].name;
    f.value = c.at;
    return f;
  }
  if (image.sections.empty()) return fault(Fault::noBytes);
  return giveZeros(image);
}

}  // namespace image
}  // namespace kel
