#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Keeps the README and docs/ true to the program.

  docs.py examples BUILD   run every shell example marked runnable, page by page, and
                           check that every link between the pages leads somewhere
  docs.py check BUILD      fail when a part the program makes differs from the docs
  docs.py update BUILD     write those parts again: the window's picture, the batch's
                           terminal transcript and the exit status table

BUILD is a build folder (its bin/ holds the programs).
"""
import json
import os
import pathlib
import pty
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
PAGES = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))
BATCH_PAGE = ROOT / "docs" / "batch.md"
PICTURE = ROOT / "docs" / "images" / "window.png"
STATUSES = ROOT / "batch" / "exit-statuses.txt"
# Share of the picture's pixels that may differ: the list shows a temporary folder's name.
PICTURE_TOLERANCE = 0.03
BLOCK_TIMEOUT = 300


def runnable_blocks(page):
    """(line number, script) of each ```sh block that a `<!-- runnable -->` line announces."""
    lines = page.read_text(encoding="utf-8").splitlines()
    blocks = []
    i = 0
    while i < len(lines):
        if lines[i].strip() == "<!-- runnable -->":
            j = i + 1
            while j < len(lines) and not lines[j].strip():
                j += 1
            if j >= len(lines) or lines[j].strip() != "```sh":
                raise SystemExit(f"{page}:{i + 1}: a runnable mark not followed by a ```sh block")
            k = j + 1
            while k < len(lines) and lines[k].strip() != "```":
                k += 1
            blocks.append((j + 2, "\n".join(lines[j + 1:k]) + "\n"))
            i = k
        i += 1
    return blocks


def make_home(home):
    """A user's home as the examples expect it: some documents and a spool folder."""
    files = {
        "Documents/report.doc": "Quarterly report\n" * 200,
        "Documents/notes.txt": "Call the printer on Monday.\n",
        "Documents/budget.csv": "month,amount\n" + "".join(f"{m},{m * 10}\n" for m in range(1, 13)),
        "Documents/letters/march.txt": "Dear neighbours,\n" * 40,
        "Documents/letters/april.txt": "Dear allotment society,\n" * 40,
        "spool/scan-001.pdf": "%PDF-1.4 scan one\n" * 100,
        "spool/scan-002.pdf": "%PDF-1.4 scan two\n" * 100,
    }
    for name, text in files.items():
        path = home / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


def program_environment(build, home):
    env = dict(os.environ)
    env["PATH"] = f"{build / 'bin'}:{env.get('PATH', '')}"
    env["HOME"] = str(home)
    env["XDG_CONFIG_HOME"] = str(home / ".config")
    env.pop("SOURCE_DATE_EPOCH", None)
    return env


def broken_links():
    """Relative links of the pages that lead to no file, or to no heading of it."""
    broken = []
    for page in PAGES:
        text = page.read_text(encoding="utf-8")
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            linked = (page.parent / path).resolve() if path else page
            if not linked.exists():
                broken.append(f"{page.relative_to(ROOT)}: {target}: no such file")
            elif anchor and linked.suffix == ".md":
                headings = re.findall(r"^#+ (.+)$", linked.read_text(encoding="utf-8"), re.M)
                slugs = {re.sub(r"[^\w\- ]", "", h.lower()).replace(" ", "-") for h in headings}
                if anchor not in slugs:
                    broken.append(f"{page.relative_to(ROOT)}: {target}: no such heading")
    return broken


def report_keys(value, found):
    if isinstance(value, dict):
        for key, inner in value.items():
            found.add(key)
            report_keys(inner, found)
    elif isinstance(value, list):
        for inner in value:
            report_keys(inner, found)
    return found


def undocumented_report_words(build):
    """Report keys a real run writes, and row statuses the program knows, that the manual lacks."""
    manual = BATCH_PAGE.read_text(encoding="utf-8")
    report_part = manual[manual.index("## The report"):manual.index("## Exit status")]
    documented = set(re.findall(r"`([A-Za-z-]+)`", report_part))
    statuses = re.findall(r'\{RowStatus::\w+, "([a-z-]+)"\}',
                          (ROOT / "batch" / "report.cpp").read_text(encoding="utf-8"))
    found = set()
    with tempfile.TemporaryDirectory() as folder:
        home = pathlib.Path(folder) / "home"
        make_home(home)
        env = program_environment(build, home)
        runs = (["--move", "--keep-tree", "--shard", "1/1", str(home / "spool")],
                ["--no-clobber", "-l", "9", str(home / "Documents")])
        for arguments in runs:
            report = home / "report.json"
            subprocess.run(["parcelwright-batch", "-q", "--report", str(report), "-o",
                            str(home / "out"), *arguments], env=env, cwd=home, check=True)
            report_keys(json.loads(report.read_text(encoding="utf-8")), found)
    missing = sorted((found | set(statuses)) - documented)
    if not statuses:
        missing.append("(no status names found in batch/report.cpp)")
    return missing


def run_examples(build):
    failures = 0
    for link in broken_links():
        print("FAIL", link)
        failures += 1
    for word in undocumented_report_words(build):
        print(f"FAIL docs/batch.md: the report's `{word}` is not told under The report")
        failures += 1
    count = 0
    for page in PAGES:
        blocks = runnable_blocks(page)
        if not blocks:
            continue
        with tempfile.TemporaryDirectory() as folder:
            home = pathlib.Path(folder) / "home"
            make_home(home)
            env = program_environment(build, home)
            for line, script in blocks:
                count += 1
                where = f"{page.relative_to(ROOT)}:{line}"
                try:
                    done = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=home,
                                          env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                          text=True, timeout=BLOCK_TIMEOUT)
                except subprocess.TimeoutExpired:
                    print(f"FAIL {where}: still running after {BLOCK_TIMEOUT} s\n{script}")
                    failures += 1
                    continue
                if done.returncode != 0:
                    failures += 1
                    print(f"FAIL {where}: exit status {done.returncode}\n{script}"
                          f"--- stdout\n{done.stdout}--- stderr\n{done.stderr}")
                else:
                    print(f"ok   {where}")
    if count == 0:
        print("FAIL: no runnable example found")
        return 1
    print(f"{count} examples run, {failures} failures")
    return 1 if failures else 0


def status_table():
    rows = []
    for line in STATUSES.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        status, words = line.split("\t", 1)
        rows.append(f"| {status} | {words} |")
    return "\n".join(rows)


def terminal_screens(stream):
    """What a terminal shows: each time the progress line is drawn, and at the end."""
    done, line, column, screens = [], [], 0, []
    text = stream.decode("utf-8", "replace")
    i = 0
    while i < len(text):
        if text.startswith("\x1b[K", i):
            del line[column:]
            if line:
                screens.append(done + ["".join(line)])
            i += 3
            continue
        c = text[i]
        if c == "\r":
            column = 0
        elif c == "\n":
            done.append("".join(line))
            line, column = [], 0
        else:
            line[column:column + 1] = [c]
            column += 1
        i += 1
    return screens, done + (["".join(line)] if line else [])


def transcript(build):
    """The batch zipping a folder on a terminal: once while it runs, once when it is done."""
    with tempfile.TemporaryDirectory() as folder:
        home = pathlib.Path(folder)
        docs = home / "Documents"
        docs.mkdir()
        # Text that compresses as documents do, enough of it for the progress line to be drawn.
        words = (ROOT / "LICENSE").read_text(encoding="utf-8").split()
        for n in range(120):
            chosen = " ".join(words[(n * 7919 + k * 104729) % len(words)] for k in range(30000))
            (docs / f"chapter-{n:03}.txt").write_text(chosen + "\n", encoding="utf-8")
        command = ["parcelwright-batch", "-j", "1", "-l", "12", "-o", str(home / "zipped"), str(docs)]
        main, side = pty.openpty()
        child = subprocess.Popen([str(build / "bin" / command[0])] + command[1:], stdin=side,
                                 stdout=side, stderr=side, cwd=home,
                                 env=program_environment(build, home))
        os.close(side)
        stream = b""
        while True:
            try:
                piece = os.read(main, 65536)
            except OSError:
                break
            if not piece:
                break
            stream += piece
        os.close(main)
        if child.wait() != 0:
            raise SystemExit(f"the transcript's run ended with {child.returncode}")
        screens, final = terminal_screens(stream)
        if not screens:
            raise SystemExit("the transcript's run drew no progress line")
        shown = "$ parcelwright-batch -j 1 -l 12 -o ~/zipped ~/Documents"

        def typed(lines):
            return "\n".join([shown] + [l.replace(str(home), "~") for l in lines])

        return (f"While it runs:\n\n```\n{typed(screens[len(screens) // 2])}\n```\n\n"
                f"When it is done:\n\n```\n{typed(final)}\n```")


def between(text, name):
    start = f"<!-- {name}: made by scripts/docs.py update -->\n"
    end = f"<!-- /{name} -->"
    a = text.index(start) + len(start)
    return a, text.index(end, a)


def replaced(text, name, body):
    a, b = between(text, name)
    return text[:a] + body + "\n" + text[b:]


def take_picture(build, path):
    subprocess.run([str(ROOT / "scripts" / "screenshot.sh"), str(build / "bin"), str(path)],
                   check=True)


def pictures_differ(a, b):
    sizes = [subprocess.run(["identify", "-format", "%wx%h", str(p)], capture_output=True,
                            text=True, check=True).stdout for p in (a, b)]
    if sizes[0] != sizes[1]:
        return f"the window is {sizes[1]} now, {sizes[0]} in the docs"
    done = subprocess.run(["compare", "-metric", "AE", "-fuzz", "10%", str(a), str(b), "null:"],
                          capture_output=True, text=True)
    differing = float(done.stderr.split()[0])
    width, height = (int(n) for n in sizes[0].split("x"))
    share = differing / (width * height)
    if share > PICTURE_TOLERANCE:
        return f"{share:.1%} of the picture's pixels differ (at most {PICTURE_TOLERANCE:.0%})"
    return None


def shape(text):
    """A transcript with its numbers and sizes blurred: they change from run to run."""
    return re.sub(r"\d[\d.,:]*(\s*[KMG]?i?B)?", "#", text)


def update(build):
    page = BATCH_PAGE.read_text(encoding="utf-8")
    page = replaced(page, "exit-statuses", "| status | when |\n|---|---|\n" + status_table())
    page = replaced(page, "transcript", transcript(build))
    BATCH_PAGE.write_text(page, encoding="utf-8")
    PICTURE.parent.mkdir(parents=True, exist_ok=True)
    take_picture(build, PICTURE)
    print(f"wrote {BATCH_PAGE.relative_to(ROOT)} and {PICTURE.relative_to(ROOT)}")
    return 0


def check(build):
    page = BATCH_PAGE.read_text(encoding="utf-8")
    problems = []
    a, b = between(page, "exit-statuses")
    if page[a:b].strip() != ("| status | when |\n|---|---|\n" + status_table()).strip():
        problems.append("the exit status table differs from batch/exit-statuses.txt")
    a, b = between(page, "transcript")
    now = transcript(build)
    if shape(page[a:b].strip()) != shape(now.strip()):
        problems.append(f"the terminal transcript differs from what the batch shows now:\n{now}")
    with tempfile.TemporaryDirectory() as folder:
        fresh = pathlib.Path(folder) / "window.png"
        take_picture(build, fresh)
        why = pictures_differ(PICTURE, fresh)
        if why:
            kept = pathlib.Path(os.environ.get("PW_DOCS_PICTURE", build / "docs-window.png"))
            shutil.copy(fresh, kept)
            problems.append(f"docs/images/window.png is not what the window shows now: {why} "
                            f"(the window now: {kept})")
    for problem in problems:
        print("FAIL:", problem)
    if problems:
        print("scripts/docs.py update BUILD writes them again")
        return 1
    print("the docs show the program as it is")
    return 0


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("examples", "check", "update"):
        raise SystemExit(__doc__)
    build = pathlib.Path(sys.argv[2]).resolve()
    return {"examples": run_examples, "check": check, "update": update}[sys.argv[1]](build)


if __name__ == "__main__":
    sys.exit(main())
