// Keeps the page's address in step with the engine's route. The engine holds the route: when it
// moves, the router follows; when the address moves under the page (back, forward), the page asks
// the engine, and after every answer stands on the route the engine is on.
import { useEffect, useRef } from "react";
import { useLocation, useNavigate } from "react-router";
import { useAppStore } from "./app";

export function useFollowEngineRoute(): void {
  const route = useAppStore((s) => s.route);
  const connection = useAppStore((s) => s.connection);
  const answers = useAppStore((s) => s.answers);
  const { pathname } = useLocation();
  const navigate = useNavigate();

  const latestPath = useRef(pathname);
  latestPath.current = pathname;
  const latestNavigate = useRef(navigate);
  latestNavigate.current = navigate;
  const followed = useRef(false);
  const answered = useRef(answers);

  // The engine moved, the connection came and went (an address changed while the page was not
  // attached was never asked for), or the engine answered a request: follow the engine. The
  // first time only replaces the address the page was loaded at, and so does an answer that
  // refused a move (the address the user went to is not kept in the history).
  useEffect(() => {
    if (route === null) return;
    const refused = answered.current !== answers;
    answered.current = answers;
    const replace = !followed.current || refused;
    followed.current = true;
    // The router's location can lag a history pop; the window's address is the one on screen.
    const shown = typeof window === "undefined" ? latestPath.current : window.location.pathname;
    if (route !== shown) latestNavigate.current(route, { replace });
    // Only the engine re-runs this: the router hands out a new navigate on every address change,
    // and following on that would undo the user's back and forward.
  }, [route, connection, answers]);

  // The address moved without the engine: a history pop (back, forward). It is heard from the
  // browser itself, not from the router's rendered location: on a busy machine the router can
  // fold the page's own move and the pop that follows it into one render whose address did not
  // change, and the engine would never be asked. The page's own moves only follow the engine and
  // never ask. Until the page is attached the engine's route wins, so an address from before a
  // reload is never pushed back onto the engine. The listener is added once: the router renders
  // synchronously inside a pop, and a listener swapped out during that render would miss the very
  // pop it was there for. Whatever the engine answers, the follow above puts the page on it.
  useEffect(() => {
    const onPop = () => {
      const { route: engineRoute, connection: state } = useAppStore.getState();
      const address = window.location.pathname;
      if (state !== "attached" || engineRoute === null || address === engineRoute) return;
      useAppStore
        .getState()
        .requestRoute(address)
        .catch((error: unknown) => console.warn("route change refused", error));
    };
    window.addEventListener("popstate", onPop);
    return () => window.removeEventListener("popstate", onPop);
  }, []);
}
