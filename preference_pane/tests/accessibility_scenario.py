#!/usr/bin/python3
"""The settings window as a screen reader and keyboard user meets it, with the real DeviceHub and SkypeBridge's
virtual headset behind it: every control of each tab has a name, Tab goes round each tab without a trap,
the preferred softphone is chosen and a setting turned on from the keyboard alone, and both land in the
preference file.

    accessibility_scenario.py <folder of the built programs> <pane bundle folder>
"""

import os
import plistlib
import sys

import pyatspi

from atspi_support import dump, fail, find, has_state, labels_of, press, run, unnamed_controls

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
    session.start([os.path.join(programs, 'orvik-devicehub')])
    session.start([os.path.join(programs, 'orvik-skype'), '--demo'])
    settings = session.start([os.path.join(programs, 'orvik-settings'), pane_folder])
    app = session.application(settings.pid, 'orvik-settings')
    window = session.window(app, 'Orvik Lumadesk')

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
        session.tab_cycle(app, window)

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
