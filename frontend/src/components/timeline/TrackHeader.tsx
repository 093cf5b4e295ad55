// A track's label strip: its kind and label, an audio track's level meter, and the track's
// switches. A press anywhere on the strip but its buttons starts a restack drag. Every switch is
// one edit, so one undo entry.
import { memo, type PointerEvent as ReactPointerEvent } from "react";
import { confirmDestructive } from "../../lib/confirm";
import { editorCommands } from "../../store/editorCommands";
import { AudioMeter } from "../preview/AudioMeter";
import { kindOf, type Row } from "./rows";
import { LABEL_H } from "../../lib/timeline/geometry";
import { own } from "../../lib/own";

interface Switch {
  name: string;
  on: boolean;
  /** The glyph shown when on, and when off. */
  glyph: [string, string];
  title: [string, string];
  tone: "red" | "amber";
  patch: Record<string, boolean>;
}

/** The kind's mark at the start of the strip. */
const KIND_GLYPH: Record<string, string> = { audio: "🎵", text: "🅣", video: "🎬" };

/** Asks first when the track still holds clips; an unanswered question counts as no. */
export async function deleteTrack(row: Row): Promise<void> {
  const id = row.track.id;
  if (!id) return;
  const n = row.track.clips.length;
  if (n > 0 && !(await confirmDestructive(`Delete ${row.label} and its ${n} clip(s)?`))) return;
  await editorCommands.removeTrack(id);
}

/**
 * The label strip at the top of a track's row: the kind and label pinned to the left edge of the
 * view, an audio track's meter and the switches pinned to the right edge. A press on the strip is
 * its own, never a lane gesture; anywhere but on a button it starts a restack drag.
 */
export const TrackHeader = memo(function TrackHeader({
  row,
  onStripDown,
}: {
  row: Row;
  onStripDown: (e: ReactPointerEvent, row: Row) => void;
}) {
  const t = row.track;
  const kind = kindOf(t);
  const syncLocked = t.sync_locked !== false;
  const switches: Switch[] = [];
  if (kind === "audio") {
    switches.push({ name: "mute", on: t.mute === true, glyph: ["🔇", "🔊"], title: ["Unmute", "Mute"], tone: "red", patch: { mute: t.mute !== true } });
  } else {
    switches.push({ name: "hide", on: t.hidden === true, glyph: ["🙈", "👁"], title: ["Show", "Hide"], tone: "red", patch: { hidden: t.hidden !== true } });
  }
  switches.push({
    name: "sync lock",
    // Released is the state worth colouring: a locked track follows ripples as expected.
    on: !syncLocked,
    glyph: ["🔓", "🔒"],
    title: [
      "Sync released: ripple edits leave this track in place — click to lock",
      "Sync locked: ripple edits shift this track to stay aligned — click to release",
    ],
    tone: "amber",
    patch: { sync_locked: !syncLocked },
  });
  switches.push({
    name: "lock",
    on: t.locked === true,
    glyph: ["🔏", "✎"],
    title: ["Locked: every edit on this track is refused — click to unlock", "Lock the track (refuses every edit to its clips)"],
    tone: "red",
    patch: { locked: t.locked !== true },
  });
  switches.push({ name: "solo", on: t.solo === true, glyph: ["S", "S"], title: ["Soloed", "Solo this track"], tone: "amber", patch: { solo: t.solo !== true } });

  return (
    <div
      className={`tl-header kind-${kind}`}
      style={{ height: LABEL_H }}
      data-header-of={t.id}
      title="Drag onto another track of this kind to restack"
      onPointerDown={(e) => {
        e.stopPropagation();
        onStripDown(e, row);
      }}
    >
      <span className="tl-header-label">
        <span className="tl-header-icon" aria-hidden="true">
          {own(KIND_GLYPH, kind) ?? KIND_GLYPH.video}
        </span>
        {row.label}
      </span>
      <span className="tl-header-flags">
        {kind === "audio" && t.id && <AudioMeter channel={t.id} label={`${row.label} level`} orientation="horizontal" className="tl-header-meter" />}
        {switches.map((s) => {
          // The sync-lock switch is pressed while the track is sync-locked; the others while on.
          const pressed = s.name === "sync lock" ? syncLocked : s.on;
          return (
            <button
              key={s.name}
              type="button"
              className={`tl-flag${s.on ? ` on ${s.tone}` : ""}`}
              aria-label={`${s.name} ${row.label}`}
              aria-pressed={pressed}
              title={s.on ? s.title[0] : s.title[1]}
              onClick={() => t.id && void editorCommands.setTracks([{ trackId: t.id, ...s.patch }])}
            >
              {s.on ? s.glyph[0] : s.glyph[1]}
            </button>
          );
        })}
        <button type="button" className="tl-flag tl-flag-delete" aria-label={`delete ${row.label}`} title="Delete track" onClick={() => void deleteTrack(row)}>
          ✕
        </button>
      </span>
    </div>
  );
});
