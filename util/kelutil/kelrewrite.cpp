// rewrite(): runs a program's Rewrite from its input to its output, with the
// input read whole first or taken as it comes.
#include <cstdlib>

#include "kelcli.h"

namespace kel {

namespace {

// The output's words as a WordWriter formats them.
class ToWriter final : public WordSink {
 public:
  explicit ToWriter(WordWriter &w) : w_(w) {}
  void put(const std::uint32_t *w, std::size_t n) override { w_.put(w, n); }

 private:
  WordWriter &w_;
};

// Words to a run when the input is taken as it comes: 32 KiB fits the
// first-level cache, and an even count keeps every pair inside one run.
constexpr std::size_t kRun = 8192;

// Takes the words left in `words`, the first of them at index at, adds the
// padding after the last, and changes and puts them. Sets refused when the
// rewrite refuses a run; from then on the words are only checked.
void rewriteRest(WordReader &words, Rewrite &r, WordSink &sink, std::uint64_t at, bool &refused) {
  std::uint32_t run[kRun + 2];
  while (std::size_t n = words.take(run, kRun)) {
    if (words.left() == 0 && !words.failed()) {
      for (std::uint32_t k = 0; k < r.pad; ++k) run[n++] = 0;
    }
    if (!refused && !r.change(run, n, at)) refused = true;
    if (!refused) r.put(sink, run, n);
    at += n;
  }
}

// How a rewrite of the words as they come went.
struct Outcome {
  bool readFailed = false, refused = false, writeFailed = false;
};

// The rewrite of the words as they come, from the header on.
Outcome rewriteStream(Input &in, Output &out, Rewrite &r) {
  Outcome o;
  WordReader words(in.get());
  std::uint32_t addr, count;
  if (!words.header(addr, count)) {
    o.readFailed = true;
    return o;
  }
  o.refused = !r.plan(addr, count);
  // A refused input is only checked; nothing is written for it.
  WordWriter text(out, o.refused ? 0 : count, WordWriter::Words::asRead, r.upper);
  ToWriter sink(text);
  text.header(addr, count);
  if (!o.refused) r.begin(sink);
  rewriteRest(words, r, sink, 0, o.refused);
  o.readFailed = words.failed();
  if (!o.refused && !o.readFailed) r.end(sink);
  o.writeFailed = text.flush() != 0 || text.words() != count;
  return o;
}

// rewrite() as the words come, into an output that no one sees until it is
// complete.
int rewriteStreaming(Input &in, const char *inname, Output &out, Rewrite &r, const char *cannotRead,
                     const char *cannotWrite) {
  const Outcome o = rewriteStream(in, out, r);
  in.close();
  if (o.readFailed || o.refused) {
    out.discard();
    return o.readFailed ? readError(inname, cannotRead) : r.refuse();
  }
  return out.finish(o.writeFailed ? -1 : 0, cannotWrite);
}

// rewrite() with the input read whole first. open() opens the output only
// once the input is read and changed.
template <typename Open>
int rewriteWhole(Input &in, const char *inname, Rewrite &r, const char *cannotRead, Open open,
                 const char *cannotWrite) {
  int n;
  std::uint32_t addr;
  Words data(readKelFile(in, &n, &addr));
  in.close();
  if (!data) return readError(inname, cannotRead);
  std::uint32_t count = static_cast<std::uint32_t>(n);
  if (!r.plan(addr, count)) return r.refuse();
  // The array has no room for the padding. The last word and the padding go
  // in a buffer of their own, so that a pair never straddles two calls.
  const std::size_t total = static_cast<std::size_t>(n);
  const bool apart = r.pad && total;
  const std::size_t body = apart ? total - 1 : total;
  std::uint32_t tail[3] = {};
  const std::size_t tailWords = apart ? 1 + r.pad : 0;
  if (apart) tail[0] = data[body];
  if (!r.change(data.get(), body, 0) || (tailWords && !r.change(tail, tailWords, body))) {
    return r.refuse();
  }
  Output *out = open();
  if (!out) return kFailure;
  WordWriter text(*out, count, WordWriter::Words::atHand, r.upper);
  ToWriter sink(text);
  text.header(addr, count);
  r.begin(sink);
  r.put(sink, data.get(), body);
  r.put(sink, tail, tailWords);
  r.end(sink);
  const int written = text.flush() == 0 && text.words() == count ? 0 : -1;
  return out->finish(written, cannotWrite);
}

}  // namespace

int rewrite(const char *inname, const char *outname, Rewrite &r, const ReadTexts &reads,
            const WriteTexts &writes) {
  Input in;
  if (!in.open(inname)) return readError(inname, reads.cannotOpen);
  Output out;
  if (outname && out.openHidden(outname)) {
    return rewriteStreaming(in, inname, out, r, reads.cannotRead, writes.cannotWrite);
  }
  return rewriteWhole(
      in, inname, r, reads.cannotRead,
      [&]() -> Output * {
        if (out.open(outname)) return &out;
        writeError(outname, writes.cannotOpen);
        return nullptr;
      },
      writes.cannotWrite);
}

int rewrite(Input &in, Output &out, Rewrite &r, const char *cannotRead) {
  if (out.hidden()) return rewriteStreaming(in, nullptr, out, r, cannotRead, kCannotWrite);
  return rewriteWhole(
      in, nullptr, r, cannotRead, [&] { return &out; }, kCannotWrite);
}

bool checkData(const char *fname, int &n, std::uint32_t &addr, const ReadTexts &says) {
  Input in;
  if (!in.open(fname)) {
    readError(fname, says.cannotOpen);
    return false;
  }
  WordReader words(in.get());
  std::uint32_t count;
  if (!words.header(addr, count) || !words.drain()) {
    readError(fname, says.cannotRead);
    return false;
  }
  n = static_cast<int>(count);
  return true;
}

}  // namespace kel
