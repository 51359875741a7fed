// Launches a program and reports when its web content first appears on screen: it samples the
// centre of the screen (inside a centred window) every millisecond; the first change after the
// window's own background is up counts as the first paint. Prints milliseconds since launch;
// leaves the program running and prints its pid.
//   paintwatch <timeout-ms> <program> [args...]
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

static uint64_t sample(Display *d, int x, int y, int w, int h, int *all_black) {
  XImage *img = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
  uint64_t hash = 1469598103934665603ull;
  *all_black = 1;
  for (int j = 0; j < h; j += 2)
    for (int i = 0; i < w; i += 2) {
      unsigned long p = XGetPixel(img, i, j) & 0xffffff;
      if (p) *all_black = 0;
      hash = (hash ^ p) * 1099511628211ull;
    }
  XDestroyImage(img);
  return hash;
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  int timeout = atoi(argv[1]);
  Display *d = XOpenDisplay(NULL);
  if (!d) return 3;
  int sw = DisplayWidth(d, 0), sh = DisplayHeight(d, 0);
  int w = 400, h = 300, x = (sw - w) / 2, y = (sh - h) / 2 - 100;
  double start = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int black = 1, mapped = 0;
  uint64_t background = 0;
  while (now_ms() - start < timeout) {
    uint64_t hsh = sample(d, x, y, w, h, &black);
    if (!mapped && !black) {
      mapped = 1;
      background = hsh;
    } else if (mapped && hsh != background) {
      printf("%.1f %d\n", now_ms() - start, pid);
      return 0;
    }
    usleep(1000);
  }
  printf("timeout %d\n", pid);
  return 1;
}
