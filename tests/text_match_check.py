#!/usr/bin/env python3
"""SITESEARCH_MATCH=text against a model of it, on random trees and queries.

  text_match_check.py SITESEARCH [--seed N] [--rounds N] [--show N]

Each round writes a small tree of random documents (the pieces of
visible_text_tokenizer_check.py, the words of the queries as they are, split by tags or
references and inside markup, and long stretches that carry them past the places where
the program reads in pieces), and asks the program for four random queries (words,
phrases, exclusions, an unmatched quote; modes "or" and "and") in the JSON answer, in
one of the two charsets, with accents kept or ignored, relevance order or walk order,
excerpts of 30, 5, 1 or no words, and 1 or 3 threads.

The model reads each document with html5lib's tokenizer (as the other check does),
folds the text (Latin-1: ASCII letters upper-cased, a character above U+00FF matches
nothing; UTF-8: NFC(casefold(NFD(s))), with the marks of NFD dropped when accents are
ignored) and finds the documents that match: a positive term in the body, the title or
the description (mode "and": every one) and no excluded one. The total, the documents
listed and their titles and descriptions must be the model's. Of each excerpt: its text
is a stretch of the body with "... " and " ..." exactly where text was left out, of at
most its words (and a term's), every mark holds a term, and a body that holds a term
has its earliest occurrence in the excerpt (checked in Latin-1, where folding keeps
lengths). With relevance order: every score is the model's BM25, the order is best
first with equal scores in walk order, and short pages put together are the long page.
Prints what differs and exits with 1 when anything does.
"""
import argparse
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unicodedata
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from visible_text_tokenizer_check import PIECES, visible_text  # noqa: E402

WORDS = ["apple", "pear", "zebra", "lazy", "cat", "Apple", "APPLE", "ap", "ple", "lazy cat", "lazy  cat", "lazy\ncat"]
PLACES = ["ap<b>ple", "ap</b>ple", "a<!-- x -->pple", "ap<span class='x'>pl</span>e", "&#97;pple", "app&#x6c;e",
          "&Aacute;pple", "ap&shy;ple", "lazy<br>cat", "lazy</p><p>cat", "lazy&nbsp;cat", "lazy <em>cat</em>",
          "pe<script>x</script>ar", "pe<style>x</style>ar", "ze<template>q</template>bra", "<a title='apple'>",
          "<!-- apple -->", "<script>pear</script>", "<title>apple</title>", "<title>Zebra</title>",
          "<meta name=description content='lazy cat'>", "<textarea>zebra</textarea>",
          "<meta property=og:description content=pear>", "ap&amp;ple", "&lt;apple&gt;", "<div class=apple>pear</div>"]
UTF8_WORDS = ["café", "CAFÉ", "cafe\u0301", "Straße", "STRASSE", "\ufb01le", "\u212a", "k", "Σοφία", "ΣΟΦΙΑ", "naïve",
              "\u00a0", "東京"]
QUERY_WORDS = ["apple", "pear", "zebra", "lazy", "cat", "ap", "ple", "word", "tail", "APPLE", "-", "x"]
UTF8_QUERY_WORDS = ["café", "cafe", "strasse", "straße", "file", "k", "σοφια", "σοφία", "naive", "東京"]
PHRASES = ["lazy cat", "apple pear", "lazy  cat", "cat lazy", "", "tail tail"]
TITLE_LIMIT = 65536  # characters of a title or description that are kept
SHOWN_BYTES = 4096  # bytes of a title or description in the answer


def document(rnd, utf8):
    parts = []
    pad = rnd.choice([0, 0, 0, 4096, 65536 - 700, 65536 - 30, 65536 + 200, 2 * 65536 - 100])
    if pad:
        size = pad - rnd.randint(0, 60)
        kind = rnd.random()
        if kind < 0.4:
            parts.append("<!--" + "y" * size + "-->")
        elif kind < 0.6:
            parts.append("<script>" + "v" * size + "</script>")
        elif kind < 0.8:
            parts.append("<p>" + "tail " * (size // 5) + "</p>")
        else:
            parts.append("<i x=y>w</i>" * (size // 12))
    for _ in range(rnd.randint(1, 30)):
        r = rnd.random()
        if r < 0.3:
            parts.append(rnd.choice(WORDS))
        elif r < 0.55:
            parts.append(rnd.choice(PLACES))
        elif r < 0.65 and utf8:
            parts.append(rnd.choice(UTF8_WORDS))
        elif r < 0.8:
            parts.append(rnd.choice([" ", "\n", "word ", "x"]))
        else:
            parts.append(rnd.choice(PIECES))
    if rnd.random() < 0.2:
        parts.append(rnd.choice(["<p>" + "tail " * rnd.randint(0, 20000) + "</p>",
                                 "<!--" + "z" * rnd.randint(0, 70000) + "-->",
                                 "<p>" + "r" * rnd.randint(0, 6000) + rnd.choice(["", " ", " ab "])]))
        for _ in range(rnd.randint(0, 6)):
            parts.append(rnd.choice(WORDS + PLACES))
    text = "".join(parts)
    return text.encode("utf-8") if utf8 else text.encode("latin-1", errors="replace")


def query(rnd, utf8):
    terms = []
    for _ in range(rnd.randint(1, 3)):
        term = rnd.choice(QUERY_WORDS + (UTF8_QUERY_WORDS if utf8 else []))
        r = rnd.random()
        if r < 0.2:
            term = '"' + rnd.choice(PHRASES) + '"'
        elif r < 0.25:
            term = '"' + rnd.choice(["lazy cat", "apple"])  # unmatched: runs to the end
        if rnd.random() < 0.2:
            term = "-" + term
        terms.append(term)
        if term.lstrip("-").startswith('"') and (len(term.lstrip("-")) == 1 or not term.endswith('"')):
            break
    return " ".join(terms)


def parse_query(text):
    """The positive and the excluded terms, phrases as their words joined by a space."""
    positive, excluded = [], []
    i = 0
    while i < len(text):
        if text[i] == " ":
            i += 1
            continue
        negative = text[i] == "-" and i + 1 < len(text) and text[i + 1] != " "
        if negative:
            i += 1
        if text[i] == '"':
            end = text.find('"', i + 1)
            end = len(text) if end < 0 else end
            words = [w for w in text[i + 1:end].split(" ") if w]
            i = end + 1
            if not words:
                continue
            term = " ".join(words)
        else:
            end = text.find(" ", i)
            end = len(text) if end < 0 else end
            term = text[i:end]
            i = end
        (excluded if negative else positive).append(term)
    return positive, excluded


def utf8_key(text, ignore_accents):
    text = unicodedata.normalize("NFD", unicodedata.normalize("NFD", text).casefold())
    if ignore_accents:
        text = "".join(c for c in text if unicodedata.category(c) != "Mn")
    return unicodedata.normalize("NFC", text)


def latin1_key(text):
    return "".join("\0" if ord(c) > 0xFF else c.upper() if c.isascii() else c for c in text)


def decode(raw, utf8):
    raw = raw.split(b"\0", 1)[0]  # the text ends at the first zero byte
    return raw.decode("utf-8", errors="sitesearch-windows-1252") if utf8 else raw.decode("latin-1")


def shown(text):
    data = text.encode("utf-8", errors="surrogatepass")
    return data[:SHOWN_BYTES].decode("utf-8", errors="ignore") if len(data) > SHOWN_BYTES else text


def excerpt_problem(result, body, positive, fold, words, utf8):
    excerpt = result["excerpt"]
    if words == 0:
        return "not empty" if excerpt or result["highlights"] else None
    core = excerpt
    cut_before, cut_after = core.startswith("... "), core.endswith(" ...")
    core = core[4:] if cut_before else core
    core = core[:-4] if cut_after else core
    if core not in body:
        return "not a stretch of the body"
    if not cut_before and not body.startswith(core):
        return "no '... ' but text left out before it"
    if not cut_after and not body.endswith(core):
        return "no ' ...' but text left out after it"
    if cut_before and core and body.startswith(core):
        return "'... ' at the start of the body"
    longest = max((len(t.split(" ")) for t in positive), default=1)
    if core and len(core.split(" ")) > words + longest:
        return f"{len(core.split(' '))} words"
    keys = [fold(t) for t in positive if fold(t)]
    for start, length in result["highlights"]:
        marked = excerpt[start:start + length]
        if not any(k in fold(marked) for k in keys):
            return f"the mark {marked!r} holds no term"
    folded_body = fold(body)
    holds = any(k in folded_body for k in keys)
    if holds and not result["highlights"]:
        return "no mark, though the body holds a term"
    if not holds and (cut_before or not body.startswith(core)):
        return "not the first words"
    if holds and not utf8:
        first = min(folded_body.find(k) for k in keys if k in folded_body)
        if not any(body.startswith(core, at) for at in range(max(0, first - len(core) + 1), first + 1)):
            return "the earliest occurrence is not in it"
    return None


def relevance_scores(model, fold, positive):
    """BM25 of every document of `model` (k1 1.2, b 0.75), over the documents read: an
    occurrence (not overlapping the one before) counts 3 times in the title, 2 times in
    the description and once in the body, whose length is in words."""
    k1, b = 1.2, 0.75
    counts, lengths = {}, {}
    for name, (body, title, description) in model.items():
        fields = [fold(body)] + [fold(f[:TITLE_LIMIT]) if f is not None else "" for f in (title, description)]
        counts[name] = [[f.count(fold(t)) if fold(t) else 0 for f in fields] for t in positive]
        lengths[name] = len(body.split(" ")) if body else 0
    documents = len(model)
    average = sum(lengths.values()) / documents if documents and sum(lengths.values()) else 1
    scores = {name: 0.0 for name in model}
    for t in range(len(positive)):
        frequency = sum(1 for name in model if any(counts[name][t]))
        idf = math.log(1 + (documents - frequency + 0.5) / (frequency + 0.5))
        for name in model:
            body_count, title_count, description_count = counts[name][t]
            tf = 3 * title_count + 2 * description_count + body_count
            norm = k1 * (1 - b + b * lengths[name] / average)
            if tf:
                scores[name] += idf * tf * (k1 + 1) / (tf + norm)
    return scores


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sitesearch")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--show", type=int, default=5)
    args = parser.parse_args()
    rnd = random.Random(args.seed)
    problems = answers = 0

    def report(message, root):
        nonlocal problems
        problems += 1
        if problems <= args.show:
            print(message)
            kept = tempfile.mkdtemp(prefix="text-match-check-")
            shutil.copytree(root, kept, dirs_exist_ok=True)
            print(f"  the tree is kept in {kept}")

    with tempfile.TemporaryDirectory() as root:
        for _ in range(args.rounds):
            utf8 = rnd.random() < 0.5
            ignore_accents = utf8 and rnd.random() < 0.4
            for name in os.listdir(root):
                os.unlink(os.path.join(root, name))
            model = {}
            for d in range(rnd.randint(1, 40)):
                raw = document(rnd, utf8)
                name = f"d{d:02}.html"
                with open(os.path.join(root, name), "wb") as f:
                    f.write(raw)
                model[name] = visible_text(decode(raw, utf8))
            fold = (lambda s: utf8_key(s, ignore_accents)) if utf8 else latin1_key
            for _ in range(4):
                text = query(rnd, utf8)
                mode = rnd.choice(["or", "and"])
                positive, excluded = parse_query(text)
                expected = {}
                for name, (body, title, description) in model.items():
                    fields = [fold(body)] + [fold(f[:TITLE_LIMIT]) for f in (title, description) if f is not None]
                    holds = lambda term: any(fold(term) in f for f in fields)  # noqa: E731
                    found = [holds(t) for t in positive]
                    if positive and (all(found) if mode == "and" else any(found)) and not any(map(holds, excluded)):
                        shown_title = title[:TITLE_LIMIT] if title is not None and len(title) >= 2 else name
                        expected[name] = (shown(shown_title), shown((description or "")[:TITLE_LIMIT]))
                encoded = urllib.parse.quote(text.encode("utf-8" if utf8 else "latin-1"))
                env = {"REQUEST_METHOD": "GET", "QUERY_STRING": f"searchstring={encoded}&search={mode}&format=json",
                       "DOCUMENT_ROOT": root, "HTTP_HOST": "h", "SCRIPT_NAME": "/cgi-bin/s",
                       "SITESEARCH_MATCH": "text", "SITESEARCH_JSON": "1", "SITESEARCH_PAGE_SIZE": "100000",
                       "SITESEARCH_THREADS": rnd.choice(["1", "3"])}
                words = rnd.choice([30, 30, 5, 1, 0])
                if words != 30:
                    env["SITESEARCH_EXCERPT"] = str(words)
                if rnd.random() < 0.3:
                    env["SITESEARCH_ORDER"] = "relevance"
                if utf8:
                    env["SITESEARCH_CHARSET"] = "utf-8"
                if ignore_accents:
                    env["SITESEARCH_ACCENTS"] = "ignore"
                settings = " ".join(f"{k}={v}" for k, v in env.items() if k.startswith("SITESEARCH_"))
                output = subprocess.run([args.sitesearch], env=env, capture_output=True, check=True).stdout
                answers += 1
                try:
                    answer = json.loads(output.split(b"\n\n", 1)[1])
                except (IndexError, ValueError):
                    report(f"query {text!r}, mode {mode}, {settings}: not a JSON answer: {output[:200]!r}", root)
                    continue
                got = {r["url"].rsplit("/", 1)[-1]: (r["title"], r["description"]) for r in answer["results"]}
                where = f"query {text!r}, mode {mode}, {settings}"
                if got != expected or answer["total"] != len(expected):
                    lines = [f"{where}: total {answer['total']}, the model's {len(expected)}"]
                    for name in sorted(set(got) | set(expected)):
                        a, b = str(got.get(name)), str(expected.get(name))
                        if a != b:
                            at = next((k for k in range(min(len(a), len(b))) if a[k] != b[k]), min(len(a), len(b)))
                            lines.append(f"  {name} from {at}: program {a[max(0, at - 40):at + 80]!r}, "
                                         f"model {b[max(0, at - 40):at + 80]!r}")
                    report("\n".join(lines), root)
                if "SITESEARCH_ORDER" in env and got == expected:
                    # Best first, equal scores in walk order (the order without relevance).
                    walk_env = {k: v for k, v in env.items() if k != "SITESEARCH_ORDER"}
                    walk = subprocess.run([args.sitesearch], env=walk_env, capture_output=True, check=True).stdout
                    walk_order = [r["url"] for r in json.loads(walk.split(b"\n\n", 1)[1])["results"]]
                    scores = relevance_scores(model, fold, positive)
                    for result in answer["results"]:
                        name = result["url"].rsplit("/", 1)[-1]
                        if not math.isclose(result["score"], scores[name], rel_tol=1e-9, abs_tol=1e-12):
                            report(f"{where}: {name}: score {result['score']!r}, the model's {scores[name]!r}", root)
                            break
                    best_first = sorted(walk_order, key=lambda url: -scores[url.rsplit("/", 1)[-1]])
                    if [r["url"] for r in answer["results"]] != best_first:
                        report(f"{where}: the order is not best first, equal scores in walk order", root)
                    # Short pages (whose excerpts are made once the page is known) put
                    # together are the one long page.
                    size = rnd.choice([1, 3, 7])
                    pages = []
                    for number in range(1, (len(expected) + size - 1) // size + 1):
                        paged = dict(env, SITESEARCH_PAGE_SIZE=str(size),
                                     QUERY_STRING=env["QUERY_STRING"] + f"&page={number}")
                        out = subprocess.run([args.sitesearch], env=paged, capture_output=True, check=True).stdout
                        pages += json.loads(out.split(b"\n\n", 1)[1])["results"]
                    if pages != answer["results"]:
                        report(f"{where}: pages of {size} are not the long page", root)
                for result in answer["results"]:
                    name = result["url"].rsplit("/", 1)[-1]
                    if name not in model:
                        continue
                    problem = excerpt_problem(result, model[name][0], positive, fold, words, utf8)
                    if problem:
                        report(f"{where}: {name}: excerpt {problem}: {result['excerpt'][:160]!r}", root)
    print(f"{problems} problems in {answers} answers")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
