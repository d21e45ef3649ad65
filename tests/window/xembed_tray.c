/* An old-style system tray (the freedesktop XEmbed system tray protocol), as older desktop
 * panels still run it: it owns the tray selection of screen 0, announces itself, and docks
 * every icon that asks, telling it that it is embedded. It prints "tray: ready" once it owns
 * the selection, and one line per icon docked, then runs until it is killed. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

enum { REQUEST_DOCK = 0, XEMBED_EMBEDDED_NOTIFY = 0 };

static void send_message(Display* display, Window to, Atom type, long a, long b, long c, long d)
{
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = to;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = a;
    event.xclient.data.l[2] = b;
    event.xclient.data.l[3] = c;
    event.xclient.data.l[4] = d;
    XSendEvent(display, to, False, to == DefaultRootWindow(display) ? StructureNotifyMask : NoEventMask, &event);
}

/* An icon may be gone by the time it is docked: that is the icon's business, not the tray's. */
static int ignore_error(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0;
}

int main(void)
{
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "tray: no display\n");
        return 1;
    }
    XSetErrorHandler(ignore_error);
    Window root = DefaultRootWindow(display);
    Window tray = XCreateSimpleWindow(display, root, 0, 0, 300, 40, 0, 0, 0x404040);
    XMapWindow(display, tray);
    Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    Atom xembed = XInternAtom(display, "_XEMBED", False);
    long horizontal = 0;
    XChangeProperty(display, tray, XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32,
        PropModeReplace, (unsigned char*)&horizontal, 1);
    XSetSelectionOwner(display, selection, tray, CurrentTime);
    if (XGetSelectionOwner(display, selection) != tray) {
        fprintf(stderr, "tray: another tray owns the selection\n");
        return 1;
    }
    send_message(display, root, XInternAtom(display, "MANAGER", False), (long)selection, (long)tray, 0, 0);
    XFlush(display);
    printf("tray: ready\n");
    fflush(stdout);
    int x = 4;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.message_type != opcode || event.xclient.data.l[1] != REQUEST_DOCK)
            continue;
        Window icon = (Window)event.xclient.data.l[2];
        fprintf(stderr, "tray: an icon docked into the XEmbed tray (window 0x%lx)\n", icon);
        XReparentWindow(display, icon, tray, x, 4);
        x += 28;
        XResizeWindow(display, icon, 24, 24);
        send_message(display, icon, xembed, XEMBED_EMBEDDED_NOTIFY, 0, (long)tray, 0);
        XMapRaised(display, icon);
        XFlush(display);
    }
}
