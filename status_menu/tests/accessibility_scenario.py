#!/usr/bin/python3
"""The menu bar item as a screen reader meets it on a panel that speaks StatusNotifierItem: through the menu
the item exports on the bus (com.canonical.dbusmenu). DeviceHub with SkypeBridge's virtual headset starts
the item as at login; this scenario plays the panel's watcher. Every entry of the menu has a label to read,
the headset shows up in it, and "Check for updates" chosen from it ends in an alert whose controls have
names and whose default button Return presses while the update server fails; once the server offers a newer
suite, the check opens the update list, whose controls have names; its row's "Release notes" link opens the
notes from the keyboard (Tab to it, Return) and through a screen reader's press, and the row's Update button,
which a screen reader finds in its cell and presses, opens the download page.

    accessibility_scenario.py <folder of the built programs>
"""

import http.server
import os
import sys
import threading

import pyatspi
from gi.repository import Gio, GLib

from atspi_support import dump, fail, find, find_in_row, has_state, press, run, showing, unnamed_controls

programs = sys.argv[1]

WATCHER = '''<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
</interface></node>'''


class Watcher:
    """The panel's side: takes the item's registration."""

    def __init__(self, bus):
        self.items = []
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER).interfaces[0]
        bus.register_object('/StatusNotifierWatcher', info, self._call, self._property, None)
        self.owned = []
        Gio.bus_own_name_on_connection(bus, 'org.kde.StatusNotifierWatcher', Gio.BusNameOwnerFlags.NONE,
                                       lambda *_: self.owned.append(True), None)

    def _call(self, _bus, sender, _path, _interface, method, parameters, invocation):
        if method == 'RegisterStatusNotifierItem':
            service = parameters.unpack()[0]
            # Qt names its item by its bus name; an object path alone means the sender's own name.
            self.items.append(sender if service.startswith('/') else service)
        invocation.return_value(None)

    def _property(self, _bus, _sender, _path, _interface, name):
        if name == 'RegisteredStatusNotifierItems':
            return GLib.Variant('as', self.items)
        if name == 'IsStatusNotifierHostRegistered':
            return GLib.Variant('b', True)
        return GLib.Variant('i', 0)


DOWNLOAD_PAGE = 'https://updates.example/lumadesk'
NOTES_PAGE = 'https://updates.example/lumadesk-notes'
VERSION_DOCUMENT = ('<?xml version="1.0" encoding="UTF-8"?>\n<suiteVersion><package>'
                    '<packageName>Orvik Lumadesk</packageName><pacakgeVersion>99.0.0</pacakgeVersion>'
                    '<releaseNotesUrl>%s</releaseNotesUrl><downloadUrl>%s</downloadUrl></package></suiteVersion>\n'
                    % (NOTES_PAGE, DOWNLOAD_PAGE)).encode()


class UpdateServer:
    """The update server, on this machine: it fails every request until it offers a newer suite."""

    def __init__(self):
        self.offering = False
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if not owner.offering:
                    self.send_error(503)
                    return
                self.send_response(200)
                self.send_header('Content-Type', 'application/xml')
                self.send_header('Content-Length', str(len(VERSION_DOCUMENT)))
                self.end_headers()
                self.wfile.write(VERSION_DOCUMENT)

            def log_message(self, *_args):
                pass

        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = 'http://127.0.0.1:%d/version.xml' % self.server.server_address[1]


def recording_opener(folder):
    """An xdg-open first in PATH that writes down the page it was asked to open, in place of the browser."""
    os.makedirs(folder, exist_ok=True)
    opener = os.path.join(folder, 'xdg-open')
    with open(opener, 'w') as script:
        script.write('#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' % os.path.join(folder, 'opened'))
    os.chmod(opener, 0o755)
    return os.path.join(folder, 'opened')


def opened_pages(record):
    try:
        with open(record) as lines:
            return lines.read().split()
    except FileNotFoundError:
        return []


def in_suite_row(sheet, wanted_role, name):
    """The control inside a cell of the suite's row of the update list."""
    return find_in_row(sheet, 'Software Update', 'Orvik Lumadesk', wanted_role, name)


def labels(layout):
    """(id, label, properties) of every entry below the layout's root, depth first."""
    out = []
    for child in layout[2]:
        out.append((child[0], child[1].get('label', ''), child[1]))
        out.extend(labels(child))
    return out


def scenario(session):
    config = os.path.join(os.environ['ORVIK_SYSCONF_DIR'])
    os.makedirs(config, exist_ok=True)
    # The item on, with battery percentages, and the update server on this machine (no network here).
    server = UpdateServer()
    opened = recording_opener(os.path.join(os.environ['TMPDIR'], 'opener'))
    with open(os.path.join(config, 'com.orvik.prefsettings.plist'), 'w') as seed:
        seed.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
                   '<key>pListVersion</key><string>1</string>'
                   '<key>orvikStatusMenu</key><string>TRUE</string>'
                   '<key>ShowBatteryStatus</key><string>TRUE</string>'
                   '<key>ZQSVersionUpdateXMLURL</key><string>%s</string>'
                   '</dict></plist>\n' % server.url)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = Watcher(bus)
    session.wait_for('the watcher name', lambda: watcher.owned)

    session.start([os.path.join(programs, 'orvik-devicehub')],
                  env=dict(os.environ, ORVIK_PROGRAM_DIR=programs,
                           PATH=os.path.dirname(opened) + os.pathsep + os.environ.get('PATH', '')))
    session.start([os.path.join(programs, 'orvik-skype'), '--demo'])
    service = session.wait_for('the menu bar item registering with the panel', lambda: watcher.items and
                               watcher.items[0])

    def get(path, interface, name):
        answer = bus.call_sync(service, path, 'org.freedesktop.DBus.Properties', 'Get',
                               GLib.Variant('(ss)', (interface, name)), None, Gio.DBusCallFlags.NONE, 10000, None)
        return answer.unpack()[0]

    menu_path = get('/StatusNotifierItem', 'org.kde.StatusNotifierItem', 'Menu')
    pid = bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                        'GetConnectionUnixProcessID', GLib.Variant('(s)', (service,)), None,
                        Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
    session.adopt(pid)

    def layout():
        bus.call_sync(service, menu_path, 'com.canonical.dbusmenu', 'AboutToShow', GLib.Variant('(i)', (0,)),
                      None, Gio.DBusCallFlags.NONE, 10000, None)
        return bus.call_sync(service, menu_path, 'com.canonical.dbusmenu', 'GetLayout',
                             GLib.Variant('(iias)', (0, -1, [])), None, Gio.DBusCallFlags.NONE, 10000,
                             None).unpack()[1]

    # The headset reaches the menu once SkypeBridge has told DeviceHub about it.
    entries = session.wait_for('the headset in the menu', lambda: (lambda e: e if any(
        'Solenne' in label for _id, label, _p in e) else None)(labels(layout())))
    unread = [str(props) for _id, label, props in entries
              if props.get('type', 'standard') != 'separator' and props.get('visible', True)
              and not label.replace('_', '').strip()]
    if unread:
        fail('menu entries without a label: %s' % '; '.join(unread))

    def check_for_updates():
        check = [entry_id for entry_id, label, _p in labels(layout()) if label.replace('_', '') == 'Check for updates']
        if not check:
            fail('no "Check for updates" entry: %s' % [label for _i, label, _p in labels(layout())])
        bus.call_sync(service, menu_path, 'com.canonical.dbusmenu', 'Event',
                      GLib.Variant('(isvu)', (check[0], 'clicked', GLib.Variant('i', 0), 0)), None,
                      Gio.DBusCallFlags.NONE, 10000, None)

    check_for_updates()
    app = session.application(pid, 'the menu bar item')
    alert = session.wait_for('the alert after the update check',
                             lambda: find(app, 'alert') or find(app, 'dialog'), timeout=90)
    missing = unnamed_controls(alert)
    if missing:
        dump(alert)
        fail('in the alert, without a name: %s' % '; '.join(missing))
    if find(alert, 'push button', 'OK') is None:
        dump(alert)
        fail('no OK button in the alert')
    session.key_to(alert, 'Return')
    session.wait_for('the alert closed by Return', lambda: find(app, 'alert') is None and find(app, 'dialog') is None,
                     timeout=30)

    # The server offers a newer suite: the update list, its Update button found in its row and pressed.
    server.offering = True
    session.wait_for('"Check for updates" back in the menu', lambda: any(
        label.replace('_', '') == 'Check for updates' for _i, label, _p in labels(layout())))
    check_for_updates()
    sheet = session.window(app, 'Software Update', timeout=90)
    button = session.wait_for("the suite's Update button in its row",
                              lambda: in_suite_row(sheet, 'push button', 'Update'))
    missing = unnamed_controls(sheet)
    if missing:
        dump(sheet)
        fail('in the update list, without a name: %s' % '; '.join(missing))

    # The release notes: reached with Tab and followed with Return, then followed again by a screen
    # reader's press; either opens the notes and leaves the list open.
    notes = in_suite_row(sheet, 'link', 'Release notes')
    if notes is None:
        dump(sheet)
        fail('no "Release notes" link in the suite\'s row')
    session.wait_for('the update list active', lambda: has_state(sheet, pyatspi.STATE_ACTIVE), timeout=30)
    session.focus_by_tab(app, notes)
    session.key('Return')
    session.wait_for('the release notes opened from the keyboard', lambda: NOTES_PAGE in opened_pages(opened),
                     timeout=30)
    press(notes)
    session.wait_for('the release notes opened by a press', lambda: opened_pages(opened).count(NOTES_PAGE) == 2,
                     timeout=30)
    if not showing(sheet):
        fail('the update list closed when its release notes opened')
    press(button)
    session.wait_for('the download page opened', lambda: DOWNLOAD_PAGE in opened_pages(opened), timeout=30)


run(scenario)
