#!/usr/bin/env python3
"""Concurrent searches and cold-cache searches, sitesearch against ripgrep.

Called by bench/run.sh --load and --cold (see there); each mode writes its own section
of the benchmark's Markdown file and leaves the other sections as they are.

--load   CLIENTS clients at once (default 16), each running ROUNDS searches one after
         the other, for sitesearch at SITESEARCH_THREADS=1 and at its default, rg -j1
         and rg at its default threads. The four tools take turns, batch after batch, so
         they share the machine's state. Throughput is the searches finished per second
         of wall time over all batches of a tool; latency is each search's own wall time
         (p50 and p99 by nearest rank over all of them).
--cold   one search at a time, the page cache emptied (sync, then 3 into
         /proc/sys/vm/drop_caches) before every run; only as root, otherwise the section
         says it was skipped.

Every sitesearch page must be byte-identical to the page of a single warm run, and every
rg listing must name the same documents; anything else fails the benchmark.
"""

import argparse
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the benchmark's shared runner, tools and checks)

LOAD_TOOLS = ["ss1", "ssN", "rg1", "rgN"]
COLD_TOOLS = ["ss1", "ssN", "rg1", "rgN", "floor"]
LOAD_SECTION = "Concurrent searches"
COLD_SECTION = "Cold cache"
DROP_CACHES = "/proc/sys/vm/drop_caches"


def load_queries(kind):
    rare, common = bench.WORDS[kind]
    return [bench.Query("or", "rare", rare[:1]), bench.Query("or", "common", common[:2])]


def nearest_rank(values, share):
    ordered = sorted(values)
    return ordered[max(0, min(len(ordered) - 1, -(-len(ordered) * share // 100) - 1))]


class Modes:
    def __init__(self, args):
        self.args = args
        self.runner = bench.Runner(args.measure, args.scratch)
        self.tools = bench.Tools(args)
        self.failures = []

    def commands(self, tree, query):
        qs = bench.Tools.query_string(query)
        t = self.tools
        return {
            "ss1": ([t.sitesearch], t.cgi_env(tree, qs, 1)),
            "ssN": ([t.sitesearch], t.cgi_env(tree, qs, None)),
            "rg1": (t.rg_argv(tree, query, 1), None),
            "rgN": (t.rg_argv(tree, query, None), None),
            "floor": ([t.read_floor, tree], None),
        }

    def run(self, name, key, argv, env):
        cwd = self.tools.cgi_dir if key.startswith("ss") else None
        return self.runner.run(name, argv, env=env, cwd=cwd)

    def reference(self, tree, query, cmds):
        """The page of one warm run at T=1 and the documents it lists."""
        sample, out, err = self.run("reference", "ss1", *cmds["ss1"])
        with open(out, "rb") as f:
            page = f.read()
        files, problems = bench.page_files(page)
        if sample.status != 0 or os.path.getsize(err) or problems:
            self.fail(tree, query, f"reference run: exit {sample.status}, {problems}")
        return page, set(files)

    def verify(self, tree, query, key, sample, out, page, files):
        """A sitesearch page equals the reference page; an rg listing names its files."""
        if key.startswith("ss"):
            with open(out, "rb") as f:
                same = f.read() == page
            if sample.status != 0 or not same:
                self.fail(tree, query, f"{bench.TOOL_TITLE[key]}: exit {sample.status}, "
                          f"{'same' if same else 'another'} page")
        elif key.startswith("rg"):
            with open(out, "rb") as f:
                listed = bench.listed_files(f.read(), tree)
            if sample.status not in (0, 1) or listed != files:
                self.fail(tree, query, f"{bench.TOOL_TITLE[key]}: exit {sample.status}, "
                          f"{len(listed ^ files)} files differ")

    def fail(self, tree, query, note):
        self.failures.append(f"{tree} / {query.label} {' '.join(query.words)}: {note}")

    # ---- concurrent searches -------------------------------------------------------------

    def batch(self, tree, query, key, cmds, page, files):
        """CLIENTS clients at once, ROUNDS searches each; (wall seconds, latencies in ms)."""
        a = self.args
        latencies = []
        lock = threading.Lock()
        start = threading.Barrier(a.clients + 1)

        def client(number):
            start.wait()
            for _ in range(a.rounds):
                sample, out, _ = self.run(f"load-{number}", key, *cmds[key])
                self.verify(tree, query, key, sample, out, page, files)
                with lock:
                    latencies.append(sample.wall_ms)

        threads = [threading.Thread(target=client, args=(n,)) for n in range(a.clients)]
        for t in threads:
            t.start()
        start.wait()
        began = time.monotonic()
        for t in threads:
            t.join()
        return time.monotonic() - began, latencies

    def load(self, name, kind, tree):
        a = self.args
        tree = os.path.abspath(tree).rstrip("/")
        self.runner.run("floor", [self.tools.read_floor, tree])   # warm the page cache
        rows = []
        for query in load_queries(kind):
            cmds = self.commands(tree, query)
            page, files = self.reference(tree, query, cmds)
            wall = {k: 0.0 for k in LOAD_TOOLS}
            lat = {k: [] for k in LOAD_TOOLS}
            for _ in range(a.batches):
                for key in LOAD_TOOLS:
                    seconds, latencies = self.batch(tree, query, key, cmds, page, files)
                    wall[key] += seconds
                    lat[key] += latencies
            row = {"query": query, "hits": len(files)}
            for key in LOAD_TOOLS:
                row[key] = (len(lat[key]) / wall[key], nearest_rank(lat[key], 50),
                            nearest_rank(lat[key], 99))
            rows.append(row)
            print(f"== load {name} {query.label}: " + "; ".join(
                f"{bench.TOOL_TITLE[k]} {row[k][0]:.1f}/s p50 {bench.ms(row[k][1])} "
                f"p99 {bench.ms(row[k][2])} ms" for k in LOAD_TOOLS), flush=True)
        return name, tree, rows

    def load_markdown(self, results):
        a = self.args
        searches = a.clients * a.rounds * a.batches
        L = [f"## {LOAD_SECTION}", "",
             f"Command: `{a.command}`", "",
             f"- Date: {time.strftime('%Y-%m-%d %H:%M %Z')}; sitesearch {a.revision}; "
             f"{bench.cores_text()}; load average before the run {a.loadavg}",
             f"- {a.clients} searches at once: {a.clients} clients, each running {a.rounds} "
             f"searches one after the other, {a.batches} such batches per tool and query; the "
             "tools take turns batch by batch, warm page cache. Throughput: searches finished "
             "per second of the batches' wall time; latency: each search's wall time in ms, "
             f"p50 and p99 by nearest rank over the {searches} searches of a tool.",
             "- The commands are those of the tables above (one CGI request at "
             "SITESEARCH_THREADS=1 and unset; rg -l -i -F ... with -j1 and its default). "
             "Every page is compared with the page of a single run, every rg listing with "
             "its documents.", ""]
        head = ["tree", "query", "hits"] + [
            f"{bench.TOOL_TITLE[k]} searches/s, p50 / p99" for k in LOAD_TOOLS] + [
            "T=1 / rg -j1 throughput", "T=default / rg -j1 throughput"]
        L += ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        ratios = []
        for name, _, rows in results:
            for row in rows:
                q = row["query"]
                cells = [name, f"{q.mode} {len(q.words)} {q.kind}: {' '.join(q.words)}",
                         str(row["hits"])]
                for key in LOAD_TOOLS:
                    rate, p50, p99 = row[key]
                    cells.append(f"{rate:.1f}, {bench.ms(p50)} / {bench.ms(p99)}")
                for key in ("ss1", "ssN"):
                    ratio = row[key][0] / row["rg1"][0]
                    cells.append(f"{ratio:.2f}")
                    ratios.append((ratio, f"{name}, {q.label}, {bench.TOOL_TITLE[key]}"))
                L.append("| " + " | ".join(cells) + " |")
        L.append("")
        if ratios:
            value, where = min(ratios)
            L.append(f"Goal, throughput at least rg -j1's: lowest ratio {value:.2f} ({where}), "
                     f"{'met' if value >= 1 else 'NOT met'}.")
            L.append("")
        return L

    # ---- cold cache ----------------------------------------------------------------------

    @staticmethod
    def drop_caches():
        os.sync()
        with open(DROP_CACHES, "w") as f:
            f.write("3\n")

    def cold(self, name, kind, tree):
        a = self.args
        tree = os.path.abspath(tree).rstrip("/")
        query = load_queries(kind)[0]
        cmds = self.commands(tree, query)
        page, files = self.reference(tree, query, cmds)
        samples = {k: [] for k in COLD_TOOLS}
        for _ in range(a.runs):
            for key in COLD_TOOLS:
                self.drop_caches()
                sample, out, _ = self.run("cold", key, *cmds[key])
                self.verify(tree, query, key, sample, out, page, files)
                samples[key].append(sample.wall_ms)
        print(f"== cold {name} {query.label}: " + "; ".join(
            f"{bench.TOOL_TITLE[k]} {bench.ms(statistics.median(v))} ms"
            for k, v in samples.items()), flush=True)
        return name, tree, query, len(files), samples

    def cold_markdown(self, results, skipped):
        a = self.args
        L = [f"## {COLD_SECTION}", "", f"Command: `{a.command}`", ""]
        if skipped:
            return L + [f"- Skipped: {skipped}", ""]
        L += [f"- Date: {time.strftime('%Y-%m-%d %H:%M %Z')}; sitesearch {a.revision}; "
              f"{bench.cores_text()}; load average before the run {a.loadavg}",
              f"- One search at a time, {a.runs} runs per tool in turns; before every run "
              "`sync` and `echo 3 > /proc/sys/vm/drop_caches` (page cache, dentries and "
              "inodes). Wall-clock ms, median / min / max; ratios of the medians. The read "
              "floor (one thread, reads every candidate file) is the single-threaded "
              "disk's pace.", ""]
        head = ["tree", "query", "hits"] + [bench.TOOL_TITLE[k] for k in COLD_TOOLS] + [
            "T=1 / rg -j1", "T=default / rg"]
        L += ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        for name, _, query, hits, samples in results:
            med = {k: statistics.median(v) for k, v in samples.items()}
            cells = [name, f"{query.mode} {len(query.words)} {query.kind}: "
                     f"{' '.join(query.words)}", str(hits)]
            cells += [f"{bench.ms(med[k])} / {bench.ms(min(v))} / {bench.ms(max(v))}"
                      for k, v in samples.items()]
            cells += [f"{med['ss1'] / med['rg1']:.2f}", f"{med['ssN'] / med['rgN']:.2f}"]
            L.append("| " + " | ".join(cells) + " |")
        L.append("")
        for name, _, _, _, samples in results:
            ratio = statistics.median(samples["ssN"]) / statistics.median(samples["rgN"])
            L.append(f"Goal, T=default cold at most 0.8 x rg's default: {ratio:.2f} on {name}, "
                     f"{'met' if ratio <= 0.8 else 'NOT met'}.")
        L.append("")
        return L


def cold_unavailable():
    if os.geteuid() != 0:
        return "not run as root, so the page cache cannot be emptied."
    if not os.access(DROP_CACHES, os.W_OK):
        return f"{DROP_CACHES} is not writable here."
    return ""


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("mode", choices=["load", "cold"])
    p.add_argument("--sitesearch", required=True)
    p.add_argument("--read-floor", required=True)
    p.add_argument("--measure", required=True)
    p.add_argument("--scratch", required=True)
    p.add_argument("--tree", action="append", default=[], metavar="NAME=KIND=PATH")
    p.add_argument("--clients", type=int, default=16)
    p.add_argument("--rounds", type=int, default=8, help="searches per client and batch")
    p.add_argument("--batches", type=int, default=3, help="batches per tool and query")
    p.add_argument("--runs", type=int, default=3, help="cold runs per tool")
    p.add_argument("--markdown", required=True)
    p.add_argument("--command", required=True)
    p.add_argument("--revision", default="")
    a = p.parse_args()
    a.scratch = os.path.abspath(a.scratch)
    a.loadavg = " ".join(f"{x:.2f}" for x in os.getloadavg())
    modes = Modes(a)
    trees = [entry.split("=", 2) for entry in a.tree]
    if a.mode == "load":
        section = LOAD_SECTION
        lines = modes.load_markdown([modes.load(*t) for t in trees])
    else:
        section = COLD_SECTION
        skipped = cold_unavailable()
        if skipped:
            print(f"cold cache: skipped, {skipped}")
        lines = modes.cold_markdown([] if skipped else [modes.cold(*t) for t in trees], skipped)
    bench.write_section(a.markdown, section, lines)
    print(f"wrote the section \"{section}\" of {a.markdown}")
    if modes.failures:
        print("CHECKS FAILED:", file=sys.stderr)
        for f in modes.failures:
            print("  " + f, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
