// The keyboard reference: the whole shortcut registry, by section, with every key of each entry.
import { SECTIONS, SHORTCUTS, shortcutLabels } from "../../lib/shortcuts";
import "./shortcutSheet.css";

export function ShortcutSheet() {
  return (
    <div className="shortcut-sheet-scroll">
      <p className="shortcut-sheet-intro">Shortcuts work while the timeline has focus. Typing in a text field never triggers them.</p>
      <div className="shortcut-sheet-sections">
        {SECTIONS.map((section) => (
          <section key={section} className="shortcut-sheet-section" aria-label={section}>
            <h3 className="shortcut-sheet-heading">{section}</h3>
            {SHORTCUTS.filter((s) => s.section === section).map((s) => (
              <div key={s.id} className="shortcut-sheet-row">
                <div className="shortcut-sheet-label">
                  <span>{s.label}</span>
                  {s.note && <small className="shortcut-sheet-note">{s.note}</small>}
                </div>
                <div className="shortcut-sheet-keys">
                  {shortcutLabels(s.id).map((k) => (
                    <kbd key={k}>{k}</kbd>
                  ))}
                </div>
              </div>
            ))}
          </section>
        ))}
      </div>
    </div>
  );
}
