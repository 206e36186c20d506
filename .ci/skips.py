"""What a run of ctest skipped, and why: each case that did not run must
be a skip whose reason, a "skipped: " label of the case, the run's label
summary shows, and every case that ran must have passed.

usage: python3 -I .ci/skips.py LOG TESTS_JSON

LOG is what `ctest --output-on-failure` printed; TESTS_JSON what
`ctest --show-only=json-v1` prints of the same tree.  Prints "NAME: REASON"
for each skip; exit status 1, with a message, where a case failed or a
skip says no reason that the summary shows.
"""

import json
import re
import sys


class Unexplained(Exception):
    """A case that failed, or a skip with no reason shown."""


def skipped_names(log):
    """The cases the log says did not run, skipped."""
    return re.findall(r"^\s*[0-9]+ - (.*) \(Skipped\)$", log, re.MULTILINE)


def summary(log):
    """The label summary's lines."""
    match = re.search(r"^Label Time Summary:\n(.*?)(?:\n\n|\Z)", log, re.MULTILINE | re.DOTALL)
    return match.group(1).splitlines() if match else []


def reasons(tests):
    """The "skipped: " label of each case of a json-v1 listing, by name."""
    found = {}
    for test in tests["tests"]:
        for field in test.get("properties", []):
            if field["name"] == "LABELS":
                labels = [label for label in field["value"] if label.startswith("skipped: ")]
                if labels:
                    found[test["name"]] = labels[0]
    return found


def explain(log, tests):
    """(name, reason) of each skip, once the log and listing bear it out."""
    if not re.search(r"^100% tests passed", log, re.MULTILINE):
        raise Unexplained("not every case passed")
    labels = [re.sub(r"\s+=\s+[0-9.]+ sec\*proc \([0-9]+ tests?\)$", "", line) for line in summary(log)]
    given = reasons(tests)
    explained = []
    for name in skipped_names(log):
        reason = given.get(name)
        if reason is None:
            raise Unexplained(f"{name} was skipped with no reason")
        if reason not in labels:
            raise Unexplained(f"the summary does not show why {name} was skipped")
        explained.append((name, reason))
    return explained


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: skips.py LOG TESTS_JSON")
    try:
        with open(sys.argv[1], encoding="utf-8") as log, open(sys.argv[2], encoding="utf-8") as listing:
            explained = explain(log.read(), json.load(listing))
    except (OSError, ValueError, KeyError, Unexplained) as error:
        sys.exit(f"skips.py: {error}")
    for name, reason in explained:
        print(f"{name}: {reason}")


if __name__ == "__main__":
    main()
