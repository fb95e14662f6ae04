"""Walks every state a screenshot program draws as a screen reader and a keyboard user meet it, through AT-SPI.

Runs inside at_session.sh. The program runs with ORVIK_PAUSE_ON_STATES=1: at each state it shows the state's
window, prints "state <name>" and waits for a line on its standard input (platform/tests/support/
state_pause.h). Meanwhile the walker reads the program's windows from the accessibility bus and holds them
to what a screen reader needs:

- every showing control has a name that is a word (a lone "?" is none), every picture a name or a
  description (atspi_support.unnamed_controls);
- every object that takes the keyboard focus says what it is: a role a screen reader names, not an unknown
  object, a filler or a bare panel;
- every enabled control a user acts on alone (button, check box, choice, link, text field, list, table,
  slider, spin box) is reached by Tab in the state's window, pressed as a user presses it.

It then lets the program go on, and passes when every state passed, at least one state came and the program
came to its end (its own layout and in-process checks are the offscreen picture tests'). Nothing waits for
ever: a state whose window the system never made active comes as "inactive <name>: <reason>" and fails,
and a program that prints nothing for SILENCE_BOUND seconds fails with the windows it shows.

    state_walker.py <program> [arguments...]
"""

import os
import select
import subprocess
import sys

import pyatspi

from atspi_support import (Session, ScenarioFailure, describe, descendants, fail, has_state, inside, path_of, role,
                           run, sayable, showing, unnamed_controls)

# Roles Tab stops at: a control a user acts on alone. A cell, a page tab or a menu item is reached by the arrow
# keys inside its table, tab bar or menu; a radio button by the arrows inside its group.
TAB_STOP_ROLES = {'push button', 'toggle button', 'check box', 'combo box', 'link', 'entry', 'password text',
                  'list', 'table', 'tree', 'tree table', 'slider', 'spin button'}
# Roles that tell a screen reader nothing of what the object is.
ROLELESS = {'unknown', 'invalid', ''}
# Roles that say only that the object holds others: enough for one that has a name to say.
HOLDERS = {'filler', 'panel', 'redundant object'}
MENU_WINDOW_ROLES = {'menu', 'popup menu'}
# Longest wait for the program's next line: well past its own bound on a window's activation
# (state_pause.h), well within the test's time-out.
SILENCE_BOUND = 150


def showing_windows(app):
    windows = []
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is not None and showing(window):
            windows.append(window)
    return windows


def active_window(app):
    for window in showing_windows(app):
        if has_state(window, pyatspi.STATE_ACTIVE):
            return window
    return None


def state_window(app):
    """The state's window: the active one, or a menu that shows (a menu takes the keyboard without being the
    active window, and is walked by its arrow keys, not Tab)."""
    menus = [window for window in showing_windows(app) if role(window) in MENU_WINDOW_ROLES]
    if menus:
        return menus[-1]
    # An open choice's list holds the keyboard in a window of its own beside the active one.
    for node in descendants(app):
        if has_state(node, pyatspi.STATE_FOCUSED) and showing(node):
            while node.parent is not None and node.parent != app:
                node = node.parent
            if node in showing_windows(app):
                return node
    return active_window(app)


def usable(node):
    return has_state(node, pyatspi.STATE_SENSITIVE) and has_state(node, pyatspi.STATE_ENABLED)


def read_only_view(node):
    """A list or table only read (the updater's steps): nothing to choose in it, so no Tab stop."""
    return role(node) in ('list', 'table', 'tree', 'tree table') and has_state(node, pyatspi.STATE_READ_ONLY)


def roleless_focusables(window):
    """Objects that take the focus and say neither what they are nor, holding others, their name."""
    return ['%s at %s' % (describe(node), path_of(node, window)) for node in descendants(window)
            if node != window and showing(node) and has_state(node, pyatspi.STATE_FOCUSABLE)
            and (role(node) in ROLELESS or role(node) in HOLDERS and not sayable(node.name))]


def tab_stops(window):
    stops = []
    for node in descendants(window):
        if (role(node) in TAB_STOP_ROLES and showing(node) and usable(node) and not read_only_view(node)
                and has_area(node)):
            # A control inside another one's stop (a choice's own list) is reached with it.
            if not any(inside(node, stop) for stop in stops):
                stops.append(node)
    return stops


def has_area(node):
    """Whether the control takes room on the screen (a page of a stack that is not on top takes none)."""
    try:
        extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return extents.width > 0 and extents.height > 0
    except Exception:
        return True


def reached(stop, focused):
    """The focus is on the stop, or inside it (an editable choice's text field)."""
    return focused is not None and (focused == stop or inside(focused, stop))


def unreached_by_tab(session, app, window):
    """The window's Tab stops that Tab does not reach from the focus it opened with, pressed until every
    stop was reached or the focus came round to an object it held already."""
    stops = tab_stops(window)
    focused = session.focused(app)
    if not stops or role(window) in MENU_WINDOW_ROLES or in_open_list(focused, window):
        return []
    left = list(stops)
    visited = []
    # Room for every control Tab may visit, those inside a table's cells too.
    visits = sum(1 for node in descendants(window) if role(node) in TAB_STOP_ROLES and showing(node))
    for _ in range(2 * visits + 2):
        if focused is not None:
            left = [stop for stop in left if not reached(stop, focused)]
            if not left or focused in visited:
                break
            visited.append(focused)
        focused = tab_once(session, app)
        if focused is None:
            break  # the focus stayed where it was: Tab reaches nothing more
    return left


def in_open_list(node, window):
    """Whether the focus is in an open choice's list, a frame of its own inside the window: it takes the
    arrow keys, Return and Escape there, and Tab only when it is closed."""
    try:
        while node is not None and node != window:
            if role(node) == 'frame':
                return True
            node = node.parent
    except Exception:
        pass
    return False


def shown_with_holders(node, app):
    """Whether the object and everything that holds it, up to its window, shows."""
    try:
        while node is not None and node != app:
            if not showing(node):
                return False
            node = node.parent
    except Exception:
        return False
    return True


def shown_focus(session, app):
    """The object with the keyboard focus among those shown: a hidden view's current item says it is shown and
    focused too."""
    focused = session.focused(app)
    if focused is None or shown_with_holders(focused, app):
        return focused
    return next((node for node in descendants(app)
                 if has_state(node, pyatspi.STATE_FOCUSED) and shown_with_holders(node, app)), None)


def tab_once(session, app):
    """One Tab and the object the focus moved to, or None when it did not move (the window's one stop). The
    focus is the one the program holds once an event came, not the event's object: a view that is not shown
    also says its current item took the focus when the current item changes (the file panel's list of files
    beside its details, both with one current file, when the file is chosen late on a loaded machine)."""
    before = shown_focus(session, app)
    events = session.focus_events

    def moved():
        if session.focus_events == events:
            return None
        now = shown_focus(session, app)
        return now if now is not None and now != before else None
    session.key('Tab')
    try:
        return session.wait_for('the focus moving after Tab', moved, timeout=20)
    except ScenarioFailure:
        return None


def windows_and_states(app):
    if app is None:
        return 'none on the accessibility bus'
    return ', '.join('%s (%s)' % (describe(shown), ' '.join(
        pyatspi.stateToString(s) for s in shown.getState().getStates())) for shown in showing_windows(app)) or 'none'


def walk_state(session, app, state):
    try:
        window = session.wait_for('the window of state %s with the keyboard' % state, lambda: state_window(app),
                                  timeout=60)
    except ScenarioFailure:
        fail('no window of state %s has the keyboard; its windows: %s' % (state, windows_and_states(app)))
    faults = []
    for shown in showing_windows(app):
        faults += ['%s: %s has no name a screen reader can say' % (state, what) for what in unnamed_controls(shown)]
        faults += ['%s: %s does not say what it is' % (state, what) for what in roleless_focusables(shown)]
    faults += ['%s: Tab never reaches %s at %s' % (state, describe(stop), path_of(stop, window))
               for stop in unreached_by_tab(session, app, window)]
    return faults


def listed(faults):
    return ''.join('\nFAULT %s' % fault for fault in faults)


class Silence(Exception):
    pass


def lines_of(stream, bound):
    """The stream's lines, each within bound seconds of the call for it; Silence when one does not come."""
    pending = b''
    while True:
        while b'\n' not in pending:
            ready, _, _ = select.select([stream], [], [], bound)
            if not ready:
                raise Silence()
            chunk = os.read(stream.fileno(), 4096)
            if not chunk:
                if pending:
                    yield pending.decode(errors='replace')
                return
            pending += chunk
        line, pending = pending.split(b'\n', 1)
        yield line.decode(errors='replace') + '\n'


def walk(session):
    command = sys.argv[1:]
    if not command:
        fail('usage: state_walker.py <program> [arguments...]')
    environment = dict(os.environ, ORVIK_PAUSE_ON_STATES='1')
    program = session.start(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment)
    app = None
    states = 0
    last = 'its start'
    faults = []
    try:
        for line in lines_of(program.stdout, SILENCE_BOUND):
            if line.startswith('inactive '):
                # The window of the state never got the keyboard: nothing to walk, its reason is the fault.
                faults.append('%s; its windows: %s' % (line[len('inactive '):].strip(), windows_and_states(app)))
            elif line.startswith('state '):
                state = line[len('state '):].strip()
                if app is None:
                    app = session.application(program.pid, os.path.basename(command[0]))
                faults += walk_state(session, app, state)
            else:
                sys.stdout.write(line)
                continue
            states += 1
            last = 'state ' + line.split(' ', 1)[1].split(':', 1)[0].strip()
            program.stdin.write(b'\n')
            program.stdin.flush()
    except Silence:
        faults.append('%s said nothing for %d s after %s; its windows: %s' % (
            os.path.basename(command[0]), SILENCE_BOUND, last, windows_and_states(app)))
        fail('%s stopped after %s:%s' % (command[0], last, listed(faults)))
    status = program.wait()
    if faults:
        fail('%d faults in %d states of %s:%s' % (len(faults), states, command[0], listed(faults)))
    if states == 0:
        fail('%s showed no state' % command[0])
    # Its own layout and in-process checks are the picture tests' (offscreen, where a window is laid out
    # before it is drawn); here it must only come to its end.
    if status not in (0, 1):
        fail('%s ended with %d' % (command[0], status))
    print('%s: %d states walked' % (os.path.basename(command[0]), states))


if __name__ == '__main__':
    run(walk)
