#!/usr/bin/env python3
"""What keeping entries out costs and saves, on one tree (default: Debian's rust-doc).

    python3 bench/keep_out.py [--bin build/release/sitesearch] [--tree DIR] [--runs 15]
                              [--threads 1] [--half core/:std/]

Times warm searches (the tree read once before; runs interleaved, medians compared) of
  - no patterns,
  - ten patterns that leave out little (compiled once, asked of every entry): the cost
    of asking; goal within 3% of none,
  - the folders of --half excluded: the time should fall with the share of document
    bytes left out (the figure printed beside it).
"""
import argparse
import os
import statistics
import subprocess
import time

TEN_PATTERNS = ":".join([
    "members/", "**/drafts/", "*.bak.htm", "old-*", "/private/", ".git/", "*.tmp.html",
    "backup-*", "news/20[01]?/", "**/cache/**"])
EXTENSIONS = (".htm", ".html", ".asp")


def search_seconds(binary, tree, threads, exclude):
    env = {"REQUEST_METHOD": "GET", "QUERY_STRING": "searchstring=async+iterator&search=and",
           "DOCUMENT_ROOT": tree, "HTTP_HOST": "h", "SCRIPT_NAME": "/cgi-bin/search",
           "SITESEARCH_THREADS": str(threads)}
    if exclude:
        env["SITESEARCH_EXCLUDE"] = exclude
    start = time.perf_counter()
    subprocess.run([binary], env=env, stdout=subprocess.DEVNULL, check=True, cwd="/tmp")
    return time.perf_counter() - start


def document_bytes(tree, folders):
    total = left_out = 0
    for top, _, files in os.walk(tree):
        relative = os.path.relpath(top, tree) + "/"
        for name in files:
            if not name.lower().endswith(EXTENSIONS):
                continue
            size = os.path.getsize(os.path.join(top, name))
            total += size
            if any(relative.startswith(folder) for folder in folders):
                left_out += size
    return total, left_out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build/release/sitesearch")
    parser.add_argument("--tree", default="/usr/share/doc/rust-doc/html")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--half", default="core/:std/")
    args = parser.parse_args()
    binary = os.path.abspath(args.bin)
    folders = [f if f.endswith("/") else f + "/" for f in args.half.split(":") if f]
    cases = {"none": "", "ten patterns": TEN_PATTERNS,
             "excluding " + args.half: ":".join("/" + f for f in folders)}
    for exclude in cases.values():  # warm the cache, and check every setting runs
        search_seconds(binary, args.tree, args.threads, exclude)
    times = {name: [] for name in cases}
    for _ in range(args.runs):
        for name, exclude in cases.items():
            times[name].append(search_seconds(binary, args.tree, args.threads, exclude))
    base = statistics.median(times["none"])
    total, left_out = document_bytes(args.tree, folders)
    print(f"tree {args.tree}, {args.threads} thread(s), {args.runs} runs, medians")
    for name, runs in times.items():
        median = statistics.median(runs)
        print(f"  {name:32s} {median * 1000:8.1f} ms  {median / base:6.3f} x none")
    print(f"  document bytes left out by {args.half}: {left_out / total:.3f} of {total / 1e6:.0f} MB"
          f" (time expected at about {1 - left_out / total:.3f} x none)")


if __name__ == "__main__":
    main()
