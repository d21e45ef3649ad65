// Line icons of the frame, the rows and the creator widgets. Decorative:
// every icon is hidden from assistive technology; its control carries the label.

const svg = (size, children, extra = {}) => (
  <svg
    width={size}
    height={size}
    viewBox={`0 0 ${size} ${size}`}
    fill="none"
    stroke="currentColor"
    stroke-width="1.5"
    stroke-linecap="round"
    stroke-linejoin="round"
    aria-hidden="true"
    focusable="false"
    {...extra}
  >
    {children}
  </svg>
);

export const MinimizeIcon = () => svg(10, <path d="M0 5.5h10" stroke-width="1" />);
export const MaximizeIcon = () => svg(10, <rect x="0.5" y="0.5" width="9" height="9" stroke-width="1" />);
export const CloseIcon = () => svg(10, <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" stroke-width="1" />);

export const RefreshIcon = () =>
  svg(16, [<path key="a" d="M13.5 8a5.5 5.5 0 1 1-1.6-3.9" />, <path key="b" d="M12.5 1.5v3h-3" />]);

export const DotsIcon = () =>
  svg(
    16,
    [3, 8, 13].map((x) => <circle key={x} cx={x} cy="8" r="1.3" fill="currentColor" stroke="none" />),
  );

export const ArrowIcon = () => svg(14, <path d="M2 7h10M8.5 3.5L12 7l-3.5 3.5" />);

export const CheckIcon = () => svg(14, <path d="M2.5 7.5l3 3 6-7" stroke-width="2" />);

export const StarIcon = () =>
  svg(16, <path d="M8 1.8l1.9 3.9 4.3.6-3.1 3 .7 4.3L8 11.6l-3.8 2 .7-4.3-3.1-3 4.3-.6z" fill="currentColor" stroke="none" />, {
    class: "star",
  });

export const HeartIcon = () =>
  svg(14, <path d="M7 12.2S1.5 8.9 1.5 5.1A2.9 2.9 0 0 1 7 3.6a2.9 2.9 0 0 1 5.5 1.5C12.5 8.9 7 12.2 7 12.2z" fill="currentColor" stroke="none" />, {
    class: "heart",
  });

/** The category icons of a row's thumbnail, 22 px. */
export function CategoryIcon({ category }) {
  switch (category) {
    case "Scenery": // a runway in perspective
      return svg(22, [
        <path key="a" d="M8 2L3 20h16L14 2z" />,
        <path key="b" d="M11 5v2.5M11 10.5v3M11 16.5v3" />,
      ]);
    case "Aircraft": // an aircraft seen from above, filled
      return svg(
        22,
        <path
          d="M11 1.5c.9 0 1.4 1.2 1.4 2.6V8l7.6 4.4v2l-7.6-2.2v4.3l2.4 1.9v1.6L11 19l-3.8 1v-1.6l2.4-1.9v-4.3L2 14.4v-2L9.6 8V4.1c0-1.4.5-2.6 1.4-2.6z"
          fill="currentColor"
          stroke="none"
        />,
      );
    case "Livery": // a tail fin with a stripe
      return svg(22, [
        <path key="a" d="M5 20L9 3h3l5 17z" />,
        <path key="b" d="M8 12.5l7.5 3" stroke-width="2" />,
      ]);
    default: // a wrench
      return svg(
        22,
        <path d="M14.5 2.5a4.5 4.5 0 0 0-4.2 6.1L3 15.9a1.8 1.8 0 0 0 2.6 2.6l7.3-7.3a4.5 4.5 0 0 0 6.1-4.2l-2.6 2.6-2.6-.6-.6-2.6z" />,
      );
  }
}
