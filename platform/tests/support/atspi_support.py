"""What the accessibility scenarios share: the suite's programs as AT-SPI reaches them.

A scenario runs inside at_session.sh (virtual display, private session bus, accessibility bus). It starts
the programs itself, finds each one's application on the accessibility bus by its process id, and drives
its windows by their accessible names and roles and by synthesized keys, as a screen reader user would.
Every wait is bounded and ends at the first AT-SPI event after which the awaited thing holds; a change that
sends no event is seen at the next recheck, a quarter second later at most.

    session = Session(); app = session.application(process.pid, 'orvik-settings')
    button = session.wait_for('the Continue button', lambda: find(app, 'push button', 'Continue'))
"""

import os
import signal
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

# Roles a user acts on: each needs a name a screen reader can say.
CONTROL_ROLES = {
    'push button', 'toggle button', 'check box', 'radio button', 'combo box', 'slider', 'spin button',
    'page tab', 'menu item', 'check menu item', 'radio menu item', 'list', 'table', 'tree', 'tree table',
    'scroll bar', 'password text', 'entry', 'table cell', 'link',
}
IMAGE_ROLES = {'image', 'icon'}


class ScenarioFailure(Exception):
    pass


def fail(message):
    raise ScenarioFailure(message)


def descendants(accessible):
    """The accessible and everything below it, depth first in the order the tree gives."""
    stack = [accessible]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        yield node
        try:
            count = node.childCount
        except Exception:  # an object that went away while we walked
            continue
        stack.extend(node.getChildAtIndex(i) for i in reversed(range(min(count, 2000))))


def role(accessible):
    try:
        return accessible.getRoleName()
    except Exception:
        return ''


def states(accessible):
    try:
        return accessible.getState()
    except Exception:
        return None


def has_state(accessible, state):
    found = states(accessible)
    return found is not None and found.contains(state)


def showing(accessible):
    return has_state(accessible, pyatspi.STATE_SHOWING)


def find(root, wanted_role, name=None, predicate=None):
    """The first showing object below root of that role (and name, when given), or None."""
    for node in descendants(root):
        if role(node) != wanted_role or not showing(node):
            continue
        if name is not None and node.name != name:
            continue
        if predicate is None or predicate(node):
            return node
    return None


def enabled(node):
    return has_state(node, pyatspi.STATE_SENSITIVE)


def find_in_row(root, table_name, row_start, wanted_role, name=None):
    """The control inside a cell of a table row (the cell whose name starts with row_start), as a screen
    reader finds it, or None."""
    table = find(root, 'table', table_name)
    if table is None:
        return None
    for i in range(table.childCount):
        cell = table.getChildAtIndex(i)
        if cell is not None and cell.name.startswith(row_start):
            control = find(cell, wanted_role, name)
            if control is not None:
                return control
    return None


def find_all(root, wanted_role):
    return [node for node in descendants(root) if role(node) == wanted_role and showing(node)]


def inside(node, top):
    """Whether node lies below top in the accessible tree."""
    while node is not None:
        if node == top:
            return True
        try:
            node = node.parent
        except Exception:
            return False
    return False


def describe(accessible):
    try:
        return '%s "%s"' % (role(accessible), accessible.name)
    except Exception:
        return '(gone)'


def sayable(text):
    """A name a screen reader can say: a letter or digit in it ("?" alone says nothing of what it does)."""
    return any(character.isalnum() for character in text)


def unnamed_controls(window):
    """Showing controls without a name that is a word, and showing pictures with neither name nor
    description."""
    missing = []
    for node in descendants(window):
        kind = role(node)
        if not showing(node):
            continue
        if kind in CONTROL_ROLES and not sayable(node.name):
            missing.append('%s "%s" at %s' % (kind, node.name, path_of(node, window)))
        elif kind in IMAGE_ROLES and not sayable(node.name) and not sayable(node.description):
            missing.append('%s at %s' % (kind, path_of(node, window)))
    return missing


def labels_of(node):
    """The names of the objects that label this one (Qt's buddy labels), as a screen reader says them."""
    names = []
    try:
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                names.extend(relation.getTarget(i).name for i in range(relation.getNTargets()))
    except Exception:
        pass
    return names


def dump(root, out=sys.stderr):
    """The tree below root as a screen reader reads it, for a failing scenario's log."""
    def walk(node, depth):
        try:
            extra = ' [%s]' % node.description if node.description else ''
            flags = [pyatspi.stateToString(s) for s in states(node).getStates()
                     if s in (pyatspi.STATE_FOCUSED, pyatspi.STATE_CHECKED, pyatspi.STATE_SHOWING,
                              pyatspi.STATE_SENSITIVE, pyatspi.STATE_SELECTED)]
            print('%s%s%s %s' % ('  ' * depth, describe(node), extra, ' '.join(flags)), file=out)
            for i in range(min(node.childCount, 200)):
                walk(node.getChildAtIndex(i), depth + 1)
        except Exception:
            pass
    walk(root, 0)


def path_of(node, top):
    parts = []
    while node is not None and node != top:
        parts.append(describe(node))
        node = node.parent
    return ' < '.join(parts)


def press(action_owner):
    """The object's default action (a button's press, a menu item's click), as a screen reader does it."""
    action = action_owner.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ('press', 'Press', 'click', 'toggle', 'Toggle'):
            return action.doAction(i)
    return action.doAction(0)


class Session:
    def __init__(self):
        self.seen = 0
        self.processes = []
        self.adopted = []
        self.last_focus = None
        self.focus_events = 0
        self.register = ('object:children-changed', 'object:state-changed', 'object:property-change',
                         'object:text-changed', 'object:visible-data-changed', 'window:create',
                         'window:activate', 'focus:')
        pyatspi.Registry.registerEventListener(self._event, *self.register)

    def _event(self, event):
        self.seen += 1
        # The focus as a screen reader follows it: the last object that said it took the focus.
        if event.type.startswith('object:state-changed:focused') and event.detail1 == 1:
            self.last_focus = event.source
            self.focus_events += 1

    def _next_event(self, seconds):
        context = GLib.MainContext.default()
        before = self.seen
        expired = []
        source = GLib.timeout_add(int(seconds * 1000), lambda: expired.append(True) or False)
        while self.seen == before and not expired:
            context.iteration(True)
        if not expired:
            GLib.source_remove(source)

    def wait_for(self, what, probe, timeout=60):
        """probe()'s first true answer, waiting on AT-SPI events; fails naming what did not come."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                answer = probe()
            except Exception:  # an object that went away under the probe: look again
                answer = None
            if answer:
                return answer
            left = deadline - time.monotonic()
            if left <= 0:
                fail('no %s within %d s' % (what, timeout))
            self._next_event(min(0.25, left))

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, **kwargs)
        self.processes.append(process)
        return process

    def adopt(self, pid):
        """A program another one started for the scenario (DeviceHub starts the menu bar item): it ends
        first, when the scenario does."""
        self.adopted.append(pid)

    def stop_all(self):
        for pid in self.adopted:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    def application(self, pid, what):
        """The program's application object on the accessibility bus."""
        def probe():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.get_process_id() == pid:
                    return app
            return None
        return self.wait_for('%s on the accessibility bus' % what, probe)

    def window(self, app, title=None, timeout=60):
        def probe():
            for i in range(app.childCount):
                window = app.getChildAtIndex(i)
                if window is not None and showing(window) and (title is None or window.name == title):
                    return window
            return None
        return self.wait_for('window %s' % (title or ''), probe, timeout)

    def key_to(self, window, name):
        """A key for the window once it is active, as a user presses it once the window shows focused: an
        alert is on the accessibility bus before the window manager has given it the keyboard, and a key
        sent in between goes to the window before it."""
        self.wait_for('%s active' % describe(window), lambda: has_state(window, pyatspi.STATE_ACTIVE), timeout=30)
        self.key(name)

    def key(self, name):
        """One key pressed and released through the accessibility registry (X's XTest here)."""
        keyval_ = keyval(name)
        pyatspi.Registry.generateKeyboardEvent(keyval_, None, pyatspi.KEY_SYM)

    def focused(self, app):
        """The object of the app that has the keyboard focus: the last to say so, while it still has it."""
        node = self.last_focus
        try:
            if node is not None and node.getApplication() == app and has_state(node, pyatspi.STATE_FOCUSED):
                return node
        except Exception:  # gone with its window
            pass
        for node in descendants(app):
            if has_state(node, pyatspi.STATE_FOCUSED) and showing(node):
                return node
        return None

    def focus_inside(self, app, top):
        """The object with the keyboard focus when it lies below top, else None."""
        focused = self.focused(app)
        return focused if focused is not None and inside(focused, top) else None

    def open_file_dialog(self, app, choose):
        """The file dialog that the button choose opens from the keyboard, once it has the keyboard."""
        self.focus_by_tab(app, choose)
        self.key('space')
        dialog = self.wait_for('the firmware file dialog',
                               lambda: find(app, 'dialog', None, lambda n: find(n, 'text') is not None))
        self.wait_for('the keyboard in the file dialog', lambda: self.focus_inside(app, dialog) is not None)
        return dialog

    def type_path(self, dialog, path):
        """The path put in the file dialog's focused name field, then Return."""
        name = find(dialog, 'text', None, lambda n: has_state(n, pyatspi.STATE_FOCUSED))
        if name is None:
            dump(dialog)
            fail('the file dialog has no focused name field')
        # Put in whole, as a screen reader's paste does: one key event at a time is a round trip through
        # the accessibility registry each, with nothing more to show.
        name.queryEditableText().setTextContents(path)
        self.wait_for('the path in the name field', lambda: name.queryText().getText(0, -1) == path)
        self.key('Return')

    def tab(self, after):
        """One Tab, and the object the focus moved to (fails when no object takes it: a focus trap)."""
        before = self.focus_events
        self.key('Tab')
        self.wait_for('focus moving on from %s after Tab' % after, lambda: self.focus_events > before, timeout=20)
        return self.last_focus

    def focus_by_tab(self, app, target, limit=60):
        """Tab until the target has the keyboard focus, as a user without a mouse reaches a control."""
        for _ in range(limit):
            if has_state(target, pyatspi.STATE_FOCUSED):
                return
            self.tab(describe(self.focused(app)))
        fail('Tab never reached %s' % describe(target))

    def tab_cycle(self, app, window, limit=60):
        """The controls Tab visits until it comes round again, in order: fails when focus stays or is lost
        (a trap), or never comes round."""
        self.wait_for('keyboard focus in %s' % describe(window), lambda: self.focused(app))
        order = []
        for _ in range(limit):
            current = describe(self.tab(order[-1] if order else 'the first control'))
            if current in order:
                return order[order.index(current):]
            order.append(current)
        fail('Tab never came round: %s' % order)


_KEYVALS = {'Tab': 0xff09, 'Return': 0xff0d, 'Escape': 0xff1b, 'space': 0x20, 'Down': 0xff54,
            'Up': 0xff52, 'Right': 0xff53, 'Left': 0xff51, 'Home': 0xff50, 'End': 0xff57}


def keyval(name):
    if name in _KEYVALS:
        return _KEYVALS[name]
    if len(name) == 1:
        return ord(name)
    fail('no key named %s' % name)


def run(scenario):
    """Runs scenario(session), stops what it started, and exits 0 only when it passed."""
    session = Session()
    status = 0
    try:
        scenario(session)
        print('%s: passed' % os.path.basename(sys.argv[0]))
    except ScenarioFailure as failure:
        print('FAIL: %s' % failure, file=sys.stderr)
        status = 1
    except Exception:  # a fault of the scenario itself fails it too, after the clean-up
        import traceback
        traceback.print_exc()
        status = 1
    finally:
        session.stop_all()
    sys.stdout.flush()
    os._exit(status)
