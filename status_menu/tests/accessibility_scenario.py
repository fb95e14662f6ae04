#!/usr/bin/python3
"""The menu bar item as a screen reader meets it on a panel that speaks StatusNotifierItem: through the menu
the item exports on the bus (com.canonical.dbusmenu). DeviceHub with SkypeBridge's virtual headset starts
the item as at login; this scenario plays the panel's watcher. Every entry of the menu has a label to read,
the headset shows up in it, and "Check for updates" chosen from it ends in an alert whose controls have
names and whose default button Return presses.

    accessibility_scenario.py <folder of the built programs>
"""

import os
import sys

from gi.repository import Gio, GLib

from atspi_support import dump, fail, find, run, unnamed_controls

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
    # The item on, with battery percentages, and an update address that answers nothing (no network here).
    with open(os.path.join(config, 'com.orvik.prefsettings.plist'), 'w') as seed:
        seed.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
                   '<key>pListVersion</key><string>1</string>'
                   '<key>orvikStatusMenu</key><string>TRUE</string>'
                   '<key>ShowBatteryStatus</key><string>TRUE</string>'
                   '<key>ZQSVersionUpdateXMLURL</key><string>http://127.0.0.1:9/orvik.xml</string>'
                   '</dict></plist>\n')
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = Watcher(bus)
    session.wait_for('the watcher name', lambda: watcher.owned)

    session.start([os.path.join(programs, 'orvik-devicehub')], env=dict(os.environ, ORVIK_PROGRAM_DIR=programs))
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

    check = [entry_id for entry_id, label, _p in entries if label.replace('_', '') == 'Check for updates']
    if not check:
        fail('no "Check for updates" entry: %s' % [label for _i, label, _p in entries])
    bus.call_sync(service, menu_path, 'com.canonical.dbusmenu', 'Event',
                  GLib.Variant('(isvu)', (check[0], 'clicked', GLib.Variant('i', 0), 0)), None,
                  Gio.DBusCallFlags.NONE, 10000, None)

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


run(scenario)
