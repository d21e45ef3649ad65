// The FAQ view: the questions and answers in their groups with the search.
import { useState } from "preact/hooks";
import { use_app } from "../app/context.js";
import { faq_results, is_open, no_answer_text, search_words, toggle_question } from "../app/faq.js";

function Chevron() {
  return (
    <svg class="faq-chevron" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M4 6l4 4 4-4" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

export function FaqView() {
  const ctl = use_app();
  const [search, set_search] = useState("");
  const [open_question, set_open_question] = useState(null);
  const groups = faq_results(search);
  const searching = search_words(search).length > 0;

  return (
    <div class="faq">
      <h1 class="page-title">Questions and answers</h1>
      <p class="page-intro">How the Manager decides what it shows, and what it does and does not do with your files.</p>
      <input
        class="search"
        type="search"
        placeholder="Search the answers"
        aria-label="Search the answers"
        value={search}
        onInput={(e) => set_search(e.currentTarget.value)}
      />
      {groups.length === 0 && <p class="empty">{no_answer_text(search)}</p>}
      {groups.map((group) => (
        <section class="faq-group" key={group.title}>
          <h2>{group.title}</h2>
          <ul class="faq-list">
            {group.entries.map((entry) => {
              const open = is_open(entry, search, open_question);
              return (
                <li key={entry.q} class={open ? "is-open" : undefined}>
                  <button
                    class="faq-q"
                    type="button"
                    aria-expanded={open ? "true" : "false"}
                    onClick={() => {
                      // While searching every shown entry is open; clicks change nothing then.
                      if (!searching) set_open_question(toggle_question(open_question, entry.q));
                    }}
                  >
                    <span>{entry.q}</span>
                    <Chevron />
                  </button>
                  {open && (
                    <div class="faq-a">
                      {entry.a.map((text, i) => (
                        <p key={i}>{text}</p>
                      ))}
                      {entry.go && (
                        <p>
                          <button class="link-button" type="button" onClick={() => ctl.set_view(entry.go.view)}>
                            {entry.go.label}
                          </button>
                        </p>
                      )}
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
        </section>
      ))}
    </div>
  );
}
