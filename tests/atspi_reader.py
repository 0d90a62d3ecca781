#!/usr/bin/env python3
"""Reads the running program over AT-SPI as a screen reader does, and
works it from there: the names, roles and states of the panel's and the
board's controls, the order a screen reader walks them in, each caption tied
to its control (and met once), the diodes toggled and the transfers pressed through
their actions, and the announcements of the indicators that a reading
changes.

    atspi_reader.py PID SWITCHES

PID is the program's process, started with the virtual board and
--switches=SWITCHES (switch 8 first). Exits 0 when everything reads as
expected, 1 with the differences otherwise.
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

TIMEOUT_S = 60  # for anything to appear or change; generous on a busy machine

failures = []

PROGRAM_PID = None  # the program read, whose end cuts every wait short

# What a caption is to AT-SPI.
CAPTION_ROLES = (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC)
TITLE_ROLE = pyatspi.ROLE_LABEL


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    failures.append(message)


def pump():
    """Lets queued AT-SPI events reach their listeners."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def running(pid):
    """Whether the process runs (and has not only ended unreaped)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


def wait_for(what, condition):
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        if not running(PROGRAM_PID):
            fail(what + " (the program has ended)")
            return False
        pump()
        try:
            if condition():
                return True
        except GLib.Error:
            pass  # the tree is still being built
        time.sleep(0.1)
    fail(what + " (waited %d s)" % TIMEOUT_S)
    return False


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def frame(app, title):
    for window in app:
        if window is not None and window.name.startswith(title):
            return window
    return None


def controls(root):
    """Name -> the accessibles of that name under root, in tree order."""
    found = {}
    stack = [root]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        if node.name:
            found.setdefault(node.name, []).append(node)
        stack.extend(reversed([node.getChildAtIndex(i) for i in range(node.childCount)]))
    return found


def control(nodes, name, role):
    """The accessible of that name and role, or None."""
    for node in nodes.get(name, []):
        if node.getRole() == role:
            return node
    return None


def states(node):
    state_set = node.getState()
    return {
        "checked": state_set.contains(pyatspi.STATE_CHECKED),
        "read_only": state_set.contains(pyatspi.STATE_READ_ONLY),
    }


def do_action(node, name):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if name not in names:
        fail("%s offers no %s action, only %s" % (node.name, name, names))
        return
    action.doAction(names.index(name))


def expect_node(where, nodes, name, role, read_only, checked=False):
    node = control(nodes, name, role)
    if node is None:
        fail("%s: no %s named %s among %s" % (
            where, role, name, [n.getRoleName() for n in nodes.get(name, [])]))
        return
    s = states(node)
    if s["read_only"] != read_only:
        fail("%s %s: read-only is %s" % (where, name, s["read_only"]))
    if s["checked"] != checked:
        fail("%s %s: checked is %s, not %s" % (where, name, s["checked"], checked))


def reading_order(where, holder, expected):
    """The children of the object that holds the controls, as (name, role),
    start with `expected`; each control met once in the whole window, its
    caption tied to it both ways."""
    container = holder.parent
    children = [container.getChildAtIndex(i) for i in range(container.childCount)]
    if [(c.name, c.getRole()) for c in children[:len(expected)]] != expected:
        fail("%s: a screen reader walks %s" % (
            where, ["%s (%s)" % (c.name, c.getRoleName()) for c in children]))


def tied_caption(where, nodes, name, role):
    node = control(nodes, name, role)
    if node is None:
        return
    if len(nodes.get(name, [])) != 1:
        fail("%s: %d objects are named %s" % (where, len(nodes.get(name, [])), name))
    labels = [r.getTarget(i) for r in node.getRelationSet()
              if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
              for i in range(r.getNTargets())]
    if len(labels) != 1 or labels[0].name != name or labels[0].getRole() not in CAPTION_ROLES:
        fail("%s %s is labelled by %s" % (where, name, [(l.name, l.getRoleName()) for l in labels]))
        return
    back = [r.getTarget(i) for r in labels[0].getRelationSet()
            if r.getRelationType() == pyatspi.RELATION_LABEL_FOR
            for i in range(r.getNTargets())]
    if len(back) != 1 or back[0].name != name or back[0].getRole() != role:
        fail("%s: the caption %s is the label for %s" % (where, name, [b.name for b in back]))


def main():
    global PROGRAM_PID
    pid = PROGRAM_PID = int(sys.argv[1])
    switches = sys.argv[2]  # switch 8 first
    switches_on = {8 - i for i, c in enumerate(switches) if c == "1"}

    app = None

    def found_app():
        nonlocal app
        app = application(pid)
        return app is not None and frame(app, "Ploketa") and frame(app, "Virtual board")

    if not wait_for("the program's windows on the AT-SPI bus", found_app):
        return 1
    print("application %r, windows %s" % (app.name, [w.name for w in app]))
    panel = controls(frame(app, "Ploketa"))
    board = controls(frame(app, "Virtual board"))

    # What a screen reader finds on the panel.
    for n in range(1, 9):
        expect_node("panel", panel, "D%d" % n, pyatspi.ROLE_CHECK_BOX, read_only=False)
        expect_node("panel", panel, "P%d" % n, pyatspi.ROLE_CHECK_BOX, read_only=True)
        expect_node("board", board, "D%d" % n, pyatspi.ROLE_CHECK_BOX, read_only=True)
        expect_node("board", board, "P%d" % n, pyatspi.ROLE_CHECK_BOX, read_only=False,
                    checked=n in switches_on)
    # The order a screen reader walks them in, each control met once and
    # named by its caption.
    check_box, push_button = pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_PUSH_BUTTON
    row = [("%s%d" % (prefix, n), check_box) for prefix in "DP" for n in range(8, 0, -1)]
    diode_row, switch_row = row[:8], row[8:]
    reading_order("panel", control(panel, "D1", check_box),
                  [("PLOKETA", TITLE_ROLE)] + diode_row + [("Upisi", push_button)]
                  + switch_row + [("Ocitaj", push_button),
                                  ("Adresa LPT porta", pyatspi.ROLE_PANEL)])
    reading_order("board", control(board, "D1", check_box),
                  diode_row + switch_row + [("Plugged into", pyatspi.ROLE_PANEL)])
    for name, role in row:
        tied_caption("panel", panel, name, role)
        tied_caption("board", board, name, role)
    for name, meaning in (("Upisi", "Write"), ("Ocitaj", "Read")):
        node = control(panel, name, pyatspi.ROLE_PUSH_BUTTON)
        if node is None:
            fail("no push button %s" % name)
        elif meaning not in node.description:
            fail("%s is described as %r" % (name, node.description))
    radio = control(panel, "LPT1:378", pyatspi.ROLE_RADIO_BUTTON)
    if radio is None or not states(radio)["checked"]:
        fail("LPT1:378 is not a checked radio button")
    group = panel.get("Adresa LPT porta", [None])[0]
    if group is None or "address" not in group.description.lower():
        fail("the port group has no meaning given")
    if failures:
        return 1

    check_box = pyatspi.ROLE_CHECK_BOX
    diode = {n: control(panel, "D%d" % n, check_box) for n in range(1, 9)}
    indicator = {n: control(panel, "P%d" % n, check_box) for n in range(1, 9)}
    lit = {n: control(board, "D%d" % n, check_box) for n in range(1, 9)}
    upisi = control(panel, "Upisi", pyatspi.ROLE_PUSH_BUTTON)
    ocitaj = control(panel, "Ocitaj", pyatspi.ROLE_PUSH_BUTTON)

    # The announcements of changed states.
    heard = []
    listener = Atspi.EventListener.new(lambda event: heard.append(
        (event.source.get_name(), event.detail1)))
    listener.register("object:state-changed:checked")

    # Each diode's toggle action tells the key that does the same.
    for n in range(1, 9):
        action = diode[n].queryAction()
        keys = [action.getKeyBinding(i) for i in range(action.nActions)
                if action.getName(i) == "Toggle"]
        if keys != [str(n)]:
            fail("D%d's toggle action gives the keys %s" % (n, keys))

    # D1 and D3 toggled through their action, then sent with Upisi's.
    for n in (1, 3):
        do_action(diode[n], "Toggle")
    wait_for("D1 and D3 read as on", lambda: all(
        states(diode[n])["checked"] == (n in (1, 3)) for n in range(1, 9)))
    do_action(upisi, "Press")
    wait_for("the board's D1 and D3 light", lambda: all(
        states(lit[n])["checked"] == (n in (1, 3)) for n in range(1, 9)))

    # Ocitaj's reading: the indicators of the switches that are on turn on,
    # and each change is announced.
    do_action(ocitaj, "Press")
    wait_for("the panel's indicators show the switches", lambda: all(
        states(indicator[n])["checked"] == (n in switches_on) for n in range(1, 9)))
    wait_for("the reading's changes announced", lambda: {
        name for name, on in heard if on and name.startswith("P")} >= {
        "P%d" % n for n in switches_on})
    print("announced: %s" % sorted(set(heard)))
    listener.deregister("object:state-changed:checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
