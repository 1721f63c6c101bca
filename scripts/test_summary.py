#!/usr/bin/env python3
"""The test command's closing table: each stage, its time and result, then
the failed tests by name and the skipped ones with the reason they gave,
read from the JUnit reports that ctest wrote for the stages that ran tests.

usage: test_summary.py RESULTS_DIR N NAME... SECONDS... STATUS...
Exits 1 if any stage failed, else 0.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

# GoogleTest prints "file:line: Skipped" and the reason on the lines after it;
# a test that skips itself from its own script prints "skipped: reason".
GTEST_FAILED = re.compile(r"^\[  FAILED  \] ([^\s(]+)(?: \(\d+ ms\))?$", re.MULTILINE)
SKIP_LINE = re.compile(r"^(?:\S+:\d+: Skipped|skipped:?)\s*(.*)$", re.IGNORECASE)


def skip_reason(output):
    lines = (output or "").splitlines()
    for i, line in enumerate(lines):
        match = SKIP_LINE.match(line.strip())
        if not match:
            continue
        reason = match.group(1).strip()
        if not reason and i + 1 < len(lines):
            reason = lines[i + 1].strip()
        if reason and not reason.startswith("["):
            return reason
    return "no reason given (see the stage's output)"


def read_report(path):
    failed, skipped = [], []
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return None
    for case in root.iter("testcase"):
        # A parameterised test's name ends in "  # GetParam() = ...", which
        # may be raw bytes of the parameter: the name before it says enough.
        name = case.get("name", "?").split("  # GetParam()")[0]
        output = case.findtext("system-out") or ""
        if case.find("failure") is not None or case.find("error") is not None or case.get("status") == "fail":
            # A whole test program run as one test (the Windows build's)
            # names its failed tests in GoogleTest's closing list.
            inner = sorted(set(GTEST_FAILED.findall(output)))
            failed.append(name + (": " + ", ".join(inner) if inner else ""))
        elif case.find("skipped") is not None:
            skipped.append((name, skip_reason(output)))
    return failed, skipped


def main(argv):
    results = argv[1]
    count = int(argv[2])
    names = argv[3:3 + count]
    seconds = argv[3 + count:3 + 2 * count]
    statuses = argv[3 + 2 * count:3 + 3 * count]
    reports = {}
    for entry in sorted(os.listdir(results)) if os.path.isdir(results) else []:
        if entry.endswith(".xml"):
            reports[entry[:-4]] = read_report(os.path.join(results, entry))

    width = max([len(n) for n in names] + [5])
    width = min(width, 60)
    print("\n== summary")
    print(f"{'stage':<{width}}  {'time':>7}  result")
    for name, secs, status in zip(names, seconds, statuses):
        shown = name if len(name) <= width else name[:width - 3] + "..."
        result = "passed" if status == "0" else f"FAILED (exit {status})"
        minutes, rest = divmod(int(secs), 60)
        print(f"{shown:<{width}}  {minutes:>3}:{rest:02d}  {result}")

    for preset, report in reports.items():
        if report is None:
            print(f"\n{preset}: its test report could not be read")
            continue
        failed, skipped = report
        if failed:
            print(f"\n{preset}: {len(failed)} failed")
            for name in failed:
                print(f"  {name}")
        if skipped:
            print(f"\n{preset}: {len(skipped)} skipped")
            for name, reason in skipped:
                print(f"  {name}: {reason}")

    bad = [n for n, s in zip(names, statuses) if s != "0"]
    if bad:
        print(f"\n== {len(bad)} of {len(names)} stages FAILED")
        return 1
    print(f"\n== all {len(names)} stages passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
