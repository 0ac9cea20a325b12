// halfrot: exchange the upper and lower halves of every data word.
//
// Both files are opened while the command line is parsed, in the order the
// options stand. The output is opened without emptying it and is truncated
// only once the input has been read, so a failed run leaves an existing
// output file as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "kelcli.h"
#include "kelutil.h"

namespace {

FILE *fin = nullptr;
FILE *fout = nullptr;
kel::File inFile, outFile;  // own fin and fout when they are named files
const char *inName = nullptr;
const char *outName = nullptr;

int usage() {
  return kel::usage("usage: %s [-in infile] [-out outfile]\n");
}

// Reading a file that opening it as the output has emptied would lose it, so
// the same name, or the same existing file under two names, is refused.
bool sameFile(const char *in, const char *out) {
  if (!std::strcmp(in, out)) return true;
  struct stat a, b;
  return stat(in, &a) == 0 && stat(out, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The output opened for writing, created when new, its content kept.
FILE *openOutput(const char *name) {
  int fd = open(name, O_WRONLY | O_CREAT, 0666);
  if (fd < 0) return nullptr;
  FILE *str = fdopen(fd, "w");
  if (!str) close(fd);
  return str;
}

int parseit(int argc, char **argv) {
  // The first "-in" and "-out" names, as the walk below takes them, are
  // compared before anything is opened.
  const char *in = nullptr, *out = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "-in")) {
      if (!in) in = argv[i + 1];
    } else if (!std::strcmp(argv[i], "-out")) {
      if (!out) out = argv[i + 1];
    } else {
      break;
    }
  }
  if (in && out && sameFile(in, out))
    return kel::fail("input and output are the same file %s\n", out);

  for (int i = 1; i < argc; ++i) {
    const char *value = argv[i + 1];  // argv[argc] is null: a last option has no file
    if (!std::strcmp(argv[i], "-in")) {
      if (fin || !value) return usage();
      if (!(fin = std::fopen(value, "r")))
        return kel::fail("Failed to open input file %s\n", value);
      inFile.reset(fin);
      inName = value;
      ++i;
    } else if (!std::strcmp(argv[i], "-out")) {
      if (fout || !value) return usage();
      if (!(fout = openOutput(value))) return kel::fail("Failed to open output file %s\n", value);
      outFile.reset(fout);
      outName = value;
      ++i;
    } else {
      return usage();
    }
  }
  if (!fin) fin = stdin;
  if (!fout) fout = stdout;
  return 0;
}

// Closes the files that parseit opened and are still open.
void closeFiles() {
  inFile.close();
  outFile.close();
  fin = fout = nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argv[0]);
  if (parseit(argc, argv) != 0) {
    closeFiles();
    return -1;
  }

  int n;
  uint32_t addr;
  kel::Words data(readKelFile(fin, &n, &addr));
  inFile.close();
  fin = nullptr;
  if (!data) {
    kel::fail("readKelFile failed t read the input file\n");
    closeFiles();
    return -1;
  }
  kelHalfrot(data.get(), n);

  // Only a regular file holds old content to drop; a device or pipe has none.
  struct stat st;
  if (outName && fstat(fileno(fout), &st) == 0 && S_ISREG(st.st_mode) &&
      ftruncate(fileno(fout), 0) != 0) {
    closeFiles();
    return kel::writeError(outName);
  }
  int status = kel::closeOutput(outFile, outName, writeKelFile(fout, data.get(), n, addr));
  fout = nullptr;
  return status;
}
