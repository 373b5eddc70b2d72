#!/usr/bin/env python3
"""The visible-text mode (SITESEARCH_MATCH=text) timed beside the default mode.

For every tree and query of the benchmark, both modes run at SITESEARCH_THREADS=1 and at
the default thread count, excerpts on (the default 30 words), alternating in each round;
the table gives the median wall times and the ratios text / default. The section it
writes replaces the one between its markers in the Markdown file (or is appended).
"""
import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402

BEGIN = "<!-- visible-text mode: begin -->"
END = "<!-- visible-text mode: end -->"
KEYS = ["def1", "text1", "defN", "textN"]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    bench.add_program_arguments(p)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--queries", choices=["full", "quick"], default="full")
    p.add_argument("--markdown", required=True)
    p.add_argument("--command", default="bash bench/run.sh --text")
    a = p.parse_args()
    a.read_floor = a.sitesearch  # not used here
    runner = bench.Runner(a.measure, os.path.abspath(a.scratch))
    tools = bench.Tools(a)
    worst = {"T=1": 0.0, "T=def": 0.0}
    lines = [BEGIN, "", "## Visible-text mode against the default mode", "",
             f"`{a.command}`: SITESEARCH_MATCH=text (excerpts of 30 words) beside the default "
             f"mode, same words and trees, alternating in each round, {a.runs} rounds; median "
             "wall times in ms. Hits differ by design: the text mode does not find words in markup.",
             ""]
    for entry in a.tree:
        name, kind, path = entry.split("=", 2)
        tree = os.path.abspath(path).rstrip("/")
        lines += [f"### {name}", "",
                  "| query | hits default | hits text | default T=1 | text T=1 | text/default T=1 "
                  "| default T=def | text T=def | text/default T=def |",
                  "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
        for query in bench.queries_for(kind, a.queries):
            qs = bench.Tools.query_string(query)
            cmds = {}
            for key in KEYS:
                env = tools.cgi_env(tree, qs, 1 if key.endswith("1") else None)
                if key.startswith("text"):
                    env["SITESEARCH_MATCH"] = "text"
                cmds[key] = env
            hits = {}
            for key in ("def1", "text1"):
                _, out, _ = runner.run(key, [tools.sitesearch], env=cmds[key], cwd=tools.cgi_dir)
                with open(out, "rb") as f:
                    hits[key] = len(bench.page_files(f.read())[0])
            samples = {k: [] for k in KEYS}
            for _ in range(a.runs):
                for key in KEYS:
                    s, _, _ = runner.run(key, [tools.sitesearch], env=cmds[key], cwd=tools.cgi_dir)
                    samples[key].append(s.wall_ms)
            med = {k: statistics.median(v) for k, v in samples.items()}
            r1, rn = med["text1"] / med["def1"], med["textN"] / med["defN"]
            worst["T=1"] = max(worst["T=1"], r1)
            worst["T=def"] = max(worst["T=def"], rn)
            row = (f"| {query.label} | {hits['def1']} | {hits['text1']} | {bench.ms(med['def1'])} | "
                   f"{bench.ms(med['text1'])} | {r1:.2f} | {bench.ms(med['defN'])} | "
                   f"{bench.ms(med['textN'])} | {rn:.2f} |")
            print(name, row, flush=True)
            lines.append(row)
        lines.append("")
    lines += [f"Largest ratio: T=1 {worst['T=1']:.2f}, T=default {worst['T=def']:.2f} "
              "(target: 1.5).", "", END, ""]
    section = "\n".join(lines)
    text = open(a.markdown).read() if os.path.exists(a.markdown) else ""
    if BEGIN in text and END in text:
        text = text[:text.index(BEGIN)] + section + text[text.index(END) + len(END) + 1:]
    else:
        text = text + ("\n" if text and not text.endswith("\n") else "") + "\n" + section
    with open(a.markdown, "w") as f:
        f.write(text)
    print(f"wrote {a.markdown}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
