// The page side of self-update. The host checks, downloads, verifies and installs; the page asks
// once per load whether an update is offered. Being out of date is not an error: every failed
// check answers "no update".
import { checkForUpdateCommand, installUpdateCommand, type UpdateInfo } from "../engine/host";
import { platform } from "../platform";

export type { UpdateInfo };

function isUpdateInfo(value: unknown): value is UpdateInfo {
  if (value === null || typeof value !== "object") return false;
  const v = value as Record<string, unknown>;
  return typeof v.version === "string" && v.version !== "";
}

export async function checkForUpdate(): Promise<UpdateInfo | null> {
  if (platform.name !== "desktop") return null;
  try {
    const answer = await checkForUpdateCommand();
    return isUpdateInfo(answer) ? answer : null;
  } catch (error) {
    console.debug("update check:", error);
    return null;
  }
}

/** Starts the install; on success the host ends the application, so this does not come back. */
export async function installUpdate(): Promise<void> {
  if (platform.name !== "desktop") throw new Error("updates are desktop-only");
  await installUpdateCommand();
}
