// The main window's close, as the host runs it. A close request (the window's close button, or
// Exit) reaches the page as `window_close_requested`; the page answers at once with
// `window_close_hold` and later closes for real with `window_close`. A page that does not answer
// in time, or a second request while the first is unanswered, makes the host close the project
// through the engine and exit on its own, so the window can always be closed.
import type { EngineClient } from "./client";
import { engine } from "./connection";

/** Says that the page is handling the close request (it may ask the user first). */
export function windowCloseHold(client: EngineClient = engine()): Promise<unknown> {
  return client.invoke("window_close_hold", {});
}

/** Closes the window for real and ends the program. */
export function windowClose(client: EngineClient = engine()): Promise<unknown> {
  return client.invoke("window_close", {});
}

/** Asks the window to close, exactly as its close button does (File → Exit). */
export function windowRequestClose(client: EngineClient = engine()): Promise<unknown> {
  return client.invoke("window_request_close", {});
}

export function onWindowCloseRequested(
  handler: () => void,
  client: EngineClient = engine(),
): () => void {
  return client.listen("window_close_requested", () => handler());
}
