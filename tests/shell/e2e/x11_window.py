"""What a user does to the program's main window through the X server and its window manager.

    x11_window.py close TITLE        asks every viewable window so titled to close (WM_DELETE_WINDOW)
    x11_window.py move TITLE X Y     asks the window manager to move the window's frame to X, Y
    x11_window.py maximize TITLE     asks the window manager to maximize the window
    x11_window.py key TITLE KEYSYM   focuses the window and presses and releases the key (XTEST), as
                                     the keyboard would
    x11_window.py type TITLE TEXT    focuses the window and types the text (letters, digits, dots,
                                     dashes, underscores), then Return
    x11_window.py wm -               prints the name of the running window manager (nothing if none)
    x11_window.py geometry TITLE     prints the client area's x y width height on the screen and
                                     the x y of the frame the window manager put around it

Prints the number of windows acted on (or their geometry, one line each).
"""
import sys
from Xlib import X, XK, display, protocol
from Xlib.ext import xtest

connection = display.Display()
root = connection.screen().root


def title_of(window):
    # The UTF-8 title (_NET_WM_NAME) reads right in any script; WM_NAME may be in another encoding.
    return window.get_full_text_property(connection.intern_atom("_NET_WM_NAME")) or window.get_wm_name()


def viewable_windows(window, title):
    # Pop-ups that bypass the window manager (tooltips, a tray icon's message balloon) are no
    # windows a user closes, moves or types into.
    for child in window.query_tree().children:
        attributes = child.get_attributes()
        if title_of(child) == title and attributes.map_state == X.IsViewable and not attributes.override_redirect:
            yield child
        yield from viewable_windows(child, title)


def send_to(window, message_type, data, to_root=False):
    event = protocol.event.ClientMessage(
        window=window, client_type=connection.intern_atom(message_type), data=(32, data + [0] * (5 - len(data))))
    if to_root:
        mask = X.SubstructureRedirectMask | X.SubstructureNotifyMask
        root.send_event(event, event_mask=mask)
    else:
        window.send_event(event)


def frame_of(window):
    # The ancestor that is a direct child of the root: the window manager's frame (or the window).
    while True:
        parent = window.query_tree().parent
        if parent == root or parent is None:
            return window
        window = parent


command, title = sys.argv[1], sys.argv[2]
if command == "wm":
    check = root.get_full_property(connection.intern_atom("_NET_SUPPORTING_WM_CHECK"), X.AnyPropertyType)
    if check:
        manager = connection.create_resource_object("window", check.value[0])
        name = manager.get_full_property(connection.intern_atom("_NET_WM_NAME"), X.AnyPropertyType)
        print(name.value.decode() if name else "unnamed")
    sys.exit(0)
windows = list(viewable_windows(root, title))
for window in windows:
    if command == "close":
        send_to(window, "WM_PROTOCOLS", [connection.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime])
    elif command == "move":
        # _NET_MOVERESIZE_WINDOW with x and y set, gravity NorthWest (1): the frame's top left corner.
        flags = (1 << 8) | (1 << 9) | 1
        send_to(window, "_NET_MOVERESIZE_WINDOW", [flags, int(sys.argv[3]), int(sys.argv[4]), 0, 0], to_root=True)
    elif command == "maximize":
        state_add = 1
        send_to(window, "_NET_WM_STATE", [state_add, connection.intern_atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                                          connection.intern_atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 1], to_root=True)
    elif command == "key":
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        connection.sync()
        keycode = connection.keysym_to_keycode(XK.string_to_keysym(sys.argv[3]))
        xtest.fake_input(connection, X.KeyPress, keycode)
        xtest.fake_input(connection, X.KeyRelease, keycode)
    elif command == "type":
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        connection.sync()
        names = {".": "period", "-": "minus", "_": "underscore"}
        for char in sys.argv[3]:
            keysym = XK.string_to_keysym(names.get(char, char))
            keycode = connection.keysym_to_keycode(keysym)
            shifted = connection.keycode_to_keysym(keycode, 0) != keysym
            if shifted:
                xtest.fake_input(connection, X.KeyPress, connection.keysym_to_keycode(XK.XK_Shift_L))
            xtest.fake_input(connection, X.KeyPress, keycode)
            xtest.fake_input(connection, X.KeyRelease, keycode)
            if shifted:
                xtest.fake_input(connection, X.KeyRelease, connection.keysym_to_keycode(XK.XK_Shift_L))
        keycode = connection.keysym_to_keycode(XK.XK_Return)
        xtest.fake_input(connection, X.KeyPress, keycode)
        xtest.fake_input(connection, X.KeyRelease, keycode)
    elif command == "geometry":
        geometry = window.get_geometry()
        at = window.translate_coords(root, 0, 0)
        frame = frame_of(window).get_geometry()
        print(-at.x, -at.y, geometry.width, geometry.height, frame.x, frame.y)
connection.flush()
connection.sync()
if command != "geometry":
    print(len(windows))
