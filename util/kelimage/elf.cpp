// ELF executables through libelf, the only part of the library that reads
// its headers: each allocated section at its load address (or its run
// address), its bytes in place in the file.
#include <gelf.h>
#include <libelf.h>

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
  if (kind == Fault::badElf) f.detail = elf_errmsg(-1);
  return f;
}

// Headers of n entries of size each at offset lie inside the file.
bool inFile(std::uint64_t offset, std::uint64_t n, std::uint64_t size, std::size_t fileSize) {
  return offset <= fileSize && n * size <= fileSize - offset;
}

struct ElfCloser {
  void operator()(Elf *e) const { elf_end(e); }
};

// Where a section's bytes are loaded: inside a loadable segment, the
// segment's physical address plus the section's place in it; elsewhere, its
// run address.
std::uint64_t loadAddress(const GElf_Shdr &sh, const std::vector<GElf_Phdr> &segments) {
  const bool contents = sh.sh_type != SHT_NOBITS;
  std::uint64_t lma = sh.sh_addr;
  for (const GElf_Phdr &ph : segments) {
    const bool kind = (ph.p_type == PT_LOAD && !(sh.sh_flags & SHF_TLS)) || ph.p_type == PT_TLS;
    if (!kind) continue;
    const bool inMemory = sh.sh_addr >= ph.p_vaddr && sh.sh_addr - ph.p_vaddr <= ph.p_memsz &&
                          sh.sh_size <= ph.p_memsz - (sh.sh_addr - ph.p_vaddr);
    const bool inFile =
        !contents || (sh.sh_offset >= ph.p_offset && sh.sh_offset - ph.p_offset <= ph.p_filesz &&
                      sh.sh_size <= ph.p_filesz - (sh.sh_offset - ph.p_offset));
    if (!inMemory || !inFile) continue;
    lma = contents ? ph.p_paddr + (sh.sh_offset - ph.p_offset)
                   : ph.p_paddr + (sh.sh_addr - ph.p_vaddr);
    break;
  }
  return lma;
}

// The file header: an executable's, with the byte order and the entry
// address it gives the image.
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
  image.bigEndian = eh.e_ident[EI_DATA] == ELFDATA2MSB;
  if (eh.e_entry >= kAddressSpace) {
    Fault f = fault(Fault::entryPast);
    f.value = eh.e_entry;
    return f;
  }
  image.hasEntry = true;
  image.entry = static_cast<std::uint32_t>(eh.e_entry);
  return {};
}

// The program headers, and the index of the section that names the
// sections.
Fault readSegments(Elf *elf, const GElf_Ehdr &eh, std::size_t size,
                   std::vector<GElf_Phdr> &segments, std::size_t &strndx) {
  std::size_t nseg, nsec;
  if (elf_getphdrnum(elf, &nseg) != 0 || elf_getshdrnum(elf, &nsec) != 0 ||
      elf_getshdrstrndx(elf, &strndx) != 0) {
    return elfFault(Fault::badElf);
  }
  // libelf reads headers that the file is too short to hold as none at all.
  if (!inFile(eh.e_phoff, nseg, eh.e_phentsize, size) ||
      !inFile(eh.e_shoff, nsec, eh.e_shentsize, size)) {
    Fault f = fault(Fault::badElf);
    f.detail = "its headers run past the end of the file";
    return f;
  }
  segments.resize(nseg);
  for (std::size_t i = 0; i < nseg; ++i) {
    if (!gelf_getphdr(elf, static_cast<int>(i), &segments[i])) return elfFault(Fault::badElf);
  }
  return {};
}

// The bytes of the allocated sections: those in the file in place, the
// zeros of those without contents when options ask for them.
Fault readSections(Elf *elf, unsigned char *data, std::size_t size, const LoadOptions &options,
                   const std::vector<GElf_Phdr> &segments, std::size_t strndx,
                   std::vector<Loaded> &loaded) {
  for (Elf_Scn *scn = nullptr; (scn = elf_nextscn(elf, scn));) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh)) return elfFault(Fault::badElf);
    if (!(sh.sh_flags & SHF_ALLOC) || sh.sh_size == 0) continue;
    const bool contents = sh.sh_type != SHT_NOBITS;
    if (!contents && !options.bss) continue;
    const char *n = elf_strptr(elf, strndx, sh.sh_name);
    Loaded l;
    l.name = n ? n : "[" + std::to_string(elf_ndxscn(scn)) + "]";
    if (contents && (sh.sh_offset > size || sh.sh_size > size - sh.sh_offset)) {
      return elfFault(Fault::pastFile, l.name);
    }
    const std::uint64_t addr =
        contents && !options.vaddr ? loadAddress(sh, segments) : std::uint64_t{sh.sh_addr};
    if (addr >= kAddressSpace || sh.sh_size > kAddressSpace - addr) {
      Fault f = elfFault(Fault::pastAddress, l.name);
      f.value = addr;
      return f;
    }
    l.section.addr = static_cast<std::uint32_t>(addr);
    l.section.names.push_back(l.name);
    if (contents) {
      l.section.from = data + sh.sh_offset;
      l.section.length = static_cast<std::size_t>(sh.sh_size);
    } else {
      l.section.bytes.assign(sh.sh_size, 0);
    }
    loaded.push_back(std::move(l));
  }
  return {};
}

}  // namespace

bool isElf(const unsigned char *data, std::size_t size) {
  return size >= 4 && std::memcmp(data, ELFMAG, SELFMAG) == 0;
}

Fault parseElf(unsigned char *data, std::size_t size, const LoadOptions &options, Image &image) {
  if (!isElf(data, size)) return fault(Fault::notElf);
  elf_version(EV_CURRENT);
  std::unique_ptr<Elf, ElfCloser> elf(elf_memory(reinterpret_cast<char *>(data), size));
  GElf_Ehdr eh;
  if (Fault f = readHeader(elf.get(), eh, image)) return f;
  std::vector<GElf_Phdr> segments;
  std::size_t strndx;
  if (Fault f = readSegments(elf.get(), eh, size, segments, strndx)) return f;
  std::vector<Loaded> loaded;
  if (Fault f = readSections(elf.get(), data, size, options, segments, strndx, loaded)) return f;
  Clash c;
  if (!join(loaded, false, image.sections, c)) {
    Fault f = elfFault(Fault::overlap, loaded[c.first].name);
    f.detail = loaded[c.second].name;
    f.value = c.at;
    return f;
  }
  if (image.sections.empty()) return fault(Fault::noBytes);
  return {};
}

}  // namespace image
}  // namespace kel
