#!/usr/bin/python3
"""FirmwareAssistant as a screen reader and keyboard user meets it, on the update bench's virtual Solenne 20
(firmware_assistant_accessibility_bench): every control of each page has a name, Tab follows the page from
the device choice down to the row of buttons without a trap, a package without its description ends in an
alert whose picture says what kind it is, and the user picks the device and a firmware file in the file
dialog and runs the update to its end, from the keyboard alone. The bench checks that the device holds the
chosen file's firmware.

    accessibility_scenario.py <firmware_assistant_accessibility_bench>
"""

import os
import sys

from atspi_support import describe, dump, enabled, fail, find, find_all, role, run, unnamed_controls

bench_program = sys.argv[1]


def check_names(window, where):
    missing = unnamed_controls(window)
    if missing:
        dump(window)
        fail('%s, without a name: %s' % (where, '; '.join(missing)))


def steps_read_as(window, where, expected):
    """The painted step list as a screen reader reads it: a list of the steps, each "<step>, <state>"."""
    steps = find(window, 'list', 'Steps')
    items = [] if steps is None else [steps.getChildAtIndex(i) for i in range(steps.childCount)]
    read = [item.name.rpartition(', ') for item in items if role(item) == 'list item']
    if len(read) < 2 or len(read) != len(items) or not all(name for name, _, _ in read) or \
            not expected([state for _, _, state in read]):
        dump(window)
        fail('%s, the steps read %s' % (where, [describe(item) for item in items]))


def scenario(session):
    folder = os.path.join(os.environ['TMPDIR'], 'firmware')
    os.makedirs(folder, exist_ok=True)
    # Under LeakSanitizer, the key events Qt's AT-SPI bridge still holds at the end are its own; Qt is built
    # without frame pointers, so only the slow unwinder sees the frame that tells them apart.
    suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'accessibility_bench.supp')
    environment = dict(os.environ, ORVIK_FIRMWARE_FOLDER=folder)
    for name, extra in (('LSAN_OPTIONS', 'suppressions=' + suppressions), ('ASAN_OPTIONS', 'fast_unwind_on_malloc=0')):
        environment[name] = ':'.join(filter(None, (os.environ.get(name), extra)))
    bench = session.start([bench_program], env=environment)
    app = session.application(bench.pid, 'FirmwareAssistant')
    window = session.window(app)

    def focus_in_window():
        return session.focus_inside(app, window)

    # The Solenne is listed and chosen, so a file may be chosen for it.
    devices = session.wait_for('the Solenne 20 in the device choice',
                               lambda: find(window, 'combo box', None, lambda n: 'Solenne 20' in n.name))
    choose = session.wait_for('"Choose File..." enabled',
                              lambda: find(window, 'push button', 'Choose File...', enabled))
    notes = session.wait_for('the release notes of the firmware found', lambda: find(window, 'link', 'Release notes'))
    check_names(window, 'on the device selection')
    steps_read_as(window, 'on the device selection', lambda states: states[0] == 'current' and
                  all(state == 'to come' for state in states[1:]))

    # Tab reads the page as it is drawn: the device choice, its firmware's release notes, then the row of
    # buttons from the left.
    ring = session.tab_cycle(app, window)
    start = [i for i, shown in enumerate(ring) if shown == describe(devices)]
    if not start:
        fail('Tab never reaches the device choice: %s' % ring)
    ring = ring[start[0]:] + ring[:start[0]]
    expected = [describe(devices), describe(notes), 'push button "Help"', 'push button "Choose File..."',
                'push button "Cancel"', 'push button "Continue"']
    if ring != expected:
        fail('Tab visits %s, not %s' % (ring, expected))

    # Escape leaves the file dialog as its Cancel does, and the keyboard comes back to the window.
    session.open_file_dialog(app, choose)
    session.key('Escape')
    session.wait_for('the keyboard back in the window after Escape', focus_in_window)

    # A package without its description: the alert says so, its picture says what kind of alert it is.
    session.type_path(session.open_file_dialog(app, choose), os.path.join(folder, 'broken.zip'))
    # The alert's own window: the main window is a dialog too.
    alert = session.wait_for('the invalid firmware alert',
                             lambda: find(app, 'alert') or find(app, 'dialog', None,
                                                                lambda n: n != window and find(n, 'text') is None))
    check_names(alert, 'in the alert')
    pictures = find_all(alert, 'image') + find_all(alert, 'icon')
    if not pictures or not all(p.name.strip() or p.description.strip() for p in pictures):
        dump(alert)
        fail('the alert\'s picture says nothing: %s' % [describe(p) for p in pictures])
    session.key_to(alert, 'Return')
    session.wait_for('the alert answered by Return', lambda: find(app, 'alert') is None and focus_in_window(),
                     timeout=30)

    # The firmware file the user has, chosen in the dialog.
    session.type_path(session.open_file_dialog(app, choose), os.path.join(folder, 'solenne-2.1.0.dfu'))
    session.wait_for('the chosen file on the page', lambda: find(window, 'label', 'Firmware file: solenne-2.1.0.dfu'))
    session.wait_for('the keyboard back in the window', focus_in_window)

    # Return answers Continue, the default button; the update runs to its summary.
    session.key('Return')
    finish = session.wait_for('the update finished', lambda: find(window, 'push button', 'Finish', enabled),
                              timeout=200)
    check_names(window, 'on the update summary')
    steps_read_as(window, 'on the update summary', lambda states: states[-1] == 'current' and
                  all(state == 'done' for state in states[:-1]))
    session.tab_cycle(app, window)
    session.key('Return')
    try:
        status = bench.wait(timeout=60)
    except Exception:
        fail('the window stayed after Finish')
    if status != 0:
        fail('the bench ended with status %d: the update did not end as the user asked' % status)
    del finish


run(scenario)
