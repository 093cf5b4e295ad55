// The panel's two context menus: the clip menu (right-click on a clip) and the background menu
// (right-click on the ruler or on empty lane space). While one is shown it has the keyboard
// (Escape closes it) and a press elsewhere closes it; both are kept inside the window.
import { useRef } from "react";
import { pointAnchor } from "../../lib/menuPlacement";
import { findClip } from "../../lib/timeline/types";
import { useChat } from "../../store/chat";
import { editorView, useEditor } from "../../store/editor";
import { editorCommands } from "../../store/editorCommands";
import { timelinePlayhead } from "../../store/playback";
import { buildClipMention, buildPlayheadMention, buildRangeMention } from "../chat/mentions";
import { useMenuPlacement } from "../ui/useMenuPlacement";
import { useOpenMenu } from "../ui/useOpenMenu";

export type MenuAt = { kind: "clip"; x: number; y: number; clipId: string } | { kind: "background"; x: number; y: number };

function MenuItem({ label, run, onClose }: { label: string; run: () => unknown; onClose: () => void }) {
  return (
    <button
      type="button"
      role="menuitem"
      className="tl-menu-item"
      onClick={() => {
        onClose();
        void run();
      }}
    >
      {label}
    </button>
  );
}

const playhead = () => timelinePlayhead();

export function ClipMenu({ menu, onClose }: { menu: { x: number; y: number; clipId: string }; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useOpenMenu(true, onClose, [ref]);
  useMenuPlacement(ref, pointAnchor(menu.x, menu.y));
  const { timeline, selectedIds, clipboard, projectId } = useEditor.getState();
  const clip = findClip(timeline, menu.clipId)?.clip;
  const item = (label: string, run: () => unknown) => <MenuItem label={label} run={run} onClose={onClose} />;
  const addToChat = () => {
    // The whole selection when the clicked clip is part of it, else the clicked clip alone.
    const ids = selectedIds.includes(menu.clipId) ? selectedIds : [menu.clipId];
    const chat = useChat.getState();
    for (const id of ids) {
      const found = findClip(useEditor.getState().timeline, id);
      if (found) void chat.addMention(buildClipMention(found.clip, found.track.id));
    }
  };
  return (
    <div className="tl-menu" role="menu" aria-label="clip options" ref={ref} style={{ left: menu.x, top: menu.y }}>
      {item("Add to chat", addToChat)}
      <div className="tl-menu-sep" />
      {item("Split at playhead", () => editorCommands.splitClip(menu.clipId, playhead()))}
      {item("Duplicate", () => editorCommands.duplicateClip(menu.clipId))}
      {selectedIds.length >= 2 && item(`Link ${selectedIds.length} clips`, () => editorCommands.linkClips(selectedIds))}
      {clip?.link_group && item("Unlink", () => editorCommands.unlinkClips([menu.clipId]))}
      <div className="tl-menu-sep" />
      {item("Copy", () => editorCommands.copyClip(menu.clipId))}
      {clipboard?.projectId === projectId && item("Paste", () => editorCommands.pasteClip())}
      <div className="tl-menu-sep" />
      {item("Delete", () => editorCommands.deleteClips([menu.clipId]))}
      {item("Ripple delete", () => editorCommands.rippleDeleteClip(menu.clipId))}
    </div>
  );
}

export function BackgroundMenu({ menu, fps, onClose }: { menu: { x: number; y: number }; fps: number; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useOpenMenu(true, onClose, [ref]);
  useMenuPlacement(ref, pointAnchor(menu.x, menu.y));
  const range = useEditor.getState().selectedRange;
  const item = (label: string, run: () => unknown) => <MenuItem label={label} run={run} onClose={onClose} />;
  return (
    <div className="tl-menu" role="menu" aria-label="timeline options" ref={ref} style={{ left: menu.x, top: menu.y }}>
      {item("Add playhead to chat", () => useChat.getState().addMention(buildPlayheadMention(playhead(), fps)))}
      {range && item("Add selected range to chat", () => useChat.getState().addMention(buildRangeMention(range.startFrame, range.endFrame, fps)))}
      {range && item("Clear range", () => editorView.setSelectedRange(null))}
    </div>
  );
}
