"""Asks the program's main window to close, as a window manager does (WM_DELETE_WINDOW)."""
import sys
from Xlib import X, display, protocol

def viewable_windows(window, title):
    for child in window.query_tree().children:
        if child.get_wm_name() == title and child.get_attributes().map_state == X.IsViewable:
            yield child
        yield from viewable_windows(child, title)

connection = display.Display()
windows = list(viewable_windows(connection.screen().root, sys.argv[1] if len(sys.argv) > 1 else "Velmor"))
for window in windows:
    message = protocol.event.ClientMessage(
        window=window,
        client_type=connection.intern_atom("WM_PROTOCOLS"),
        data=(32, [connection.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
    window.send_event(message)
connection.flush()
print(len(windows))
