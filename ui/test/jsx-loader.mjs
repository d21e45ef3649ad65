// Lets node's test runner import the JSX components: .jsx files are turned
// into plain modules by esbuild (the same transform Vite uses), with Preact's
// automatic runtime.
import { transform } from "esbuild";
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";

export async function load(url, context, next) {
  if (!url.endsWith(".jsx")) return next(url, context);
  const path = fileURLToPath(url);
  const source = await readFile(path, "utf8");
  const { code } = await transform(source, {
    loader: "jsx",
    jsx: "automatic",
    jsxImportSource: "preact",
    sourcefile: path,
    sourcemap: "inline",
    format: "esm",
  });
  return { format: "module", source: code, shortCircuit: true };
}
