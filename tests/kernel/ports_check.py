#!/usr/bin/env python3
"""Checks what `ploketa ports` said in a row of the kernel test against what
the kernel then let the panels do; prints each disagreement on a line.

    ports_check.py ROWDIR PORT USER SECOND

ROWDIR holds first/ (and second/) with ports.json, ports.status and the
panels' stderr; PORT is how the first panel reached the port at 0x378
(ppdev, direct or none); USER the first panel's user; SECOND the second
panel's USER:BINARY or -.
"""
import json
import sys


def load(directory):
    try:
        with open(f"{directory}/ports.json", encoding="utf-8") as f:
            report = json.load(f)
        with open(f"{directory}/ports.status", encoding="utf-8") as f:
            status = int(f.read().strip())
    except (OSError, ValueError) as error:
        return None, None, [f"{directory.rsplit('/', 1)[-1]}: no report from ploketa ports ({error})"]
    return report, status, []


def said(directory):
    try:
        with open(f"{directory}/ports.txt", encoding="utf-8", errors="replace") as f:
            return " / ".join(line.strip() for line in f if line.strip())
    except OSError:
        return "(no text)"


def check_first(row, port, user):
    report, status, problems = load(f"{row}/first")
    if report is None:
        return problems
    lpt1 = report["ports"][0]
    want = {"ppdev": "ppdev", "direct": "direct", "none": "nothing"}[port]
    if lpt1["use"] != want:
        problems.append(f"ports said LPT1 would use {lpt1['use']} ({lpt1['why']}); "
                        f"the panel then used {port}")
    if (status == 0) != (port != "none") or status not in (0, 3):
        problems.append(f"ports ended with status {status}, and the panel used {port}")
    if report["holds_capabilities"]:
        problems.append("ports printed while holding capabilities")
    uid = {"root": 0, "lpuser": 4242, "nobody": 65534}[user]
    if report["uid"] != uid:
        problems.append(f"ports ran as uid {report['uid']}, not as {user} ({uid})")
    try:
        with open(f"{row}/first/stderr", encoding="utf-8", errors="replace") as f:
            panel = f.read()
    except OSError:
        panel = ""
    reason = lpt1["open"]["reason"]
    if reason in ("not_in_group", "log_in_again") and "permission denied" not in panel:
        problems.append(f"ports said {lpt1['open']['text']}, but the panel was not refused so")
    if reason == "not_in_group":
        fixes = [fix["command"] for fix in report["fixes"]]
        if f"sudo adduser {report['user']} lp" not in fixes:
            problems.append(f"ports did not offer to add {user} to group lp: {fixes}")
    if lpt1["open"]["allowed"] and port == "none":
        problems.append("ports said the device file opens, but the panel did not use it")
    if problems:
        problems.append(f"ports said: {said(row + '/first')}")
    return problems


def check_second(row, second, first_pid):
    report, status, problems = load(f"{row}/second")
    if report is None:
        return problems
    lpt1 = report["ports"][0]
    if lpt1["use"] != "nothing" or status != 3:
        problems.append(f"while the first panel held the port, ports said LPT1 would use "
                        f"{lpt1['use']} ({lpt1['why']}), status {status}")
    active = lpt1["holder"]["active"] or ""
    if not active.startswith("ppdev"):
        problems.append(f"ports named no ppdev holder of LPT1 (active: {active or 'none'})")
    # The program is named where this user may look into its open files
    # (the report runs without capabilities, root's too).
    program = lpt1["holder"]["program"] or ""
    if program and f"(pid {first_pid})" not in program:
        problems.append(f"ports named {program} as the holder, not the first panel "
                        f"(pid {first_pid})")
    if problems:
        problems.append(f"ports said: {said(row + '/second')}")
    return problems


def main():
    row, port, user, second = sys.argv[1:5]
    problems = check_first(row, port, user)
    if second != "-":
        try:
            with open(f"{row}/first/pid", encoding="utf-8") as f:
                first_pid = f.read().strip()
        except OSError:
            first_pid = "?"
        problems += check_second(row, second, first_pid)
    for problem in problems:
        print(problem)


main()
