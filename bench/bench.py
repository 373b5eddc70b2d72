#!/usr/bin/env python3
"""Side-by-side timing of sitesearch, ripgrep, GNU grep and the read floor.

Called by bench/run.sh, which builds the programs and prepares the trees; see there for
the command. For every tree and query it first runs each tool once and checks that every
tool lists the same set of documents as sitesearch (and that sitesearch's page is the same
at every thread count), then times the tools in alternation, round after round, so that
they share the same warm page cache and the same machine state. It prints a table and
writes it as Markdown.

What is compared:
  sitesearch  one CGI request (REQUEST_METHOD=GET, DOCUMENT_ROOT=<tree>,
              QUERY_STRING=searchstring=...&search=or|and), at SITESEARCH_THREADS=1 and
              at its default thread count (SITESEARCH_THREADS unset).
  rg          rg -l -i -F --no-ignore --hidden with globs for .htm/.html/.asp in any
              case, one -e per word; -j1 and its default threads. ripgrep has no "all
              words" mode: for "and" it is a pipeline, rg for the first word, then
              xargs rg -l for each further word over the files listed so far.
  grep        LC_ALL=C grep -rliF with --include globs, one -e per word; "and" as the
              same kind of pipeline.
  read floor  bench/read_floor: opens and reads every candidate file, nothing else.
Every tool's output goes to a file (GNU grep stops at the first match when it writes to
/dev/null).
"""

import argparse
import os
import platform
import re
import shlex
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field

HOST = "bench.local"
# A pipeline's status: no file found (1) or some xargs batch without a match (123) is
# not an error.
PIPELINE_STATUS = "; s=$?; case $s in 0|1|123) exit 0;; esac; exit $s"
GLOBS = ["*.[hH][tT][mM]", "*.[hH][tT][mM][lL]", "*.[aA][sS][pP]"]

# Words per tree kind: (rare words, common words), eight of each; the first ones are the
# words of the 1- and 2-word queries. The generated tree's words are planted by
# bench/gen_corpus.cc in known shares of the pages; the others were picked by their
# document counts in the Debian packages' HTML.
WORDS = {
    "generated": (
        ["zorqueth", "quazzlimor", "jyxtaro", "oxquimbel", "zephquar", "yquendor",
         "xalqueth", "vozzijaq"],
        ["harbour", "lantern", "meadow", "orchard", "granite", "thimble", "copper",
         "willow"],
    ),
    "rust-doc": (
        ["turbofish", "fibonacci", "monomorphization", "quicksort", "hashbrown", "tokio",
         "unwinding", "variance"],
        ["struct", "function", "source", "option", "pub", "unsafe", "fn", "result"],
    ),
    "postgresql": (
        ["earthdistance", "pgcrypto", "bloom", "jsonb", "ltree", "tsvector", "brin",
         "savepoint"],
        ["table", "index", "function", "server", "select", "query", "transaction",
         "sequence"],
    ),
}


@dataclass
class Query:
    mode: str      # "or" or "and"
    kind: str      # "rare" or "common"
    words: list

    @property
    def label(self):
        return f"{self.mode} {len(self.words)}w {self.kind}"


def queries_for(kind, selection):
    rare, common = WORDS[kind]
    result = []
    for mode in ("or", "and"):
        for count in (1, 2, 8):
            for rarity, words in (("rare", rare), ("common", common)):
                result.append(Query(mode, rarity, words[:count]))
    if selection == "quick":
        keep = {("or", 1, "rare"), ("or", 2, "rare"), ("or", 2, "common"), ("or", 8, "rare"),
                ("and", 2, "common"), ("and", 8, "common")}
        result = [q for q in result if (q.mode, len(q.words), q.kind) in keep]
    return result


@dataclass
class Sample:
    wall_ms: float
    cpu_ms: float
    maxrss_kib: int
    status: int


class Runner:
    """Runs commands through bench/measure and keeps their output files."""

    def __init__(self, measure, scratch):
        self.measure = measure
        self.scratch = scratch
        os.makedirs(scratch, exist_ok=True)

    def run(self, name, argv, env=None, cwd=None):
        out = os.path.join(self.scratch, name + ".out")
        err = os.path.join(self.scratch, name + ".err")
        line = subprocess.run([self.measure, out, err, "--"] + argv, env=env, cwd=cwd,
                              check=True, capture_output=True, timeout=1800).stdout
        wall_ns, user_us, sys_us, maxrss, status = (int(x) for x in line.split())
        return Sample(wall_ns / 1e6, (user_us + sys_us) / 1e3, maxrss, status), out, err


class Tools:
    def __init__(self, args):
        self.sitesearch = os.path.abspath(args.sitesearch)
        self.read_floor = os.path.abspath(args.read_floor)
        self.cgi_dir = os.path.join(args.scratch, "cgi")
        os.makedirs(self.cgi_dir, exist_ok=True)

    def cgi_env(self, tree, query_string, threads):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "REQUEST_METHOD": "GET",
            "QUERY_STRING": query_string,
            "DOCUMENT_ROOT": tree,
            "HTTP_HOST": HOST,
            "SERVER_NAME": HOST,
            "SCRIPT_NAME": "/cgi-bin/sitesearch",
            "GATEWAY_INTERFACE": "CGI/1.1",
        }
        if threads is not None:
            env["SITESEARCH_THREADS"] = str(threads)
        return env

    @staticmethod
    def query_string(query):
        return "searchstring=" + "+".join(query.words) + "&search=" + query.mode

    def rg_argv(self, tree, query, threads):
        base = ["rg", "-l", "-i", "-F", "--no-ignore", "--hidden"]
        if threads is not None:
            base.append(f"-j{threads}")
        globbed = base + [a for g in GLOBS for a in ("-g", g)]
        if query.mode == "or" or len(query.words) == 1:
            return globbed + [a for w in query.words for a in ("-e", w)] + ["--", tree]
        stages = [shlex.join(globbed + ["-e", query.words[0], "--", tree])]
        for w in query.words[1:]:
            stages.append("xargs -d '\\n' -r " + shlex.join(base + ["-e", w, "--"]))
        return ["bash", "-o", "pipefail", "-c", " | ".join(stages) + PIPELINE_STATUS]

    def grep_argv(self, tree, query):
        base = ["grep", "-liF"]
        recursive = ["grep", "-rliF"] + ["--include=" + g for g in GLOBS]
        if query.mode == "or" or len(query.words) == 1:
            return (["env", "LC_ALL=C"] + recursive +
                    [a for w in query.words for a in ("-e", w)] + ["--", tree])
        stages = [shlex.join(recursive + ["-e", query.words[0], "--", tree])]
        for w in query.words[1:]:
            stages.append("xargs -d '\\n' -r " + shlex.join(base + ["-e", w, "--"]))
        return ["env", "LC_ALL=C", "bash", "-o", "pipefail", "-c",
                " | ".join(stages) + PIPELINE_STATUS]


LINE = re.compile(rb'<LI><A HREF="([^"]*)" TARGET="[^"]*">')
FOUND = re.compile(rb"Found <B>(\d+)</B> hits")


def add_program_arguments(p):
    """The arguments every comparison script takes: the program, the timer, the scratch
    folder and the trees."""
    p.add_argument("--sitesearch", required=True)
    p.add_argument("--measure", required=True)
    p.add_argument("--scratch", required=True)
    p.add_argument("--tree", action="append", default=[], metavar="NAME=KIND=PATH")


def unescape(b):
    return (b.replace(b"&lt;", b"<").replace(b"&gt;", b">").replace(b"&quot;", b'"')
            .replace(b"&amp;", b"&"))


def page_files(page):
    """The documents a sitesearch page lists, as paths relative to the tree."""
    prefix = b"HTTP://" + HOST.encode() + b"/"
    files = []
    for href in LINE.findall(page):
        link = unescape(href)
        files.append(link[len(prefix):] if link.startswith(prefix) else link)
    found = FOUND.search(page)
    count = int(found.group(1)) if found else 0
    problems = []
    if count != len(files):
        problems.append(f"page says {count} hits but lists {len(files)} lines")
    if b"No hits found" in page and files:
        problems.append("page lists lines but says no hits")
    return files, problems


def listed_files(output, tree):
    prefix = tree.encode().rstrip(b"/") + b"/"
    result = set()
    for line in output.splitlines():
        if line.startswith(prefix):
            line = line[len(prefix):]
        elif line.startswith(b"./"):
            line = line[2:]
        result.add(line)
    return result


def cores_text():
    """The processors the benchmark may use, e.g. "15 cores" or "10 of 15 cores"."""
    usable, total = len(os.sched_getaffinity(0)), os.cpu_count()
    return f"{total} cores" if usable == total else f"{usable} of {total} cores (taskset)"


def ms(x):
    return f"{x:.1f}" if x < 100 else f"{x:.0f}"


@dataclass
class Row:
    query: Query
    hits: int
    samples: dict = field(default_factory=dict)   # tool -> [Sample]
    check: str = ""


TOOL_ORDER = ["ss1", "rg1", "ssN", "rgN", "grep", "floor"]
# Trees smaller than this get three times the runs.
SMALL_TREE_BYTES = 100 * 1000 * 1000
TOOL_TITLE = {"ss1": "sitesearch T=1", "ssN": "sitesearch T=default", "rg1": "rg -j1",
              "rgN": "rg", "grep": "grep", "floor": "read floor",
              "old1": "baseline T=1", "oldN": "baseline T=default"}


class Bench:
    def __init__(self, args):
        self.args = args
        self.runner = Runner(args.measure, args.scratch)
        self.tools = Tools(args)
        self.failures = []
        self.results = {}   # tree name -> (info, rows)
        self.extra = {}
        # With a baseline program, it runs beside sitesearch in every round.
        self.order = TOOL_ORDER + (["old1", "oldN"] if args.baseline else [])

    def log(self, *parts):
        print(*parts, flush=True)

    def commands(self, tree, query):
        qs = Tools.query_string(query)
        t = self.tools
        return {
            "ss1": ([t.sitesearch], t.cgi_env(tree, qs, 1)),
            "ssN": ([t.sitesearch], t.cgi_env(tree, qs, None)),
            "rg1": (t.rg_argv(tree, query, 1), None),
            "rgN": (t.rg_argv(tree, query, None), None),
            "grep": (t.grep_argv(tree, query), None),
            "floor": ([t.read_floor, tree], None),
            "old1": ([self.args.baseline], t.cgi_env(tree, qs, 1)),
            "oldN": ([self.args.baseline], t.cgi_env(tree, qs, None)),
        }

    def run_tool(self, key, argv, env):
        return self.runner.run(key, argv, env=env,
                               cwd=self.tools.cgi_dir if key.startswith(("ss", "old")) else None)

    def check(self, name, tree, query, cmds):
        """Runs every tool once; returns the hit count and a note on what disagreed."""
        notes = []
        sample, out, err = self.run_tool("ss1", *cmds["ss1"])
        with open(out, "rb") as f:
            page1 = f.read()
        if sample.status != 0 or os.path.getsize(err):
            notes.append(f"sitesearch exit {sample.status}, {os.path.getsize(err)} bytes on stderr")
        files, problems = page_files(page1)
        notes += problems
        reference = set(files)
        if len(reference) != len(files):
            notes.append("sitesearch lists a document twice")
        for threads in (None, 4):
            qs_env = self.tools.cgi_env(tree, Tools.query_string(query), threads)
            _, out_n, _ = self.run_tool("ssN", [self.tools.sitesearch], qs_env)
            with open(out_n, "rb") as f:
                if f.read() != page1:
                    label = "default" if threads is None else str(threads)
                    notes.append(f"page at SITESEARCH_THREADS={label} differs from T=1")
        if self.args.baseline:
            _, out_old, _ = self.run_tool("old1", *cmds["old1"])
            with open(out_old, "rb") as f:
                if f.read() != page1:
                    notes.append("page differs from the baseline program's")
        for key in ("rg1", "rgN", "grep"):
            sample, out, err = self.run_tool(key, *cmds[key])
            if sample.status not in (0, 1):
                with open(err, "rb") as f:
                    notes.append(f"{TOOL_TITLE[key]} exit {sample.status}: {f.read()[:200]!r}")
                continue
            with open(out, "rb") as f:
                other = listed_files(f.read(), tree)
            if other != reference:
                only_ss = sorted(reference - other)
                only_other = sorted(other - reference)
                notes.append(f"{TOOL_TITLE[key]} differs: {len(only_ss)} only in sitesearch "
                             f"{[p.decode('latin-1') for p in only_ss[:3]]}, {len(only_other)} only in "
                             f"{TOOL_TITLE[key]} {[p.decode('latin-1') for p in only_other[:3]]}")
        if notes:
            for n in notes:
                self.failures.append(f"{name} / {query.label} {' '.join(query.words)}: {n}")
        return len(files), "; ".join(notes) if notes else "same files"

    def run_tree(self, name, kind, tree, runs, selection):
        tree = os.path.abspath(tree).rstrip("/")
        sample, out, _ = self.runner.run("floor", [self.tools.read_floor, tree])
        with open(out) as f:
            info = f.read().strip()
        self.runner.run("floor", [self.tools.read_floor, tree])   # warm the page cache
        # A small tree is searched in a few milliseconds, where thread wake-ups and the
        # machine's other work move the times most: three times the runs there.
        size = re.search(r"(\d+) bytes", info)
        if size and int(size.group(1)) < SMALL_TREE_BYTES:
            runs *= 3
        self.log(f"== {name}: {tree} ({info}), {runs} runs")
        rows = []
        for query in queries_for(kind, selection):
            cmds = self.commands(tree, query)
            hits, note = self.check(name, tree, query, cmds)
            row = Row(query, hits, {k: [] for k in self.order}, note)
            for _ in range(runs):
                for key in self.order:
                    sample, _, _ = self.run_tool(key, *cmds[key])
                    row.samples[key].append(sample)
            rows.append(row)
            self.log(self.text_row(row))
        self.results[name] = (tree, info, rows)

    @staticmethod
    def med(row, key):
        return statistics.median(s.wall_ms for s in row.samples[key])

    def text_row(self, row):
        parts = [f"{row.query.label:<16} hits {row.hits:>6}"]
        for key in TOOL_ORDER:
            parts.append(f"{TOOL_TITLE[key]} {ms(self.med(row, key))}")
        parts.append(f"ss1/rg1 {self.med(row, 'ss1') / self.med(row, 'rg1'):.2f}")
        parts.append(f"ssN/rg {self.med(row, 'ssN') / self.med(row, 'rgN'):.2f}")
        parts.append(f"ss1/floor {self.med(row, 'ss1') / self.med(row, 'floor'):.2f}")
        if self.args.baseline:
            parts.append(f"new/old T=1 {self.med(row, 'ss1') / self.med(row, 'old1'):.2f}")
            parts.append(f"new/old T=def {self.med(row, 'ssN') / self.med(row, 'oldN'):.2f}")
        if row.check != "same files":
            parts.append("CHECK: " + row.check)
        return " | ".join(parts)

    def no_words(self, tree, count):
        env = self.tools.cgi_env(tree, "searchstring=&search=or", None)
        samples = [self.run_tool("nowords", [self.tools.sitesearch], env)[0] for _ in range(count)]
        with open(os.path.join(self.args.scratch, "nowords.out"), "rb") as f:
            page = f.read()
        if b"no search parameters entered" not in page:
            self.failures.append("no-words request: page lacks 'no search parameters entered'")
        # What starting any process costs here, measured the same way, for comparison.
        baseline = [self.runner.run("true", ["/bin/true"])[0] for _ in range(count)]
        self.extra["nowords"] = samples
        self.extra["true"] = baseline
        self.log(f"== no words: cpu median {statistics.median(s.cpu_ms for s in samples):.2f} ms, "
                 f"wall median {statistics.median(s.wall_ms for s in samples):.2f} ms "
                 f"(/bin/true: cpu {statistics.median(s.cpu_ms for s in baseline):.2f} ms)")

    def sparse(self, path, word, runs):
        tree = os.path.dirname(os.path.abspath(path))
        query = Query("or", "rare", [word])
        result = {}
        for key, threads in (("ss1", 1), ("ssN", None)):
            env = self.tools.cgi_env(tree, Tools.query_string(query), threads)
            samples = []
            for _ in range(runs):
                sample, out, _ = self.run_tool(key, [self.tools.sitesearch], env)
                samples.append(sample)
            with open(out, "rb") as f:
                files, problems = page_files(f.read())
            expected = [os.path.basename(path).encode()]
            if files != expected or problems:
                self.failures.append(f"sparse document: page lists {files} {problems}, "
                                     f"expected {expected}")
            result[key] = samples
        self.extra["sparse"] = (path, os.path.getsize(path), result)
        self.log(f"== sparse {os.path.getsize(path) >> 20} MiB: peak RSS "
                 + ", ".join(f"{TOOL_TITLE[k]} {max(s.maxrss_kib for s in v) / 1024:.1f} MiB, "
                             f"{ms(statistics.median(s.wall_ms for s in v))} ms"
                             for k, v in result.items()))

    # ---- Markdown ----------------------------------------------------------------------

    def markdown(self):
        a = self.args
        cpu = ""
        try:
            with open("/proc/cpuinfo") as f:
                cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
        except (OSError, StopIteration):
            pass

        def version(argv):
            try:
                return subprocess.run(argv, capture_output=True, text=True).stdout.splitlines()[0]
            except (OSError, IndexError):
                return "?"

        L = []
        L.append("# Benchmarks")
        L.append("")
        L.append(f"Command: `{a.command}`")
        L.append("")
        L.append(f"- Date: {time.strftime('%Y-%m-%d %H:%M %Z')}; sitesearch {a.revision}")
        L.append(f"- Machine: {cores_text()} ({cpu}), Linux {platform.release()}")
        L.append(f"- Tools: {version(['rg', '--version'])}; {version(['grep', '--version'])}")
        L.append(f"- Runs: {a.runs} per tool and query ({3 * a.runs} on the trees under "
                 f"{SMALL_TREE_BYTES // 1000000} MB, searched in a few milliseconds, whose times move "
                 "most), alternating sitesearch T=1, rg -j1, "
                 "sitesearch T=default, rg, grep, read floor in every round, warm page cache. "
                 "Times are wall-clock milliseconds, median / min; ratios are of the medians.")
        L.append("- sitesearch: one CGI request (REQUEST_METHOD=GET, DOCUMENT_ROOT=tree, "
                 "QUERY_STRING=searchstring=...&search=or|and), SITESEARCH_THREADS=1 and unset "
                 "(its default).")
        L.append("- rg: `rg -l -i -F --no-ignore --hidden -g '*.[hH][tT][mM]' -g "
                 "'*.[hH][tT][mM][lL]' -g '*.[aA][sS][pP]' -e WORD...`, with -j1 and with its "
                 "default threads. grep: `LC_ALL=C grep -rliF --include=...` (same globs). "
                 "Neither has an \"all words\" mode: for \"and\" both run as a pipeline, the "
                 "first word over the tree, then `xargs -d '\\n' rg -l` (or `grep -l`) for each "
                 "further word over the files listed so far. For 1-word \"and\" that is the "
                 "plain search.")
        L.append("- Read floor: bench/read_floor opens and reads (64 KiB read() calls into one buffer) every "
                 ".htm/.html/.asp file of the tree, single-threaded, and does nothing else.")
        L.append("- Before timing, every query is run once by each tool and the file lists are "
                 "compared with the documents on sitesearch's page; the page is also compared "
                 "at SITESEARCH_THREADS=4 and at the default with T=1 (column \"check\").")
        L.append("")
        for name, (tree, info, rows) in self.results.items():
            L.append(f"## {name}")
            L.append("")
            L.append(f"`{tree}`: {info}")
            L.append("")
            head = ["query", "words", "hits"] + [TOOL_TITLE[k] for k in TOOL_ORDER] + [
                "T=1 / rg -j1", "T=def / rg", "T=1 / floor", "T=1 / grep", "peak RSS T=1 / def (MiB)",
                "check"]
            L.append("| " + " | ".join(head) + " |")
            L.append("|" + "---|" * len(head))
            for row in rows:
                cells = [f"{row.query.mode} {len(row.query.words)} {row.query.kind}",
                         " ".join(row.query.words), str(row.hits)]
                for key in TOOL_ORDER:
                    walls = [s.wall_ms for s in row.samples[key]]
                    cells.append(f"{ms(statistics.median(walls))} / {ms(min(walls))}")
                m = lambda k: self.med(row, k)
                cells += [f"{m('ss1') / m('rg1'):.2f}", f"{m('ssN') / m('rgN'):.2f}",
                          f"{m('ss1') / m('floor'):.2f}", f"{m('ss1') / m('grep'):.2f}"]
                rss = lambda k: max(s.maxrss_kib for s in row.samples[k]) / 1024
                cells.append(f"{rss('ss1'):.1f} / {rss('ssN'):.1f}")
                cells.append(row.check)
                L.append("| " + " | ".join(cells) + " |")
            L.append("")
            by = {(r.query.mode, len(r.query.words), r.query.kind): r for r in rows}
            pairs = []
            for mode in ("or", "and"):
                for kind in ("rare", "common"):
                    one, eight = by.get((mode, 1, kind)), by.get((mode, 8, kind))
                    if one and eight:
                        pairs.append(f"{mode} {kind}: {self.med(eight, 'ss1') / self.med(one, 'ss1'):.2f} "
                                     f"(T=1), {self.med(eight, 'ssN') / self.med(one, 'ssN'):.2f} (T=default)")
            if pairs:
                L.append("8-word / 1-word query time, sitesearch: " + "; ".join(pairs) + ".")
                L.append("")
            if a.baseline:
                L.append(f"Side by side with the baseline program `{a.baseline}` (medians, ms; "
                         "ratio new / baseline):")
                L.append("")
                L.append("| query | words | T=1 new | T=1 baseline | ratio | T=default new | "
                         "T=default baseline | ratio |")
                L.append("|---|---|---|---|---|---|---|---|")
                for row in rows:
                    m = lambda k: self.med(row, k)
                    L.append(f"| {row.query.mode} {len(row.query.words)} {row.query.kind} | "
                             f"{' '.join(row.query.words)} | {ms(m('ss1'))} | {ms(m('old1'))} | "
                             f"{m('ss1') / m('old1'):.2f} | {ms(m('ssN'))} | {ms(m('oldN'))} | "
                             f"{m('ssN') / m('oldN'):.2f} |")
                L.append("")
        L.append("## Memory and start-up")
        L.append("")
        # Each run's peak RSS; per tree the largest of all runs and their median.
        peak, typical = {}, {}
        for name, (_, _, rows) in self.results.items():
            for key in ("ss1", "ssN"):
                peaks = [s.maxrss_kib for r in rows for s in r.samples[key]]
                peak[(name, key)] = max(peaks)
                typical[(name, key)] = statistics.median(peaks)
        if peak:
            L.append("| tree | peak RSS T=1 (MiB), largest / median of the runs | "
                     "peak RSS T=default (MiB), largest / median of the runs |")
            L.append("|---|---|---|")
            for name in self.results:
                L.append(f"| {name} | {peak[(name, 'ss1')] / 1024:.2f} / {typical[(name, 'ss1')] / 1024:.2f} | "
                         f"{peak[(name, 'ssN')] / 1024:.2f} / {typical[(name, 'ssN')] / 1024:.2f} |")
            L.append("")
            L.append("- Peak RSS is each run's largest resident set size, from wait4(). With threads "
                     "on several processors the kernel counts resident pages per processor and adds "
                     "them to the process's count in steps of 32 pages (128 KiB), so a single run's "
                     "figure at the default threads can be off by several such steps; the flatness "
                     "target compares the medians of the runs' peaks, the largest are given beside them.")
        if a.small and a.large and a.small in self.results and a.large in self.results:
            for key in ("ss1", "ssN"):
                L.append(f"- Peak RSS {a.large} / {a.small}, {TOOL_TITLE[key]}: "
                         f"{typical[(a.large, key)] / typical[(a.small, key)]:.2f} (medians of the runs' "
                         f"peaks), {peak[(a.large, key)] / peak[(a.small, key)]:.2f} (largest)")
        if "sparse" in self.extra:
            path, size, result = self.extra["sparse"]
            for key, samples in result.items():
                L.append(f"- Sparse document of {size / 2**30:.2f} GiB ({path}), {TOOL_TITLE[key]}: "
                         f"peak RSS {max(s.maxrss_kib for s in samples) / 1024:.1f} MiB, "
                         f"{ms(statistics.median(s.wall_ms for s in samples))} ms")
        if "nowords" in self.extra:
            s = self.extra["nowords"]
            L.append(f"- Request with no words ({len(s)} runs): process time (user+system) median "
                     f"{statistics.median(x.cpu_ms for x in s):.2f} ms, max {max(x.cpu_ms for x in s):.2f} ms; "
                     f"wall median {statistics.median(x.wall_ms for x in s):.2f} ms; peak RSS "
                     f"{max(x.maxrss_kib for x in s) / 1024:.1f} MiB. For comparison, /bin/true "
                     f"measured the same way: process time median "
                     f"{statistics.median(x.cpu_ms for x in self.extra['true']):.2f} ms, wall "
                     f"{statistics.median(x.wall_ms for x in self.extra['true']):.2f} ms")
        L.append("")
        L += self.targets(typical)
        L.append("## Checks")
        L.append("")
        if self.failures:
            for f in self.failures:
                L.append(f"- {f}")
        else:
            L.append("- Every tool listed the same documents as sitesearch for every query, and "
                     "sitesearch's page was byte-identical at every thread count tried.")
        L.append("")
        return "\n".join(L)


    def targets(self, rss):
        """The performance goals of the search, each with the worst value measured; `rss` is
        the typical peak RSS of each tree and thread count."""
        a = self.args
        rows = []

        def worst(title, limit, values):
            if not values:
                return
            value, where = max(values)
            rows.append(f"| {title} | {limit} | {value:.2f} ({where}) | "
                        f"{'met' if value <= limit else 'NOT met'} |")

        short = [(n, r) for n, (_, _, rs) in self.results.items() for r in rs
                 if len(r.query.words) <= 2]
        label = lambda n, r: f"{n}, {r.query.label}"
        worst("T=1 / rg -j1, 1- and 2-word queries", 0.9,
              [(self.med(r, "ss1") / self.med(r, "rg1"), label(n, r)) for n, r in short])
        worst("T=default / rg, 1- and 2-word queries", 1.0,
              [(self.med(r, "ssN") / self.med(r, "rgN"), label(n, r)) for n, r in short])
        worst("T=1 / read floor, every query", 1.5,
              [(self.med(r, "ss1") / self.med(r, "floor"), label(n, r))
               for n, (_, _, rs) in self.results.items() for r in rs])
        eight = []
        for n, (_, _, rs) in self.results.items():
            by = {(r.query.mode, len(r.query.words), r.query.kind): r for r in rs}
            for (mode, count, kind), r in by.items():
                one = by.get((mode, 1, kind))
                if count == 8 and one:
                    for key in ("ss1", "ssN"):
                        eight.append((self.med(r, key) / self.med(one, key),
                                      f"{n}, {mode} {kind}, {TOOL_TITLE[key]}"))
        worst("8-word / 1-word query time", 1.5, eight)
        if "nowords" in self.extra:
            worst("request with no words, process time (ms, median)", 2.0,
                  [(statistics.median(x.cpu_ms for x in self.extra["nowords"]), "user+system")])
        if a.small in self.results and a.large in self.results:
            worst("peak RSS, large tree / small tree (medians of the runs' peaks)", 1.1,
                  [(rss[(a.large, k)] / rss[(a.small, k)], TOOL_TITLE[k]) for k in ("ss1", "ssN")])
        if "sparse" in self.extra:
            _, size, result = self.extra["sparse"]
            worst(f"peak RSS on the {size / 2**30:.2f} GiB sparse document (MiB)", 64,
                  [(max(s.maxrss_kib for s in v) / 1024, TOOL_TITLE[k]) for k, v in result.items()])
        if not rows:
            return []
        return (["## Targets", "", "| goal | limit | worst measured | |", "|---|---|---|---|"]
                + rows + [""])


# Sections that bench/run.sh --load and --cold write; a full run keeps them as they are.
KEPT_SECTIONS = ("Concurrent searches", "Cold cache", "Modern answer")


def sections(text):
    """The text's "## " sections by title, each with its lines up to the next one."""
    found, title = {}, None
    for line in text.splitlines():
        if line.startswith("## "):
            title = line[3:].strip()
            found[title] = []
        if title is not None:
            found[title].append(line)
    return found


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def write_report(path, text):
    """Writes the full run's report, followed by the kept sections of the old one."""
    old = sections(read_text(path))
    kept = ["\n".join(old[title]).strip("\n") for title in KEPT_SECTIONS if title in old]
    with open(path, "w") as f:
        f.write("\n\n".join([text.strip("\n")] + kept) + "\n")


def write_section(path, title, lines):
    """Replaces the section `title` of the Markdown file (or adds it at the end), leaving
    every other line as it is."""
    text = read_text(path) or "# Benchmarks\n"
    out, skipping, replaced = [], False, False
    for line in text.splitlines():
        if line.startswith("## "):
            skipping = line[3:].strip() == title
            if skipping and not replaced:
                out += lines
                replaced = True
        if not skipping:
            out.append(line)
    if not replaced:
        out += [""] + lines if out and out[-1] else lines
    with open(path, "w") as f:
        f.write("\n".join(out).rstrip("\n") + "\n")


# The non-ASCII query words that bench/gen_corpus plants in its UTF-8 pages (kUnicodeWords):
# German, French, Greek, Cyrillic, Chinese; searched as a visitor would type them.
UNICODE_WORDS = ["ölquellen", "théâtral", "ΣΟΦΊΑ", "москва", "东京塔"]


def form_encoded(word):
    return "".join(c if c.isascii() and c.isalnum() else
                   "".join(f"%{b:02X}" for b in c.encode()) for c in word)


def charset_queries(kind, words):
    """Queries of the UTF-8 comparison: ASCII words of the tree kind, or the non-ASCII
    words of the generated UTF-8 pages."""
    if words == "ascii":
        rare, common = WORDS[kind]
        return [Query("or", "rare", rare[:1]), Query("or", "rare", rare[:2]),
                Query("and", "common", common[:2]), Query("or", "rare", rare[:8])]
    return [Query("or", "non-ASCII", UNICODE_WORDS[3:4]), Query("or", "non-ASCII", UNICODE_WORDS[:2]),
            Query("and", "non-ASCII", UNICODE_WORDS[2:4]), Query("or", "non-ASCII", UNICODE_WORDS)]


def charset_comparison(args):
    """The UTF-8 mode (SITESEARCH_CHARSET=utf-8) beside the default mode, the same program
    on the same words and trees, at one thread and the default; the two modes alternate in
    every round, so that a noisy machine slows both alike. Writes the section "UTF-8
    mode" of the Markdown file."""
    runner = Runner(args.measure, args.scratch)
    tools = Tools(args)
    rows, problems = [], []
    for entry in args.tree:
        name, kind, path, words = entry.split("=", 3)
        for query in charset_queries(kind, words):
            qs = "searchstring=" + "+".join(form_encoded(w) for w in query.words) + "&search=" + query.mode
            row = {"tree": name, "words": words, "query": query.label}
            pages = {}
            for threads in (1, None):
                samples = {"default": [], "utf8": []}
                for round_ in range(args.runs):
                    for mode in (("default", "utf8") if round_ % 2 == 0 else ("utf8", "default")):
                        env = tools.cgi_env(path, qs, threads)
                        if mode == "utf8":
                            env["SITESEARCH_CHARSET"] = "utf-8"
                        sample, out, _ = runner.run(f"charset-{mode}", [tools.sitesearch], env,
                                                    tools.cgi_dir)
                        samples[mode].append(sample)
                        if mode == "utf8" and round_ == 0:
                            with open(out, "rb") as f:
                                pages[threads] = f.read()
                key = "T=1" if threads == 1 else "T=def"
                for mode in samples:
                    row[f"{mode} {key}"] = statistics.median(x.wall_ms for x in samples[mode])
                    row[f"{mode} rss {key}"] = max(x.maxrss_kib for x in samples[mode]) / 1024
                row[f"ratio {key}"] = row[f"utf8 {key}"] / row[f"default {key}"]
            if pages[1] != pages[None]:
                problems.append(f"{name} {query.label}: UTF-8 pages differ between thread counts")
            hits = FOUND.search(pages[1])
            row["hits"] = int(hits.group(1)) if hits else 0
            rows.append(row)
            print(f"{name:22} {words:9} {query.label:22} hits {row['hits']:6}  "
                  f"T=1 {row['default T=1']:8.1f} / {row['utf8 T=1']:8.1f} ms = {row['ratio T=1']:.2f}x  "
                  f"T=def {row['default T=def']:8.1f} / {row['utf8 T=def']:8.1f} ms = {row['ratio T=def']:.2f}x",
                  flush=True)
    if args.sparse:
        # Memory stays flat: the 2 GiB document in both modes.
        qs = "searchstring=" + args.sparse_word
        folder = os.path.dirname(os.path.abspath(args.sparse))
        sparse = {}
        for mode in ("default", "utf8"):
            env = tools.cgi_env(folder, qs, None)
            if mode == "utf8":
                env["SITESEARCH_CHARSET"] = "utf-8"
            sparse[mode], _, _ = runner.run(f"charset-sparse-{mode}", [tools.sitesearch], env, tools.cgi_dir)
        print(f"2 GiB document: default {sparse['default'].wall_ms:.0f} ms {sparse['default'].maxrss_kib / 1024:.1f} MiB, "
              f"UTF-8 {sparse['utf8'].wall_ms:.0f} ms {sparse['utf8'].maxrss_kib / 1024:.1f} MiB", flush=True)
    # ASCII words on trees without UTF-8 pages; the tree with UTF-8 pages; the mostly
    # Cyrillic and Chinese tree.
    targets = {"ascii": 1.2, "non-ascii": 2.0, "mostly": 2.5}
    lines = ["## UTF-8 mode", "",
             f"`{args.command}` at {args.revision or 'this revision'}, {cores_text()}: the same "
             "program with SITESEARCH_CHARSET=utf-8 and without it, on the same words and trees, "
             f"the two alternating in every round; median wall time of {args.runs} runs (ms), "
             "and the ratio UTF-8 / default. Targets: ASCII words <= 1.2x, non-ASCII words <= 2x, "
             "a mostly Cyrillic and Chinese tree <= 2.5x.", "",
             "| tree | words | query | hits | default T=1 | UTF-8 T=1 | ratio T=1 | default T=def | "
             "UTF-8 T=def | ratio T=def | peak RSS default / UTF-8 T=def (MiB) | target |",
             "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    worst = {}
    for row in rows:
        group = ("mostly" if row["tree"].startswith("mostly") else
                 "ascii" if row["words"] == "ascii" and "utf8" not in row["tree"] else "non-ascii")
        worst[group] = max(worst.get(group, 0), row["ratio T=1"], row["ratio T=def"])
        lines.append(f"| {row['tree']} | {row['words']} | {row['query']} | {row['hits']} | "
                     f"{row['default T=1']:.1f} | {row['utf8 T=1']:.1f} | {row['ratio T=1']:.2f}x | "
                     f"{row['default T=def']:.1f} | {row['utf8 T=def']:.1f} | {row['ratio T=def']:.2f}x | "
                     f"{row['default rss T=def']:.1f} / {row['utf8 rss T=def']:.1f} | "
                     f"<= {targets[group]}x |")
    lines.append("")
    for group, limit in targets.items():
        if group in worst:
            verdict = "met" if worst[group] <= limit else "NOT met"
            lines.append(f"- {group} words: worst ratio {worst[group]:.2f}x, target {limit}x {verdict}")
    if args.sparse:
        lines.append(f"- the 2 GiB sparse document: default {sparse['default'].wall_ms:.0f} ms, "
                     f"peak RSS {sparse['default'].maxrss_kib / 1024:.1f} MiB; UTF-8 "
                     f"{sparse['utf8'].wall_ms:.0f} ms, {sparse['utf8'].maxrss_kib / 1024:.1f} MiB")
    lines += [f"- {p}" for p in problems] or ["- UTF-8 pages byte-identical at one thread and the default"]
    write_section(args.markdown, "UTF-8 mode", lines)
    return 1 if problems else 0


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--sitesearch", required=True)
    p.add_argument("--read-floor", required=True)
    p.add_argument("--measure", required=True)
    p.add_argument("--scratch", required=True, help="folder for output files")
    p.add_argument("--tree", action="append", default=[], metavar="NAME=KIND=PATH",
                   help="a tree to search; KIND is one of " + ", ".join(WORDS))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--queries", choices=["full", "quick"], default="full")
    p.add_argument("--small", help="tree name for the memory comparison (small)")
    p.add_argument("--large", help="tree name for the memory comparison (large)")
    p.add_argument("--sparse", help="a sparse document, alone in its folder")
    p.add_argument("--sparse-word", default="zorqueth")
    p.add_argument("--nowords-runs", type=int, default=50)
    p.add_argument("--markdown", required=True)
    p.add_argument("--command", default="bash bench/run.sh")
    p.add_argument("--revision", default="")
    p.add_argument("--baseline", help="another sitesearch binary, timed beside this one")
    p.add_argument("--charset", action="store_true",
                   help="time the UTF-8 mode beside the default mode instead; trees are "
                        "NAME=KIND=PATH=WORDS, WORDS ascii or non-ascii")
    a = p.parse_args()
    a.scratch = os.path.abspath(a.scratch)
    if a.charset:
        return charset_comparison(a)
    bench = Bench(a)
    for entry in a.tree:
        name, kind, path = entry.split("=", 2)
        bench.run_tree(name, kind, path, a.runs, a.queries)
    if a.tree:
        bench.no_words(a.tree[0].split("=", 2)[2], a.nowords_runs)
    if a.sparse:
        bench.sparse(a.sparse, a.sparse_word, max(1, min(a.runs, 3)))
    write_report(a.markdown, bench.markdown())
    print(f"wrote {a.markdown}")
    if bench.failures:
        print("CHECKS FAILED:", file=sys.stderr)
        for f in bench.failures:
            print("  " + f, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
