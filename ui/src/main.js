// The page's entry: the typefaces, the stylesheet and the start of the application.
import "@fontsource/barlow/400.css";
import "@fontsource/barlow/500.css";
import "@fontsource/barlow/600.css";
import "@fontsource/barlow-semi-condensed/600.css";
import "./styles.css";
import { start } from "./start.js";

start(document.getElementById("root"));
