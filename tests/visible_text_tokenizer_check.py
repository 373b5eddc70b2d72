#!/usr/bin/env python3
"""The visible-text reader against html5lib's tokenizer, on random documents.

  visible_text_tokenizer_check.py DUMP [--seed N] [--documents N] [--show N]

DUMP is the visible_text_dump tool. Random documents, built from pieces that the HTML
tokenizer reads in many ways (tags, quoted and unquoted attributes, comments and their
odd ends, character references with and without ";", raw text and RCDATA elements, stray
"<" and "&", cut UTF-8), are read by the reader and by html5lib's tokenizer, another
implementation of the tokenizer. On the tokens, the rules of text/visible_text.h make the
visible text: which elements are raw text, RCDATA or template content, which tags stand
for a space, the first title, the meta description, white space collapsed. Each
document is read in both charsets (Latin-1: a byte is its character; UTF-8, a byte that
begins no well-formed sequence is its windows-1252 character) and in pieces of 1, 7 and
65536 bytes. Prints the documents that differ and exits with 1 when there are any.
"""
import argparse
import codecs
import os
import random
import subprocess
import sys
import tempfile

from html5lib._tokenizer import HTMLTokenizer
from html5lib.constants import tokenTypes

SEPARATING = {"address", "article", "aside", "blockquote", "br", "dd", "details", "dialog", "div",
              "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3",
              "h4", "h5", "h6", "header", "hr", "li", "main", "nav", "ol", "p", "pre", "section",
              "summary", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul",
              "script", "style", "template", "noscript"}
SPACE = set("\t\n\f\r \xa0")
SEPARATOR = object()


def collapse(chars):
    out = []
    pending = False
    for c in chars:
        if c in SPACE:
            pending = bool(out)
            continue
        if pending:
            out.append(" ")
            pending = False
        out.append(c)
    return "".join(out)


def visible_text(text):
    """(body, title or None, description or None) of the decoded document `text`."""
    tokenizer = HTMLTokenizer(text)
    body = []
    title = None
    into_title = False
    raw = None  # the raw text or RCDATA element the tokenizer is in
    template_depth = 0
    description = og_description = None
    description_seen = og_seen = False
    for token in tokenizer:
        kind = token["type"]
        if kind in (tokenTypes["Characters"], tokenTypes["SpaceCharacters"]):
            if raw in ("script", "style", "noscript"):
                continue
            if raw == "title":
                if into_title:
                    title.append(token["data"])
                continue
            if template_depth == 0:
                body.append(token["data"])
            continue
        if kind not in (tokenTypes["StartTag"], tokenTypes["EmptyTag"], tokenTypes["EndTag"]):
            continue
        name = token["name"].lower()
        # In raw text and RCDATA, the only tag the tokenizer gives is the element's end.
        raw = None
        if name in SEPARATING:
            body.append(SEPARATOR)
        if kind == tokenTypes["EndTag"]:
            if name == "template" and template_depth > 0:
                template_depth -= 1
            continue
        attributes = {}
        for key, value in token["data"].items() if isinstance(token["data"], dict) else token["data"]:
            attributes.setdefault(key.lower(), value)
        if name == "meta" and template_depth == 0:
            meta_name = attributes.get("name")
            meta_property = attributes.get("property")
            content = attributes.get("content", "")
            if not description_seen and meta_name is not None and meta_name.lower() == "description":
                description_seen = True
                description = collapse(content)
            if not og_seen and "og:description" in (str(meta_name).lower(), str(meta_property).lower()):
                og_seen = True
                og_description = collapse(content)
        if name == "script":
            raw = name
            tokenizer.state = tokenizer.scriptDataState
        elif name in ("style", "noscript"):
            raw = name
            tokenizer.state = tokenizer.rawtextState
        elif name == "template":
            template_depth += 1
        elif name in ("title", "textarea"):
            raw = name
            tokenizer.state = tokenizer.rcdataState
            into_title = False
            if name == "title" and title is None and template_depth == 0:
                title = []
                into_title = True
    text_body = collapse("".join(" " if piece is SEPARATOR else piece for piece in body))
    text_title = collapse("".join(title)) if title is not None else None
    return text_body, text_title, description or og_description or None


def windows1252(error):
    out = []
    for byte in error.object[error.start:error.end]:
        try:
            out.append(bytes([byte]).decode("cp1252"))
        except UnicodeDecodeError:  # the five bytes windows-1252 leaves undefined
            out.append(chr(byte))
    return "".join(out), error.end


codecs.register_error("sitesearch-windows-1252", windows1252)

PIECES = [
    "apple", "pear", " ", "  ", "\n", "\t", "\r\n", "\f", "\xa0", "caf\xe9", "\x85", "x", "Zz",
    "<b>", "</b>", "<p>", "</p>", "<br/>", "<br>", "<div class=\"a\">", "</div>", "<span>", "</span >",
    "<a href='x.html' title=\"x > y\">", "<a title='a\"b>c'>", "<a href=x>y</a>", "</a>", "<img alt=\"<p>\">",
    "<li>", "<td>", "</td>", "<em>", "</em>", "<h1>", "</H1>", "<P>", "<DIV>", "<Br>",
    "&amp;", "&amp", "&nbsp;", "&nbsp", "&eacute;", "&eacute", "&notin;", "&noti", "&notit;", "&not",
    "&#233;", "&#xe9;", "&#XE9", "&#0;", "&#128;", "&#x80;", "&#x9f;", "&#xD800;", "&#x110000;",
    "&#99999999999;", "&#;", "&#x;", "&", "&;", "&zz;", "&lt;", "&gt", "&AMP;", "&Amp;", "&#65",
    "&#x41g", "&#10;", "&#160;", "&#xa0;",
    "<!-- c -->", "<!---->", "<!-->", "<!--->", "<!-- a -- b -->", "<!-- x --!>", "<!--", "-->", "--!>",
    "<!-x>", "<!DOCTYPE html>", "<!doctype>", "<?php x ?>", "<?x>", "<![CDATA[ pear ]]>", "<![CDATA[>",
    "]]>", "<", "< p>", "<3", "</>", "</ p>", "</3>", "<//x>", "<a", "<a b", "<a b=", "<a b='",
    "<a b=\"x", "'", "\"", ">", "=",
    "<script>", "</script>", "<script>apple</script>", "<script>a<!--b</script>c-->d</script>",
    "<script><!--<script>x</script>y-->z</script>", "<SCRIPT type=x>if(a<b)</SCRIPT>", "</script x>",
    "</scriptx>", "</ script>", "<style>p{}</style>", "<style>", "</style>", "<noscript>n</noscript>",
    "<noscript>", "</noscript>", "<template>", "</template>", "<template>t<p>u</template>",
    "<textarea>", "</textarea>", "<textarea>a<b>c&amp;</textarea>",
    "<title>", "</title>", "<title>T &amp; t</title>", "<TITLE lang=en>", "<title lang=\"</title>\">",
    "</title x=y>", "<meta name=description content=\"apple pear\">",
    "<meta content='zebra &amp; co' name='DESCRIPTION'>", "<meta name=description content=x&notin=y>",
    "<meta name=description content=\"a&amp=b &amp c\">", "<meta property=\"og:description\" content=\"og one\">",
    "<meta name=og:description content=two>", "<meta name=description content=\"\">", "<meta name=description>",
    "<meta name=description name=x content=dup content=dup2>", "<META NAME=\"Description\" CONTENT=\"Up\nper\">",
    "<meta name=description content= \"spaced\" >", "<meta/name=description/content=slash>",
    "<meta name = description content = eq>", "<meta name=description content=un&quot;quoted>",
    "<meta\nname=description\ncontent='lines\n here'>", "<svg><title>s</title></svg>", "<math>",
    "<plaintext>", "<xmp><b>x</b></xmp>", "<iframe>i</iframe>", "<a b=c/>", "<br/ >", "<p/>",
    "<x y z=w>", "<x\"y>", "<x'y>", "<x=y>", "<a b c=\"d\"e>",
]
ALPHABET = "<>/!-?&#;=\"' \nabtsciprlemxyz0123456789ABCDEFX[]\xa0\xe9"
NAMES = ["script", "style", "title", "textarea", "template", "noscript", "meta", "p", "b", "br", "div",
         "content", "name", "description"]
UTF8_TEXT = ["\u00e9", "\u2014", "\U0001F600", "\u00a0", "\u0301", "\u4e2d", "\u2028", "\u200b", "\u3000", "\u0085"]
UTF8_CUT = [b"\xe2\x82", b"\xc3", b"\xff", b"\x80", b"\xed\xa0\x80", b"\xc0\xaf", b"\xf0\x9f\x98", b"\xe9", b"\xa0",
            b"\xc2\xa0"]


def latin1_document(rnd):
    if rnd.random() < 0.5:
        return "".join(rnd.choice(PIECES) for _ in range(rnd.randint(1, 30)))
    parts = []
    for _ in range(rnd.randint(1, 60)):
        r = rnd.random()
        parts.append(rnd.choice(ALPHABET) if r < 0.6 else rnd.choice(NAMES) if r < 0.8 else rnd.choice(PIECES))
    return "".join(parts)


def utf8_document(rnd):
    parts = []
    for _ in range(rnd.randint(1, 40)):
        r = rnd.random()
        if r < 0.15:
            parts.append(rnd.choice(UTF8_TEXT).encode("utf-8"))
        elif r < 0.3:
            parts.append(rnd.choice(UTF8_CUT))
        else:
            parts.append(latin1_document(rnd)[:12].encode("utf-8"))
    return b"".join(parts)


def read_dump(output):
    documents, current = {}, None
    for line in output.split("\n"):
        if line.startswith("FILE "):
            current = documents.setdefault(line[5:], {})
        elif line:
            label, *points = line.split(" ")
            current[label] = "".join(chr(int(p, 16)) for p in points)
    return documents


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dump")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--documents", type=int, default=4000)
    parser.add_argument("--show", type=int, default=5)
    args = parser.parse_args()
    rnd = random.Random(args.seed)
    differing = 0
    with tempfile.TemporaryDirectory() as folder:
        for charset in ("latin1", "utf8"):
            expected = {}
            for k in range(args.documents):
                raw = utf8_document(rnd) if charset == "utf8" else latin1_document(rnd).encode("latin-1")
                path = os.path.join(folder, f"{charset}-{k}.html")
                with open(path, "wb") as f:
                    f.write(raw)
                text = raw.decode("utf-8", errors="sitesearch-windows-1252") if charset == "utf8" else raw.decode("latin-1")
                expected[path] = (raw, visible_text(text))
            paths = sorted(expected)
            for piece in ("1", "7", "65536"):
                result = subprocess.run([args.dump, charset, piece] + paths, capture_output=True, check=True)
                got = read_dump(result.stdout.decode("ascii"))
                for path in paths:
                    raw, (body, title, description) = expected[path]
                    fields = got[path]
                    ours = (fields["BODY"], fields.get("TITLE"), fields.get("DESC"))
                    if ours == (body, title, description):
                        continue
                    differing += 1
                    if differing <= args.show:
                        print(f"{charset}, pieces of {piece}: {raw!r}")
                        print(f"  reader:    {ours!r}")
                        print(f"  tokenizer: {(body, title, description)!r}")
    print(f"{differing} differences in {2 * args.documents} documents, each read in 3 ways")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
