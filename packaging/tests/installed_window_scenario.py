#!/usr/bin/python3
"""The installed FirmwareAssistant's window as a screen reader and keyboard user meets it: started with the
command of its installed desktop entry, inside the umockdev testbed of a virtual Solenne 20 (the product's
program runs it). It opens with no alert, lists the headset in its device choice, and the user picks the
firmware file in the file dialog and runs the update to its summary and Finish from the keyboard alone. The
product then holds the new image, byte for byte, and runs in its normal mode again.

    installed_window_scenario.py <umockdev-firmware-device> <folder>

Run under platform/tests/support/at_session.sh (Xvfb, a session bus, the accessibility bus).
"""

import filecmp
import os
import shlex
import sys
import time

from atspi_support import describe, dump, enabled, fail, find, run

device_program, folder = sys.argv[1], sys.argv[2]


def desktop_command():
    """The Exec line of the installed desktop entry, without field codes."""
    with open('/usr/share/applications/FirmwareAssistant.desktop', encoding='utf-8') as entry:
        for line in entry:
            if line.startswith('Exec='):
                return [word for word in shlex.split(line[len('Exec='):].strip()) if not word.startswith('%')]
    fail('the installed desktop entry has no Exec line')


def child_of(pid):
    """The program the product's program started (its one child), once it runs."""
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open('/proc/%s/stat' % entry) as stat:
                    fields = stat.read().rsplit(')', 1)[1].split()
                if int(fields[1]) == pid:
                    return int(entry)
            except OSError:
                pass
    return None


def scenario(session):
    firmware = os.path.join(folder, 'firmware.dfu')
    held = os.path.join(folder, 'held.image')
    command = desktop_command()
    log = open(os.path.join(folder, 'device.log'), 'w')
    product = session.start(['umockdev-wrapper', device_program, 'solenne', '--image', held, '--'] + command,
                            stdout=log)
    pid = session.wait_for('the program of the desktop entry started', lambda: child_of(product.pid))
    app = session.application(pid, 'FirmwareAssistant')
    window = session.window(app)

    def focus_in_window():
        return session.focus_inside(app, window)

    def alert():
        return find(app, 'alert') or find(app, 'dialog', None, lambda n: n != window and find(n, 'text') is None)

    # The headset in the device choice, and no alert: the installed bundle has what the device list reads.
    started = time.monotonic()
    devices = session.wait_for('the Solenne 20 in the device choice',
                               lambda: alert() or find(window, 'combo box', None, lambda n: 'Solenne 20' in n.name))
    if alert():
        dump(alert())
        fail('the window opened with an alert')
    print('installed_window_scenario: %s listed after %.1f s' % (describe(devices), time.monotonic() - started))
    choose = session.wait_for('"Choose File..." enabled', lambda: find(window, 'push button', 'Choose File...', enabled))

    # The firmware file, chosen in the file dialog from the keyboard.
    session.type_path(session.open_file_dialog(app, choose), firmware)
    session.wait_for('the chosen file on the page', lambda: find(window, 'label', 'Firmware file: firmware.dfu'))
    session.wait_for('the keyboard back in the window', focus_in_window)

    # Return answers Continue; the update runs to its summary, and Finish ends the program.
    session.key('Return')
    session.wait_for('the update finished', lambda: find(window, 'push button', 'Finish', enabled), timeout=200)
    if alert():
        dump(alert())
        fail('an alert on the summary')
    session.key('Return')
    try:
        status = product.wait(timeout=60)
    except Exception:
        fail('the window stayed after Finish')
    if status != 0:
        fail('the program ended with status %d' % status)
    if not filecmp.cmp(held, os.path.join(folder, 'new.image'), shallow=False):
        fail('the headset does not hold the new image')
    log.close()
    with open(os.path.join(folder, 'device.log'), encoding='utf-8') as said:
        if '[device] the product is in its normal mode, firmware 2.0.0\n' not in said.readlines():
            fail('the headset is not back in its normal mode with its new firmware')
    print('installed_window_scenario: the headset holds the new image (%d bytes), updated through the window in '
          '%.1f s' % (os.path.getsize(held), time.monotonic() - started))


run(scenario)
