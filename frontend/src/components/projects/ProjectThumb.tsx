// A project's thumbnail (internals/thumbnail.jpg in its folder), on a neutral dark square while
// it loads, off the desktop, and when the project has none.
import { useState } from "react";
import { platform } from "../../platform";

export function assetUrl(absolutePath: string): string {
  return `/asset/${encodeURIComponent(absolutePath)}`;
}

export function ProjectThumb({ path, size }: { path: string; size: number }) {
  const [broken, setBroken] = useState(false);
  const show = platform.name === "desktop" && path !== "" && !broken;
  return (
    <span className="project-thumb" style={{ width: size, height: size }} aria-hidden="true">
      {show && (
        <img
          src={assetUrl(`${path.replace(/\/+$/, "")}/internals/thumbnail.jpg`)}
          alt=""
          width={size}
          height={size}
          onError={() => setBroken(true)}
        />
      )}
    </span>
  );
}
