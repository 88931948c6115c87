/* Asks the window named on the command line to close, as a window manager
 * does when its close button is pressed: a WM_DELETE_WINDOW client message.
 * Needed because the virtual display of the tests runs no window manager.
 * Usage: close_window NAME   (exit 1 when no such window is found) */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

static Window findByName(Display* d, Window w, const char* name) {
    char* wmName = NULL;
    if (XFetchName(d, w, &wmName) && wmName != NULL) {
        const int same = strcmp(wmName, name) == 0;
        XFree(wmName);
        if (same) return w;
    }
    Window root, parent, *children = NULL;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && found == 0; ++i) found = findByName(d, children[i], name);
        if (children != NULL) XFree(children);
    }
    return found;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: close_window NAME\n");
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (d == NULL) {
        fprintf(stderr, "close_window: cannot open the display\n");
        return 1;
    }
    const Window w = findByName(d, DefaultRootWindow(d), argv[1]);
    if (w == 0) {
        fprintf(stderr, "close_window: no window named %s\n", argv[1]);
        XCloseDisplay(d);
        return 1;
    }
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
    return 0;
}
