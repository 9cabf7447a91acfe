#!/usr/bin/env python3
"""Writes the page as one self-contained file: the module's script (with the
WebAssembly inside it) and the page's script inlined where index.html loads
them, so that it works when opened straight from the disk. The icon goes
inside it too, and the links to what only a served site has (the manifest,
the larger icons) are left out: no file beside it is asked for.

    inline_page.py INDEX_HTML MODULE_JS PAGE_JS TIMELINE_JS ICON_PNG OUT_HTML
"""
import base64
import os
import re
import sys


def inline(script):
    # Inside a script element only "</script" would end it early.
    return "<script>\n" + script.replace("</script", "<\\/script") + "\n</script>"


def main():
    if len(sys.argv) != 7:
        sys.exit("usage: inline_page.py INDEX_HTML MODULE_JS PAGE_JS TIMELINE_JS ICON_PNG OUT_HTML")
    index, module, page, timeline, icon, out = sys.argv[1:]
    html = open(index, encoding="utf-8").read()
    icon_uri = "data:image/png;base64," + base64.b64encode(open(icon, "rb").read()).decode()
    html, icons = re.subn(r'(<link rel="icon"[^>]*href=")[^"]*"', r'\g<1>%s"' % icon_uri, html)
    html, dropped = re.subn(r'<link rel="(manifest|apple-touch-icon)"[^>]*>\n?', "", html)
    html = re.sub(r'<meta property="og:image(:alt)?"[^>]*>\n?', "", html)
    if icons != 1 or dropped != 2:
        sys.exit("inline_page.py: %s does not link one icon, a manifest and a touch icon" % index)
    # Clips and pictures are made in a worker, which a page opened from the
    # disk cannot start: the one file goes without them.
    html = html.replace('<script src="clip.js"></script>\n', "")
    for name, path in (("ribbonmelt-wasm.js", module), ("timeline.js", timeline), ("ribbonmelt.js", page)):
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
