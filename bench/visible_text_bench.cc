// Micro benchmark of the visible-text reader on real documentation HTML.
//
//   cmake -S bench -B build/bench-tools -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/bench-tools -j4 --target visible_text_bench
//   build/bench-tools/visible_text_bench [--benchmark_filter=...]
//
// The documents come from $VISIBLE_TEXT_BENCH_DIR, or Debian's postgresql-doc-15.
// Besides the reader alone and with an excerpt, it times the raw prefilter (a document can
// hold a word only if its raw bytes hold the word, a prefix of it followed by "<", "&#",
// or a named reference whose text holds one of the word's letters; see prefilterMayHold)
// and checks it against the reader: no document it rules out may hold the word.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text/case_folding.h"
#include "text/excerpt.h"
#include "text/named_references.h"
#include "text/visible_text.h"

namespace {

const std::vector<std::string>& documents() {
  static const std::vector<std::string> docs = [] {
    const char* dir = std::getenv("VISIBLE_TEXT_BENCH_DIR");
    std::vector<std::string> result;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             dir ? dir : "/usr/share/doc/postgresql-doc-15/html")) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".html" && ext != ".htm")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      result.push_back(text.str());
    }
    if (result.empty()) {
      std::fprintf(stderr, "no documents: install postgresql-doc-15\n");
      std::exit(1);
    }
    return result;
  }();
  return docs;
}

std::size_t totalBytes() {
  std::size_t total = 0;
  for (const std::string& d : documents()) total += d.size();
  return total;
}

void feedInPieces(VisibleTextReader& reader, std::string_view doc) {
  constexpr std::size_t kPiece = 65536;  // as the matcher reads
  for (std::size_t at = 0; at < doc.size(); at += kPiece) reader.feed(doc.substr(at, kPiece));
  reader.finish();
}

// Every document read, its text yielded, by `decoder`.
void readWith(benchmark::State& state, TextDecoder& decoder) {
  std::size_t characters = 0;
  VisibleTextReader reader(decoder, [&](std::u32string_view t) { characters += t.size(); });
  for (auto _ : state) {
    for (const std::string& doc : documents()) feedInPieces(reader, doc);
  }
  benchmark::DoNotOptimize(characters);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes()));
}

void BM_VisibleText(benchmark::State& state) {
  Latin1Decoder decoder;
  readWith(state, decoder);
}
BENCHMARK(BM_VisibleText)->Unit(benchmark::kMillisecond);

// The reader with its body text dropped (the state of a document read up to a place of
// interest): tags, references in attributes, title and meta elements still read.
void BM_VisibleTextDiscarded(benchmark::State& state) {
  Latin1Decoder decoder;
  std::size_t characters = 0;
  VisibleTextReader reader(decoder, [&](std::u32string_view t) { characters += t.size(); });
  for (auto _ : state) {
    for (const std::string& doc : documents()) {
      reader.discardBody(true);
      feedInPieces(reader, doc);
    }
  }
  benchmark::DoNotOptimize(characters);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes()));
}
BENCHMARK(BM_VisibleTextDiscarded)->Unit(benchmark::kMillisecond);

// The reader counting the words of the body instead of yielding them (what a relevance
// order needs of a document that cannot hold a term): the least a reading of the whole
// body costs.
void BM_VisibleTextCounted(benchmark::State& state) {
  Latin1Decoder decoder;
  std::uint64_t words = 0;
  VisibleTextReader reader(decoder, [](std::u32string_view) {});
  for (auto _ : state) {
    for (const std::string& doc : documents()) {
      reader.countWordsOnly(true);
      feedInPieces(reader, doc);
      words += reader.wordsCounted();
    }
  }
  benchmark::DoNotOptimize(words);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes()));
}
BENCHMARK(BM_VisibleTextCounted)->Unit(benchmark::kMillisecond);

// The same documents read as UTF-8 (as with SITESEARCH_CHARSET=utf-8).
void BM_VisibleTextUtf8(benchmark::State& state) {
  Utf8Decoder decoder;
  readWith(state, decoder);
}
BENCHMARK(BM_VisibleTextUtf8)->Unit(benchmark::kMillisecond);

// A floor: every byte looked at once, by memchr for a byte that no document holds.
void BM_TouchEveryByte(benchmark::State& state) {
  std::size_t found = 0;
  for (auto _ : state) {
    for (const std::string& doc : documents()) found += std::memchr(doc.data(), 0x01, doc.size()) != nullptr;
  }
  benchmark::DoNotOptimize(found);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes()));
}
BENCHMARK(BM_TouchEveryByte)->Unit(benchmark::kMillisecond);

// The reader feeding an excerpt builder that looks for a word (found in about a third
// of the documents).
void BM_VisibleTextWithExcerpt(benchmark::State& state) {
  Latin1Decoder decoder;
  ExcerptBuilder* builder = nullptr;
  VisibleTextReader reader(decoder, [&](std::u32string_view t) {
    if (!builder->complete()) builder->add(t);
  });
  std::size_t marks = 0;
  for (auto _ : state) {
    for (const std::string& doc : documents()) {
      ExcerptBuilder excerpt({U"VACUUM"}, [](std::u32string_view t, std::u32string& f) { foldUpperText(t, f); });
      builder = &excerpt;
      feedInPieces(reader, doc);
      marks += excerpt.finish().marks.size();
    }
  }
  benchmark::DoNotOptimize(marks);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes()));
}
BENCHMARK(BM_VisibleTextWithExcerpt)->Unit(benchmark::kMillisecond);

// --- the raw prefilter ---------------------------------------------------------------

// Whether `raw` (default charset) may hold the folded word `word` (no spaces) in its
// visible text, title or description.
bool prefilterMayHold(std::string_view raw, const std::string& word,
                      const std::vector<std::string>& referenceNames) {
  std::string folded(raw);
  foldUpper(folded.data(), folded.size());
  if (folded.find(word) != std::string::npos) return true;
  if (folded.find("&#") != std::string::npos) return true;
  for (const std::string& name : referenceNames) {
    if (folded.find(name) != std::string::npos) return true;
  }
  for (std::size_t lt = folded.find('<'); lt != std::string::npos; lt = folded.find('<', lt + 1)) {
    for (std::size_t m = 1; m < word.size() && m <= lt; ++m) {
      if (folded.compare(lt - m, m, word, 0, m) == 0) return true;
    }
  }
  return false;
}

// "&" + every name whose text holds a character that folds to a character of `word`,
// folded as the document is.
std::vector<std::string> referencesFor(const std::string& word) {
  std::vector<std::string> names;
  for (const NamedReference& r : namedReferences()) {
    for (char32_t c : r.codePoints) {
      if (c == 0 || c > 0xFF) continue;
      if (word.find(static_cast<char>(foldedByte(static_cast<unsigned char>(c)))) !=
          std::string::npos) {
        std::string name = "&" + std::string(r.name);
        foldUpper(name.data(), name.size());
        names.push_back(name);
        break;
      }
    }
  }
  return names;
}

const char* const kWords[] = {"VACUUM", "CLASS", "HREF", "SPAN", "TRIGGER", "XYZZY", "THE"};

void BM_Prefilter(benchmark::State& state) {
  const std::string word = kWords[state.range(0)];
  const std::vector<std::string> names = referencesFor(word);
  std::size_t ruledOut = 0;
  for (auto _ : state) {
    ruledOut = 0;
    for (const std::string& doc : documents()) ruledOut += !prefilterMayHold(doc, word, names);
  }
  state.SetLabel(word);
  state.counters["ruled_out"] = static_cast<double>(ruledOut);
  state.counters["documents"] = static_cast<double>(documents().size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes()));
}
BENCHMARK(BM_Prefilter)->DenseRange(0, std::size(kWords) - 1)->Unit(benchmark::kMillisecond);

// Not a timing: the prefilter must never rule out a document that holds the word.
void BM_PrefilterIsSafe(benchmark::State& state) {
  Latin1Decoder decoder;
  std::u32string text;
  VisibleTextReader reader(decoder, [&](std::u32string_view t) { text += t; });
  std::size_t holding = 0, violations = 0;
  for (auto _ : state) {
    for (const char* w : kWords) {
      const std::string word = w;
      const std::u32string key(word.begin(), word.end());
      const std::vector<std::string> names = referencesFor(word);
      for (const std::string& doc : documents()) {
        text.clear();
        feedInPieces(reader, doc);
        std::u32string all = text + U"\n" + reader.title().value_or(U"") + U"\n" +
                             reader.description().value_or(U"");
        const bool holds = foldUpperText(all).find(key) != std::u32string::npos;
        holding += holds;
        if (holds && !prefilterMayHold(doc, word, names)) ++violations;
      }
    }
  }
  state.counters["holding"] = static_cast<double>(holding);
  state.counters["violations"] = static_cast<double>(violations);
  if (violations > 0) state.SkipWithError("the prefilter ruled out a document holding the word");
}
BENCHMARK(BM_PrefilterIsSafe)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- memory on a very long document --------------------------------------------------

// 2 GiB of one document (text, a long attribute, a long comment and a long script,
// repeated), read in 64 KiB pieces; reports the peak RSS of the process.
void BM_LongDocumentPeakRss(benchmark::State& state) {
  std::string block;
  block += "<p>Some text with <b>inline</b> tags &amp; references &#233;.</p>";
  block += "<div title=\"" + std::string(200000, 'a') + "\">";
  block += "<!--" + std::string(200000, 'c') + "-->";
  block += "<script>" + std::string(200000, 's') + "</script>";
  block += std::string(200000, 'w') + " ";
  while (block.size() < (1u << 20)) block += "word and more words<br>";
  const std::size_t total = std::size_t{2} << 30;
  Latin1Decoder decoder;
  std::size_t characters = 0;
  VisibleTextReader reader(decoder, [&](std::u32string_view t) { characters += t.size(); });
  for (auto _ : state) {
    for (std::size_t fed = 0; fed < total; fed += block.size()) {
      for (std::size_t at = 0; at < block.size(); at += 65536) {
        reader.feed(std::string_view(block).substr(at, 65536));
      }
    }
    reader.finish();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["text_chars"] = static_cast<double>(characters);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_LongDocumentPeakRss)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The documents are read before the first benchmark, whose time would hold it otherwise.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  documents();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
