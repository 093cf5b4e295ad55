// What wraps the AI surface's sign-in: the stored sign-in is verified in the background, a live
// refusal relocks the AI (the engine reports it as `auth_status`), and the status is checked again
// when the network returns.
import { useEffect } from "react";
import { bindAuth, useAuth } from "../../store/chatAuth";

export function useAuthBinding(): void {
  useEffect(() => {
    const off = bindAuth();
    void useAuth.getState().verify();
    const online = () => {
      if (useAuth.getState().status !== "unlocked") void useAuth.getState().verify();
    };
    window.addEventListener("online", online);
    return () => {
      off();
      window.removeEventListener("online", online);
    };
  }, []);
}
