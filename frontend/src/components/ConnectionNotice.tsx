import { useAppStore } from "../store/app";

/** Says so while the page is not attached to the editor. */
export function ConnectionNotice() {
  const connection = useAppStore((s) => s.connection);
  if (connection === "attached") return null;
  return (
    <div className="connection-notice" role="status">
      Connecting to the editor…
    </div>
  );
}
