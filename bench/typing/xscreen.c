// What the X server sees of typing: every key press (XInput2 raw events, the server's own
// time) and every change of a screen rectangle (the root's damage, then its pixels hashed).
// Times are CLOCK_MONOTONIC ms, the clock the server stamps events with, so both ends of a
// measurement come from one clock. stdin: "rect X Y W H" (root pixels) and "snap"; stdout:
//   key <ms>            a key press, at the server's time of it
//   frame <ms> <hash>   the rectangle changed, seen at <ms>
//   snap <ms> <hash>    the rectangle now
// cc -O2 -o xscreen xscreen.c -lX11 -lXi -lXdamage -lXfixes
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static Display *dpy;
static Window root;
static int rx, ry, rw, rh;

static unsigned long long grab(void) {
  if (rw <= 0 || rh <= 0) return 0;
  XImage *img = XGetImage(dpy, root, rx, ry, rw, rh, AllPlanes, ZPixmap);
  if (!img) return 0;
  unsigned long long h = 1469598103934665603ULL;
  for (int y = 0; y < rh; y++) {
    const unsigned char *row = (const unsigned char *)img->data + (size_t)y * img->bytes_per_line;
    for (int x = 0; x < rw * img->bits_per_pixel / 8; x++) h = (h ^ row[x]) * 1099511628211ULL;
  }
  XDestroyImage(img);
  return h;
}

int main(void) {
  dpy = XOpenDisplay(NULL);
  if (!dpy) return fprintf(stderr, "no display\n"), 1;
  root = DefaultRootWindow(dpy);
  int xi, ev, err, dmg_ev, dmg_err;
  if (!XQueryExtension(dpy, "XInputExtension", &xi, &ev, &err) || !XDamageQueryExtension(dpy, &dmg_ev, &dmg_err))
    return fprintf(stderr, "no XInput or DAMAGE\n"), 1;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
  XISetMask(bits, XI_RawKeyPress);
  XIEventMask mask = {XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(dpy, root, &mask, 1);
  Damage damage = XDamageCreate(dpy, root, XDamageReportNonEmpty);
  XSync(dpy, False);
  setvbuf(stdout, NULL, _IOLBF, 0);
  printf("ready\n");

  unsigned long long last = 0;
  char line[256];
  size_t have = 0;
  struct pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {0, POLLIN, 0}};
  for (;;) {
    int changed = 0;
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == dmg_ev + XDamageNotify) {
        changed = 1;
      } else if (e.type == GenericEvent && e.xcookie.extension == xi && XGetEventData(dpy, &e.xcookie)) {
        if (e.xcookie.evtype == XI_RawKeyPress) {
          // Server time is the monotonic clock's ms cut to 32 bits: put back the high part.
          double t = now_ms();
          uint32_t lag = (uint32_t)(uint64_t)t - (uint32_t)((XIRawEvent *)e.xcookie.data)->time;
          printf("key %.1f\n", (double)(uint64_t)t - lag);
        }
        XFreeEventData(dpy, &e.xcookie);
      }
    }
    if (changed) {
      XDamageSubtract(dpy, damage, None, None);
      double t = now_ms();
      unsigned long long h = grab();
      if (h != last) printf("frame %.1f %llx\n", t, h);
      last = h;
      continue;
    }
    if (poll(fds, 2, -1) < 0) return 1;
    if (fds[1].revents) {
      ssize_t n = read(0, line + have, sizeof line - 1 - have);
      if (n <= 0) return 0;
      have += (size_t)n;
      line[have] = 0;
      char *nl;
      while ((nl = strchr(line, '\n'))) {
        *nl = 0;
        if (sscanf(line, "rect %d %d %d %d", &rx, &ry, &rw, &rh) == 4) last = grab();
        else if (!strcmp(line, "snap")) printf("snap %.1f %llx\n", now_ms(), grab());
        have -= (size_t)(nl + 1 - line);
        memmove(line, nl + 1, have + 1);
      }
    }
  }
}
