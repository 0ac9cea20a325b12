/*
 * Runs keyimage through a table of cases, each giving the command line, the input files and the
 * exit status, message or output the run must end with. The expected images are built in memory by
 * image() from a blob, a start address and 130 key words, so the successful rows compare a whole
 * output rather than single fields. badStart() makes the rows that differ only in how -bstart is
 * given. The constants feed one another and then the table, so each must stay defined above its
 * first use.
 */
#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

// An empty command line gets this text; a missing blob name or start address has a message of its
// own.
const std::string kUsage =
    "usage: keyimage blobFile.kel -bstart startAddr [-key signedKeyFile.kel] [-out outfile]\n";
// The same text covers an absent -bstart, one with no value after it, and values that are zero or
// not readable as a number in range.
const std::string kBadStart = "keyimage: no or invalid blob start address provided\n";
// Put into b.kel before a run, so that a row starts with an output file already there, as in
// existing_output_replaced.
const std::string kOld = "existing output\n";

// Makes n consecutive words from base, so a lost, repeated or swapped key word changes the image.
// The default of 130 is the one length keyimage accepts; short_key and long_key pass 129 and 131
// to land just on either side of it.
std::vector<uint32_t> keyWords(uint32_t base, int n = 130) {
  std::vector<uint32_t> k;
  for (int i = 0; i < n; ++i) k.push_back(base + static_cast<uint32_t>(i));
  return k;
}

// Three words, so the byte count in the expected image is 12.
const std::vector<uint32_t> kBlob = {0x11, 0x22, 0x33};
const std::string kBlobFile = kel(0x800, kBlob);
// The key file's address 0x999 differs from the blob's 0x800 and the usual start 0x1000, so an
// output that took the wrong one would not match.
const std::string kKeyFile = kel(0x999, keyWords(0xC0DE0000));

// The keyed boot image as its layout gives it, under the blob file's address.
std::string image(uint32_t addr, uint32_t start, const std::vector<uint32_t> &blob,
                  const std::vector<uint32_t> &key) {
  // The image counts the blob in bytes, 4 to a word; an empty blob gives 0 and the words around it
  // stay.
  const uint32_t bytes = static_cast<uint32_t>(blob.size()) * 4;
  // Three words go ahead of the blob, with the start address both first and third. For kBlob at
  // 0x1000 they are 0x1000, 12, 0x1000.
  std::vector<uint32_t> w = {start, bytes, start};
  w.insert(w.end(), blob.begin(), blob.end());
  // This word is fixed and does not follow key.size(), so it is the same for the keyed and the
  // unkeyed image.
  w.push_back(528);
  w.push_back(0x108EFD80);
  w.insert(w.end(), key.begin(), key.end());
  // The start and byte count come again after the key, then a closing 0. With kBlob and 130 key
  // words the image has 3 + 3 + 2 + 130 + 3 = 141 words.
  w.push_back(start);
  w.push_back(bytes);
  w.push_back(0);
  return kel(addr, w);
}

const std::string kKeyed = image(0x800, 0x1000, kBlob, keyWords(0xC0DE0000));
// Without a key the image keeps its full length: the 130 key places hold zeros and the words
// around them do not change.
const std::string kUnkeyed = image(0x800, 0x1000, kBlob, std::vector<uint32_t>(130, 0));

// The blob file is sound in these rows, which leaves the start address as the only reason to fail.
// args is the whole command line, so a row can also leave the value out.
Case badStart(const std::string &name, std::vector<std::string> args) {
  return Case("start_" + name)
      .run(std::move(args))
      .file("a.kel", kBlobFile)
      .exits(255)
      .says(kBadStart);
}

// Rows without -out expect the image on standard output, rows with it in the named file. A start
// of -1 is accepted and stands in the image as 0xFFFFFFFF, while decimal 2147483648 is refused. An
// option given last without its value falls back to its default: -key then means no key even after
// an earlier one, and -out means standard output.
const Case kCases[] = {
    Case("no_arguments").exits(255).says(kUsage),
    Case("blob_without_start").run({"a.kel"}).file("a.kel", kBlobFile).exits(255).says(kBadStart),
    Case("start_without_blob")
        .run({"-bstart", "0x1000"})
        .exits(255)
        .says("keyimage: Blob input file (kel format) not specified\n"),
    badStart("zero", {"a.kel", "-bstart", "0"}),
    badStart("hex_zero", {"a.kel", "-bstart", "0x0"}),
    badStart("upper_x_is_decimal_zero", {"a.kel", "-bstart", "0X1000"}),
    badStart("empty", {"a.kel", "-bstart", ""}),
    badStart("word", {"a.kel", "-bstart", "start"}),
    badStart("last_argument", {"a.kel", "-bstart"}),
    badStart("hex_above_32_bits", {"a.kel", "-bstart", "0x100000000"}),
    badStart("decimal_above_signed_range", {"a.kel", "-bstart", "2147483648"}),

    // The header keeps the blob file's address, not the key's nor the start.
    Case("blob_and_key")
        .run({"a.kel", "-bstart", "0x1000", "-key", "k.kel", "-out", "b.kel"})
        .file("a.kel", kBlobFile)
        .file("k.kel", kKeyFile)
        .leaves("b.kel", kKeyed),
    Case("decimal_start_and_options_first")
        .run({"-key", "k.kel", "-bstart", "4096", "a.kel"})
        .file("a.kel", kBlobFile)
        .file("k.kel", kKeyFile)
        .prints(kKeyed),
    Case("minus_one_start")
        .run({"a.kel", "-bstart", "-1", "-key", "k.kel"})
        .file("a.kel", kBlobFile)
        .file("k.kel", kKeyFile)
        .prints(image(0x800, 0xFFFFFFFF, kBlob, keyWords(0xC0DE0000))),
    Case("empty_blob")
        .run({"a.kel", "-bstart", "0x20", "-key", "k.kel"})
        .file("a.kel", kel(0x40, {}))
        .file("k.kel", kKeyFile)
        .prints(image(0x40, 0x20, {}, keyWords(0xC0DE0000))),
    Case("no_key_gives_zero_key_words")
        .run({"a.kel", "-bstart", "0x1000"})
        .file("a.kel", kBlobFile)
        .prints(kUnkeyed),
    Case("second_key_wins")
        .run({"a.kel", "-bstart", "0x1000", "-key", "k.kel", "-key", "j.kel"})
        .file("a.kel", kBlobFile)
        .file("k.kel", kel(0, keyWords(0x5000)))
        .file("j.kel", kKeyFile)
        .prints(kKeyed),
    Case("last_key_means_none")
        .run({"a.kel", "-bstart", "0x1000", "-key", "k.kel", "-key"})
        .file("a.kel", kBlobFile)
        .file("k.kel", kKeyFile)
        .prints(kUnkeyed),
    Case("last_out_writes_standard_output")
        .run({"a.kel", "-bstart", "0x1000", "-out", "b.kel", "-out"})
        .file("a.kel", kBlobFile)
        .prints(kUnkeyed),
    Case("existing_output_replaced")
        .run({"a.kel", "-bstart", "0x1000", "-out", "b.kel"})
        .file("a.kel", kBlobFile)
        .file("b.kel", kOld)
        .leaves("b.kel", kUnkeyed),
    Case("no_option_taken_as_blob")
        .run({"-k", "-bstart", "0x1000"})
        .exits(255)
        .says("keyimage: Failed to read input file -k\n"),
    Case("two_file_names")
        .run({"a.kel", "b.kel", "-bstart", "0x1000"})
        .exits(255)
        .says("keyimage: Unkown argument: b.kel\n"),

    Case("short_key")
        .run({"a.kel", "-bstart", "0x1000", "-key", "k.kel", "-out", "b.kel"})
        .file("a.kel", kBlobFile)
        .file("k.kel", kel(0, keyWords(1, 129)))
        .file("b.kel", kOld)
        .exits(255)
        .says("keyimage: error - key file must have exactly 130 32-bit words\n"),
    Case("long_key")
        .run({"a.kel", "-bstart", "0x1000", "-key", "k.kel"})
        .file("a.kel", kBlobFile)
        .file("k.kel", kel(0, keyWords(1, 131)))
        .exits(255)
        .says("keyimage: error - key file must have exactly 130 32-bit words\n"),
    Case("missing_blob")
        .run({"a.kel", "-bstart", "0x1000", "-out", "b.kel"})
        .file("b.kel", kOld)
        .exits(255)
        .says("keyimage: Failed to read input file a.kel\n"),
    Case("malformed_blob")
        .run({"a.kel", "-bstart", "0x1000", "-out", "b.kel"})
        .file("a.kel", "1651 1 800 1 4\n0x1\n0x2\n")
        .exits(255)
        .says("keyimage: Failed to read input file a.kel\n"),
    Case("missing_key")
        .run({"a.kel", "-bstart", "0x1000", "-key", "k.kel", "-out", "b.kel"})
        .file("a.kel", kBlobFile)
        .file("b.kel", kOld)
        .exits(255)
        .says("keyimage: Failed to read key file k.kel\n"),
    Case("malformed_key")
        .run({"a.kel", "-bstart", "0x1000", "-key", "k.kel"})
        .file("a.kel", kBlobFile)
        .file("k.kel", "1651 1 0 1 82\n0xzz\n")
        .exits(255)
        .says("keyimage: Failed to read key file k.kel\n"),
    Case("output_folder_missing")
        .run({"a.kel", "-bstart", "0x1000", "-out", "no/b.kel"})
        .file("a.kel", kBlobFile)
        .exits(255)
        .says("keyimage: Error writing output file no/b.kel\n"),
    Case("full_disk")
        .run({"a.kel", "-bstart", "0x1000", "-out", "/dev/full"})
        .file("a.kel", kBlobFile)
        .exits(255)
        .says("keyimage: Error writing output file /dev/full\n"),
    Case("full_standard_output")
        .run({"a.kel", "-bstart", "0x1000"})
        .file("a.kel", kBlobFile)
        .stdoutGoes(kt::Stdout::full)
        .exits(255)
        .says("keyimage: error writing standard output\n"),
    Case("closed_pipe")
        .run({"a.kel", "-bstart", "0x1000"})
        .file("a.kel", kBlobFile)
        .stdoutGoes(kt::Stdout::closedPipe)
        .exits(255)
        .says("keyimage: error writing standard output\n"),
};

KT_CASES(keyimage, kCases);

}  // namespace
