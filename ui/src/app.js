import { h } from "preact";

/** The application's root component. The views are added on top of this frame. */
export function App() {
  return h("div", { class: "window" }, h("main", { class: "content" }));
}
