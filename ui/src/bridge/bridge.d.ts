// The page's side of the bridge to the window: page_api.js builds `window.skyloft` in the
// page's own script world; relay.js runs in the window's isolated world, the only one that can
// post to the privileged message handler. The two meet through DOM events whose details are
// JSON strings. The window injects both files verbatim at document start (relay.js with its
// "__SKYLOFT_ORIGIN__" literal replaced by the application's origin as a JSON string), so they
// stay plain scripts: no imports, no build step.

interface DocumentEventMap {
  'skyloft:request': CustomEvent<string>;
  'skyloft:reply': CustomEvent<string>;
  'skyloft:event': CustomEvent<string>;
}

interface Window {
  skyloft?: any;
  webkit?: any;
  __skyloftDeliver?: (text: string) => void;
}
