// The root's last line of defence: a render error is reported and replaced by one plain line.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { captureError } from "../observability/errorReporting";

interface State {
  failed: boolean;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  override state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    captureError(error, { scope: "render", component_stack: info.componentStack ?? "" });
  }

  override render(): ReactNode {
    if (this.state.failed) {
      return <div className="render-failed">Something went wrong. Please reload the app.</div>;
    }
    return this.props.children;
  }
}
