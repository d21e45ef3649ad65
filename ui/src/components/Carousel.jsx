import { useRef, useState } from "preact/hooks";

/** A drag moves the track only once the pointer has gone this far from the press. */
export const DRAG_THRESHOLD_PX = 6;

/**
 * A horizontal scroller with an arrow on each side. Dragging with the primary
 * button scrolls it; the click that ends a drag is swallowed, so a tile is not
 * opened by a drag.
 * @param {{label: string, children: any}} props
 */
export function Carousel({ label, children }) {
  const track = useRef(/** @type {HTMLUListElement|null} */ (null));
  const drag = useRef(/** @type {{x: number, left: number, moved: boolean}|null} */ (null));
  const [dragging, set_dragging] = useState(false);

  function scroll_by(direction) {
    const el = track.current;
    if (!el) return;
    el.scrollBy({ left: direction * el.clientWidth * 0.8, behavior: "smooth" });
  }

  function on_down(e) {
    if (e.button !== 0 || !track.current) return;
    drag.current = { x: e.clientX, left: track.current.scrollLeft, moved: false };
    const move = (ev) => {
      const d = drag.current;
      if (!d || !track.current) return;
      const dx = ev.clientX - d.x;
      if (!d.moved && Math.abs(dx) < DRAG_THRESHOLD_PX) return;
      if (!d.moved) {
        d.moved = true;
        set_dragging(true);
      }
      track.current.scrollLeft = d.left - dx;
    };
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      set_dragging(false);
      // The click that this release produces comes next; without a drag the record goes now.
      if (drag.current && !drag.current.moved) drag.current = null;
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  }

  function on_click_capture(e) {
    if (drag.current?.moved) {
      e.preventDefault();
      e.stopPropagation();
    }
    drag.current = null;
  }

  return (
    <div class="carousel">
      <button type="button" class="carousel-arrow carousel-arrow-prev" aria-label={`${label}: back`} onClick={() => scroll_by(-1)}>
        <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
          <path d="M10 3 5 8l5 5" fill="none" stroke="currentColor" stroke-width="1.6" />
        </svg>
      </button>
      <ul
        class={dragging ? "carousel-track is-dragging" : "carousel-track"}
        aria-label={label}
        ref={track}
        onMouseDown={on_down}
        onClickCapture={on_click_capture}
        onDragStart={(e) => e.preventDefault()}
      >
        {children}
      </ul>
      <button type="button" class="carousel-arrow carousel-arrow-next" aria-label={`${label}: forward`} onClick={() => scroll_by(1)}>
        <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
          <path d="m6 3 5 5-5 5" fill="none" stroke="currentColor" stroke-width="1.6" />
        </svg>
      </button>
    </div>
  );
}
