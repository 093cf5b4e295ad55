// A track's header: its kind and label (a press there starts a restack drag), an audio track's
// level meter, and the track's switches. Every switch is one edit, so one undo entry.
import { memo, type PointerEvent as ReactPointerEvent } from "react";
import { confirmDestructive } from "../../lib/confirm";
import { editorCommands } from "../../store/editorCommands";
import { AudioMeter } from "../preview/AudioMeter";
import { kindOf, type Row } from "./rows";
import { TrackIcon, kindIcon, type TrackIconName } from "./TrackIcon";

interface Switch {
  name: string;
  on: boolean;
  icon: [TrackIconName | string, TrackIconName | string];
  title: [string, string];
  tone: "red" | "amber";
  patch: Record<string, boolean>;
}

/** Asks first when the track still holds clips; an unanswered question counts as no. */
export async function deleteTrack(row: Row): Promise<void> {
  const id = row.track.id;
  if (!id) return;
  const n = row.track.clips.length;
  if (n > 0 && !(await confirmDestructive(`Delete ${row.label} and its ${n} clip(s)?`))) return;
  await editorCommands.removeTrack(id);
}

export const TrackHeader = memo(function TrackHeader({
  row,
  onLabelDown,
}: {
  row: Row;
  onLabelDown: (e: ReactPointerEvent, row: Row) => void;
}) {
  const t = row.track;
  const kind = kindOf(t);
  const syncLocked = t.sync_locked !== false;
  const switches: Switch[] = [];
  if (kind === "audio") {
    switches.push({ name: "mute", on: t.mute === true, icon: ["speakerOff", "speaker"], title: ["Unmute", "Mute"], tone: "red", patch: { mute: t.mute !== true } });
  } else {
    switches.push({ name: "hide", on: t.hidden === true, icon: ["eyeOff", "eye"], title: ["Show", "Hide"], tone: "red", patch: { hidden: t.hidden !== true } });
  }
  switches.push({
    name: "sync lock",
    // Released is the state worth colouring: a locked track follows ripples as expected.
    on: !syncLocked,
    icon: ["unlink", "link"],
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
    icon: ["lock", "unlock"],
    title: ["Locked: every edit on this track is refused — click to unlock", "Lock the track (refuses every edit to its clips)"],
    tone: "red",
    patch: { locked: t.locked !== true },
  });
  switches.push({ name: "solo", on: t.solo === true, icon: ["S", "S"], title: ["Soloed", "Solo this track"], tone: "amber", patch: { solo: t.solo !== true } });

  return (
    <div className={`tl-header kind-${kind}`} style={{ height: row.height }} onPointerDown={(e) => onLabelDown(e, row)} data-header-of={t.id}>
      <span className="tl-header-label" title="Drag onto another track of this kind to restack">
        <span className="tl-header-icon">
          <TrackIcon name={kindIcon(kind)} size={11} />
        </span>
        {row.label}
        {kind === "audio" && t.id && (
          <AudioMeter channel={t.id} label={`${row.label} level`} orientation="horizontal" className="tl-header-meter" />
        )}
      </span>
      <span className="tl-header-flags">
        {switches.map((s) => {
          // The sync-lock switch is pressed while the track is sync-locked; the others while on.
          const pressed = s.name === "sync lock" ? syncLocked : s.on;
          const glyph = s.on ? s.icon[0] : s.icon[1];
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
              {glyph === "S" ? <span className="tl-flag-letter">S</span> : <TrackIcon name={glyph as TrackIconName} size={11} />}
            </button>
          );
        })}
        <button type="button" className="tl-flag tl-flag-delete" aria-label={`delete ${row.label}`} title="Delete track" onClick={() => void deleteTrack(row)}>
          <TrackIcon name="close" size={11} />
        </button>
      </span>
    </div>
  );
});
