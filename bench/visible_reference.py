#!/usr/bin/env python3
"""An independent reading of the visible text, to compare with SITESEARCH_MATCH=text.

  python3 bench/visible_reference.py --sitesearch PROGRAM TREE WORD...

For each word, lists the documents of TREE (.htm, .html, .asp) whose visible text, title
or description holds it, letter case ignored, as Python's html.parser reads them (text
outside script, style, template and noscript; block tags as a space; references
decoded), and the documents the program lists with SITESEARCH_MATCH=text; prints the
differences and exits with 1 when there are any.
"""
import argparse
import html.parser
import os
import re
import subprocess
import sys

SKIPPED = {"script", "style", "template", "noscript"}
BLOCK = {"address", "article", "aside", "blockquote", "br", "dd", "details", "dialog", "div",
         "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3",
         "h4", "h5", "h6", "header", "hr", "li", "main", "nav", "ol", "p", "pre", "section",
         "summary", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul"} | SKIPPED
VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source",
        "track", "wbr"}


class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.skipping = 0
        self.in_title = False
        self.title = None
        self.body = []
        self.description = None
        self.og = None

    def handle_starttag(self, tag, attrs):
        if tag in BLOCK:
            self.body.append(" ")
        if tag in SKIPPED:
            self.skipping += 1
        if tag == "title" and self.title is None:
            self.in_title = True
            self.title = ""
        if tag == "meta":
            a = {k.lower(): (v or "") for k, v in attrs}
            name, prop = a.get("name", "").lower(), a.get("property", "").lower()
            if name == "description" and self.description is None and a.get("content"):
                self.description = a["content"]
            if "og:description" in (name, prop) and self.og is None and a.get("content"):
                self.og = a["content"]

    def handle_endtag(self, tag):
        if tag in BLOCK:
            self.body.append(" ")
        if tag in SKIPPED and self.skipping:
            self.skipping -= 1
        if tag == "title":
            self.in_title = False

    def handle_data(self, data):
        if self.in_title:
            self.title += data
        elif not self.skipping:
            self.body.append(data)


def collapse(text):
    return re.sub(r"[\t\n\f\r \xa0]+", " ", text).strip()


def reads(path, words):
    with open(path, "rb") as f:
        raw = f.read().split(b"\0", 1)[0]
    reader = Reader()
    reader.feed(raw.decode("latin-1"))
    reader.close()
    text = " ".join([collapse("".join(reader.body)), collapse(reader.title or ""),
                     collapse(reader.description or reader.og or "")]).lower()
    return {w for w in words if w.lower() in text}


def documents(tree):
    for top, dirs, files in os.walk(tree):
        dirs.sort()
        for name in files:
            if name.lower().endswith((".htm", ".html", ".asp")):
                yield os.fsencode(os.path.relpath(os.path.join(top, name), tree))


def listed(program, tree, word):
    env = {"REQUEST_METHOD": "GET", "QUERY_STRING": "searchstring=" + word,
           "DOCUMENT_ROOT": tree, "HTTP_HOST": "h", "SITESEARCH_MATCH": "text",
           "SITESEARCH_EXCERPT": "0"}
    page = subprocess.run([program], env=env, capture_output=True, check=True).stdout
    links = re.findall(rb'<LI><A HREF="HTTP://h/([^"]*)"', page)
    return {link.replace(b"&amp;", b"&") for link in links}


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--sitesearch", required=True)
    p.add_argument("tree")
    p.add_argument("words", nargs="+")
    a = p.parse_args()
    tree = os.path.abspath(a.tree)
    expected = {w: set() for w in a.words}
    for doc in documents(tree):
        for w in reads(os.path.join(os.fsencode(tree), doc), a.words):
            expected[w].add(doc)
    differences = 0
    for w in a.words:
        got = listed(os.path.abspath(a.sitesearch), tree, w)
        only_reference, only_program = sorted(expected[w] - got), sorted(got - expected[w])
        print(f"{w}: reference {len(expected[w])}, sitesearch {len(got)}")
        for doc in only_reference:
            print(f"  only in the reference: {os.fsdecode(doc)}")
        for doc in only_program:
            print(f"  only in sitesearch: {os.fsdecode(doc)}")
        differences += len(only_reference) + len(only_program)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
