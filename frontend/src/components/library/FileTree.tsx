// The project's media library in the file panel: a thumbnail grid (folders flattened) or a folder
// tree, both from the engine's file listing. From here the user previews an item in the source
// monitor, drags it onto a track, mentions it to the assistant, relinks an offline linked item,
// copies a linked item into the project, and imports media by button, paste or drop (the menu's
// imports live with the project: MediaImportCommands).
import { useCallback, useEffect, useMemo, useRef, useState, type ClipboardEvent, type DragEvent, type MouseEvent, type PointerEvent, type ReactNode } from "react";
import {
  libraryCopyIntoProject,
  libraryList,
  libraryRelink,
  onLibraryChanged,
  type FileNode,
  type LibraryRow,
} from "../../engine/library";
import { cn } from "../../lib/cn";
import { beginDrag, dropOnTrack } from "../../lib/dragSource";
import { pointAnchor } from "../../lib/menuPlacement";
import { onOsDragOver, onOsDrop, webOwnsFileDrops } from "../../lib/osDrop";
import {
  importPaths,
  importPastedItems,
  importViaDialog,
  kindOf,
  MEDIA_RE,
  mediaOnly,
  pickPaths,
  uploadFiles,
} from "../../lib/upload";
import { platform } from "../../platform";
import { useLibrarySelection } from "../../preview/librarySelection";
import { useChat } from "../../store/chat";
import { useImportJobs, withImportJob } from "../../store/importJobs";
import { setPref, usePrefs } from "../../store/prefs";
import { useProjectNotice } from "../../store/projectNotice";
import { buildMediaMention } from "../chat/mentions";
import { ClipThumbnail } from "../ClipThumbnail";
import { Empty } from "../ui/Empty";
import { MediaFileInput } from "../ui/MediaFileInput";
import { useMenuPlacement } from "../ui/useMenuPlacement";
import { useOpenMenu } from "../ui/useOpenMenu";
import "./library.css";
import { messageOf } from "../../lib/errors";

export type LibraryView = "thumbnails" | "list";
export const LIBVIEW_KEY = "tavro:libview";

/** The stored text "list" selects the list; anything else the thumbnails. */
export function viewFromStored(text: string | null): LibraryView {
  return text === "list" ? "list" : "thumbnails";
}

/** A size as the list shows it: bytes under 1 KiB, rounded KiB under 1 MiB, else MiB to 0.1. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes}B`;
  if (bytes < 1048576) return `${Math.round(bytes / 1024)}K`;
  return `${(bytes / 1048576).toFixed(1)}M`;
}

/** The toast after a relink: how many files came back, and how many are still offline. */
export function relinkText(relinked: number, remaining: number): string {
  if (remaining > 0) return `Relinked ${relinked}; ${remaining} still offline.`;
  return `Relinked ${relinked} file${relinked === 1 ? "" : "s"}.`;
}

export function isMediaNode(node: FileNode): boolean {
  return node.type === "file" && MEDIA_RE.test(node.name);
}

/** Every media item anywhere in the tree, folders flattened, in listing order. */
export function flattenMedia(nodes: FileNode[]): FileNode[] {
  const out: FileNode[] = [];
  const walk = (list: FileNode[]) => {
    for (const n of list) {
      if (n.type === "dir") walk(n.children ?? []);
      else if (isMediaNode(n)) out.push(n);
    }
  };
  walk(nodes);
  return out;
}

type IconKind = "video" | "image" | "audio" | "data" | "page" | "folder";

function iconKind(name: string): IconKind {
  const kind = kindOf(name);
  if (kind === "video" || kind === "image" || kind === "audio") return kind;
  if (/\.jsonl?$/i.test(name)) return "data";
  return "page";
}

const GLYPHS: Record<IconKind, string> = {
  video: "▶",
  image: "▣",
  audio: "♪",
  data: "🧾",
  page: "▤",
  folder: "▰",
};

function KindIcon({ kind }: { kind: IconKind }) {
  return (
    <span className={cn("lib-icon", `lib-icon-${kind}`)} aria-hidden="true">
      {GLYPHS[kind]}
    </span>
  );
}

type Menu =
  | { type: "item"; x: number; y: number; node: FileNode }
  | { type: "panel"; x: number; y: number };

export function FileTree({ projectId }: { projectId: string }) {
  const [tree, setTree] = useState<FileNode[] | null>(null);
  const [rows, setRows] = useState<LibraryRow[]>([]);
  const [loading, setLoading] = useState(false);
  const [refresh, setRefresh] = useState(0);
  const [dragOver, setDragOver] = useState(false);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [toast, setToast] = useState<string | null>(null);
  const [open, setOpen] = useState<Record<string, boolean>>({});
  const fileInput = useRef<HTMLInputElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  useMenuPlacement(menuRef, menu ? pointAnchor(menu.x, menu.y) : null);
  const view = usePrefs((s) => viewFromStored(s.values[LIBVIEW_KEY] ?? null));
  const selected = useLibrarySelection((s) => s.selectedLibraryRef);
  // A finished assistant turn may have written files.
  const chatKey = useChat((s) => `${s.transcriptId ?? ""}:${s.streaming ? 1 : 0}`);
  const bump = useCallback(() => setRefresh((n) => n + 1), []);

  useEffect(() => {
    let live = true;
    setLoading(true);
    libraryList(projectId)
      .then((listing) => {
        if (!live) return;
        setTree(Array.isArray(listing.files) ? listing.files : []);
        setRows(Array.isArray(listing.clips) ? listing.clips : []);
      })
      .catch(() => {
        if (!live) return;
        setTree([]);
        setRows([]);
      })
      .finally(() => {
        if (live) setLoading(false);
      });
    return () => {
      live = false;
    };
  }, [projectId, chatKey, refresh]);

  useEffect(() => {
    window.addEventListener("tavro:files-changed", bump);
    const offChanged = onLibraryChanged((p) => {
      if (p?.projectId === projectId) bump();
    });
    return () => {
      window.removeEventListener("tavro:files-changed", bump);
      offChanged();
    };
  }, [projectId, bump]);

  // Native files dropped on the library: the media among them linked in place.
  useEffect(() => {
    const offDrop = onOsDrop("library", (drop) => {
      setDragOver(false);
      const paths = mediaOnly(drop.paths);
      if (paths.length === 0) return;
      setLoading(true);
      void importPaths(projectId, paths).finally(() => {
        setLoading(false);
        bump();
      });
    });
    const offOver = onOsDragOver((over) => setDragOver(over?.target === "library"));
    return () => {
      offDrop();
      offOver();
    };
  }, [projectId, bump]);

  // A press outside an open menu, or Escape, closes it.
  useOpenMenu(menu !== null, () => setMenu(null), [menuRef]);

  const idOf = useCallback(
    (node: FileNode): string => {
      const row = rows.find((r) => r.id === node.path || r.path === node.path);
      return row?.id ?? node.path;
    },
    [rows],
  );

  // Copied media is stored under its content id; the catalog keeps the name it came in with.
  const labelOf = useCallback(
    (node: FileNode): string => rows.find((r) => r.path === node.path || r.id === node.path)?.filename ?? node.name,
    [rows],
  );

  const importButton = async () => {
    // In a browser the chooser opens within the click's own activation.
    if (!platform.inWindow) {
      fileInput.current?.click();
      return;
    }
    try {
      const result = await importViaDialog(projectId, "Import media");
      if (result === null) fileInput.current?.click();
      else if (result.length > 0) bump();
    } catch (error) {
      useProjectNotice.getState().notify(`Couldn't import: ${messageOf(error)}`);
    }
  };

  const uploadChosen = async (files: File[]) => {
    if (files.length === 0) return;
    try {
      const done = await uploadFiles(projectId, files);
      if (done.length > 0) bump();
    } catch (error) {
      useProjectNotice.getState().notify(`Couldn't import: ${messageOf(error)}`);
    }
  };

  const onPaste = (e: ClipboardEvent) => {
    const run = importPastedItems(projectId, e.clipboardData.items);
    if (!run) return;
    e.preventDefault();
    run.then(
      (done) => {
        if (done.length > 0) bump();
      },
      (error: unknown) => useProjectNotice.getState().notify(`Couldn't import: ${messageOf(error)}`),
    );
  };

  // The browser's own file drags, only where the page owns them (never inside the host).
  const webDrag = webOwnsFileDrops()
    ? {
        onDragOver: (e: DragEvent) => {
          if (!e.dataTransfer.types.includes("Files")) return;
          e.preventDefault();
          setDragOver(true);
        },
        onDragLeave: () => setDragOver(false),
        onDrop: (e: DragEvent) => {
          if (!e.dataTransfer.types.includes("Files")) return;
          e.preventDefault();
          setDragOver(false);
          void uploadChosen(mediaOnly(Array.from(e.dataTransfer.files)));
        },
      }
    : {};

  const relink = async (node: FileNode) => {
    setMenu(null);
    let paths: string[];
    try {
      paths = await pickPaths({ title: `Locate "${labelOf(node)}"`, multiple: false });
    } catch (error) {
      setToast(messageOf(error));
      return;
    }
    const path = paths[0];
    if (!path) return;
    try {
      const { relinked, remaining } = await libraryRelink(projectId, idOf(node), path);
      bump();
      setToast(relinkText(relinked.length, remaining));
    } catch (error) {
      setToast(messageOf(error));
    }
  };

  const copyIn = async (node: FileNode) => {
    setMenu(null);
    const id = idOf(node);
    const source = rows.find((r) => r.id === id)?.path ?? node.name;
    try {
      const result = await withImportJob(source, () =>
        // The copy reports progress by the source's path, which keys the job.
        libraryCopyIntoProject(projectId, id, (p) => useImportJobs.getState().progress(p.path, p.read, p.total)),
      );
      bump();
      setToast(result.ok ? "Copied into the project." : (result.error ?? "Copy failed."));
    } catch (error) {
      setToast(messageOf(error));
    }
  };

  const addToChat = (node: FileNode) => {
    setMenu(null);
    const kind = kindOf(node.name);
    void useChat.getState().addMention(buildMediaMention(node.path, labelOf(node), kind ?? undefined));
  };

  const chooseView = (next: LibraryView) => {
    setMenu(null);
    void setPref(LIBVIEW_KEY, next);
  };

  const itemHandlers = (node: FileNode) => ({
    onClick: () => useLibrarySelection.getState().selectLibraryRef(node.path),
    onPointerDown: (e: PointerEvent) => {
      const payload = { ref: node.path, name: labelOf(node) };
      beginDrag(e, payload, dropOnTrack(payload));
    },
    onContextMenu: (e: MouseEvent) => {
      e.preventDefault();
      e.stopPropagation();
      setMenu({ type: "item", x: e.clientX, y: e.clientY, node });
    },
  });

  const media = useMemo(() => flattenMedia(tree ?? []), [tree]);

  let body;
  if (loading && tree === null) body = <Empty>Loading…</Empty>;
  // While files hover, the drop hint takes the empty list's place instead of printing over it.
  else if (!tree || tree.length === 0) body = dragOver ? null : <Empty>No files yet.</Empty>;
  else if (view === "thumbnails") {
    body = (
      <div className="lib-grid" role="list" aria-label="library items">
        {media.map((node) => {
          const kind = kindOf(node.name) ?? "video";
          return (
            <div
              key={node.path}
              role="listitem"
              className={cn("lib-tile", selected === node.path && "selected", node.offline && "offline")}
              title={labelOf(node)}
              aria-label={labelOf(node)}
              data-lib-path={node.path}
              {...itemHandlers(node)}
            >
              <div className="lib-tile-thumb">
                <KindIcon kind={kind === "subtitle" ? "page" : kind} />
                {kind !== "audio" && !node.offline && (
                  <ClipThumbnail store={projectId} clip={{ media_ref: node.path, kind }} kind={kind === "image" ? "video" : kind} />
                )}
                {node.offline && <span className="lib-offline-band">Media Offline</span>}
              </div>
              <div className="lib-tile-name">{labelOf(node)}</div>
            </div>
          );
        })}
      </div>
    );
  } else {
    const renderRows = (nodes: FileNode[], depth: number): ReactNode[] =>
      nodes.flatMap((node) => {
        const indent = { paddingLeft: 8 + 12 * depth };
        if (node.type === "dir") {
          const isOpen = open[node.path] ?? depth === 0;
          return [
            <div
              key={`d:${node.path}`}
              role="treeitem"
              aria-expanded={isOpen}
              className="lib-row lib-dir"
              style={indent}
              onClick={() => setOpen((o) => ({ ...o, [node.path]: !isOpen }))}
            >
              <span className="lib-caret">{isOpen ? "▾" : "▸"}</span>
              <KindIcon kind="folder" />
              <span className="lib-name">{node.name}</span>
            </div>,
            ...(isOpen ? renderRows(node.children ?? [], depth + 1) : []),
          ];
        }
        const interactive = isMediaNode(node);
        return [
          <div
            key={`f:${node.path}`}
            role="treeitem"
            aria-label={labelOf(node)}
            data-lib-path={node.path}
            className={cn("lib-row", interactive && "media", selected === node.path && "selected", node.offline && "offline")}
            style={indent}
            {...(interactive ? itemHandlers(node) : {})}
          >
            <KindIcon kind={iconKind(node.name)} />
            <span className="lib-name">{labelOf(node)}</span>
            {node.offline && <span className="lib-tag">offline</span>}
            {typeof node.size === "number" && node.size > 0 && <span className="lib-size">{formatSize(node.size)}</span>}
          </div>,
        ];
      });
    body = (
      <div className="lib-tree" role="tree" aria-label="library files">
        {renderRows(tree, 0)}
      </div>
    );
  }

  return (
    <div
      className={cn("lib-panel", dragOver && "drag-over")}
      data-tavro-drop="library"
      aria-label="Library"
      tabIndex={0}
      onPaste={onPaste}
      onContextMenu={(e) => {
        e.preventDefault();
        setMenu({ type: "panel", x: e.clientX, y: e.clientY });
      }}
      {...webDrag}
    >
      <div className="subpane-header lib-header">
        <span>Library</span>
        <span className="lib-actions">
          <button type="button" className="lib-button" title="Import media" aria-label="import media" onClick={() => void importButton()}>
            ＋
          </button>
          <button type="button" className="lib-button" title="Refresh files" aria-label="refresh files" onClick={bump}>
            ⟳
          </button>
        </span>
      </div>
      <div className="lib-body" data-loading={loading}>
        {body}
      </div>
      {dragOver && <div className="lib-drop-hint">Drop to import</div>}
      {toast && (
        <button type="button" className="lib-toast" onClick={() => setToast(null)}>
          {toast}
        </button>
      )}
      <MediaFileInput
        inputRef={fileInput}
        label="choose media files"
        onFiles={(files) => void uploadChosen(files)}
      />
      {menu && (
        <div
          ref={menuRef}
          className="menu-popup lib-menu"
          role="menu"
          aria-label={menu.type === "item" ? "library item" : "library"}
          style={{ left: menu.x, top: menu.y }}
          onContextMenu={(e) => {
            e.preventDefault();
            e.stopPropagation();
          }}
        >
          {menu.type === "item" ? (
            <>
              <MenuItem label="Add to chat" onClick={() => addToChat(menu.node)} />
              {menu.node.offline && <MenuItem label="Link Media…" onClick={() => void relink(menu.node)} />}
              <MenuItem label="Copy into project" onClick={() => void copyIn(menu.node)} />
            </>
          ) : (
            <>
              <MenuItem label="Thumbnails" checked={view === "thumbnails"} onClick={() => chooseView("thumbnails")} />
              <MenuItem label="List" checked={view === "list"} onClick={() => chooseView("list")} />
              <div className="menu-separator" role="separator" />
              <MenuItem
                label="Import media…"
                onClick={() => {
                  setMenu(null);
                  fileInput.current?.click();
                }}
              />
            </>
          )}
        </div>
      )}
    </div>
  );
}

function MenuItem({ label, checked, onClick }: { label: string; checked?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      role={checked === undefined ? "menuitem" : "menuitemcheckbox"}
      {...(checked === undefined ? {} : { "aria-checked": checked })}
      aria-label={label}
      className="menu-item"
      onClick={onClick}
    >
      <span className="lib-check" aria-hidden="true">
        {checked ? "✓" : ""}
      </span>
      <span className="menu-item-label">{label}</span>
    </button>
  );
}
