/** The brand wordmark: "skyloft" and a short suffix in the accent colour. */
export function Wordmark() {
  return (
    <span class="wordmark">
      skyloft<span class="wordmark-tld">.net</span>
    </span>
  );
}
