#!/usr/bin/env python3
"""Which tests run each line: the map scripts/mutate.sh --coverage reads to run, for a mutant, only the tests
that reach its line, and to tell at once a mutant no test reaches.

    scripts/coverage-map.py --build build-cov --out coverage.map [--jobs N] [--timeout S] [--tests RE] <source>...

The tree must be configured from this checkout with --coverage in its compiler and linker flags, and built.
Each test runs alone under ctest (RUN_SERIAL tests one at a time after the others, tests sharing a
RESOURCE_LOCK never together), with its gcov counts written under a folder of its own, so the lines of the
given sources each test ran are known; programs a test starts count for the test too, unless it clears
their environment: lines only such runs reach are written as reached by some test of unknown name ("*").
A line of code the tree has that no test runs is written with no test. The map, a line each:

    <source>:<line>\t<test name>\t<test name>...
    <source>:<line>\t*
    <source>:<line>

Lines that hold no code (comments, braces, a statement's later lines) are not written. The tree's own
counts are cleared first. A test that fails still counts for the lines it ran; the failures are listed
at the end.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor


def tests_of(build):
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    tests = []
    for number, test in enumerate(json.loads(listing)["tests"], start=1):
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        tests.append({"number": number, "name": test["name"],
                      "serial": bool(properties.get("RUN_SERIAL")),
                      "locks": set(properties.get("RESOURCE_LOCK", []))})
    return tests


def notes_naming(build, sources):
    """The .gcno files of objects that hold code of one of the sources (a source may be in several)."""
    names = [os.path.basename(s).encode() for s in sources]
    found = []
    for folder, _, files in os.walk(build):
        for file in files:
            if file.endswith(".gcno"):
                path = os.path.join(folder, file)
                with open(path, "rb") as notes:
                    data = notes.read()
                if any(name in data for name in names):
                    found.append(path)
    return found


def lines_run(gcda_and_gcno, sources, root):
    """{source: {line: count}} from gcov's JSON for the given (counts, notes) pairs."""
    result = {}
    if not gcda_and_gcno:
        return result
    with tempfile.TemporaryDirectory() as scratch:
        inputs = []
        for index, (counts, notes) in enumerate(gcda_and_gcno):
            stem = os.path.join(scratch, str(index))
            shutil.copyfile(counts, stem + ".gcda")
            os.symlink(notes, stem + ".gcno")
            inputs.append(stem + ".gcda")
        output = subprocess.run(["gcov", "--stdout", "--json-format"] + inputs, cwd=scratch,
                                capture_output=True, text=True).stdout
    wanted = {os.path.realpath(os.path.join(root, s)): s for s in sources}
    for document in output.splitlines():
        document = document.strip()
        if not document.startswith("{"):
            continue
        report = json.loads(document)
        base = report.get("current_working_directory", "")
        for file in report.get("files", []):
            path = os.path.realpath(os.path.join(base, file["file"]))
            source = wanted.get(path)
            if source is None:
                continue
            lines = result.setdefault(source, {})
            for line in file["lines"]:
                lines[line["line_number"]] = lines.get(line["line_number"], 0) + line["count"]
    return result


class Scheduler:
    """Hands out tests so that RUN_SERIAL ones run alone and a RESOURCE_LOCK is held by one test at once."""

    def __init__(self, tests):
        self.waiting = [t for t in tests if not t["serial"]]
        self.serial = [t for t in tests if t["serial"]]
        self.held = set()
        self.running = 0
        self.condition = threading.Condition()

    def take(self):
        with self.condition:
            while True:
                for test in self.waiting:
                    if not (test["locks"] & self.held):
                        self.waiting.remove(test)
                        self.held |= test["locks"]
                        self.running += 1
                        return test
                if not self.waiting and self.serial and self.running == 0:
                    self.running += 1
                    return self.serial.pop(0)
                if not self.waiting and not self.serial:
                    return None
                self.condition.wait()

    def done(self, test):
        with self.condition:
            self.held -= test["locks"]
            self.running -= 1
            self.condition.notify_all()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--timeout", type=int, default=300)
    parser.add_argument("--tests", help="only the tests whose names this regular expression finds")
    parser.add_argument("sources", nargs="+")
    options = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.realpath(options.build)
    for source in options.sources:
        if not os.path.isfile(os.path.join(root, source)):
            sys.exit(f"coverage-map.py: no file {source}")

    notes = notes_naming(build, options.sources)
    if not notes:
        sys.exit(f"coverage-map.py: no object of {build} holds code of these sources (built with --coverage?)")
    for folder, _, files in os.walk(build):
        for file in files:
            if file.endswith(".gcda"):
                os.remove(os.path.join(folder, file))

    tests = [t for t in tests_of(build) if not options.tests or re.search(options.tests, t["name"])]
    scheduler = Scheduler(tests)
    runs = {}  # source -> line -> set of test names
    counted = {}  # source -> line -> whether any test ran it
    failed = []
    lock = threading.Lock()
    work = tempfile.mkdtemp(prefix="coverage-map.")

    def run_one():
        while True:
            test = scheduler.take()
            if test is None:
                return
            prefix = os.path.join(work, str(test["number"]))
            environment = dict(os.environ, GCOV_PREFIX=prefix, GCOV_PREFIX_STRIP="0")
            number = str(test["number"])
            result = subprocess.run(["ctest", "--test-dir", build, "-I", f"{number},{number}",
                                     "--timeout", str(options.timeout)], env=environment,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            scheduler.done(test)
            pairs = [(prefix + n[:-len(".gcno")] + ".gcda", n) for n in notes
                     if os.path.exists(prefix + n[:-len(".gcno")] + ".gcda")]
            lines = lines_run(pairs, options.sources, root)
            shutil.rmtree(prefix, ignore_errors=True)
            with lock:
                if result.returncode != 0:
                    failed.append(test["name"])
                for source, counts in lines.items():
                    for line, count in counts.items():
                        counted.setdefault(source, {}).setdefault(line, False)
                        if count > 0:
                            runs.setdefault(source, {}).setdefault(line, set()).add(test["name"])
                            counted[source][line] = True

    with ThreadPoolExecutor(max_workers=options.jobs) as pool:
        for _ in range(options.jobs):
            pool.submit(run_one)
    shutil.rmtree(work, ignore_errors=True)

    # Counts written where no prefix applied: programs started with an environment of their own.
    unnamed = lines_run([(n[:-len(".gcno")] + ".gcda", n) for n in notes
                         if os.path.exists(n[:-len(".gcno")] + ".gcda")], options.sources, root)
    for source, counts in unnamed.items():
        for line in counts:
            counted.setdefault(source, {}).setdefault(line, False)
    with open(options.out + ".tmp", "w") as out:
        for source in options.sources:
            for line in sorted(counted.get(source, {})):
                names = sorted(runs.get(source, {}).get(line, ()))
                if not names and unnamed.get(source, {}).get(line, 0) > 0:
                    names = ["*"]
                out.write("\t".join([f"{source}:{line}"] + names) + "\n")
    os.replace(options.out + ".tmp", options.out)
    if failed:
        print("coverage-map.py: failed (their lines counted all the same): " + "; ".join(sorted(failed)),
              file=sys.stderr)


if __name__ == "__main__":
    main()
