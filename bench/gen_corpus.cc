// Seeded generator of a benchmark document tree: nested folders of HTML pages that look
// like a small company's or a club's web site of the late nineties: titles, META
// descriptions, navigation, tables, scripts, comments, German/French/Scandinavian words
// with Latin-1 letters written as single bytes.
//
// The output depends only on the seed and the flags: every page draws from its own
// generator, seeded from the tree seed and its index, and no library distribution is used
// (those differ between standard libraries).
//
// Query words. Besides the ordinary vocabulary (Zipf-distributed, built from syllables
// that never contain the letters j, q, x, y or z), every page may carry:
//   - the rare words below, each in a small share of the pages (and each in at least one
//     page, so even a tiny tree has a hit for every rare word);
//   - the common words below, each in a large share of the pages.
// They are written in lower, capitalised or upper case, in running text, in titles, in
// descriptions and in markup. Non-candidate files (.txt, .css, .bak, .shtml, .aspx ...)
// carry them too, so a tool that searches files of the wrong kind lists too many.
//
// Without the UTF-8 options, the generated text contains no zero byte and no byte
// 0x80-0xBF, so no two bytes of it form a valid multi-byte UTF-8 sequence: tools that
// fold case by Unicode rules and tools that fold ASCII only agree on which pages hold an
// ASCII word.
//
// Two options make UTF-8 pages; without them the tree is the same byte for byte:
//   --utf8-percent P   P per cent of the pages are UTF-8 (declared so): their Latin-1
//                      words written in UTF-8, and a quarter of their words German,
//                      French, Greek, Cyrillic or Chinese
//   --cyrillic-chinese every page is UTF-8, and most of its words Cyrillic or Chinese
// UTF-8 pages carry the non-ASCII query words below (kUnicodeWords) too, in lower case or
// in capitals; which pages are UTF-8 and their foreign words come from a generator of
// their own, so the rest of every page is drawn as without the options.
//
// Usage: gen_corpus --out DIR [--files N] [--seed S] [--size-percent P]
//                   [--utf8-percent P | --cyrillic-chinese]
//   --files N          number of candidate pages (.htm/.html/.asp); default 20000
//   --size-percent P   scale every page's target size (100 = about 20 KiB a page)
// Prints the number of files, folders and bytes written.

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The words a benchmark queries. Order matters: the benchmark refers to them by position.
const char* const kRareWords[] = {"zorqueth", "quazzlimor", "jyxtaro", "oxquimbel",
                                  "zephquar", "yquendor", "xalqueth", "vozzijaq"};
// Per mille of pages that carry each rare word.
const int kRarePerMille[] = {3, 5, 2, 8, 4, 6, 3, 10};

const char* const kCommonWords[] = {"harbour", "lantern",  "meadow",   "orchard",
                                    "granite", "thimble",  "copper",   "willow"};
// Per cent of pages that carry each common word.
const int kCommonPerCent[] = {95, 90, 85, 80, 75, 70, 65, 60};

// Non-ASCII query words of the UTF-8 pages (lower case, capitals), and the per mille of
// those pages that carry each.
const char* const kUnicodeWords[][2] = {{"\xC3\xB6lquellen", "\xC3\x96LQUELLEN"},
                                        {"th\xC3\xA9\xC3\xA2tral", "TH\xC3\x89\xC3\x82TRAL"},
                                        {"\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x8A\xCE\x91"},
                                        {"\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90"},
                                        {"\xE4\xB8\x9C\xE4\xBA\xAC\xE5\xA1\x94", "\xE4\xB8\x9C\xE4\xBA\xAC\xE5\xA1\x94"}};
const int kUnicodePerMille[] = {20, 15, 10, 30, 25};
constexpr int kUnicodeCount = sizeof(kUnicodeWords) / sizeof(kUnicodeWords[0]);

// Running text of UTF-8 pages, by language.
const char* const kGermanWords[] = {"\xC3\x96lpreis", "Stra\xC3\x9F" "e", "\xC3\xBC" "ber", "Gr\xC3\xB6\xC3\x9F" "e", "M\xC3\xA4" "dchen", "sch\xC3\xB6n", "M\xC3\xBCnchen"};
const char* const kFrenchWords[] = {"caf\xC3\xA9", "\xC3\xA9l\xC3\xA8ve", "gar\xC3\xA7on", "No\xC3\xABl", "d\xC3\xA9j\xC3\xA0", "fran\xC3\xA7" "ais", "\xC3\xA9t\xC3\xA9"};
const char* const kGreekWords[] = {"\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1", "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82", "\xCE\xB8\xCE\xAC\xCE\xBB\xCE\xB1\xCF\x83\xCF\x83\xCE\xB1", "\xCE\xBA\xCE\xB1\xCE\xB9", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1"};
const char* const kCyrillicWords[] = {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xD0\xB3\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4", "\xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0", "\xD1\x83\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0", "\xD0\xB8", "\xD0\xB2", "\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8", "\xD0\xA0\xD0\xBE\xD1\x81\xD1\x81\xD0\xB8\xD1\x8F", "\xD0\xB4\xD0\xBE\xD0\xBC", "\xD0\xB2\xD1\x80\xD0\xB5\xD0\xBC\xD1\x8F"};
const char* const kChineseWords[] = {"\xE5\x8C\x97\xE4\xBA\xAC", "\xE4\xB8\xAD\xE5\x9B\xBD", "\xE6\x90\x9C\xE7\xB4\xA2", "\xE6\x96\x87\xE4\xBB\xB6", "\xE7\xBD\x91\xE7\xAB\x99", "\xE6\x96\xB0\xE9\x97\xBB", "\xE6\x88\x91\xE4\xBB\xAC\xE7\x9A\x84", "\xE5\x85\xAC\xE5\x8F\xB8\xE7\xAE\x80\xE4\xBB\x8B", "\xE4\xBA\xA7\xE5\x93\x81", "\xE8\x81\x94\xE7\xB3\xBB"};

constexpr int kRareCount = sizeof(kRareWords) / sizeof(kRareWords[0]);
constexpr int kCommonCount = sizeof(kCommonWords) / sizeof(kCommonWords[0]);

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  /// A value in [0, n), n > 0.
  uint64_t below(uint64_t n) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
  }
  uint64_t range(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }
  bool perMille(int p) { return below(1000) < static_cast<uint64_t>(p); }
  bool perCent(int p) { return below(100) < static_cast<uint64_t>(p); }

 private:
  uint64_t state_;
};

uint64_t mix(uint64_t a, uint64_t b) {
  Random r(a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull));
  r.next();
  return r.next();
}

// Latin-1 letters (single bytes); both cases, folded by the program's table or not.
const unsigned char kLatinVowels[] = {0xE4, 0xF6, 0xFC, 0xE9, 0xE8, 0xE0, 0xE5, 0xF8,
                                      0xE6, 0xE1, 0xED, 0xF3, 0xFA, 0xEA, 0xF4, 0xEE,
                                      0xFB, 0xC4, 0xD6, 0xDC, 0xC9};
const unsigned char kLatinConsonants[] = {0xDF, 0xE7, 0xF1, 0xC7, 0xD1};

class Vocabulary {
 public:
  explicit Vocabulary(uint64_t seed) {
    static const char* const kFunctionWords[] = {
        "the", "of", "and", "to", "in", "for", "is", "on", "with", "by", "at", "from",
        "as", "an", "be", "or", "this", "that", "are", "it", "not", "our", "all", "new",
        "und", "der", "die", "das", "le", "la", "et", "les", "des", "och", "med", "f\xFCr",
        "\xFC" "ber", "s\xE5", "p\xE5", "tr\xE8s", "\xE0", "f\xF6r", "k\xF6nnen", "m\xF6"
        "glich", "caf\xE9", "gar\xE7on", "Stra\xDF" "e", "ma\xF1" "ana", "na\xEF" "ve",
        "\xC5rhus", "\xC9t\xE9", "\xD6sterreich"};
    for (const char* w : kFunctionWords) words_.push_back(w);
    static const char* const kOnsets[] = {"b",  "c",  "d",  "f",  "g",  "h",  "k",  "l",
                                          "m",  "n",  "p",  "r",  "s",  "t",  "v",  "w",
                                          "br", "st", "tr", "pl", "gr", "sch", "ch", "kl",
                                          "fr", "sp", "th", "dr"};
    static const char* const kVowels[] = {"a", "e", "i", "o", "u", "ei", "au", "ie", "ou", "ee"};
    static const char* const kCodas[] = {"", "", "", "n", "r", "s", "t", "l", "m", "nd",
                                         "ng", "rt", "st", "ck", "ll", "rn"};
    Random r(seed ^ 0x766F636162ull);
    std::set<std::string> seen(words_.begin(), words_.end());
    while (words_.size() < 8000) {
      std::string w;
      int syllables = static_cast<int>(r.range(1, 4));
      for (int i = 0; i < syllables; ++i) {
        w += kOnsets[r.below(sizeof(kOnsets) / sizeof(kOnsets[0]))];
        if (r.perCent(8)) {
          w += static_cast<char>(kLatinVowels[r.below(sizeof(kLatinVowels))]);
        } else {
          w += kVowels[r.below(sizeof(kVowels) / sizeof(kVowels[0]))];
        }
        if (r.perCent(3)) w += static_cast<char>(kLatinConsonants[r.below(sizeof(kLatinConsonants))]);
        w += kCodas[r.below(sizeof(kCodas) / sizeof(kCodas[0]))];
      }
      if (seen.insert(w).second) words_.push_back(w);
    }
    // Zipf weights 1/(rank+1), as integers so the draw does not depend on rounding.
    uint64_t total = 0;
    for (size_t i = 0; i < words_.size(); ++i) {
      total += 1000000000ull / (i + 1);
      cumulative_.push_back(total);
    }
  }

  const std::string& draw(Random& r) const {
    uint64_t x = r.below(cumulative_.back());
    size_t lo = 0, hi = cumulative_.size() - 1;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (cumulative_[mid] > x) hi = mid; else lo = mid + 1;
    }
    return words_[lo];
  }
  /// A word for names: ASCII only, from the ordinary (not function-word) part.
  const std::string& nameWord(Random& r) const {
    for (;;) {
      const std::string& w = words_[60 + r.below(2000)];
      bool ascii = true;
      for (unsigned char c : w) ascii = ascii && c < 0x80;
      if (ascii && w.size() >= 3) return w;
    }
  }

 private:
  std::vector<std::string> words_;
  std::vector<uint64_t> cumulative_;
};

std::string capitalised(std::string w) {
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
  return w;
}

std::string upper(std::string w) {
  for (char& c : w) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return w;
}

std::string inSomeCase(Random& r, const std::string& w) {
  uint64_t k = r.below(100);
  if (k < 60) return w;
  if (k < 85) return capitalised(w);
  return upper(w);
}

// The Latin-1 bytes of `text` written as UTF-8.
std::string latin1ToUtf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// How a UTF-8 page mixes foreign words into its text; drawn from a generator of its own.
struct ForeignText {
  std::vector<const char*> words;
  int perCent = 0;  // of the words of running text
  Random* random = nullptr;
};

// One page's text. Planted words are spread over the body at random places.
class PageWriter {
 public:
  PageWriter(const Vocabulary& vocabulary, Random& r, const ForeignText* foreign = nullptr)
      : vocabulary_(vocabulary), r_(r), foreign_(foreign) {}

  std::string sentence(int minWords, int maxWords) {
    std::string s;
    int n = static_cast<int>(r_.range(minWords, maxWords));
    for (int i = 0; i < n; ++i) {
      if (i) s += r_.perCent(6) ? ", " : " ";
      std::string w = vocabulary_.draw(r_);
      if (foreign_ != nullptr) {
        w = latin1ToUtf8(w);
        if (foreign_->random->perCent(foreign_->perCent)) {
          w = foreign_->words[foreign_->random->below(foreign_->words.size())];
        }
      }
      s += (i == 0) ? capitalised(w) : w;
    }
    return s;
  }

  std::string page(size_t targetSize, const std::vector<std::string>& planted,
                   const std::string& fileName, bool diagram) {
    std::string out;
    out.reserve(targetSize + 4096);
    const bool crlf = r_.perCent(20);
    const char* nl = crlf ? "\r\n" : "\n";
    auto line = [&](const std::string& text) {
      out += text;
      out += nl;
    };
    // Planted words that land in the head rather than in the body.
    std::vector<std::string> body;
    std::string titleExtra, descriptionExtra;
    for (const std::string& w : planted) {
      uint64_t k = r_.below(100);
      if (k < 5) titleExtra += " " + capitalised(w);
      else if (k < 12) descriptionExtra += " " + w;
      else body.push_back(w);
    }

    line(r_.perCent(70) ? "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">"
                        : "<!doctype html>");
    line(r_.perCent(50) ? "<HTML>" : "<html lang=\"de\">");
    line(r_.perCent(40) ? "<HEAD>" : "<head>");
    line(foreign_ != nullptr ? "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                             : "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">");
    // Title: mostly usable, in several spellings of the tag; some pages have none, some an
    // unusable one-letter title.
    uint64_t titleKind = r_.below(100);
    std::string title = sentence(2, 7) + titleExtra;
    if (titleKind < 40) {
      out += "<title>" + title + "</title>";
    } else if (titleKind < 70) {
      out += "<TITLE>" + title + "</TITLE>";
    } else if (titleKind < 94) {
      out += "<Title>" + title + "</Title>";
    } else if (titleKind < 96) {
      out += "<title>" + title.substr(0, 1) + "</title>";
    } else if (titleKind < 98) {
      out += "<title lang=\"en\">" + title + "</title>";
    }
    out += nl;
    // Description: mostly in the exact recognised form (any case), some in other forms.
    uint64_t descriptionKind = r_.below(100);
    std::string description = sentence(6, 24) + descriptionExtra;
    if (descriptionKind < 45) {
      out += "<meta name=\"description\" content=\"" + description + "\">";
    } else if (descriptionKind < 65) {
      out += "<META NAME=\"Description\" CONTENT=\"" + description + "\">";
    } else if (descriptionKind < 70) {
      out += "<meta content=\"" + description + "\" name=\"description\">";
    } else if (descriptionKind < 74) {
      out += "<meta name='description' content='" + description + "'>";
    }
    out += nl;
    if (r_.perCent(60)) {
      out += "<meta name=\"keywords\" content=\"";
      int n = static_cast<int>(r_.range(3, 10));
      for (int i = 0; i < n; ++i) out += (i ? ", " : "") + vocabulary_.nameWord(r_);
      line("\">");
    }
    line("<link rel=\"stylesheet\" href=\"/styles/site.css\" type=\"text/css\">");
    if (r_.perCent(30)) {
      line("<style type=\"text/css\">");
      line("body { font-family: Verdana, Arial, sans-serif; font-size: 10pt; }");
      line("td.nav { background: #e0e0c0; width: 160px; }");
      line("</style>");
    }
    if (r_.perCent(40)) {
      line("<script language=\"JavaScript\">");
      line("<!--");
      line("function swap(img, src) { if (document.images) document.images[img].src = src; }");
      line("// -->");
      line("</script>");
    }
    line(r_.perCent(40) ? "</HEAD>" : "</head>");
    line("<body bgcolor=\"#FFFFFF\" text=\"#000000\" link=\"#003366\">");
    line("<table border=\"0\" cellpadding=\"4\" cellspacing=\"0\" width=\"100%\"><tr>");
    out += "<td class=\"nav\" valign=\"top\">";
    int links = static_cast<int>(r_.range(3, 9));
    for (int i = 0; i < links; ++i) {
      std::string w = vocabulary_.nameWord(r_);
      line("<a href=\"../" + w + ".htm\">" + capitalised(w) + "</a><br>");
    }
    line("</td><td valign=\"top\">");
    line("<h1>" + title + "</h1>");
    if (diagram) {
      line("<!-- CONTENT_IS_A_VELMORAND_DIAGRAM -->");
    }

    // Body blocks until the target size is reached; planted words are inserted at random
    // blocks, the remaining ones before the footer.
    size_t bodyIndex = 0;
    size_t expectedBlocks = targetSize / 420 + 1;
    while (out.size() < targetSize) {
      uint64_t kind = r_.below(100);
      std::string block;
      if (kind < 55) {
        block = "<p>";
        int n = static_cast<int>(r_.range(1, 6));
        for (int i = 0; i < n; ++i) block += sentence(5, 18) + ". ";
        if (r_.perCent(20)) block += "<b>" + sentence(1, 3) + "</b> ";
        if (r_.perCent(15)) block += "<i>" + sentence(1, 3) + "</i>";
        block += "</p>";
      } else if (kind < 65) {
        const bool h2 = r_.perCent(50);
        block = (h2 ? "<h2>" : "<H3>") + sentence(2, 6) + (h2 ? "</h2>" : "</H3>");
      } else if (kind < 75) {
        block = "<ul>";
        int n = static_cast<int>(r_.range(2, 7));
        for (int i = 0; i < n; ++i) block += std::string(nl) + "<li>" + sentence(2, 9);
        block += std::string(nl) + "</ul>";
      } else if (kind < 83) {
        block = "<table border=\"1\">";
        int rows = static_cast<int>(r_.range(2, 6));
        for (int i = 0; i < rows; ++i) {
          block += std::string(nl) + "<tr>";
          for (int c = 0; c < 3; ++c) {
            block += "<td>" + sentence(1, 3) + "</td>";
          }
          block += "<td align=\"right\">" + std::to_string(r_.range(1, 99999)) + "</td></tr>";
        }
        block += std::string(nl) + "</table>";
      } else if (kind < 90) {
        std::string w = vocabulary_.nameWord(r_);
        std::string before = sentence(3, 8);
        std::string anchor = sentence(1, 4);
        std::string after = sentence(3, 8);
        block = "<p>" + before + " <a href=\"" + w + "/index.html\">" + anchor + "</a> " +
                after + ".</p>";
      } else if (kind < 95) {
        block = "<!-- " + sentence(3, 10) + " -->";
      } else {
        std::string image = vocabulary_.nameWord(r_);
        std::string alt = sentence(1, 4);
        block = "<p><img src=\"/images/" + image + ".gif\" width=\"120\" height=\"80\" alt=\"" +
                alt + "\"></p>";
      }
      // Plant pending words with a probability that spreads them over the page.
      while (bodyIndex < body.size() && r_.below(expectedBlocks) == 0) {
        const std::string& w = body[bodyIndex++];
        if (r_.perCent(10)) {
          block += " <a href=\"/" + w + "/\" class=\"" + w + "\">" + sentence(1, 2) + "</a>";
        } else {
          std::string before = sentence(1, 5);
          std::string word = inSomeCase(r_, w);
          std::string after = sentence(1, 5);
          block += " " + before + " " + word + " " + after + ".";
        }
      }
      line(block);
    }
    for (; bodyIndex < body.size(); ++bodyIndex) {
      std::string before = sentence(2, 6);
      line("<p>" + before + " " + inSomeCase(r_, body[bodyIndex]) + ".</p>");
    }
    line("</td></tr></table>");
    out += "<hr><div class=\"footer\">&copy; 1999 " + capitalised(vocabulary_.nameWord(r_)) +
           " &middot; <a href=\"mailto:webmaster@example.com\">webmaster</a> &middot; " +
           fileName + "</div>";
    out += nl;
    line(r_.perCent(50) ? "</BODY></HTML>" : "</body></html>");
    return out;
  }

 private:
  const Vocabulary& vocabulary_;
  Random& r_;
  const ForeignText* foreign_;
};

size_t targetSize(Random& r, int sizePercent) {
  uint64_t k = r.below(1000);
  uint64_t size;
  if (k < 650) size = r.range(3000, 12000);
  else if (k < 870) size = r.range(12000, 30000);
  else if (k < 970) size = r.range(30000, 70000);
  else if (k < 999) size = r.range(70000, 250000);
  else size = r.range(1000000, 3000000);
  return static_cast<size_t>(size * static_cast<uint64_t>(sizePercent) / 100);
}

struct Folder {
  std::string path;  // relative to the tree, "" for the top, else ending with "/"
  int depth;
};

std::vector<Folder> makeFolders(const Vocabulary& vocabulary, Random& r, int count) {
  std::vector<Folder> folders{{"", 0}};
  std::set<std::string> seen{""};
  static const char* const kSections[] = {"products", "news",    "archive", "Service",
                                          "about",    "Events",  "support", "downloads",
                                          "presse",   "PRODUKTE", "club",   "intern"};
  for (const char* s : kSections) {
    folders.push_back({std::string(s) + "/", 1});
    seen.insert(folders.back().path);
  }
  int guard = 0;
  while (static_cast<int>(folders.size()) < count && guard++ < count * 50) {
    // Grow a folder below a random existing one, favouring shallow ones a little.
    const Folder parent = folders[1 + r.below(folders.size() - 1)];
    if (parent.depth >= 8) continue;
    std::string name;
    uint64_t k = r.below(1000);
    if (k < 15) name = "." + vocabulary.nameWord(r);                    // hidden folder
    else if (k < 60) name = std::to_string(1995 + r.below(12));         // a year
    else if (k < 80) name = capitalised(vocabulary.nameWord(r)) + " ", name += vocabulary.nameWord(r);
    else if (k < 90) name = "\xDC" "bersicht " + std::to_string(r.below(50));  // Latin-1 name
    else if (k < 150) name = upper(vocabulary.nameWord(r));
    else name = vocabulary.nameWord(r);
    std::string path = parent.path + name + "/";
    if (seen.insert(path).second) folders.push_back({path, parent.depth + 1});
  }
  return folders;
}

std::string extensionFor(Random& r) {
  uint64_t k = r.below(1000);
  if (k < 550) return ".html";
  if (k < 850) return ".htm";
  if (k < 900) return ".HTM";
  if (k < 920) return ".Html";
  if (k < 930) return ".HTML";
  if (k < 970) return ".asp";
  if (k < 980) return ".ASP";
  return ".hTm";
}

const char* const kOtherExtensions[] = {".txt", ".css", ".js",    ".htm.bak", ".shtml",
                                        ".aspx", ".htmx", ".html~", ".xml",    ""};

bool makeDirectories(const std::string& path) {
  // mkdir -p for a path that ends with "/".
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    std::string prefix = path.substr(0, i);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      std::perror(prefix.c_str());
      return false;
    }
  }
  return true;
}

bool writeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) std::perror(path.c_str());
  return ok;
}

int usage() {
  std::fprintf(stderr, "usage: gen_corpus --out DIR [--files N] [--seed S] [--size-percent P]\n"
                       "                  [--utf8-percent P | --cyrillic-chinese]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  long files = 20000;
  uint64_t seed = 20240601;
  long sizePercent = 100;
  long utf8Percent = 0;
  bool cyrillicChinese = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--cyrillic-chinese") {
      cyrillicChinese = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    if (a == "--out") out = argv[++i];
    else if (a == "--files") files = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--seed") seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--size-percent") sizePercent = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--utf8-percent") utf8Percent = std::strtol(argv[++i], nullptr, 10);
    else return usage();
  }
  if (out.empty() || files <= 0 || sizePercent <= 0 || utf8Percent < 0 || utf8Percent > 100 ||
      (cyrillicChinese && utf8Percent > 0)) {
    return usage();
  }
  if (cyrillicChinese) utf8Percent = 100;
  std::vector<const char*> foreignWords;
  if (cyrillicChinese) {
    for (const char* w : kCyrillicWords) foreignWords.push_back(w);
    for (const char* w : kChineseWords) foreignWords.push_back(w);
  } else {
    for (const char* w : kGermanWords) foreignWords.push_back(w);
    for (const char* w : kFrenchWords) foreignWords.push_back(w);
    for (const char* w : kGreekWords) foreignWords.push_back(w);
    for (const char* w : kCyrillicWords) foreignWords.push_back(w);
    for (const char* w : kChineseWords) foreignWords.push_back(w);
  }
  if (out.back() != '/') out += '/';

  Vocabulary vocabulary(seed);
  Random treeRandom(mix(seed, 0xF01DE5));
  std::vector<Folder> folders =
      makeFolders(vocabulary, treeRandom, static_cast<int>(files / 12 + 13));
  for (const Folder& f : folders) {
    if (!makeDirectories(out + f.path)) return 1;
  }

  // Each rare word is guaranteed in at least one page.
  std::vector<long> forcedRare(kRareCount);
  for (int w = 0; w < kRareCount; ++w) forcedRare[w] = (w * 7919L + 13) % files;

  std::set<std::string> usedPaths;
  uint64_t bytes = 0;
  long written = 0;
  const long others = files / 40 + 1;
  for (long i = 0; i < files + others; ++i) {
    Random r(mix(seed, static_cast<uint64_t>(i) + 1));
    const bool candidate = i < files;
    std::vector<std::string> planted;
    for (int w = 0; w < kRareCount; ++w) {
      if (r.perMille(kRarePerMille[w]) || (candidate && forcedRare[w] == i)) {
        planted.push_back(kRareWords[w]);
      }
    }
    for (int w = 0; w < kCommonCount; ++w) {
      if (r.perCent(kCommonPerCent[w])) planted.push_back(kCommonWords[w]);
    }
    Random foreignRandom(mix(seed ^ 0x5554462D38ull, static_cast<uint64_t>(i) + 1));
    const bool utf8Page = utf8Percent > 0 && foreignRandom.perCent(static_cast<int>(utf8Percent));
    ForeignText foreign{foreignWords, cyrillicChinese ? 85 : 25, &foreignRandom};
    if (utf8Page) {
      for (int w = 0; w < kUnicodeCount; ++w) {
        if (foreignRandom.perMille(kUnicodePerMille[w])) {
          planted.push_back(kUnicodeWords[w][foreignRandom.below(2)]);
        }
      }
    }
    if (!candidate) {
      // Every non-candidate file holds a rare and a common word.
      planted.push_back(kRareWords[r.below(kRareCount)]);
      planted.push_back(kCommonWords[0]);
    }
    // Pages are shuffled in so that the planted words do not come in a fixed order.
    for (size_t k = planted.size(); k > 1; --k) std::swap(planted[k - 1], planted[r.below(k)]);

    const Folder& folder = folders[r.below(folders.size())];
    std::string stem;
    uint64_t k = r.below(1000);
    if (k < 80) stem = "index";
    else if (k < 85) stem = "." + vocabulary.nameWord(r);                         // hidden
    else if (k < 92) stem = vocabulary.nameWord(r) + " & ", stem += vocabulary.nameWord(r);
    else if (k < 100) stem = capitalised(vocabulary.nameWord(r)) + " ", stem += vocabulary.nameWord(r);
    else if (k < 106) stem = "caf\xE9-" + vocabulary.nameWord(r);                  // Latin-1
    else if (k < 400) stem = vocabulary.nameWord(r) + std::to_string(r.below(100));
    else if (k < 450) stem = upper(vocabulary.nameWord(r));
    else stem = vocabulary.nameWord(r);
    std::string extension =
        candidate ? extensionFor(r) : kOtherExtensions[r.below(sizeof(kOtherExtensions) /
                                                               sizeof(kOtherExtensions[0]))];
    std::string path = folder.path + stem + extension;
    if (!usedPaths.insert(path).second) {
      path = folder.path + stem + "_" + std::to_string(i) + extension;
      usedPaths.insert(path);
    }
    PageWriter writer(vocabulary, r, utf8Page ? &foreign : nullptr);
    size_t size = targetSize(r, static_cast<int>(sizePercent));
    std::string text = writer.page(size, planted, stem + extension, r.perCent(2));
    if (!writeFile(out + path, text)) return 1;
    bytes += text.size();
    ++written;
  }
  std::printf("%ld files (%ld candidate pages), %zu folders, %llu bytes\n", written, files,
              folders.size(), static_cast<unsigned long long>(bytes));
  return 0;
}
