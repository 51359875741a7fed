// A dialog closes from its backdrop only when the whole click happened there. A press that began
// inside the dialog (selecting text in a field) and ended over the backdrop must not throw away
// what the user was doing, and neither closes a press on the backdrop released over the dialog.
// The browser sends both of those as a click on the backdrop (the nearest common ancestor), so
// press and release are checked on their own.
export interface BackdropHandlers {
  onPointerdown: (event: PointerEvent) => void
  onPointerup: (event: PointerEvent) => void
  onClick: (event: MouseEvent) => void
}

export function useBackdropClose(close: () => void): BackdropHandlers {
  let pressed = false
  let released = false
  return {
    onPointerdown(event) {
      pressed = event.target === event.currentTarget
      released = false
    },
    onPointerup(event) {
      released = pressed && event.target === event.currentTarget
    },
    onClick(event) {
      const whole = pressed && released && event.target === event.currentTarget
      pressed = false
      released = false
      if (whole) close()
    },
  }
}
