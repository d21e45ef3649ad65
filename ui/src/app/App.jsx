// The application's root: creates the controller once, re-renders on every
// change of its state and lays out the window.
import { useEffect, useReducer, useState } from "preact/hooks";
import { AppContext } from "./context.js";
import { create_controller, browser_env, view_object } from "./controller.js";
import { Frame } from "../views/Frame.jsx";
import { consume_start_links } from "../components/SignInScreen.jsx";

/** @param {{controller?: any}} props  a test may hand in its own controller */
export function App({ controller }) {
  const [c] = useState(() => controller ?? create_controller(browser_env()));
  const [, rerender] = useReducer((n) => n + 1, 0);
  useEffect(() => {
    // A page that starts signed in hands its start links to the controller
    // only; a sign-in screen after a later sign-out must not replay them.
    if (c.state.session) consume_start_links();
    const unsubscribe = c.subscribe(() => rerender(0));
    c.start();
    return () => {
      unsubscribe();
      c.stop();
    };
  }, [c]);
  return (
    <AppContext.Provider value={view_object(c)}>
      <Frame />
    </AppContext.Provider>
  );
}
