// Restores a minimised window and reports when its picture is back on screen: it maps the window
// (which a window manager takes as a request to restore it), then samples the middle of the
// window's area of the screen every millisecond. Prints two times in milliseconds since the
// request: the first sample that is not one plain colour (something painted), and the last change
// before the picture held still for `still-ms` (the screen the user left, painted in full).
//   restorewatch <window-id> [timeout-ms=10000] [still-ms=1000]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A digest of every other pixel of the area; *plain tells whether they all had one colour.
static uint64_t sample(Display *d, int x, int y, int w, int h, int *plain) {
  XImage *img = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
  if (!img) {
    *plain = 1;
    return 0;
  }
  uint64_t hash = 1469598103934665603ull;
  unsigned long first = XGetPixel(img, 0, 0) & 0xffffff;
  *plain = 1;
  for (int j = 0; j < h; j += 2)
    for (int i = 0; i < w; i += 2) {
      unsigned long p = XGetPixel(img, i, j) & 0xffffff;
      if (p != first) *plain = 0;
      hash = (hash ^ p) * 1099511628211ull;
    }
  XDestroyImage(img);
  return hash;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  Window window = (Window)strtoul(argv[1], NULL, 0);
  int timeout = argc > 2 ? atoi(argv[2]) : 10000;
  int still = argc > 3 ? atoi(argv[3]) : 1000;
  Display *d = XOpenDisplay(NULL);
  if (!d) return 3;
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, window, &attrs)) return 4;  // no such window
  double start = now_ms();
  XMapRaised(d, window);
  XFlush(d);
  double first = -1, last_change = -1;
  uint64_t last = 0;
  int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  while (now_ms() - start < timeout) {
    XWindowAttributes now;
    int x = 0, y = 0;
    Window child;
    if (XGetWindowAttributes(d, window, &now) && now.map_state == IsViewable &&
        XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child)) {
      // The middle of the window, half its width and height: where the page's content is, and
      // small enough that reading it every millisecond leaves the X server free to draw.
      int w = now.width / 2, h = now.height / 2;
      x += w / 2, y += h / 2;
      if (x < 0) w += x, x = 0;
      if (y < 0) h += y, y = 0;
      if (x + w > sw) w = sw - x;
      if (y + h > sh) h = sh - y;
      int plain = 1;
      uint64_t hash = w > 0 && h > 0 ? sample(d, x, y, w, h, &plain) : 0;
      double t = now_ms() - start;
      if (!plain && first < 0) first = t;
      if (first >= 0 && hash != last) {
        last = hash;
        last_change = t;
      }
      if (first >= 0 && t - last_change >= still) {
        printf("%.1f %.1f\n", first, last_change);
        return 0;
      }
    }
    usleep(1000);
  }
  printf("timeout\n");
  return 1;
}
