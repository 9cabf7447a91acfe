#!/usr/bin/env python3
"""Writes the page as one self-contained file: the module's script (with the
WebAssembly inside it) and the page's script inlined where index.html loads
them, so that it works when opened straight from the disk.

    inline_page.py INDEX_HTML MODULE_JS PAGE_JS OUT_HTML
"""
import os
import sys


def inline(script):
    # Inside a script element only "</script" would end it early.
    return "<script>\n" + script.replace("</script", "<\\/script") + "\n</script>"


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: inline_page.py INDEX_HTML MODULE_JS PAGE_JS OUT_HTML")
    index, module, page, out = sys.argv[1:]
    html = open(index, encoding="utf-8").read()
    for name, path in (("ribbonmelt-wasm.js", module), ("ribbonmelt.js", page)):
        tag = '<script src="%s"></script>' % name
        if html.count(tag) != 1:
            sys.exit("inline_page.py: %s does not load %s exactly once" % (index, name))
        html = html.replace(tag, inline(open(path, encoding="utf-8").read()))
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(html)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
