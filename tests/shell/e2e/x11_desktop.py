"""What the desktop around the program offers, on the X server of a journey.

    x11_desktop.py clipboard    prints the text the clipboard (CLIPBOARD selection) holds as UTF-8,
                                or nothing when no one holds it or its holder answers with no text
    x11_desktop.py tray         takes the system tray's selection (_NET_SYSTEM_TRAY_S0), as a panel's
                                notification area does, prints "tray" once it has it, and holds it
                                until it is ended; an icon that asks to dock is taken into the
                                tray's own window, which is never shown
    x11_desktop.py click-message
                                clicks the middle of the message balloon a tray icon shows (a
                                pop-up that bypasses the window manager), waiting up to 5 s for
                                it; prints the number of balloons clicked
"""
import sys
import time
from Xlib import X, Xatom, display
from Xlib.ext import xtest
from Xlib.protocol import event

connection = display.Display()
screen = connection.screen()
root = screen.root
atom = connection.intern_atom


def own_window():
    return root.create_window(0, 0, 1, 1, 0, screen.root_depth, event_mask=X.PropertyChangeMask)


def clipboard_text():
    window = own_window()
    target = atom("VELMOR_CLIPBOARD")
    window.convert_selection(atom("CLIPBOARD"), atom("UTF8_STRING"), target, X.CurrentTime)
    connection.flush()
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        if connection.pending_events() == 0:
            time.sleep(0.02)
            continue
        answer = connection.next_event()
        if answer.type != X.SelectionNotify:
            continue
        if answer.property == X.NONE:
            return ""
        value = window.get_full_property(target, X.AnyPropertyType)
        return value.value.decode("utf-8") if value else ""
    return ""


def hold_tray():
    window = own_window()
    selection = atom("_NET_SYSTEM_TRAY_S%d" % connection.get_default_screen())
    window.set_selection_owner(selection, X.CurrentTime)
    if connection.get_selection_owner(selection) != window:
        sys.exit("the tray's selection is held by another program")
    # The announcement a tray makes to clients already waiting for one.
    root.send_event(
        event.ClientMessage(window=root, client_type=atom("MANAGER"),
                            data=(32, [X.CurrentTime, selection, window.id, 0, 0])),
        event_mask=X.StructureNotifyMask)
    connection.flush()
    print("tray", flush=True)
    opcode = atom("_NET_SYSTEM_TRAY_OPCODE")
    request_dock = 0
    while True:
        message = connection.next_event()
        if message.type == X.ClientMessage and message.client_type == opcode and message.data[1][1] == request_dock:
            # Docked, the icon's window is no longer one of the desktop's top-level windows.
            icon = connection.create_resource_object("window", message.data[1][2])
            icon.reparent(window, 0, 0)
            connection.flush()


def shown_balloons():
    # Tooltips and balloons bypass the window manager; a balloon is the larger kind.
    for child in root.query_tree().children:
        attributes = child.get_attributes()
        if attributes.override_redirect and attributes.map_state == X.IsViewable:
            geometry = child.get_geometry()
            if geometry.width >= 60 and geometry.height >= 30:
                yield child, geometry


def click_message():
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        balloons = list(shown_balloons())
        if balloons:
            _, geometry = balloons[0]
            xtest.fake_input(connection, X.MotionNotify, x=geometry.x + geometry.width // 2,
                             y=geometry.y + geometry.height // 2)
            xtest.fake_input(connection, X.ButtonPress, 1)
            xtest.fake_input(connection, X.ButtonRelease, 1)
            connection.sync()
            return 1
        time.sleep(0.05)
    return 0


if sys.argv[1] == "clipboard":
    print(clipboard_text(), end="")
elif sys.argv[1] == "tray":
    hold_tray()
elif sys.argv[1] == "click-message":
    print(click_message())
else:
    sys.exit("unknown command " + sys.argv[1])
