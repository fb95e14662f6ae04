#!/usr/bin/python3
"""The settings window as a screen reader and keyboard user meets it, with the real DeviceHub and SkypeBridge's
virtual headset and virtual Corvane adapter behind it: before DeviceHub answers, the empty device table says
why it is empty; every control of each tab has a name, Tab goes round each tab without a trap, the adapter
row's Settings button is found in its cell and opens the adapter's sheet, pressed through AT-SPI, by Tab and
Space, and by the arrow keys and Return, and the sheet closes from the keyboard; in the sheet every control
has a name, the search's Start is found in its row and pressed from the keyboard, and the headset the
virtual Corvane then connects shows in the sheet, and the automatic-search switch is turned on through
AT-SPI; the preferred softphone is chosen and a setting turned on from the keyboard alone, and both land in
the preference file.

    accessibility_scenario.py <folder of the built programs> <pane bundle folder>
"""

import os
import plistlib
import subprocess
import sys

import pyatspi

from atspi_support import (describe, dump, fail, find, find_in_row, has_state, inside, labels_of, press, run, showing,
                           unnamed_controls)

programs, pane_folder = sys.argv[1], sys.argv[2]


def preferences():
    folders = (os.environ.get('XDG_CONFIG_HOME', ''), os.environ.get('ORVIK_SYSCONF_DIR', ''))
    for folder in folders:
        for where, _dirs, files in os.walk(folder):
            if 'com.orvik.prefsettings.plist' in files:
                with open(os.path.join(where, 'com.orvik.prefsettings.plist'), 'rb') as file:
                    try:
                        return plistlib.load(file)
                    except Exception:  # caught mid-write: the next look reads the whole file
                        return {}
    return {}


def adapter_settings_button(window):
    """The Settings button inside the Corvane row's cell of the device table."""
    return find_in_row(window, 'Orvik devices', 'Corvane', 'push button', 'Settings')


def sheet_of(app):
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is not None and showing(window) and window.name == 'Bluetooth Connections':
            return window
    return None


def adapter_sheet_opens_and_closes(session, app, window, how):
    """The adapter's sheet is open with the keyboard in it; Escape closes it and the keyboard comes back."""
    sheet = session.window(app, 'Bluetooth Connections', timeout=30)
    if find(sheet, 'push button', 'Close') is None:
        dump(sheet)
        fail('the adapter sheet opened %s has no Close button' % how)
    session.wait_for('the keyboard in the adapter sheet opened %s' % how,
                     lambda: inside(session.focused(app), sheet))
    session.key('Escape')
    session.wait_for('the adapter sheet opened %s closed by Escape, the keyboard back in the window' % how,
                     lambda: sheet_of(app) is None and inside(session.focused(app), window))


def row_control(sheet, row_title, wanted_role, name):
    """A control of the adapter sheet inside the cell of the row whose title starts so, as a screen reader
    finds it in the sheet's table."""
    return find_in_row(sheet, 'Orvik CORVANE', row_title, wanted_role, name)


def adapter_sheet_controls(session, app, sheet):
    """The sheet's rows as a screen reader and a keyboard user reach them: named, the search started from the
    keyboard (the virtual Corvane connects its headset then), the automatic search turned on by its action."""
    session.wait_for('the search row of the adapter sheet',
                     lambda: row_control(sheet, 'Search for', 'push button', 'Start'))
    missing = unnamed_controls(sheet)
    if missing:
        dump(sheet)
        fail('in the adapter sheet, without a name: %s' % '; '.join(missing))

    start = row_control(sheet, 'Search for', 'push button', 'Start')
    session.focus_by_tab(app, start)
    session.key('space')
    try:
        session.wait_for('the headset the Corvane found, connected under the name the adapter gave it, with its '
                         'Disconnect button',
                         lambda: row_control(sheet, 'Connected to Orvik Solenne 60', 'push button', 'Disconnect'))
    except Exception:
        dump(sheet)
        raise

    automatic = session.wait_for(
        'the automatic-search switch in its row',
        lambda: row_control(sheet, 'Automatic search', 'check box', 'Automatic search and connect with new devices'))
    if has_state(automatic, pyatspi.STATE_CHECKED):
        fail('the automatic-search switch is on before the user turned it on')
    press(automatic)
    session.wait_for('the automatic-search switch on', lambda: has_state(automatic, pyatspi.STATE_CHECKED))


def adapter_sheet_from_the_overview(session, app, window):
    press(session.wait_for('the Overview tab', lambda: find(window, 'page tab', 'Overview')))
    # Through AT-SPI: the button found in its cell by role and name, pressed by its action.
    button = session.wait_for("the Corvane row's Settings button", lambda: adapter_settings_button(window))
    if button.description != 'Show Bluetooth Connections':
        fail('the Settings button is described as "%s"' % button.description)
    press(button)
    adapter_sheet_controls(session, app, session.window(app, 'Bluetooth Connections', timeout=30))
    adapter_sheet_opens_and_closes(session, app, window, 'by its action')

    # From the keyboard: Tab to the button, Space presses it.
    button = session.wait_for("the Corvane row's Settings button", lambda: adapter_settings_button(window))
    session.focus_by_tab(app, button)
    session.key('space')
    adapter_sheet_opens_and_closes(session, app, window, 'by Tab and Space')

    # In the table: the arrows move to the adapter's row, Return presses the button its picture cell shows.
    devices = find(window, 'table', 'Orvik devices')

    def current_cell():
        return find(devices, 'table cell', None, lambda cell: has_state(cell, pyatspi.STATE_FOCUSED))

    session.focus_by_tab(app, devices)
    session.key('Home')  # the row's first cell: the picture, with the button under it
    for _ in range(devices.childCount):
        current = session.wait_for('a current cell in the device table', current_cell)
        if current.name.startswith('Corvane') and find(current, 'push button', 'Settings') is not None:
            break
        session.key('Down')
        session.wait_for('the next row after Down from %s' % describe(current),
                         lambda: current_cell() not in (None, current), timeout=20)
    else:
        fail('the arrow keys never reached the Corvane row')
    session.key('Return')
    adapter_sheet_opens_and_closes(session, app, window, 'by Return on its row')


def scenario(session):
    # Skype as the desktop knows it: SkypeBridge lists it among the softphones.
    applications = os.path.join(os.environ['XDG_DATA_HOME'], 'applications')
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, 'com.skype.skype.desktop'), 'w') as entry:
        entry.write('[Desktop Entry]\nType=Application\nName=Skype\nExec=%s --demo\n'
                    % os.path.join(programs, 'desktop-api-peer'))
    # The installation's seed preference copy, which the user's copy starts from.
    os.makedirs(os.environ['ORVIK_SYSCONF_DIR'], exist_ok=True)
    with open(os.path.join(os.environ['ORVIK_SYSCONF_DIR'], 'com.orvik.prefsettings.plist'), 'wb') as seed:
        plistlib.dump({'pListVersion': '1'}, seed)
    # The window before DeviceHub runs: the empty device table says why it is empty.
    settings = session.start([os.path.join(programs, 'orvik-settings'), pane_folder])
    app = session.application(settings.pid, 'orvik-settings')
    window = session.window(app, 'Orvik Lumadesk')
    note = 'Devices show here once the device service answers.'
    devices = session.wait_for('the device table, described', lambda: find(
        window, 'table', 'Orvik devices', lambda table: table.description == note))

    session.start([os.path.join(programs, 'orvik-devicehub')])
    bridge = session.start([os.path.join(programs, 'orvik-skype'), '--demo'], stdin=subprocess.PIPE)
    # A Corvane USB Bluetooth adapter beside the headset: its row carries the adapter's Settings button.
    bridge.stdin.write(b'corvane\n')
    bridge.stdin.flush()
    session.wait_for('the note gone once DeviceHub answered', lambda: devices.description != note)
    adapter_sheet_from_the_overview(session, app, window)

    # Each tab, known by a control only it shows.
    for tab, role_shown, name_shown in (('Overview', 'table', None), ('About', 'push button', 'Uninstall'),
                                        ('Settings', 'combo box', None)):
        page = session.wait_for('the %s tab' % tab, lambda: find(window, 'page tab', tab))
        press(page)
        session.wait_for('the %s tab shown' % tab, lambda: find(window, role_shown, name_shown))
        missing = unnamed_controls(window)
        if missing:
            dump(window)
            fail('on the %s tab, without a name: %s' % (tab, '; '.join(missing)))
        ring = session.tab_cycle(app, window)
        if tab == 'About' and 'link "Orvik support on the web"' not in ring:
            fail('Tab never reaches the support link on the About tab: %s' % ring)

    # The headset is listed once SkypeBridge has told DeviceHub: the softphone choice opens then.
    # A choice's name is its value on this desktop; the caption labels it.
    softphones = session.wait_for(
        'the preferred softphone choice, enabled',
        lambda: find(window, 'combo box', None, lambda node: has_state(node, pyatspi.STATE_SENSITIVE)))
    if 'Preferred softphone for outgoing calls' not in labels_of(softphones):
        fail('the softphone choice is labelled %s' % labels_of(softphones))
    session.wait_for('Skype among the softphones',
                     lambda: 'Skype' in [softphones.getChildAtIndex(0).getChildAtIndex(i).name
                                         for i in range(softphones.getChildAtIndex(0).childCount)])
    session.focus_by_tab(app, softphones)
    # Down steps through the choices without opening the list, as on every Qt style; Home goes to the first.
    session.key('Home')
    session.wait_for('Skype chosen', lambda: preferences().get('orvikpreferredSP') == 'Skype')
    session.key('End')
    session.wait_for('"None (Audio Only)" chosen',
                     lambda: preferences().get('orvikpreferredSP') not in (None, 'Skype'))

    pause = find(window, 'check box', 'Pause the media player when I receive calls')
    if pause is None:
        dump(window)
        fail('no "Pause the media player when I receive calls" switch')
    if has_state(pause, pyatspi.STATE_CHECKED):
        fail('the media player switch is on before the user turned it on')
    session.focus_by_tab(app, pause)
    session.key('space')
    session.wait_for('the media player switch on', lambda: has_state(pause, pyatspi.STATE_CHECKED))
    session.wait_for('"pauseITune" saved on', lambda: preferences().get('pauseITune') == 'TRUE')


run(scenario)
