// Registers the JSX loader for the test run (node --import ./test/register-jsx.mjs).
import { register } from "node:module";
register("./jsx-loader.mjs", import.meta.url);
