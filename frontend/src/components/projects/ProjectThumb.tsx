// A project's thumbnail (internals/thumbnail.jpg in its folder). While it loads, off the desktop,
// and for a project that has none yet (one never shown in the editor, say), the square carries the
// project's initial, so no two rows look the same blank.
import { useState } from "react";
import { platform } from "../../platform";

export function assetUrl(absolutePath: string): string {
  return `/asset/${encodeURIComponent(absolutePath)}`;
}

/** The letter a project's square shows without a picture: its name's first letter or digit. */
export function projectInitial(name: string): string {
  const first = Array.from(name.trim()).find((c) => /[\p{L}\p{N}]/u.test(c));
  return first ? first.toLocaleUpperCase() : "";
}

export function ProjectThumb({ path, size, name = "" }: { path: string; size: number; name?: string }) {
  const [broken, setBroken] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const show = platform.name === "desktop" && path !== "" && !broken;
  return (
    <span className="project-thumb" style={{ width: size, height: size }} aria-hidden="true">
      {!(show && loaded) && (
        <span className="project-thumb-initial" style={{ fontSize: Math.round(size * 0.45) }}>
          {projectInitial(name)}
        </span>
      )}
      {show && (
        <img
          src={assetUrl(`${path.replace(/\/+$/, "")}/internals/thumbnail.jpg`)}
          alt=""
          width={size}
          height={size}
          style={loaded ? undefined : { position: "absolute", opacity: 0 }}
          onLoad={() => setLoaded(true)}
          onError={() => setBroken(true)}
        />
      )}
    </span>
  );
}
