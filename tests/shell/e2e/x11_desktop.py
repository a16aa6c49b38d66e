"""What the desktop around the program offers, on the X server of a journey.

    x11_desktop.py clipboard    prints the text the clipboard (CLIPBOARD selection) holds as UTF-8,
                                or nothing when no one holds it or its holder answers with no text
    x11_desktop.py tray         takes the system tray's selection (_NET_SYSTEM_TRAY_S0), as a panel's
                                notification area does, prints "tray" once it has it, and holds it
                                until it is ended; an icon that asks to dock is taken into the
                                tray's own window, which is never shown
"""
import sys
import time
from Xlib import X, Xatom, display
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


if sys.argv[1] == "clipboard":
    print(clipboard_text(), end="")
elif sys.argv[1] == "tray":
    hold_tray()
else:
    sys.exit("unknown command " + sys.argv[1])
