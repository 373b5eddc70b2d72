#!/usr/bin/env python3
"""The modern answer against the default page, on the same trees and words.

Called by bench/run.sh --modern (see there); writes the section "Modern answer" of the
benchmark's Markdown file and leaves the other sections as they are.

For each tree and query, sitesearch at its default thread count runs once with no
setting (the default page) and once with SITESEARCH_STYLE=modern (whatever that turns on
in this build: relevance order, paging, the modern page, robots meta honoured, and the
matching modes), and once more in the modern style with SITESEARCH_ROBOTS=off, to tell
what honouring robots meta costs apart from the rest; the three take turns in every
round. Then the no-word request of the modern page (the form
alone) is timed: its process time (user + system) is what a page view without a search
costs. Targets: modern <= 2x the default page; no-word modern page <= 3 ms process time.
"""

import argparse
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the benchmark's shared runner, tools and queries)

MODERN_QUERIES = {("or", 1, "rare"), ("or", 2, "common"), ("or", 8, "rare"),
                  ("and", 2, "common"), ("or", 1, "common")}


def modern_env(tools, tree, query_string, **settings):
    env = tools.cgi_env(tree, query_string, None)
    env["SITESEARCH_STYLE"] = "modern"
    env["SITESEARCH_SITE_ROOT"] = tree
    env.update(settings)
    return env


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    bench.add_program_arguments(p)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--nowords-runs", type=int, default=50)
    p.add_argument("--markdown", required=True)
    p.add_argument("--command", default="bash bench/run.sh --modern")
    p.add_argument("--revision", default="")
    a = p.parse_args()
    a.scratch = os.path.abspath(a.scratch)
    a.read_floor = "/bin/true"
    runner = bench.Runner(a.measure, a.scratch)
    tools = bench.Tools(a)
    ss = [tools.sitesearch]
    failures, lines = [], []
    worst = worst_norobots = 0.0
    lines += ["## Modern answer", "",
              f"`{a.command}`, revision {a.revision}, {bench.cores_text()}; sitesearch at its "
              f"default thread count, median wall time of {a.runs} runs, the default page and "
              "SITESEARCH_STYLE=modern (also without robots meta) taking turns in every round. Hits: the "
              "default page's; the modern total is checked against the hit count of the classic "
              "page with the modern style's matching (SITESEARCH_PAGE=classic, walk order).", "",
              "| tree | query | hits | default page | modern | modern / default | "
              "modern, robots off | robots off / default |",
              "|---|---|---:|---:|---:|---:|---:|---:|"]
    for entry in a.tree:
        name, kind, path = entry.split("=", 2)
        tree = os.path.abspath(path).rstrip("/")
        for query in bench.queries_for(kind, "full"):
            if (query.mode, len(query.words), query.kind) not in MODERN_QUERIES:
                continue
            qs = bench.Tools.query_string(query)
            classic_env = tools.cgi_env(tree, qs, None)
            json_env = modern_env(tools, tree, qs + "&format=json")
            def hits_of(env):
                _, out, _ = runner.run("classic", ss, env=env, cwd=tools.cgi_dir)
                with open(out, "rb") as f:
                    found = bench.FOUND.search(f.read())
                return int(found.group(1)) if found else 0
            hits = hits_of(classic_env)
            # The total of the modern answer must be the hit count of the classic page with
            # the same matching (the modern style's, with the classic page in walk order).
            same_matching = hits_of(modern_env(tools, tree, qs, SITESEARCH_PAGE="classic",
                                               SITESEARCH_ORDER="walk"))
            _, out, _ = runner.run("modern", ss, env=json_env, cwd=tools.cgi_dir)
            with open(out, "rb") as f:
                body = f.read().split(b"\n\n", 1)[-1]
            total = json.loads(body)["total"]
            if total != same_matching:
                failures.append(f"{name} {query.label}: modern total {total}, classic page with "
                                f"the same matching {same_matching} hits")
            configs = (("classic", classic_env), ("modern", modern_env(tools, tree, qs)),
                       ("norobots", modern_env(tools, tree, qs, SITESEARCH_ROBOTS="off")))
            times = {key: [] for key, _ in configs}
            for _ in range(a.runs):
                for key, env in configs:
                    sample, _, _ = runner.run(key, ss, env=env, cwd=tools.cgi_dir)
                    times[key].append(sample.wall_ms)
            c, m, n = (statistics.median(times[k]) for k in ("classic", "modern", "norobots"))
            worst = max(worst, m / c)
            worst_norobots = max(worst_norobots, n / c)
            row = (f"| {name} | {query.label} {' '.join(query.words)} | {hits} | {bench.ms(c)} | "
                   f"{bench.ms(m)} | {m / c:.2f} | {bench.ms(n)} | {n / c:.2f} |")
            print(row, flush=True)
            lines.append(row)
    env = modern_env(tools, os.path.abspath(a.tree[0].split("=", 2)[2]), "")
    samples = [runner.run("nowords", ss, env=env, cwd=tools.cgi_dir)[0] for _ in range(a.nowords_runs)]
    with open(os.path.join(a.scratch, "nowords.out"), "rb") as f:
        if b"<form" not in f.read():
            failures.append("no-word modern request: no form on the page")
    cpu = statistics.median(s.cpu_ms for s in samples)
    wall = statistics.median(s.wall_ms for s in samples)
    lines += ["",
              f"Worst modern / default: {worst:.2f} (target <= 2); with robots meta not "
              f"honoured: {worst_norobots:.2f}. No-word request of the modern "
              f"page: process time median {cpu:.2f} ms, wall {wall:.2f} ms over {a.nowords_runs} "
              "runs (target <= 3 ms process time)."]
    print(lines[-1])
    if worst > 2 or cpu > 3:
        failures.append("a target is missed")
    bench.write_section(a.markdown, "Modern answer", lines)
    print(f"wrote {a.markdown}")
    for f in failures:
        print("CHECK FAILED: " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
