// The controller's state and operations, handed to every view through one
// context. `App` provides it; views and dialogs read it with `use_app()`.
import { createContext } from "preact";
import { useContext } from "preact/hooks";

/** @type {import("preact").Context<any>} */
export const AppContext = createContext(null);

/** The controller object of the running `App` (see ui/README.md for its fields). */
export function use_app() {
  const ctl = useContext(AppContext);
  if (!ctl) throw new Error("use_app() outside App");
  return ctl;
}
