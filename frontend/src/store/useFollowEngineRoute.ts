// Keeps the page's address in step with the engine's route. The engine holds the route: when it
// moves, the router follows; when the address moves under the page (back, forward), the page asks
// the engine, and goes back to the engine's route if the engine refuses.
import { useEffect, useRef } from "react";
import { useLocation, useNavigate } from "react-router";
import { useAppStore } from "./app";

export function useFollowEngineRoute(): void {
  const route = useAppStore((s) => s.route);
  const connection = useAppStore((s) => s.connection);
  const { pathname } = useLocation();
  const navigate = useNavigate();

  const latest = useRef({ route, connection, pathname });
  latest.current = { route, connection, pathname };
  const followed = useRef(false);

  // The engine moved, or the connection came and went (an address changed while the page was not
  // attached was never asked for): follow the engine. The first time only replaces the address the
  // page was loaded at.
  useEffect(() => {
    if (route === null) return;
    const replace = !followed.current;
    followed.current = true;
    if (route !== latest.current.pathname) navigate(route, { replace });
  }, [route, connection, navigate]);

  // The address moved without the engine: ask it. Until the page is attached the engine's route
  // wins, so an address from before a reload is never pushed back onto the engine.
  useEffect(() => {
    const { route: engineRoute, connection: state } = latest.current;
    if (state !== "attached" || engineRoute === null || pathname === engineRoute) return;
    useAppStore
      .getState()
      .requestRoute(pathname)
      .catch((error: unknown) => {
        console.warn("route change refused", error);
        const now = useAppStore.getState().route;
        if (now !== null) navigate(now, { replace: true });
      });
  }, [pathname, navigate]);
}
