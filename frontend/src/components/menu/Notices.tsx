// The project notice (amber, with Dismiss) and the transient toast, at the bottom centre above
// the panels.
import { useProjectNotice } from "../../store/projectNotice";
import { useToast } from "../../store/toast";
import { Button } from "../ui/Button";

export function Notices() {
  const notice = useProjectNotice((s) => s.message);
  const toast = useToast((s) => s.text);
  if (notice === null && toast === null) return null;
  return (
    <div className="notices">
      {notice !== null && (
        <div className="project-notice" role="alert">
          <span className="indicator-dot amber" aria-hidden="true" />
          <span>{notice}</span>
          <Button size="sm" variant="ghost" onClick={() => useProjectNotice.getState().dismiss()}>
            Dismiss
          </Button>
        </div>
      )}
      {toast !== null && (
        <div className="toast" role="status">
          {toast}
        </div>
      )}
    </div>
  );
}
