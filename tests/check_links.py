"""Every relative link of the README and the pages in docs/ leads somewhere.

A link to a file or folder of the tree must name one that exists (a picture: a
file), a `#anchor` must name a heading of the page it points into, as GitHub
makes anchors of headings, and every page in docs/ must be linked from the
README, which is where a reader finds them. Links with a scheme (https:,
mailto:) are not followed. Text in code (fenced, indented or between
backticks) holds no links.

Usage: check_links.py ROOT      status 1 and one line a fault when any is broken
"""
import glob
import os
import re
import sys

LINK = re.compile(r"(!?)\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HTML = re.compile(r"<(img|a)\b[^>]*?\b(src|href)=\"([^\"]+)\"", re.I)
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^ {0,3}(```|~~~)")
SCHEME = re.compile(r"^[a-z][a-z0-9+.-]*:", re.I)


def prose_lines(text):
    """(line number, line) of the text outside code blocks, code spans as they are."""
    fenced, indented, previous_blank = None, False, True
    for number, line in enumerate(text.split("\n"), 1):
        fence = FENCE.match(line)
        if fenced:
            if fence and fence.group(1) == fenced:
                fenced = None
            continue
        if fence:
            fenced = fence.group(1)
            continue
        blank = not line.strip()
        # An indented block starts after a blank line and runs until a line that is not indented.
        if line.startswith("    ") and (previous_blank or indented):
            indented = True
            continue
        if not blank:
            indented = False
        previous_blank = blank
        yield number, line


def slug(heading):
    """GitHub's anchor for a heading's text."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link counts by its text
    text = text.replace("`", "").lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found, seen = set(), {}
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for _, line in prose_lines(text):
        heading = HEADING.match(line)
        if heading:
            base = slug(heading.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
    found.update(re.findall(r"<a\s+(?:name|id)=\"([^\"]+)\"", text))
    return found


def check_page(root, page):
    faults, links = [], []
    with open(page, encoding="utf-8") as f:
        text = f.read()
    for number, line in prose_lines(text):
        line = re.sub(r"`+[^`]*`+", "code", line)
        links += [(number, bang == "!", target) for bang, target in LINK.findall(line)]
        links += [(number, tag.lower() == "img", target) for tag, _, target in HTML.findall(line)]
    where = os.path.relpath(page, root)
    for number, picture, target in links:
        if SCHEME.match(target):
            continue
        path, _, anchor = target.partition("#")
        resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if os.path.relpath(resolved, root).startswith(".."):
            faults.append(f"{where}:{number}: {target} leads out of the tree")
        elif not os.path.exists(resolved):
            faults.append(f"{where}:{number}: {target}: no such {'picture' if picture else 'file'}")
        elif picture and not os.path.isfile(resolved):
            faults.append(f"{where}:{number}: {target} is not a picture")
        elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
            faults.append(f"{where}:{number}: {target}: no heading '#{anchor}' in {os.path.relpath(resolved, root)}")
    return faults, {os.path.normpath(os.path.join(os.path.dirname(page), t.partition("#")[0])) for _, _, t in links}


def main():
    root = os.path.abspath(sys.argv[1])
    readme = os.path.join(root, "README.md")
    pages = [readme] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    faults, linked_from_readme = [], set()
    for page in pages:
        page_faults, targets = check_page(root, page)
        faults += page_faults
        if page == readme:
            linked_from_readme = targets
    for page in pages[1:]:
        if page not in linked_from_readme:
            faults.append(f"README.md: links to no {os.path.relpath(page, root)}: add it to the list of pages")
    for fault in faults:
        print(fault)
    print(f"{len(pages)} pages: {len(faults) or 'no'} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
