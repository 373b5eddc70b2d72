// Micro benchmarks of the text folding of UTF-8 documents and of the literal scanner,
// in MB/s of document text:
//   cmake -S bench -B build/bench-tools -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/bench-tools --target fold_bench && build/bench-tools/fold_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "search/literal_scan.h"
#include "text/unicode_text.h"
#include "text/utf8.h"

namespace {

// A lower bound: makeDocument checks the size only between paragraphs, so a text ends up to one
// paragraph above 1,048,576 bytes. The rates therefore use text.size(), not this constant.
constexpr std::size_t kDocumentBytes = 1 << 20;
// Pieces are cut at byte offsets, so in non-ASCII text a cut can fall inside a multi-byte
// character.
constexpr std::size_t kPiece = 64 * 1024;

// Words of a few languages, drawn with the weights given; markup between paragraphs.
std::string makeDocument(const std::vector<std::pair<std::vector<const char*>, int>>& languages) {
  // The fixed seed, with plain modulo draws instead of library distributions, gives the same
  // document on every run, so results stay comparable.
  std::mt19937 random(42);
  int total = 0;
  for (const auto& language : languages) total += language.second;
  std::string text = "<html><head><title>Page</title></head><body>\n";
  while (text.size() < kDocumentBytes) {
    text += "<p class=\"text\">";
    for (int word = 0; word < 40; ++word) {
      // The weights must add up to more than zero, or this divides by zero.
      int pick = static_cast<int>(random() % static_cast<unsigned>(total));
      // Walks the weights until pick falls inside one. With weights 6, 1, 1, 1, 1, 1 the total is
      // 11; a pick of 7 becomes 1 after the first language and 0 after the second, which selects
      // the third. As pick starts below the total, k stays in range.
      std::size_t k = 0;
      while (pick >= languages[k].second) pick -= languages[k++].second;
      const auto& words = languages[k].first;
      text += words[random() % words.size()];
      text += ' ';
    }
    text += "</p>\n<a href=\"/docs/page.html\">More</a>\n";
  }
  return text;
}

const std::vector<const char*> kEnglish = {"The", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "search", "Result", "document", "index"};
const std::vector<const char*> kGerman = {"Ölpreis", "Straße", "über", "Größe", "Mädchen", "schön"};
const std::vector<const char*> kFrench = {"café", "élève", "garçon", "Noël", "déjà", "français"};
const std::vector<const char*> kGreek = {"Αθήνα", "σοφία", "ΣΟΦΊΑΣ", "λόγος", "θάλασσα"};
const std::vector<const char*> kCyrillic = {"Москва", "город", "Россия", "книга", "ПРИВЕТ", "улица"};
const std::vector<const char*> kChinese = {"东京", "北京市", "中华人民共和国", "搜索结果", "文件", "网站"};

const std::string& asciiHtml() {
  // Built on the first call and then shared; callers fetch it before their timed loop, so
  // construction is not measured.
  static const std::string text = makeDocument({{kEnglish, 1}});
  return text;
}
const std::string& mixedText() {
  static const std::string text = makeDocument({{kEnglish, 6}, {kGerman, 1}, {kFrench, 1}, {kGreek, 1}, {kCyrillic, 1}, {kChinese, 1}});
  return text;
}
const std::string& cyrillicChinese() {
  // Ten words in eleven are non-ASCII, against five in eleven in mixedText.
  static const std::string text = makeDocument({{kCyrillic, 5}, {kChinese, 5}, {kEnglish, 1}});
  return text;
}

void foldDocument(benchmark::State& state, const std::string& text, bool ignoreAccents) {
  TextFolder folder(ignoreAccents);
  std::string out;
  for (auto _ : state) {
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
      // Clearing keeps the capacity, so later pieces seldom pay for allocation.
      out.clear();
      folder.append(std::string_view(text).substr(at, kPiece), out);
      benchmark::DoNotOptimize(out.data());
    }
    // Runs once per pass, while out still holds the last piece's result.
    folder.finish(out);
  }
  // Counts input bytes, whatever the length of the folded output.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_FoldAsciiHtml(benchmark::State& state) { foldDocument(state, asciiHtml(), false); }
void BM_FoldMixed(benchmark::State& state) { foldDocument(state, mixedText(), false); }
void BM_FoldMixedIgnoringAccents(benchmark::State& state) { foldDocument(state, mixedText(), true); }
void BM_FoldCyrillicChinese(benchmark::State& state) { foldDocument(state, cyrillicChinese(), false); }

// The test the matcher makes before it scans raw text.
void BM_IsAsciiWindow(benchmark::State& state) {
  const std::string& text = asciiHtml();
  for (auto _ : state) {
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
      // The last window is shorter than kPiece, hence the min. DoNotOptimize keeps the compiler
      // from dropping a call whose result is unused.
      benchmark::DoNotOptimize(isAscii(reinterpret_cast<const unsigned char*>(text.data()) + at,
                                       std::min(kPiece, text.size() - at)));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The literal scanner on raw ASCII HTML, three search words in the default folding:
// its speed must not change with the ASCII-only option beside it.
void scanDocument(benchmark::State& state, LiteralSet::Letters letters) {
  const std::string& text = asciiHtml();
  LiteralSet set;
  // None of these words occurs in the document, so the scan meets no full match.
  for (const char* word : {"ZEBRA", "XYLOPHONE", "QUARTZ"}) set.add(word, LiteralSet::kOwnGroup, letters);
  std::vector<unsigned char> buffer(text.begin(), text.end());
  // Must follow the add calls, since longest() depends on the words. The added bytes are zero and
  // lie beyond the length passed to scan.
  buffer.resize(text.size() + set.longest() + LiteralSet::kSlack);
  LiteralSet::Search search;
  for (auto _ : state) {
    set.start(search);
    benchmark::DoNotOptimize(set.scan(buffer.data(), text.size(), 0, search));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Both variants share document and words, so only the letter mode differs.
void BM_ScanFoldUpper(benchmark::State& state) { scanDocument(state, LiteralSet::Letters::kFoldUpper); }
void BM_ScanAsciiOnly(benchmark::State& state) { scanDocument(state, LiteralSet::Letters::kAsciiOnly); }

}  // namespace

BENCHMARK(BM_FoldAsciiHtml);
BENCHMARK(BM_FoldMixed);
BENCHMARK(BM_FoldMixedIgnoringAccents);
BENCHMARK(BM_FoldCyrillicChinese);
BENCHMARK(BM_IsAsciiWindow);
BENCHMARK(BM_ScanFoldUpper);
BENCHMARK(BM_ScanAsciiOnly);
// Supplies main and the library's flags: --benchmark_filter=Scan runs just the two scanner
// benchmarks.
BENCHMARK_MAIN();
